"""Element records, enumerations, contracts and file helpers from Python."""
import copy
import json
from abc import ABC

import pytest

from vorn_tessary._native import contracts
from vorn_tessary.chunker import BaseChunker
from vorn_tessary.data_generator import BaseDataGenerator
from vorn_tessary.exceptions import UnsafePathError, ValidationError
from vorn_tessary.housekeeping import BaseHouseKeeping
from vorn_tessary.indexer import BaseIndexer
from vorn_tessary.krv_router import BaseKRVRouter
from vorn_tessary.loader import BaseLoader
from vorn_tessary.model import (ChunkerType, ConverterType, DownloaderType, Element,
                                ElementMetadata, LoaderType, ParserType)
from vorn_tessary.model.loader_type import LOADER_TYPE_KEY
from vorn_tessary.parser import BaseParser
from vorn_tessary.response_handler import BaseResponseHandler
from vorn_tessary.utils import file_utils
from vorn_tessary.validator.base_validator import BaseValidator
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult
from vorn_core.schema import Chunk

META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def test_metadata_attribute_access_order_and_copies():
    md = ElementMetadata(page_number=3, **META)
    assert md.page_number == 3 and md.source == "a.pdf"
    with pytest.raises(AttributeError):
        md.missing
    assert getattr(md, "chunk_id", None) is None
    md.links = ["x"]
    md.page_number = 4
    assert list(md.model_dump()) == ["source", "source_type", "loaded_datetime", "page_number", "links"]
    dump = md.model_dump()
    dump["links"].append("y")
    assert md.links == ["x"]
    clone = copy.deepcopy(md)
    clone.source = "b.pdf"
    assert md.source == "a.pdf"
    with pytest.raises(ValidationError, match="loaded_datetime"):
        ElementMetadata(source="a", source_type="pdf")


def test_element_round_trip_and_shared_records():
    rows = [{"metadata": {"z": 1, **META, "a": [1, {"b": None}]}, "text": "t", "extra": 1}]
    out = Element.to_list_dict(Element.from_list_dict(rows))
    assert out == [{"text": "t", "structure": "uncategorized", "metadata": {**META, "z": 1, "a": [1, {"b": None}]}}]
    assert list(out[0]) == ["text", "structure", "metadata"]
    assert list(out[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "z", "a"]
    md = ElementMetadata(**META)
    a, b = Element(text="a", metadata=md), Element(text="b", metadata=md)
    a.metadata.k = 1
    assert b.metadata.k == 1
    with pytest.raises(ValidationError):
        Element(text=None, metadata=META)


def test_records_from_python_and_from_native_code_behave_alike():
    # One record kept as Python values, one made by native code: every
    # observation of them is the same.
    values = {**META, "page": 1, "links": [1, [2]], "box": {"x": 1.5}}
    from_python = ElementMetadata(**values)
    from_native = Element.from_chunk(Chunk(content="t", metadata=values, id="c")).metadata
    assert from_python == from_native and repr(from_python) == repr(from_native)
    for md in (from_python, from_native):
        dump = md.model_dump()
        assert dump == values and list(dump) == list(values)
        dump["links"][1].append(3)
        md.links.append(4)
        assert md.links == [1, [2]] and md.box == {"x": 1.5}
        md.tags = ("a", "b")
        md.page = 2
        del md.box
        assert list(md.model_dump()) == ["source", "source_type", "loaded_datetime", "page", "links", "tags"]
        assert md.tags == ["a", "b"] and md.page == 2
        for name in ("box", "source"):
            with pytest.raises(AttributeError):
                delattr(md, name)
        clone = copy.deepcopy(md)
        clone.page = 3
        assert md.page == 2 and clone != md
        with pytest.raises(TypeError, match="Object of type set is not JSON serializable"):
            md.bad = {1}
    assert from_python == from_native


def test_metadata_values_convert_as_when_made():
    row = {"text": "t", "metadata": {"k": (1, 2), **META, "n": [(3,)]}}
    element = Element.from_dict(row)
    assert Element.to_list_dict([element])[0]["metadata"] == {**META, "k": [1, 2], "n": [[3]]}
    assert row["metadata"]["k"] == (1, 2)
    element.metadata.extra = 1
    assert "extra" not in row["metadata"]
    with pytest.raises(TypeError, match="Object of type set is not JSON serializable"):
        Element.from_dict({"text": "t", "metadata": {**META, "s": {1}}})
    with pytest.raises(ValidationError, match="source_type"):
        Element.from_dict({"text": "t", "metadata": {**META, "source_type": 1}})
    with pytest.raises(KeyError, match="metadata"):
        Element.from_dict({"text": "t"})
    with pytest.raises(ValidationError, match="structure"):
        Element.from_dict({"text": "t", "structure": None, "metadata": META})


def test_native_enrichers_change_the_given_chunk_and_its_record():
    from vorn_tessary.chunker.structured_element.chunk_enricher import enrich_pdf_chunk
    chunk = Element(text="c", metadata={**META, "chunk_id": "c1"})
    record = chunk.metadata
    source = Element(text="s", metadata={**META, "page_number": 2, "coordinates": [1, 2, 3, 4]})
    assert enrich_pdf_chunk(chunk, [source]) is chunk
    assert chunk.metadata is record
    assert record.position == [{"coordinates": [1, 2, 3, 4], "page_number": 2}]
    record.after = 1  # still one record, natively held now
    assert chunk.model_dump()["metadata"]["after"] == 1


def test_chunk_conversions():
    element = Element(text="t", structure="title", metadata={**META, "chunk_id": "c1"})
    chunk = element.to_chunk()
    assert isinstance(chunk, Chunk) and chunk.id == "c1" and chunk.metadata["structure"] == "title"
    back = Element.from_chunk(chunk)
    assert back.structure == "title" and back.metadata.chunk_id == "c1"
    with pytest.raises(AttributeError, match="Missing required metadata field: 'chunk_id'"):
        Element(text="t", metadata={**META, "chunk_id": ""}).to_chunk()
    with pytest.raises(TypeError):
        Element(text="t", metadata={**META, "chunk_id": 7}).to_chunk()


def test_enums_are_their_strings():
    assert str(LoaderType.PDF_LOADER) == "pdf_loader" and f"{ParserType.PDF_PARSER}" == "pdf_parser"
    assert {"pdf_loader": 1}[LoaderType.PDF_LOADER] == 1
    assert {LoaderType.PDF_LOADER: 1}["pdf_loader"] == 1
    assert json.dumps({LOADER_TYPE_KEY: LoaderType.PDF_LOADER}) == '{"loader_type": "pdf_loader"}'
    assert [len(e) for e in (LoaderType, ParserType, DownloaderType, ConverterType, ChunkerType)] == [21, 12, 7, 4, 3]
    assert list(LoaderType)[0] is LoaderType.AUDIO_LOADER
    assert all(e.UNCATEGORIZED == "uncategorized" for e in (LoaderType, ParserType, ChunkerType))
    with pytest.raises(ValueError):
        LoaderType("PDF_LOADER")


@pytest.mark.parametrize("base", [BaseLoader, BaseParser, BaseChunker, BaseDataGenerator, BaseIndexer,
                                  BaseKRVRouter, BaseResponseHandler, BaseHouseKeeping, BaseValidator])
def test_abstract_bases_refuse_to_instantiate(base):
    assert issubclass(base, ABC)
    with pytest.raises(TypeError):
        base()
    with pytest.raises(TypeError):
        type("Partial", (base,), {})()


def test_host_components_and_native_bases():
    class Loader(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            return [source, loaded_elements, kwargs]

    assert Loader().load("s", unused=1) == ["s", None, {"unused": 1}]
    assert issubclass(contracts.BaseLoader, BaseLoader)
    assert issubclass(contracts.BaseIndexer, BaseIndexer)


def test_file_helpers(tmp_path):
    path = file_utils.save_to_json([{"text": "caf\u00e9"}], str(tmp_path / "out"), "a")
    assert open(path).read() == '[\n    {\n        "text": "caf\\u00e9"\n    }\n]'
    assert file_utils.read_json_file(path) == [{"text": "caf\u00e9"}]
    with pytest.raises(TypeError, match="Object of type bytes is not JSON serializable"):
        file_utils.save_to_json([b"x"], str(tmp_path), "b")
    with pytest.raises(UnsafePathError) as info:
        file_utils.save_to_json([], str(tmp_path), "../escape")
    assert info.value.code == "VORN-KRV-UNSAFE-PATH"
    with pytest.raises(FileNotFoundError):
        file_utils.read_json_file(str(tmp_path / "missing.json"))


class PdfOnly(BaseValidator):
    def _validate(self, file_validation_input):
        return ValidatorResult(is_valid=False, source_validator="PdfOnly", message="{x}", params={"x": 1})


@pytest.mark.parametrize("extensions, applies", [(None, True), ([], True), (["pdf"], True), (["PDF"], True),
                                                 ([".pdf"], True), (["docx"], False)])
def test_validator_gate(tmp_path, extensions, applies):
    f = tmp_path / "Report.PDF"
    f.write_bytes(b"%PDF")
    with ValidatorInput.from_path(str(f)) as item:
        assert (item.name, item.extension, item.size, item.content_type) == ("Report.PDF", "pdf", 4, "application/pdf")
        result = PdfOnly(applicable_extensions=extensions).validate(item)
    assert item.file.closed
    assert result.is_valid is not applies
    assert result.source_validator == "PdfOnly"


@pytest.mark.parametrize("text", [
    '[{"a": 1, "b": [true, null, -0, 1.5e-400, "caf\\u00e9 \\ud83d\\ude00"]}]',
    '{"u": 18446744073709551615, "i": -9223372036854775808}',
    '[NaN, Infinity, -Infinity, 1E400]',       # Python's extensions
    '{"k": 1, "j": 2, "k": 3}',                # repeated key: first place, last value
    '"\\ud800 lone surrogate"',
    '[' * 500 + ']' * 500,
])
def test_read_json_file_reads_what_json_load_reads(tmp_path, text):
    path = tmp_path / "in.json"
    path.write_text(text, encoding="utf-8")
    got = file_utils.read_json_file(str(path))
    want = json.loads(text)
    assert repr(got) == repr(want) and list(json.dumps(got)) == list(json.dumps(want))


@pytest.mark.parametrize("text, message", [
    ('\ufeff[1]', "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"),
    ('[1,]', "Expecting value: line 1 column 4 (char 3)"),
    ('{"a" 1}', "Expecting ':' delimiter: line 1 column 6 (char 5)"),
    ('"a\x01"', "Invalid control character at: line 1 column 3 (char 2)"),
])
def test_read_json_file_fails_as_json_load_does(tmp_path, text, message):
    path = tmp_path / "bad.json"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(json.JSONDecodeError if text[0] != "\ufeff" else ValueError) as info:
        file_utils.read_json_file(str(path))
    assert str(info.value) == message


def test_read_json_file_nesting_beyond_a_thousand_is_recursion_error(tmp_path):
    path = tmp_path / "deep.json"
    path.write_text("[" * 100_000 + "]" * 100_000)
    with pytest.raises(RecursionError):
        file_utils.read_json_file(str(path))


def test_200_000_metadata_keys_convert_fast():
    # Quadratic lookups would take minutes here; hashed ones take a moment.
    metadata = dict(META)
    metadata.update((f"key_{i}", i) for i in range(200_000))
    element = Element.from_dict({"text": "t", "metadata": metadata})
    assert element.metadata.key_199999 == 199_999
    back = Element.to_list_dict([element])[0]["metadata"]
    assert list(back) == list(metadata) and back == metadata
    md = ElementMetadata(**metadata)
    md.extra = 1
    assert list(md.model_dump())[-2:] == ["key_199999", "extra"]


@pytest.mark.parametrize("big", [2**63, -2**63 - 1, 2**64, 10**30, -(10**30), 10**400])
def test_integers_beyond_64_bits_keep_their_value(tmp_path, big):
    meta = {**META, "n": big, "nested": [[big, 1], {"k": big}]}
    element = Element.from_dict({"text": "t", "metadata": meta})
    back = Element.to_list_dict([element])[0]["metadata"]
    assert back == meta and type(back["n"]) is int and type(back["nested"][0][0]) is int

    # Written from the record (through the native value) and from plain
    # Python values, read back by the file reader: exact both ways.
    want = json.dumps([Element.to_list_dict([element])[0]], indent=4)
    for name, rows in (("record", [element]), ("plain", Element.to_list_dict([element]))):
        path = file_utils.save_to_json(rows, str(tmp_path), name)
        assert open(path).read() == want
        assert file_utils.read_json_file(path) == json.loads(want)

    file_utils.save_to_csv([{"n": big, "m": [big]}, {"n": 1, "m": []}], str(tmp_path), "t")
    assert (tmp_path / "t.csv").read_text() == f"n,m\n{big},[{big}]\n1,[]\n"
