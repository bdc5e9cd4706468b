"""What native code calls on a caller's Python subclass: its name in the
errors, its class constant, its own load and callback, and the graph RAG
indexers' Python base."""
import pytest

from loopback_http import QuietHandler, serve

from vorn_tessary.exceptions import InvalidConfigError, UnexpectedError


def test_pipeline_and_table_chunker_subclasses_name_themselves_in_errors():
    from vorn_tessary.chunker.table import TableChunker
    from vorn_tessary.parser.pipeline_parser import PipelineParser

    class Failing:
        def parse(self, loaded_elements, **kwargs):
            raise ValueError("no")

    class MyPipeline(PipelineParser):
        pass

    pipeline = MyPipeline()
    pipeline.add_parser(Failing())
    with pytest.raises(UnexpectedError) as info:
        pipeline.parse([{"text": "a", "metadata": {}}])
    assert info.value.debug_info["component"] == "MyPipeline"

    class MyTableChunker(TableChunker):
        pass

    for cls, name in ((TableChunker, "TableChunker"), (MyTableChunker, "MyTableChunker")):
        with pytest.raises(InvalidConfigError) as info:
            cls(table_format="xml")
        assert info.value.debug_info["component"] == name


def _image(media_id):
    return {"text": "", "structure": "image",
            "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
                         "page_number": 1, "media": [{"media_id": media_id, "media_content": "aW1n"}]}}


def test_caption_generator_reads_its_limit_through_the_instance_and_formats_elements():
    from vorn_multimodal.modality_converter.image_to_text.image_to_caption import BaseImageToCaption
    from vorn_multimodal.modality_converter.schema import TextResult
    from vorn_tessary.data_generator.image_data_generator import ImageCaptionDataGenerator
    from vorn_tessary.model import Element

    class Captioner(BaseImageToCaption):
        async def convert(self, source, **options):
            return TextResult(result="a caption")

    class OneAtATime(ImageCaptionDataGenerator):
        reads = 0

        @property
        def DEFAULT_ELEMENT_PROCESSING_LIMIT(self):
            type(self).reads += 1
            return 1

    seen = []
    out = OneAtATime(Captioner()).generate(
        [_image("a"), _image("b")], element_processing_limit=0,
        image_format_func=lambda caption, source: seen.append(source) or caption + "!")
    assert OneAtATime.reads == 2  # the default, then again for a limit not above 0
    assert [e["text"] for e in out] == ["a caption!", "a caption!"]
    assert all(isinstance(s, Element) and s.metadata.source == "a.pdf" for s in seen)


def test_route_assessor_calls_a_mupdf_loader_subclass_own_load(tmp_path):
    from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import IDRegulationRouteAssessor
    from vorn_tessary.loader.pdf import MuPDFLoader

    class Recording(MuPDFLoader):
        calls = []

        def load(self, source, loaded_elements=None, **kwargs):
            type(self).calls.append(source)
            return []

    pdf = tmp_path / "a.pdf"
    pdf.write_bytes(b"%PDF-1.4")
    decision = IDRegulationRouteAssessor(mupdf_loader=Recording()).assess(str(pdf)).decision
    assert Recording.calls == [str(pdf)]
    assert decision.to_dict()["route"]  # decided on the subclass's (empty) elements


def test_graph_rag_indexers_derive_from_the_python_base():
    from vorn_tessary.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
    from vorn_tessary.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
    from vorn_tessary.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer
    from vorn_tessary.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer

    for cls in (GraphitiGraphRAGIndexer, LightRAGGraphRAGIndexer, LlamaIndexGraphRAGIndexer):
        assert BaseGraphRAGIndexer in cls.__bases__ and BaseGraphRAGIndexer in cls.__mro__
        assert not getattr(cls, "__abstractmethods__", None)
        assert cls.__module__.endswith(cls.__module__.rsplit(".", 1)[-1]) and cls.__doc__


class _Page(QuietHandler):
    def do_GET(self):
        self.reply(200, "text/html; charset=utf-8", b"<p>page</p>")


def test_spider_subclass_that_replaces_callback_has_it_called():
    from vorn_tessary.downloader.html.scraper.scraper.spiders import ScrapeSpider
    from vorn_tessary.downloader.html.scraper.web_scraper_executor import (WebScraperExecutor,
                                                                            set_connectivity_probe_url)

    reported = []

    class Forwarding(ScrapeSpider):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            executor_callback = self.callback
            self.callback = lambda url, content: (reported.append((url, content)), executor_callback(url, content))

    class Keeping(ScrapeSpider):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.callback = lambda url, content: reported.append((url, content))

    server, url = serve(_Page)
    try:
        set_connectivity_probe_url(url + "/probe")
        settings = {"CONCURRENT_REQUESTS": 1, "LOG_LEVEL": "CRITICAL"}
        run = WebScraperExecutor([url + "/a"], spider_type=Forwarding, custom_settings=settings)
        assert run.get_url_content_pairs() == [(url + "/a", b"<p>page</p>")]
        assert WebScraperExecutor([url + "/b"], spider_type=Keeping, custom_settings=settings) \
            .get_url_content_pairs() == []
        assert reported == [(url + "/a", b"<p>page</p>"), (url + "/b", b"<p>page</p>")]
    finally:
        server.shutdown()
