"""The media toolkit at the Python boundary: bytes come back as bytes,
arrays go in through the buffer protocol, errors arrive as their classes,
and without GStreamer the module still imports and fails at first use."""
import os
import subprocess
import sys
import textwrap

import pytest

import vorn_tessary
from vorn_tessary.exceptions import InvalidConfigError, InvalidFileError, SourceNotFoundError
from vorn_tessary.loader.video import video_loader_utils as utils

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MEDIA = os.path.join(ROOT, "testdata", "media")
BUILD = os.path.dirname(os.path.dirname(vorn_tessary.__file__))
HIDDEN = os.path.join(os.path.dirname(BUILD), "testlib", "hidden_gstreamer")


def test_audio_and_frames_cross_as_bytes():
    wav = utils.convert_video_to_audio_bytes(os.path.join(MEDIA, "clip.mp4"), component="VideoTranscriptLoader")
    assert type(wav) is bytes and wav[:4] == b"RIFF"
    frames = utils.extract_video_frame_at_timestamp(os.path.join(MEDIA, "clip.mp4"), [1, 1.0])
    assert [f[:4] for f in frames] == [b"\x89PNG", b"\x89PNG"]
    assert frames[0] is frames[1]


def test_gstreamer_status_is_read_on_first_use():
    assert utils._GSTREAMER_AVAILABLE is True and utils._GSTREAMER_ERROR_MSG is None


def test_audio_to_bytes_reads_arrays_and_sequences():
    numpy = pytest.importorskip("numpy")
    a = utils.audio_to_bytes(numpy.array([0.0, 0.5, -0.5], dtype=numpy.float32), 16000)
    b = utils.audio_to_bytes([0.0, 0.5, -0.5], 16000, "wav")
    assert a == b and a[:4] == b"RIFF"
    with pytest.raises(InvalidConfigError):
        utils.audio_to_bytes([0.0], 16000, "WAV", "pcm_16")


@pytest.mark.parametrize("call, error", [
    (lambda: utils.convert_video_to_audio_bytes(os.path.join(MEDIA, "no_audio.mp4")), InvalidFileError),
    (lambda: utils.convert_video_to_audio_bytes(os.path.join(MEDIA, "missing.mp4")), FileNotFoundError),
    (lambda: utils.extract_video_frame_at_timestamp(os.path.join(MEDIA, "clip.mp4"), [-1]), InvalidConfigError),
])
def test_errors_arrive_as_their_classes(call, error):
    with pytest.raises(error):
        call()


SCRIPT = textwrap.dedent("""
    import vorn_tessary.loader.video.video_loader_utils as utils
    print("imported")
    print(utils._GSTREAMER_AVAILABLE, bool(utils._GSTREAMER_ERROR_MSG))
    try:
        utils.convert_video_to_audio_bytes(%r)
    except ImportError as e:
        print(type(e).__name__, e.code, str(e))
""")


@pytest.mark.skipif(not os.path.isdir(HIDDEN), reason="the GStreamer stand-in is built with the tests")
def test_without_gstreamer_import_works_and_first_use_raises():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), LD_LIBRARY_PATH=HIDDEN)
    out = subprocess.run([sys.executable, "-c", SCRIPT % os.path.join(MEDIA, "clip.mp4")], env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    imported, status, missing = out.stdout.splitlines()
    assert imported == "imported" and status == "False True"
    assert missing.startswith("MissingDependencyError VORN-KRV-MISSING-DEPENDENCY ")
    assert "vorn-tessary[video]" in missing
