"""The enrichment generators at the Python boundary: the given list itself
back when there is nothing to do, the given dicts never changed, new dicts
in the element key order otherwise."""
import copy
import logging
import os
import subprocess
import sys
import textwrap

import pytest

import vorn_tessary

from vorn_tessary.data_generator.chunk_relation_metadata_data_generator import (
    ChunkRelationMetadataDataGenerator,
)
from vorn_tessary.data_generator.metadata_enrichment_data_generator import MetadataEnrichmentDataGenerator


def element(text, **extra):
    md = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    md.update(extra)
    return {"text": text, "metadata": md}


RELATIONS = ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"]


def test_chunk_relations_build_new_dicts_and_leave_the_input_alone():
    given = [element("a", tags=["x"]), {"text": "b", "structure": "table", "extra": 1,
                                         "metadata": element("b")["metadata"]}]
    before = copy.deepcopy(given)
    out = ChunkRelationMetadataDataGenerator().generate(given, file_id="F")
    assert given == before
    assert [list(e) for e in out] == [["text", "structure", "metadata"]] * 2
    md = out[0]["metadata"]
    assert list(md) == ["source", "source_type", "loaded_datetime", "tags", "file_id", "chunk_id",
                        "previous_chunk", "next_chunk", "parent_chunk", "children_chunk", "order"]
    assert md["next_chunk"] == "F-ChunkRelationMetadataDataGenerator-2" and md["order"] == 1.0
    assert type(md["order"]) is float
    assert md["tags"] is given[0]["metadata"]["tags"]  # the caller's values, shared as they are
    assert out[1]["structure"] == "table"


@pytest.mark.parametrize("given", [
    [],
    [element("a", **{k: None for k in RELATIONS}), element("b")],
])
def test_chunk_relations_hand_back_the_given_list(given):
    assert ChunkRelationMetadataDataGenerator().generate(given) is given


def test_chunk_relations_log_under_the_class_name_and_raise_conversion_errors(caplog):
    class Mine(ChunkRelationMetadataDataGenerator):
        pass

    caplog.set_level(logging.INFO)
    with pytest.raises(KeyError):
        Mine().generate([{"text": "no metadata"}])
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("Mine", "Starting chunk relation metadata data generator.")]
    assert Mine().logger.name == "Mine"


def test_chunk_relations_keep_a_file_id_of_any_type():
    out = ChunkRelationMetadataDataGenerator().generate([element("a")], file_id=12)
    assert out[0]["metadata"]["file_id"] == 12
    assert out[0]["metadata"]["chunk_id"] == "12-ChunkRelationMetadataDataGenerator-1"


def test_metadata_enrichment_sets_collected_keys_on_new_dicts():
    names = ["first", "second"]
    g = MetadataEnrichmentDataGenerator(names, ("tag",))
    names.append("late")  # a copy was taken
    assert g.kwargs_to_unpack_into_metadata == ("first", "second")
    assert g.kwargs_to_keep_as_metadata_value == ("tag",)
    given = [element("a", b=0, c=9)]
    before = copy.deepcopy(given)
    out = g.generate(given, first={"a": 1, "b": 2}, second={"b": 3, "c": None}, tag={"k": [1]}, late=5)
    assert given == before
    assert out[0]["metadata"] == dict(before[0]["metadata"], a=1, b=3, tag={"k": [1]})
    assert out[0]["structure"] == "uncategorized"


def test_metadata_enrichment_hands_back_the_given_list_when_nothing_is_collected():
    malformed = [{"text": "no metadata"}]
    assert MetadataEnrichmentDataGenerator().generate(malformed, tag="x") is malformed
    g = MetadataEnrichmentDataGenerator(["extra"], ["tag"])
    assert g.generate(malformed, extra={}, tag=None) is malformed
    assert g.generate([], tag="x") == []
    with pytest.raises(TypeError):
        g.generate(malformed, extra=["not", "a", "map"])


def chain(n, **extra):
    out = []
    for i in range(1, n + 1):
        links = dict(chunk_id=f"doc-{i}", order=i, previous_chunk=f"doc-{i - 1}" if i > 1 else None,
                     next_chunk=f"doc-{i + 1}" if i < n else None)
        out.append(element(f"text {i}", **dict(links, **extra)))
    return out


def derived_settings(server, **more):
    from vorn_inference.schema import ModelId

    settings = dict(enabled=True, derivation_kind="summary", system_prompt="Summarise.",
                    user_prompt="Text: {text}", model_id=ModelId("openai", "gpt-test"),
                    credentials={"api_key": "sk-test", "base_url": server.url + "/v1"},
                    config={"retry_config": {"max_retries": 0}})
    settings.update(more)
    return settings


def test_derived_elements_cross_the_boundary_as_new_dicts():
    from vorn_tessary._native._testing import ScriptedLMServer
    from vorn_tessary.data_generator.llm_derived_element_data_generator import LLMDerivedElementDataGenerator

    with ScriptedLMServer() as server:
        server.set_default(200, ScriptedLMServer.completion("a summary"))
        given = chain(2, tags=["x"])
        given[0]["extra_key"] = 1
        before = copy.deepcopy(given)
        out = LLMDerivedElementDataGenerator().generate(given, **derived_settings(server))
        assert given == before
        assert [e["metadata"]["chunk_id"] for e in out] == ["doc-1", "doc-1.5", "doc-2", "doc-3"]
        assert [list(e) for e in out] == [["text", "structure", "metadata"]] * 4
        assert out[1]["metadata"]["tags"] == ["x"] and out[1]["metadata"]["tags"] is not given[0]["metadata"]["tags"]
        assert out[0]["metadata"]["derived_chunks"] == ["doc-1.5"] and type(out[3]["metadata"]["order"]) is float


@pytest.mark.parametrize("settings, given", [
    ({}, [{"malformed": True}]),                     # disabled: nothing read
    (dict(enabled=None), [{"malformed": True}]),
    ("server", []),                                  # enabled, nothing to do
    ("server", chain(2, previous_chunk="x")),        # not one chain
])
def test_derived_elements_hand_back_the_given_list(settings, given):
    from vorn_tessary._native._testing import ScriptedLMServer
    from vorn_tessary.data_generator.llm_derived_element_data_generator import LLMDerivedElementDataGenerator

    with ScriptedLMServer() as server:
        options = derived_settings(server) if settings == "server" else settings
        assert LLMDerivedElementDataGenerator().generate(given, **options) is given
        assert server.request_count == 0


def test_a_processor_that_cannot_be_built_carries_the_builds_error():
    from vorn_tessary.data_generator.llm_derived_element_data_generator import LLMDerivedElementDataGenerator

    with pytest.raises(ValueError, match="Failed to build the LLM request processor for model 'nowhere/m'") as info:
        LLMDerivedElementDataGenerator().generate([], enabled=True, derivation_kind="k", system_prompt="s",
                                                  user_prompt="{text}", model_id="nowhere/m")
    cause = info.value.__cause__
    assert isinstance(cause, Exception) and str(info.value).endswith("Error: " + str(cause))


def test_text_rewrite_crosses_the_boundary():
    from vorn_tessary._native._testing import ScriptedLMServer
    from vorn_tessary.data_generator import LLMTextRewriteDataGenerator
    from vorn_tessary.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
        DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT)

    assert len(DEFAULT_SYSTEM_PROMPT) == 1736 and DEFAULT_USER_PROMPT == "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>"
    with pytest.raises(ValueError, match="max_concurrent_requests must be >= 1, got 0."):
        LLMTextRewriteDataGenerator(max_concurrent_requests=0)
    malformed = [{"text": "no metadata"}]
    assert LLMTextRewriteDataGenerator().generate(malformed, text_rewrite_enabled=None) is malformed
    with ScriptedLMServer() as server:
        server.set_default(200, ScriptedLMServer.completion("clean"))
        given = [element("a", tags=["x"]), dict(element("b"), structure="table")]
        before = copy.deepcopy(given)
        key = {"api_key": "sk-test", "base_url": server.url + "/v1"}
        g = LLMTextRewriteDataGenerator(default_model_id="openai/gpt-test")
        out = g.generate(given, structures_to_rewrite=["table"], api_key=key)
        assert given == before
        assert [e["text"] for e in out] == ["a", "clean"]
        assert out[0] is not given[0] and out[0]["metadata"] == given[0]["metadata"]
        assert g.generate(given, structures_to_rewrite=[]) is given


BUILD = os.path.dirname(os.path.dirname(vorn_tessary.__file__))
TESTLIB = os.path.join(os.path.dirname(BUILD), "testlib")

LOADER = textwrap.dedent("""
    import vorn_tessary.data_generator as package
    print("eager:", package.ChunkRelationMetadataDataGenerator().generate([]) == [])
    for name in ["PIITextAnonymizationDataGenerator", "ImageCaptionDataGenerator",
                 "MultiModelImageCaptionDataGenerator", "Foo"]:
        try:
            first = getattr(package, name)
            print(name, "loaded", getattr(package, name) is first)
        except ImportError as e:
            print(name, "ImportError", str(e), "|", type(e.__cause__).__name__, name in vars(package))
        except AttributeError as e:
            print(name, "AttributeError", str(e))
""")


def run_loader(hide):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    env.pop("LD_LIBRARY_PATH", None)
    if hide:  # stand-ins of CLD2 and libwebp without their symbols
        env["LD_LIBRARY_PATH"] = os.pathsep.join(os.path.join(TESTLIB, d) for d in ("hidden_cld2", "hidden_webp"))
    out = subprocess.run([sys.executable, "-c", LOADER], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_the_package_loads_without_its_extras_and_names_them_on_request():
    def missing(name, extra):
        return (f"{name} ImportError '{name}' requires the '{extra}' extra. Install it with: "
                f"`pip install \"vorn-tessary[{extra}]\"` | MissingDependencyError False")

    assert run_loader(hide=True) == [
        "eager: True",
        missing("PIITextAnonymizationDataGenerator", "pii"),
        missing("ImageCaptionDataGenerator", "image"),
        missing("MultiModelImageCaptionDataGenerator", "image"),
        "Foo AttributeError module 'vorn_tessary.data_generator' has no attribute 'Foo'",
    ]
    assert run_loader(hide=False)[1:4] == [
        "PIITextAnonymizationDataGenerator loaded True", "ImageCaptionDataGenerator loaded True",
        "MultiModelImageCaptionDataGenerator loaded True"]
