"""The file validators and their pipeline."""
import codecs
import io
import logging
import os

import pytest

from vorn_tessary.exceptions import (InvalidConfigError, InvalidFileError, UnexpectedError,
                                     UnsupportedFileExtensionError)
from vorn_tessary.validator import (CharacterCountValidator, FileSizeValidator,
                                    PageCountValidator, PipelineValidator)
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult

HERE = os.path.dirname(os.path.abspath(__file__))
PDFS = os.path.join(HERE, "..", "..", "testdata", "validator")  # make_pdfs.py
CHUNK = CharacterCountValidator.CHUNK_SIZE_BYTES


def stream_input(data: bytes, extension: str, name: str = "f") -> ValidatorInput:
    return ValidatorInput(name=name, extension=extension, size=len(data), file=io.BytesIO(data))


def python_count(data: bytes, limit: int):
    """What the count must be: Python's incremental strict decoder, chunk by
    chunk, stopping after the chunk that passes the limit."""
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    total = 0
    for at in range(0, len(data), CHUNK):
        total += len(decoder.decode(data[at:at + CHUNK]))
        if total > limit:
            return total, False
    decoder.decode(b"", final=True)
    return total, True


@pytest.mark.parametrize("make, message", [
    (lambda v: FileSizeValidator(max_file_size=v),
     "The maximum file size is invalid. Please set max_file_size to a value greater than 0."),
    (lambda v: CharacterCountValidator(max_character_length=v),
     "The maximum character count is invalid. "
     "Please set max_character_length to a value greater than 0."),
    (lambda v: PageCountValidator(max_pages=v),
     "The maximum page count is invalid. Please set max_pages to a value greater than 0."),
])
def test_limits_of_zero_or_less_are_refused(make, message):
    for bad in (0, -1):
        with pytest.raises(InvalidConfigError) as info:
            make(bad)
        assert info.value.message == message
        assert info.value.debug_info["component"].endswith("Validator")
    with pytest.raises(UnexpectedError):
        make("ten")
    assert make(1) is not None


def test_file_size_limit_is_inclusive():
    v = FileSizeValidator()
    assert v.stop_on_failure is True
    limit = 10485760
    ok = v.validate(ValidatorInput(name="a", extension="bin", size=limit, file=io.BytesIO()))
    assert ok == ValidatorResult(is_valid=True, source_validator="FileSizeValidator", params={
        "file_size_input_file_size": limit, "file_size_max_file_size": limit})
    bad = v.validate(ValidatorInput(name="a", extension="bin", size=limit + 1, file=io.BytesIO()))
    assert not bad.is_valid
    assert bad.message == ("File size exceeded. Maximum allowed file size is "
                           "{file_size_max_file_size} bytes.")
    assert list(bad.params) == ["file_size_input_file_size", "file_size_max_file_size"]
    assert FileSizeValidator(max_file_size=0.5).validate(
        ValidatorInput(name="a", extension="x", size=1, file=io.BytesIO())).is_valid is False


# Contents around the chunk boundary and the limit; the expected count and
# verdict come from Python's decoder.
BOUNDARY = [
    ("empty", b"", 10),
    ("exactly the limit", b"x" * 500000, 500000),
    ("one over the limit", b"x" * 500001, 500000),
    ("stops after the first chunk", b"a" * (CHUNK + 500), 100000),
    ("character across the chunk boundary", b"a" * (CHUNK - 1) + "é".encode() + b"b", 10 ** 6),
    ("four bytes across the boundary", b"a" * (CHUNK - 2) + "😀".encode() * 3, 10 ** 6),
    ("bom and crlf", codecs.BOM_UTF8 + b"a\r\nb", 10),
    ("invalid bytes after the stopping chunk", b"a" * CHUNK + b"\xff", 5),
    ("truncated tail after the limit was passed", b"a" * CHUNK + b"\xe2\x82", 5),
]


def counted_input(via, data, extension, tmp_path, name="f"):
    """The content as a caller's file object (read through read()) or as a
    file on disk (read natively through its descriptor)."""
    if via == "file object":
        return stream_input(data, extension, name)
    path = tmp_path / f"{name}.{extension}"
    path.write_bytes(data)
    return ValidatorInput.from_path(str(path))


@pytest.mark.parametrize("via", ["file object", "file on disk"])
@pytest.mark.parametrize("name, data, limit", BOUNDARY, ids=[c[0] for c in BOUNDARY])
def test_character_count_matches_pythons_decoder(name, data, limit, via, tmp_path):
    total, within = python_count(data, limit)
    item = counted_input(via, data, "txt", tmp_path)
    item.file.seek(7 if data else 0)
    result = CharacterCountValidator(max_character_length=limit).validate(item)
    assert (result.is_valid, result.params) == (within, {
        "character_count_input_character_count": total,
        "character_count_max_character_length": limit})
    assert result.message == ("" if within else
                              "Maximum character limit exceeded. Maximum allowed character "
                              "length is {character_count_max_character_length} characters.")
    assert item.file.tell() == 0


@pytest.mark.parametrize("data", [
    b"ok\xff", b"a" * 10 + b"\xe2\x82", b"a" * (CHUNK - 1) + b"\xc3\x28", b"\xed\xa0\x80",
], ids=["invalid byte", "truncated tail", "invalid across the boundary", "surrogate"])
@pytest.mark.parametrize("via", ["file object", "file on disk"])
def test_undecodable_content_is_an_invalid_file(data, via, caplog, tmp_path):
    item = counted_input(via, data, "csv", tmp_path, name="bad")
    item.name = "bad.csv"
    with pytest.raises(InvalidFileError) as info, caplog.at_level(logging.WARNING):
        CharacterCountValidator().validate(item)
    assert info.value.message == ("The file could not be read to count characters. "
                                  "Please make sure the file is UTF-8 encoded.")
    assert isinstance(info.value.__cause__, UnicodeDecodeError)
    assert "Failed to read bad.csv" in caplog.text


def test_character_count_file_types():
    v = CharacterCountValidator()
    with pytest.raises(UnsupportedFileExtensionError) as info:
        v.validate(stream_input(b"{}", "json"))
    assert info.value.message == ("Character count validation is not supported for file type: "
                                  "json. Please use a CSV or TXT file.")
    for ext in ("csv", "tsv", "psv", "ssv", "txt", "CSV"):
        assert v.validate(stream_input(b"a,b", ext)).is_valid
    only_text = CharacterCountValidator(applicable_extensions=["csv", "txt"])
    assert only_text.validate(stream_input(b"\xff", "json")) == ValidatorResult(
        is_valid=True, source_validator="CharacterCountValidator")


def test_sparse_ten_gigabytes_stop_after_the_chunk_past_the_limit(tmp_path):
    path = tmp_path / "huge.txt"
    with open(path, "wb") as f:
        f.truncate(10 * 1024 ** 3)
    with ValidatorInput.from_path(str(path)) as item:
        result = CharacterCountValidator().validate(item)
    assert result.params["character_count_input_character_count"] == 4 * CHUNK
    assert result.is_valid is False


@pytest.mark.parametrize("fixture, limit, valid", [
    ("pages_1.pdf", 1, True), ("pages_100.pdf", 100, True), ("pages_101.pdf", 100, False),
])
def test_page_count(fixture, limit, valid):
    with ValidatorInput.from_path(os.path.join(PDFS, fixture)) as item:
        item.file.seek(5)
        result = PageCountValidator(max_pages=limit).validate(item)
        assert item.file.tell() == 0
    pages = int(fixture[6:-4])
    assert (result.is_valid, result.params) == (valid, {
        "page_count_input_page_count": pages, "page_count_max_pages": limit})
    assert result.message == ("" if valid else "Maximum number of pages exceeded. "
                              "Maximum allowed number of pages is {page_count_max_pages}.")


def test_page_count_refusals(caplog):
    v = PageCountValidator()
    with pytest.raises(UnsupportedFileExtensionError) as info:
        v.validate(stream_input(b"x", "docx"))
    assert info.value.message == ("Page count validation is not supported for file type: "
                                  "docx. Please use a PDF file.")
    with open(os.path.join(PDFS, "pages_1.pdf"), "rb") as f:
        assert v.validate(ValidatorInput(name="a", extension="PDF", size=1, file=f)).is_valid
    for content in (b"", b"no pdf at all", open(os.path.join(PDFS, "truncated.pdf"), "rb").read()):
        with pytest.raises(InvalidFileError) as info, caplog.at_level(logging.WARNING):
            v.validate(stream_input(content, "pdf", name="broken.pdf"))
        assert info.value.message == ("The file could not be read to count pages. "
                                      "Please check that the file is a valid PDF.")
        assert "Failed to read broken.pdf" in caplog.text
    assert PageCountValidator(applicable_extensions=["pdf"]).validate(
        stream_input(b"x", "docx")).params == {}


class Recording(FileSizeValidator):
    def __init__(self, log, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log = log

    def _validate(self, file_validation_input):
        self.log.append(self)
        return super()._validate(file_validation_input)


def test_pipeline_stop_order():
    log = []
    item = ValidatorInput(name="a", extension="txt", size=10, file=io.BytesIO(b"x" * 10))
    failing_soft = Recording(log, 5, False)
    failing_hard = Recording(log, 5, True)
    passing_hard = Recording(log, 50, True)
    never = Recording(log, 50)
    pipeline = PipelineValidator().add_validator(passing_hard).add_validator(failing_soft)
    assert pipeline.add_validator(failing_soft).add_validator(failing_hard) is pipeline
    pipeline.add_validator(never)
    results = pipeline.validate(item)
    assert [r.is_valid for r in results] == [True, False, False, False]
    assert log == [passing_hard, failing_soft, failing_soft, failing_hard]
    assert results[0].source_validator == "Recording"
    assert PipelineValidator().validate(item) == []


def test_pipeline_skips_and_errors():
    item = stream_input(b"\xff", "txt")
    skipped = FileSizeValidator(max_file_size=1, applicable_extensions=["pdf"])
    pipeline = PipelineValidator().add_validator(skipped).add_validator(CharacterCountValidator())
    with pytest.raises(InvalidFileError):
        pipeline.validate(item)
    with pytest.raises(UnexpectedError) as info:
        PipelineValidator().add_validator(object()).validate(item)
    assert info.value.debug_info["component"] == "PipelineValidator"
