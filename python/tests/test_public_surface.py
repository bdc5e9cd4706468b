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
