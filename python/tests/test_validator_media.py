"""MediaDurationValidator over MediaInfo (the "media-info" extra)."""
import logging
import os

import pytest

from vorn_tessary.exceptions import InvalidConfigError, InvalidFileError
from vorn_tessary.validator import MediaDurationValidator, PipelineValidator
from vorn_tessary.validator.model import ValidatorInput

HERE = os.path.dirname(os.path.abspath(__file__))
WAV = os.path.join(HERE, "..", "..", "testdata", "validator", "tone_0_5s.wav")  # make_wav.py
OVER = ("Media duration exceeded. Maximum allowed duration is "
        "{duration_max_duration_seconds} seconds.")


@pytest.mark.parametrize("limit, valid", [(0.5, True), (0.499, False), (1800.0, True)])
def test_duration_against_the_limit(limit, valid):
    with ValidatorInput.from_path(WAV) as item:
        item.file.seek(3)
        result = MediaDurationValidator(max_duration_seconds=limit).validate(item)
        assert item.file.tell() == 3
    assert (result.is_valid, result.message, result.params) == (valid, "" if valid else OVER, {
        "duration_input_duration_seconds": 0.5, "duration_max_duration_seconds": limit})


def test_limits_and_unreadable_media(tmp_path, caplog):
    for bad in (0, -1.0):
        with pytest.raises(InvalidConfigError):
            MediaDurationValidator(max_duration_seconds=bad)
    text = tmp_path / "notes.txt"
    text.write_text("no media here")
    with ValidatorInput.from_path(str(text)) as item:
        with pytest.raises(InvalidFileError) as info:
            MediaDurationValidator().validate(item)
        assert info.value.message == ("The media duration could not be read. Please check "
                                      "that the file is a valid audio or video file.")
    gone = tmp_path / "gone.wav"
    gone.write_bytes(open(WAV, "rb").read())
    with ValidatorInput.from_path(str(gone)) as item, caplog.at_level(logging.WARNING):
        os.remove(gone)
        with pytest.raises(InvalidFileError) as info:
            MediaDurationValidator().validate(item)
    assert info.value.message == ("The media file could not be opened. "
                                  "Please check that the file is valid and readable.")
    assert "Failed to read gone.wav" in caplog.text
    skipped = MediaDurationValidator(applicable_extensions=["mp3", "mp4"])
    with ValidatorInput.from_path(str(text)) as item:
        assert PipelineValidator().add_validator(skipped).validate(item)[0].params == {}


def with_data_size(path, data_size, trailing=b""):
    """The tone with its RIFF and data chunk sizes set to claim `data_size`
    bytes of samples, and `trailing` bytes after it."""
    data = bytearray(open(WAV, "rb").read() + trailing)
    data[4:8] = min(data_size + 36, 0xFFFFFFFF).to_bytes(4, "little")
    data[40:44] = data_size.to_bytes(4, "little")
    path.write_bytes(bytes(data))
    return str(path)


@pytest.mark.parametrize("data_size, trailing, seconds", [
    (8000 * 2 * 3600, b"", 0.5),  # claims an hour, holds half a second: what it holds
    (0xFFFFFFF0, b"", 0.5),  # claims the largest size
    (1600, b"\1\0" * 40000, 0.1),  # bytes past the declared samples are no audio
])
def test_a_lying_duration_field_is_measured_by_the_samples(tmp_path, data_size, trailing, seconds):
    validator = MediaDurationValidator(max_duration_seconds=1.0)
    with ValidatorInput.from_path(with_data_size(tmp_path / "lies.wav", data_size, trailing)) as item:
        result = validator.validate(item)
    assert result.is_valid and result.params["duration_input_duration_seconds"] == seconds
