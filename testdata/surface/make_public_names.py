#!/usr/bin/env python3
"""Writes public_names.tsv: every module path and public name the package
documents for its loaders, parsers, routers, generators, graph RAG
indexers, downloaders, converters, validators and scanners (and the SDK
names they rest on), one "module<TAB>name" row each ("Class.attribute" for
an operation or field a caller reads; an empty name: the module itself).

The rows are the documented module lists below, together with every
declared component (vorn_tessary/utils/components.inc) whose module is one
of them. The contract test (python/tests/test_public_surface.py) imports
each module and resolves each name. Run after a build:

    PYTHONPATH=build/python python3 testdata/surface/make_public_names.py
"""
import pathlib

DOCUMENTED = {
    "vorn_inference.lm_invoker": ["build_lm_invoker"],
    "vorn_inference.prompt_builder": ["PromptBuilder"],
    "vorn_inference.request_processor": ["LMRequestProcessor", "LMRequestProcessor.process"],
    "vorn_inference.schema": ["Attachment", "LMOutput", "ModelId"],
    "vorn_inference.schema.attachment": ["Attachment"],
    "vorn_inference.schema.model_id": ["ModelId"],
    "vorn_multimodal.builder.modality_converter_builder": ["build_modality_converter"],
    "vorn_multimodal.constants": ["CaptionConstants", "ImageToTextConstants", "Modality",
        "ModalityConverterApproach", "ModalityConverterTask"],
    "vorn_multimodal.modality_converter.image_to_text.image_to_caption": ["BaseImageToCaption",
        "LMBasedImageToCaption"],
    "vorn_multimodal.modality_converter.image_to_text.image_to_caption.preset_image_to_caption": [
        "DEFAULT_SYSTEM_PROMPT", "DEFAULT_USER_PROMPT"],
    "vorn_multimodal.modality_converter.schema": ["AudioTranscript", "TextResult", "VideoCaptionMetadata",
        "Segment"],
    "vorn_multimodal.modality_converter.video_to_text.video_to_caption": ["BaseVideoToCaption",
        "HybridPreset", "HybridVideoToCaption"],
    "vorn_tessary.converter.base_converter": ["BaseConverter"],
    "vorn_tessary.converter.exceptions": ["ConversionError"],
    "vorn_tessary.converter.unoserver_converter": ["UnoserverConverter", "UnoserverHostLocation",
        "_TEMPORARY_OUTPUT_PREFIX"],
    "vorn_tessary.converter.unoserver_doc_to_docx_converter": ["UnoserverDocToDocxConverter",
        "UnoserverHostLocation", "_CONVERT_TO"],
    "vorn_tessary.data_generator": ["BaseDataGenerator", "ChunkRelationMetadataDataGenerator",
        "IDRegulationGraphDataGenerator", "ImageCaptionDataGenerator", "LLMDerivedElementDataGenerator",
        "LLMTextRewriteDataGenerator", "MetadataEnrichmentDataGenerator",
        "MultiModelImageCaptionDataGenerator", "PIITextAnonymizationDataGenerator", "_OPTIONAL_IMPORTS"],
    "vorn_tessary.data_generator.base_data_generator": ["BaseDataGenerator"],
    "vorn_tessary.data_generator.chunk_relation_metadata_data_generator": [
        "ChunkRelationMetadataDataGenerator", "_CHUNK_RELATION_FIELDS"],
    "vorn_tessary.data_generator.image_data_generator": ["ImageCaptionDataGenerator",
        "MultiModelImageCaptionDataGenerator"],
    "vorn_tessary.data_generator.image_data_generator.image_caption_data_generator": [
        "ImageCaptionDataGenerator"],
    "vorn_tessary.data_generator.image_data_generator.multi_model_image_caption_data_generator": [
        "DEFAULT_MODEL_ID", "MultiModelImageCaptionDataGenerator"],
    "vorn_tessary.data_generator.llm_derived_element_data_generator": ["DEFAULT_MAX_CONCURRENT_REQUESTS",
        "DEFAULT_MODEL_ID", "DERIVATION_KIND_FIELD", "DERIVED_CHUNKS_FIELD", "DERIVED_FROM_CHUNK_FIELD",
        "LLMDerivedElementDataGenerator", "TEXT_PLACEHOLDER", "_REQUIRED_METADATA_FIELDS"],
    "vorn_tessary.data_generator.metadata_enrichment_data_generator": ["MetadataEnrichmentDataGenerator"],
    "vorn_tessary.data_generator.pii_data_generator": ["PIITextAnonymizationDataGenerator"],
    "vorn_tessary.data_generator.pii_data_generator.pii_text_anonymization_data_generator": [
        "PIITextAnonymizationDataGenerator", "_DEFAULT_NER_API_TIMEOUT", "_LANGDETECT_LOCK"],
    "vorn_tessary.data_generator.regulation.id_regulation_graph_data_generator": [
        "IDRegulationGraphDataGenerator"],
    "vorn_tessary.data_generator.text_rewrite_data_generator": ["LLMTextRewriteDataGenerator"],
    "vorn_tessary.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator": [
        "DEFAULT_MAX_CONCURRENT_REQUESTS", "DEFAULT_MODEL_ID", "DEFAULT_SYSTEM_PROMPT",
        "DEFAULT_USER_PROMPT", "LLMTextRewriteDataGenerator"],
    "vorn_tessary.downloader.base_downloader": ["BaseDownloader"],
    "vorn_tessary.downloader.direct_file_url_downloader": ["DirectFileURLDownloader", "FALLBACK_EXTENSION",
        "MIME_TYPE_TO_EXTENSION_MAP", "TMP_EXTENSION", "UNKNOWN_EXTENSION"],
    "vorn_tessary.downloader.exceptions": ["IntegrationNotFoundError", "InvalidInputError"],
    "vorn_tessary.downloader.google_drive_downloader": ["GoogleDriveDownloader"],
    "vorn_tessary.downloader.html": ["HTMLDownloader", "HTMLFirecrawlDownloader", "PlaywrightDownloader",
        "RequestsDownloader"],
    "vorn_tessary.downloader.html.exception": ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"],
    "vorn_tessary.downloader.html.firecrawl_downloader": ["HTMLFirecrawlDownloader"],
    "vorn_tessary.downloader.html.html_downloader": ["HTMLDownloader"],
    "vorn_tessary.downloader.html.playwright_downloader": ["DEFAULT_BACKOFF_FACTOR", "DEFAULT_MAX_RETRIES",
        "DEFAULT_TIMEOUT", "DEFAULT_WAIT_UNTIL", "NON_RETRYABLE_ERROR_PATTERNS", "PlaywrightDownloader"],
    "vorn_tessary.downloader.html.requests_downloader": ["RequestsDownloader", "Retry", "Session"],
    "vorn_tessary.downloader.html.scraper": [],
    "vorn_tessary.downloader.html.scraper.scraper": [],
    "vorn_tessary.downloader.html.scraper.scraper.spiders": ["CrawlBaseSpider", "CrawlPDFSpider",
        "CrawlSitemapLinkSpider", "CrawlSitemapSpider", "PlaywrightScrapeSpider", "ScrapeSpider",
        "ZyteScrapeSpider"],
    "vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_pdf_spider": ["CrawlPDFSpider"],
    "vorn_tessary.downloader.html.scraper.scraper.spiders.playwright_scrape_spider": [
        "PlaywrightScrapeSpider"],
    "vorn_tessary.downloader.html.scraper.scraper.spiders.zyte_scrape_spider": ["ZyteScrapeSpider"],
    "vorn_tessary.downloader.html.scraper.web_scraper_executor": ["WebScraperExecutor"],
    "vorn_tessary.downloader.html.utils": [],
    "vorn_tessary.downloader.kelvo_crawl_downloader": ["KelvoCrawlDownloader", "_SANITIZE_PATTERN"],
    "vorn_tessary.downloader.kelvo_crawl_scrape_downloader": ["KELVO_CRAWL_SCRAPE_RESULT_KEY",
        "KelvoCrawlScrapeDownloader"],
    "vorn_tessary.downloader.kelvo_search_downloader": ["KelvoSearchDownloader"],
    "vorn_tessary.downloader.retryable_downloader": ["DEFAULT_MAX_RETRIES", "DEFAULT_TIMEOUT", "RetryConfig",
        "RetryableDownloader", "Retrying"],
    "vorn_tessary.indexer.graph": ["GraphIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer"],
    "vorn_tessary.indexer.graph.graph_rag_indexer": ["BaseGraphRAGIndexer"],
    "vorn_tessary.indexer.graph.graphiti_graph_rag_indexer": ["GraphitiGraphRAGIndexer"],
    "vorn_tessary.indexer.graph.light_rag_graph_rag_indexer": ["LightRAGGraphRAGIndexer"],
    "vorn_tessary.indexer.graph.llama_index_graph_rag_indexer": ["LlamaIndexGraphRAGIndexer"],
    "vorn_tessary.indexer.graph.regulation.graph_indexer": ["GraphIndexer"],
    "vorn_tessary.indexer.graph.utils": [],
    "vorn_tessary.indexer.graph.utils.schema_validator": ["validate_kg_schema"],
    "vorn_tessary.krv_router": ["BaseKRVRouter", "ConverterRouter", "DownloaderRouter", "LoaderRouter",
        "ParserRouter", "PDFTextLayerLoaderRouter"],
    "vorn_tessary.krv_router.converter_router": ["ConverterRouter"],
    "vorn_tessary.krv_router.downloader_router": ["DownloaderRouter", "_HEAD_REQUEST_TIMEOUT"],
    "vorn_tessary.krv_router.id_regulation": ["IDRegulationChunkerRouter", "IDRegulationLoaderRouter"],
    "vorn_tessary.krv_router.id_regulation.id_regulation_chunker_router": ["IDRegulationChunkerRouter",
        "ROUTE_DECISION_KEY", "IDRegulationChunkerRouter._build_route_decision"],
    "vorn_tessary.krv_router.id_regulation.id_regulation_corruption_checker": ["classify_glued_pasal",
        "find_corruption", "match_scan_error_keyword"],
    "vorn_tessary.krv_router.id_regulation.id_regulation_loader_router": ["IDRegulationLoaderRouter",
        "ROUTE_DECISION_KEY"],
    "vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor": ["IDRegulationRouteAssessor",
        "RouteAssessment", "RouteAssessorConfig"],
    "vorn_tessary.krv_router.id_regulation.route_decision": ["RouteDecision", "RouteReason"],
    "vorn_tessary.krv_router.loader_router": ["LoaderRouter"],
    "vorn_tessary.krv_router.parser_router": ["ParserRouter"],
    "vorn_tessary.krv_router.pdf_text_layer_loader_router": ["DEFAULT_MIN_TEXT_PAGE_RATIO",
        "PDFTextLayerLoaderRouter"],
    "vorn_tessary.loader.audio": ["AudioLoader"],
    "vorn_tessary.loader.audio.audio_loader": ["AudioLoader", "_build_default_converter_configs"],
    "vorn_tessary.loader.csv": ["PandasLoader"],
    "vorn_tessary.loader.csv.pandas_loader": ["CSV_VARIANTS", "PandasLoader"],
    "vorn_tessary.loader.docx": ["DOCXObjectModelLoader", "DOCXObjectModelTableLoader", "DOCXTextTreeLoader"],
    "vorn_tessary.loader.docx.docx_object_model_loader": ["DOCXObjectModelLoader"],
    "vorn_tessary.loader.google": ["GoogleDocsJSONLoader"],
    "vorn_tessary.loader.google.google_docs_json_loader": ["GoogleDocsJSONLoader", "_DEFAULT_NAMED_STYLE",
        "_PLACEHOLDER_EQUATION", "_REQUEST_TIMEOUT_SECONDS", "_SECTION_VARIANT_DEFAULT",
        "_SECTION_VARIANT_EVEN_PAGE", "_SECTION_VARIANT_FIRST_PAGE", "_SHEETS_CHART_BASE_URL",
        "_UNORDERED_GLYPH_TYPES", "logger"],
    "vorn_tessary.loader.html": ["HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"],
    "vorn_tessary.loader.html.exception": ["HtmlLoadException"],
    "vorn_tessary.loader.html.flat": ["HTMLFlatLoader"],
    "vorn_tessary.loader.html.flat.html_flat_base_handler": ["CAIROSVG_AVAILABLE",
        "setup_mingw_path_for_cairosvg", "is_base_element", "handle_base_element", "get_handler"],
    "vorn_tessary.loader.html.flat.html_flat_loader": ["HTMLFlatLoader",
        "HTMLFlatLoader.extract_html_element"],
    "vorn_tessary.loader.html.flat.html_flat_merger": ["merge_html_elements"],
    "vorn_tessary.loader.html.html_base_loader": ["HTMLBaseLoader", "DEFAULT_SOURCE_URL", "JSON_EXTENSION"],
    "vorn_tessary.loader.html.nested": ["HTMLNestedLoader"],
    "vorn_tessary.loader.html.nested.dictionary_utils": ["DictionaryUtils",
        "DictionaryUtils.add_or_skip_value"],
    "vorn_tessary.loader.html.nested.html_nested_base_handler": ["get_element_content"],
    "vorn_tessary.loader.html.nested.html_nested_element_handler": ["get_element"],
    "vorn_tessary.loader.html.nested.html_nested_loader": ["HTMLNestedLoader"],
    "vorn_tessary.loader.html.utils": [],
    "vorn_tessary.loader.html.utils.flat_table_utils": ["FlatTableUtils", "FlatTableUtils.generate_tables",
        "FlatTableUtils.filter_table", "FlatTableUtils.find_and_update_table_media"],
    "vorn_tessary.loader.html.utils.html_utils": ["CONTENT_KEY", "ELEMENT_METADATA_KEY", "HtmlResponse",
        "extract_html_head", "extract_html_title_tag", "is_html_content", "is_html_json", "read_html_json",
        "resolve_relative_url"],
    "vorn_tessary.loader.html.utils.removed_components": ["RemovedComponents"],
    "vorn_tessary.loader.html.utils.string_utils": ["StringUtils"],
    "vorn_tessary.loader.html.utils.table_utils": ["TableUtils", "TableUtils.extract_table",
        "TableUtils.extract_table_row_type", "TableUtils.get_row_type", "TableUtils.update_col_count",
        "TableUtils.get_table", "TableUtils.extract_max_char_count", "TableUtils.convert_to_texts"],
    "vorn_tessary.loader.image": ["ImageLoader"],
    "vorn_tessary.loader.image.image_loader": ["ImageLoader"],
    "vorn_tessary.loader.json": ["JSONElementsLoader", "KelvoCrawlJSONLoader", "KelvoCrawlScrapeJSONLoader",
        "KelvoSearchJSONLoader"],
    "vorn_tessary.loader.json.json_elements_loader": ["JSON", "JSONElementsLoader"],
    "vorn_tessary.loader.json.kelvo_crawl_json_loader": ["KelvoCrawlJSONLoader"],
    "vorn_tessary.loader.json.kelvo_crawl_scrape_json_loader": ["KELVO_CRAWL_SCRAPE_RESULT_KEY",
        "KelvoCrawlScrapeJSONLoader"],
    "vorn_tessary.loader.json.kelvo_search_json_loader": ["KelvoSearchJSONLoader"],
    "vorn_tessary.loader.pdf": ["AdobePDFExtractLoader", "AzureAIDocumentIntelligenceLoader",
        "AzureAIDocumentIntelligenceRawLoader", "MuPDFLoader", "OSTRAVisionOCRLayoutLoader",
        "OSTRAVisionOCRLoader", "OSTRAVisionOCRRawLoader"],
    "vorn_tessary.loader.pdf.adobe_pdf_extract_loader": ["AdobePDFExtractLoader"],
    "vorn_tessary.loader.pdf.azure_ai_document_intelligence_loader": ["AzureAIDocumentIntelligenceLoader",
        "DEFAULT_EXTRACTION_LEVEL", "DEFAULT_FEATURES", "DEFAULT_MODEL_ID", "ExtractionLevel"],
    "vorn_tessary.loader.pdf.azure_ai_document_intelligence_raw_loader": [
        "AzureAIDocumentIntelligenceRawLoader"],
    "vorn_tessary.loader.pdf.ostra_vision_ocr_layout_loader": ["OSTRAVisionOCRLayoutLoader"],
    "vorn_tessary.loader.pdf.ostra_vision_ocr_loader": ["OSTRAVisionOCRLoader"],
    "vorn_tessary.loader.pdf.ostra_vision_ocr_raw_loader": ["OSTRAVisionOCRRawLoader", "RAW_LOADER_KEYS"],
    "vorn_tessary.loader.pptx": ["PPTXObjectModelLoader"],
    "vorn_tessary.loader.txt": ["TXTLoader"],
    "vorn_tessary.loader.txt.txt_loader": ["TXTLoader"],
    "vorn_tessary.loader.video": ["MultiModelVideoCaptionLoader", "VideoCaptionLoader",
        "VideoTranscriptLoader"],
    "vorn_tessary.loader.video.multi_model_video_caption_loader": ["MultiModelVideoCaptionLoader"],
    "vorn_tessary.loader.video.video_caption_loader": ["VideoCaptionLoader"],
    "vorn_tessary.loader.video.video_loader_utils": ["AUDIO_NORMALIZATION_FACTOR", "DEFAULT_SAMPLE_RATE",
        "GSTREAMER_MAX_BUFFERS", "INT16_TO_FLOAT_DIVISOR", "_FORMAT_TO_ENCODER", "_MISSING_PLUGIN_MESSAGE",
        "_NO_AUDIO_MESSAGE", "audio_to_bytes", "convert_video_to_audio_bytes",
        "extract_video_frame_at_timestamp", "is_supported_video_file", "logger"],
    "vorn_tessary.loader.video.video_transcript_loader": ["VideoTranscriptLoader",
        "_build_default_converter_configs"],
    "vorn_tessary.loader.xlsx": ["XLSXWorkbookLoader"],
    "vorn_tessary.loader.xlsx.xlsx_workbook_loader": ["XLSXWorkbookLoader", "XLSX_VARIANTS"],
    "vorn_tessary.parser.html": ["HTMLFlatParser", "HTMLNestedParser"],
    "vorn_tessary.parser.html.flat": [],
    "vorn_tessary.parser.html.flat.html_flat_parser": ["HTMLFlatParser"],
    "vorn_tessary.parser.html.nested": [],
    "vorn_tessary.parser.html.nested.html_json_processor": ["HTMLJsonProcessor",
        "HTMLJsonProcessor.process_item"],
    "vorn_tessary.parser.html.nested.html_nested_parser": ["HTMLNestedParser"],
    "vorn_tessary.parser.html.nested.nested_element": ["NestedElement", "NestedElement.to_element"],
    "vorn_tessary.parser.image": ["ImageMIMENormalizationParser", "ImagePlainSmallFilterParser",
        "ImagePngRepairParser"],
    "vorn_tessary.parser.image.image_mime_normalization_parser": ["EMF_FILE_SUFFIX",
        "INKSCAPE_METAFILE_MIME_TYPES", "ImageMIMENormalizationParser", "METAFILE_MIME_SUFFIXES",
        "OCTET_STREAM_MIME_TYPE", "SUPPORTED_TARGET_MIME_TYPES", "WMF_FILE_SUFFIX"],
    "vorn_tessary.parser.image.image_plain_small_filter_parser": ["ImagePlainSmallFilterParser"],
    "vorn_tessary.parser.image.image_png_repair_parser": ["ImagePngRepairParser"],
    "vorn_tessary.parser.media_filter_parser": ["MAX_MEDIA_CONTENT_LOG_LENGTH", "MediaFilterParser"],
    "vorn_tessary.parser.video": ["VideoCaptionGranularityParser", "VideoLevel"],
    "vorn_tessary.parser.video.video_caption_granularity_parser": ["VideoCaptionGranularityParser",
        "VideoLevel"],
    "vorn_tessary.utils.exception_utils": ["normalize_errors"],
    "vorn_tessary.utils.html_constants": ["AUDIO", "ContentDataKeys", "ErrorMessage", "FOOTER",
        "FORMATTING_TAGS", "HEADER", "HEADING", "HTMLTags", "IMAGE", "ItemDataKeys", "MetaDataKeys",
        "SPACING", "Structure", "TABLE", "TITLE", "TableConstants", "VIDEO"],
    "vorn_tessary.validator": ["CharacterCountValidator", "FileSizeValidator", "MediaDurationValidator",
        "PageCountValidator", "PipelineValidator"],
    "vorn_tessary.validator.base_validator": ["BaseValidator"],
    "vorn_tessary.validator.character_count_validator": ["CSV_VARIANTS", "CharacterCountValidator"],
    "vorn_tessary.validator.file_size_validator": ["FileSizeValidator"],
    "vorn_tessary.validator.media_duration_validator": ["MediaDurationValidator"],
    "vorn_tessary.validator.model": ["ValidatorInput", "ValidatorResult"],
    "vorn_tessary.validator.page_count_validator": ["PageCountValidator"],
    "vorn_tessary.validator.pipeline_validator": ["PipelineValidator"],
    "vorn_tessary.virus_scanner.base_virus_scanner": ["BaseVirusScanner"],
    "vorn_tessary.virus_scanner.clamav_virus_scanner": ["ClamAVMode", "ClamAVVirusScanner",
        "_CLAMAV_EMPTY_RESULT", "_CLAMAV_STATUS_ERROR", "_CLAMAV_STATUS_FOUND"],
    "vorn_tessary.virus_scanner.exceptions": ["MaliciousSourceError"],
}


def rows(component_table):
    """(module, name) rows, sorted: the documented ones and the declared
    components of the documented modules."""
    out = {(module, name) for module, names in DOCUMENTED.items() for name in names}
    out |= {(module, "") for module, names in DOCUMENTED.items() if not names}
    for row in component_table:
        name, module = row[0], row[1]
        if module in DOCUMENTED:
            out.add((module, name))
    return sorted(out)


def main():
    from vorn_tessary import _native
    target = pathlib.Path(__file__).with_name("public_names.tsv")
    text = "".join(f"{module}\t{name}\n" for module, name in rows(_native.component_table()))
    target.write_text(text)


if __name__ == "__main__":
    main()
