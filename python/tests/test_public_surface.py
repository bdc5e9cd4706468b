"""The public surface: every documented module path and name imports
(testdata/surface/public_names.tsv; those not bound yet are marked as
expected to fail, unbound_names.tsv), the packages export what they say,
classes name their module, every public class and operation has a
docstring, and the state callers and subclasses read is there."""
import dataclasses
import importlib
import inspect
import logging
import pathlib
import pkgutil
import re
from collections import defaultdict

import pytest

import vorn_tessary

SURFACE = pathlib.Path(__file__).parents[2] / "testdata" / "surface"


def _table(name):
    names = defaultdict(list)
    for line in (SURFACE / name).read_text().splitlines():
        module, name = line.split("\t")
        names[module].append(name)
    return names


NAMES = _table("public_names.tsv")
NOT_BOUND_YET = _table("unbound_names.tsv")


def _resolve(module, dotted):
    value = module
    for part in dotted.split("."):
        value = getattr(value, part)
    return value


@pytest.mark.parametrize("module_name", sorted(NAMES))
def test_documented_module_and_names_import(module_name):
    module = importlib.import_module(module_name)
    missing = []
    for name in NAMES[module_name]:
        if not name:
            continue
        try:
            _resolve(module, name)
        except AttributeError:
            missing.append(name)
    assert missing == []


@pytest.mark.parametrize("module_name", [
    pytest.param(m, marks=pytest.mark.xfail(strict=True, reason="documented, not bound yet"))
    for m in sorted(NOT_BOUND_YET)])
def test_documented_names_not_bound_yet(module_name):
    # Passing once all of a module's names are bound: move them to the
    # documented names (testdata/surface/make_public_names.py).
    module = importlib.import_module(module_name)
    assert [n for n in NOT_BOUND_YET[module_name] if not hasattr(module, n)] == []


@pytest.mark.parametrize("package, exported", [
    ("vorn_tessary.loader.html", ["HTMLFlatLoader", "HTMLBaseLoader", "HTMLNestedLoader"]),
    ("vorn_tessary.krv_router", ["BaseKRVRouter", "ConverterRouter", "DownloaderRouter", "LoaderRouter",
                                 "ParserRouter", "PDFTextLayerLoaderRouter"]),
    ("vorn_tessary.downloader.html.scraper", []),
    ("vorn_tessary.downloader.html.scraper.scraper", []),
    ("vorn_tessary.downloader.html.scraper.scraper.spiders",
     ["ScrapeSpider", "PlaywrightScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider", "CrawlSitemapSpider",
      "CrawlSitemapLinkSpider", "CrawlPDFSpider"]),
])
def test_packages_export_what_they_document(package, exported):
    module = importlib.import_module(package)
    assert sorted(getattr(module, "__all__", [])) == sorted(exported)
    public = {n for n, v in vars(module).items() if not n.startswith("_") and not inspect.ismodule(v)}
    assert public == set(exported)


def _is_package(module_name):
    return hasattr(importlib.import_module(module_name), "__path__")


def test_classes_name_the_module_that_documents_them():
    homes = defaultdict(set)
    for module_name, names in NAMES.items():
        if _is_package(module_name):
            continue
        for name in names:
            if name and "." not in name:
                homes[name].add(module_name)
    wrong = {}
    for name, modules in homes.items():
        for module_name in modules:
            value = getattr(importlib.import_module(module_name), name)
            if inspect.isclass(value) and value.__module__ not in modules:
                wrong[f"{module_name}.{name}"] = value.__module__
    assert wrong == {}


def _package_modules():
    for info in pkgutil.walk_packages(vorn_tessary.__path__, "vorn_tessary."):
        if "._" not in info.name:
            yield info.name


def _text_of(doc):
    """A docstring without the signature lines a native function's carries."""
    lines = (doc or "").strip().splitlines()
    return "\n".join(line for line in lines
                     if line.strip() != "--" and not re.match(r"^\w+\(.*\)( -> .*)?$", line.strip())).strip()


def _undocumented(module):
    """The public classes the module defines and their public operations
    without a docstring of their own (help() shows none; a dataclass's
    generated one does not count)."""
    out = []
    for name, value in vars(module).items():
        if name.startswith("_") or not inspect.isclass(value) or value.__module__ != module.__name__:
            continue
        doc = _text_of(value.__doc__)
        if not doc or (dataclasses.is_dataclass(value) and doc.startswith(name + "(")):
            out.append(name)
        for attr, member in vars(value).items():
            if attr.startswith("_") or not callable(member) or inspect.isclass(member):
                continue
            if not _text_of(inspect.getdoc(getattr(value, attr))):
                out.append(f"{name}.{attr}")
    return out


def test_every_public_class_and_operation_has_a_docstring():
    missing = {}
    for module_name in _package_modules():
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            continue  # an optional extra that is not installed
        if found := _undocumented(module):
            missing[module_name] = found
    assert missing == {}


# ---- State a caller or subclass reads ----

def test_routers_log_under_their_class_name_a_subclass_under_its_own():
    from vorn_tessary.krv_router import (ConverterRouter, DownloaderRouter, LoaderRouter, ParserRouter,
                                         PDFTextLayerLoaderRouter)
    from vorn_tessary.krv_router.id_regulation import IDRegulationChunkerRouter, IDRegulationLoaderRouter

    class MyRouter(LoaderRouter):
        pass

    for cls in (ConverterRouter, DownloaderRouter, LoaderRouter, ParserRouter, PDFTextLayerLoaderRouter,
                IDRegulationChunkerRouter, IDRegulationLoaderRouter, MyRouter):
        logger = cls().logger
        assert isinstance(logger, logging.Logger) and logger.name == cls.__name__


def test_loader_routers_hold_their_probe_loaders():
    from vorn_tessary.krv_router import LoaderRouter, PDFTextLayerLoaderRouter
    from vorn_tessary.loader.image.image_loader import ImageLoader
    from vorn_tessary.loader.txt import TXTLoader
    for router in (LoaderRouter(), PDFTextLayerLoaderRouter()):
        assert isinstance(router.txt_loader, TXTLoader) and isinstance(router.image_loader, ImageLoader)
        assert router.txt_loader is router.txt_loader


def test_chunker_router_builds_its_decision_record():
    from vorn_tessary.krv_router.id_regulation.id_regulation_chunker_router import (
        ROUTE_DECISION_KEY, IDRegulationChunkerRouter)
    from vorn_tessary.model import ChunkerType
    assert ROUTE_DECISION_KEY == "route_decision"
    reasons = []
    record = IDRegulationChunkerRouter._build_route_decision(ChunkerType.ID_REGULATION_CHUNKER, reasons)
    assert record == {"chunker_type": "id_regulation_chunker", "reasons": [], "codes": []}
    assert record["chunker_type"] is ChunkerType.ID_REGULATION_CHUNKER and record["reasons"] is reasons
    error = {"code": "X"}
    record = IDRegulationChunkerRouter._build_route_decision(ChunkerType.UNCATEGORIZED, [], error=error)
    assert list(record) == ["chunker_type", "reasons", "codes", "error"] and record["error"] is error
    with pytest.raises(ValueError):
        IDRegulationChunkerRouter._build_route_decision("no_such_chunker", [])


@pytest.mark.parametrize("module_name, cls_name", [
    ("vorn_tessary.loader.audio.audio_loader", "AudioLoader"),
    ("vorn_tessary.loader.video.video_transcript_loader", "VideoTranscriptLoader"),
])
def test_transcript_loaders_hold_the_given_configs_and_their_cache(module_name, cls_name):
    cls = getattr(importlib.import_module(module_name), cls_name)
    configs = [{"approach_type": "whisper", "kwargs": {"api_key": "k"}}]
    loader = cls(converter_configs=configs)
    assert loader.default_converter_configs is configs
    assert loader._converter_cache == {} and loader.logger.name == cls_name
    defaults = cls().default_converter_configs
    assert isinstance(defaults, list) and defaults[-1]["approach_type"] == "whisper"


def test_multi_model_caption_generator_holds_the_given_keys():
    from vorn_tessary.data_generator.image_data_generator import MultiModelImageCaptionDataGenerator
    keys = {"openai/gpt-test": "sk-x"}
    g = MultiModelImageCaptionDataGenerator(model_api_keys=keys)
    assert g.default_model_api_keys is keys and g._image_caption_data_generators == {}
    assert MultiModelImageCaptionDataGenerator().default_model_api_keys == {}
    assert MultiModelImageCaptionDataGenerator(model_api_keys={}).default_model_api_keys is not keys


def test_langdetect_lock_is_one_process_wide_lock():
    from vorn_tessary.data_generator.pii_data_generator import pii_text_anonymization_data_generator as module
    lock = module._LANGDETECT_LOCK
    assert not lock.locked()
    with lock:
        assert lock.locked() and not lock.acquire(blocking=False)
    assert lock.acquire(timeout=0.0) and lock.locked()
    lock.release()
    assert not lock.locked()


def test_ocr_raw_loader_keeps_its_cache_and_logger():
    from vorn_tessary.loader.pdf.ostra_vision_ocr_raw_loader import OSTRAVisionOCRRawLoader

    class Cache:
        def retrieve(self, key):
            return None

        def store(self, key, value, ttl=None):
            pass

    cache = Cache()
    assert OSTRAVisionOCRRawLoader(cache=cache).cache is cache
    loader = OSTRAVisionOCRRawLoader()
    assert loader.cache is None and loader.logger.name == "OSTRAVisionOCRRawLoader"


def test_video_loader_utils_logs_under_its_module_name():
    from vorn_tessary.loader.video import video_loader_utils
    assert video_loader_utils.logger.name == "vorn_tessary.loader.video.video_loader_utils"


_GROUPER = "vorn_tessary.chunker.id_regulation.grouper."


@pytest.mark.parametrize("module_name, name, members", [
    (_GROUPER + "annex_grouper", "_ANNEX_TAGS", {"annex_header", "annex"}),
    (_GROUPER + "explanation_grouper", "_EXPLANATION_HEADER_TAGS",
     {"explanation_article_header", "explanation_amendment_target_article_header"}),
    (_GROUPER + "explanation_grouper", "_OMNIBUS_AMENDMENT_TAGS",
     {"explanation_amendment_item", "explanation_amendment_target_article_header"}),
    (_GROUPER + "standard_grouper", "_STRUCTURAL_HEADER_TAGS",
     {f"{level}_{kind}" for level in ("chapter", "part", "paragraph", "subparagraph")
      for kind in ("header", "title")}),
    ("vorn_tessary.chunker.id_regulation.id_regulation_chunker", "_SECTION_TYPES_WITHOUT_OWN_STRUCTURE",
     {"annex", "explanation"}),
    ("vorn_tessary.chunker.id_regulation.id_regulation_chunker", "_SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE",
     {"body"}),
    ("vorn_tessary.krv_router.id_regulation.id_regulation_corruption_checker", "_EXPLANATION_STRUCTURES",
     {"explanation", "explanation_article_header", "explanation_amendment_target_article_header",
      "explanation_amendment_item", "explanation_body"}),
    ("vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor", "_STRUCTURAL_SIGNAL_STRUCTURES",
     {"article_header", "point_header", "decision_clause_header", "instruction_header", "chapter_header",
      "explanation_article_header", "explanation_amendment_target_article_header"}),
])
def test_tag_set_constants_hold_structure_members(module_name, name, members):
    from vorn_tessary.utils.id_regulation.constants import RegulationStructure
    tags = getattr(importlib.import_module(module_name), name)
    assert type(tags) is frozenset and tags == members
    assert all(type(tag) is RegulationStructure for tag in tags)


def test_router_tables_map_to_their_type_members_in_order():
    from vorn_tessary.krv_router import converter_router, downloader_router
    from vorn_tessary.model.converter_type import ConverterType
    from vorn_tessary.model.downloader_type import DownloaderType
    table = converter_router._EXTENSION_TO_CONVERTER_TYPE
    assert list(table.items()) == [(".doc", ConverterType.DOC), (".xls", ConverterType.XLS),
                                   (".xlsb", ConverterType.XLSB)]
    bypass = downloader_router._INPUT_TYPE_BYPASS
    assert list(bypass.items()) == [("kelvo_crawl", DownloaderType.KELVO_CRAWL),
                                    ("youtube_url", DownloaderType.YOUTUBE_URL),
                                    ("direct_file_url", DownloaderType.DIRECT_FILE_URL)]
    assert all(type(v) is DownloaderType for v in bypass.values())


@pytest.mark.parametrize("module_name, name, matching, other", [
    # Python's patterns compiled from the native ones: same text, same flags.
    ("vorn_tessary.krv_router.loader_router", "_YOUTUBE_PATTERN", "HTTPS://M.YouTube.com/watch", "https://youtube.co"),
    ("vorn_tessary.krv_router.downloader_router", "_CONTENT_DISPOSITION_FILENAME_PATTERN",
     "attachment; FILENAME*=UTF-8''a.pdf", "attachment; name=a.pdf"),
    ("vorn_tessary.krv_router.id_regulation.id_regulation_corruption_checker", "_LOOSE_PASAL_RE",
     "pasal5A", "Pasal 5 ayat (1)"),
    ("vorn_tessary.krv_router.id_regulation.id_regulation_corruption_checker", "_YEAR_LIKE_RE", "2O2O", "3020"),
    ("vorn_tessary.parser.id_regulation.metadata_extractor", "_REVOCATION_ARTICLE_BOUND_RE",
     "dicabut.\nPasal 12\nisi", "Pasal 12 ayat (1)"),
    ("vorn_tessary.parser.media_filter_parser", "_NEWLINE_PATTERN", "a\n \t\nb", "a\n b"),
])
def test_module_patterns_match_as_the_native_ones(module_name, name, matching, other):
    pattern = getattr(importlib.import_module(module_name), name)
    assert pattern.search(matching) and not pattern.search(other)


def test_neo4j_schema_module_holds_the_shared_vocabulary():
    from vorn_tessary.indexer.graph.regulation.schema_utils import neo4j_schema as schema
    assert schema.WRITABLE_NODE_LABELS[-1] == schema.DEFAULT_NODE_LABEL == "Node"
    assert len(schema.WRITABLE_NODE_LABELS) == 13 and schema.WRITABLE_NODE_LABELS[0] == "Regulation"
    assert schema._OWNED_TYPES == ("CITES", "CONTAINS_OBLIGATION", "MENTIONS_CONCEPT")
    assert schema.OWNED_RELATION_MATCH == "|".join(map(schema.escape_identifier, schema._OWNED_TYPES))
    assert len(schema.OWNED_RELATION_MATCH) == 48 and schema.escape_identifier("a`b") == "`a``b`"
    assert schema._LOGGER.name == schema.__name__ and schema.__all__ == [
        "DEFAULT_NODE_LABEL", "OWNED_RELATION_MATCH", "WRITABLE_NODE_LABELS", "escape_identifier"]


def test_image_utils_strips_ztxt_chunks_only():
    from vorn_tessary.parser.image import image_png_repair_parser
    from vorn_tessary.utils import image_utils

    def chunk(kind, data=b""):
        return len(data).to_bytes(4, "big") + kind + data + b"\0\0\0\0"

    sig = image_utils.PNG_SIGNATURE
    assert sig == b"\x89PNG\r\n\x1a\n" and image_png_repair_parser.PNG_SIGNATURE == sig
    png = sig + chunk(b"IHDR", b"x" * 13) + chunk(b"zTXt", b"k\0\0z") + chunk(b"tEXt", b"k\0v") + chunk(b"IEND")
    stripped, count = image_utils._strip_png_ztxt_chunks(png)
    assert count == 1 and stripped == png.replace(chunk(b"zTXt", b"k\0\0z"), b"")
    with pytest.raises(OSError):
        image_utils.prepare_image_bytes_for_pil(b"not an image")
