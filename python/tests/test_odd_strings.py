"""Strings a host passes that are not plain text: each is searched, read or
refused with an error that names it."""
import pytest

from vorn_core.schema import Chunk
from vorn_datastore import ChromaDataStore
from vorn_tessary.parser.id_regulation import IDRegulationParser
from vorn_tessary.utils.id_regulation.error_types import ParseFailedError


def _regulation(text):
    return [{"text": "BAB I\nPasal 1\nisi", "structure": "paragraph",
             "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                          "page_number": 1}},
            {"text": text, "structure": "paragraph",
             "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                          "page_number": 1}}]


@pytest.mark.parametrize("text, position", [("isi \ud800 teks", 4), ("\udfff", 0), ("ab\udc80", 2)])
def test_a_lone_surrogate_in_regulation_text_is_named_where_it_stands(text, position):
    with pytest.raises(ParseFailedError) as info:
        IDRegulationParser().parse(_regulation(text))
    assert f"element 1 holds a character without a UTF-8 form (a lone surrogate) at position {position}" \
        in str(info.value)


@pytest.mark.parametrize("query, found", [("alpha\x00beta", {"a", "b"}), ("\x00", set()),
                                          ("beta\x00", {"b"})])
def test_a_nul_in_a_full_text_query_separates_words(tmp_path, query, found):
    store = ChromaDataStore(collection_name="docs", persist_directory=str(tmp_path))
    store.with_fulltext()
    store.fulltext.create([Chunk(content="alpha words", id="a", metadata={}),
                           Chunk(content="beta words", id="b", metadata={})])
    assert {hit.id for hit in store.fulltext.search(query, limit=5)} == found


def test_a_sheet_whose_xml_is_not_utf8_is_an_invalid_file_naming_the_part(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    import zipfile
    from vorn_tessary.exceptions import InvalidFileError
    from vorn_tessary.loader.xlsx import XLSXWorkbookLoader
    good, bad = tmp_path / "good.xlsx", tmp_path / "bad.xlsx"
    book = openpyxl.Workbook()
    book.active["A1"] = 7
    book.active["B1"] = "=A1"
    book.save(good)
    with zipfile.ZipFile(good) as src, zipfile.ZipFile(bad, "w") as out:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data.replace(b"<f>A1</f>", b"<f>A\xff1</f>")
                assert b"\xff" in data
            out.writestr(item, data)
    with pytest.raises(InvalidFileError) as info:
        XLSXWorkbookLoader().load(str(bad))
    assert "XML part 'xl/worksheets/sheet1.xml' is not UTF-8 at byte" in str(info.value)


def _loaders():
    from vorn_tessary.loader.docx import DOCXObjectModelLoader
    from vorn_tessary.loader.pdf import MuPDFLoader
    from vorn_tessary.loader.txt import TXTLoader
    return {"txt": TXTLoader, "pdf": MuPDFLoader, "docx": DOCXObjectModelLoader}


@pytest.mark.parametrize("ext", ["txt", "pdf", "docx", "router"])
@pytest.mark.parametrize("given_as", [bytes, "fsdecoded"])
def test_a_file_name_that_is_not_utf8_is_refused_naming_it(tmp_path, ext, given_as):
    import os
    from vorn_tessary.exceptions import InvalidFileError
    from vorn_tessary.krv_router import LoaderRouter
    raw = os.path.join(os.fsencode(tmp_path), b"na\xffme." + (b"txt" if ext == "router" else ext.encode()))
    with open(raw, "wb") as f:
        f.write(b"hello")
    source = raw if given_as is bytes else os.fsdecode(raw)
    if ext == "router":
        if given_as is bytes:
            pytest.skip("the router takes a str source")
        call = lambda: LoaderRouter().route(source)  # noqa: E731
    else:
        call = lambda: _loaders()[ext]().load(source)  # noqa: E731
    with pytest.raises(InvalidFileError) as info:
        call()
    assert "na\\udcffme." in str(info.value) and "is not valid UTF-8" in str(info.value)
