"""The transcription loaders at the Python boundary: the Whisper converter
talks to a loopback fake of the transcription API, the video loader sends
the spoken fixture as WAV, and the errors arrive as their classes."""
import base64
import http.server
import json
import os
import threading

import pytest

from vorn_tessary.exceptions import InvalidConfigError, InvalidFileError
from vorn_tessary.loader.exceptions import AudioTranscriptionError
from vorn_tessary.loader.audio import AudioLoader
from vorn_tessary.loader.video import VideoTranscriptLoader

MEDIA = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "testdata", "media")


@pytest.fixture
def whisper():
    """A fake of the OpenAI-compatible transcription API: records each body."""
    bodies = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            bodies.append(self.rfile.read(int(self.headers["Content-Length"])))
            answer = json.dumps({"language": "en", "segments": [
                {"start": 0.0, "end": 1.5, "text": "The quick brown fox"}]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_port}", bodies
    server.shutdown()


def test_video_soundtrack_goes_to_whisper_as_wav(whisper):
    url, bodies = whisper
    loader = VideoTranscriptLoader([{"approach_type": "whisper", "kwargs": {"api_key": "sk-t", "base_url": url}}])
    elements = loader.load(os.path.join(MEDIA, "speech.mp4"))
    assert elements == [{"text": "The quick brown fox", "structure": "uncategorized", "metadata": {
        "source": "speech.mp4", "source_type": "video", "loaded_datetime": elements[0]["metadata"]["loaded_datetime"],
        "start_time": 0.0, "end_time": 1.5, "lang_id": "en"}}]
    assert b"RIFF" in bodies[0] and b"verbose_json" in bodies[0]


def test_audio_loader_falls_through_youtube_to_whisper(whisper):
    url, bodies = whisper
    loader = AudioLoader([{"approach_type": "youtube"}, {"approach_type": "whisper", "kwargs": {"base_url": url}}],
                         {"whisper": "sk-a"})
    path = os.path.join(MEDIA, "speech.wav")
    elements = loader.load(path, original_source="talk.wav")
    assert [e["metadata"]["source"] for e in elements] == ["talk.wav"]
    assert bodies[0].count(open(path, "rb").read()) == 1


def test_failures_arrive_as_their_classes():
    with pytest.raises(InvalidConfigError):
        AudioLoader([]).load("x.wav")
    with pytest.raises(AudioTranscriptionError, match="YouTubeAudioToText: The source is not a YouTube link"):
        AudioLoader([{"approach_type": "youtube"}]).load("x.wav")
    with pytest.raises(InvalidFileError):
        VideoTranscriptLoader().load(os.path.join(MEDIA, "text.mp4"))


def test_every_converter_failing_chains_their_errors_as_one_group():
    configs = [{"approach_type": "youtube"}, {"approach_type": "youtube", "kwargs": {"language": "id"}}]
    with pytest.raises(AudioTranscriptionError) as info:
        AudioLoader(configs).load("x.wav")
    group = info.value.__cause__
    assert isinstance(group, ExceptionGroup) and group.message == "All Audio to Text Converters failed"
    assert [(type(e), str(e)) for e in group.exceptions] == [(ValueError, "The source is not a YouTube link.")] * 2


# The converters of the multimodal SDK, as a caller reaches them.
def test_built_whisper_converter_is_awaited_for_transcripts(whisper):
    import asyncio
    from vorn_multimodal import (AudioTranscript, BaseAudioToText, Modality, ModalityConverterApproach,
                                 ModalityConverterTask, WhisperAudioToText, build_modality_converter)
    url, bodies = whisper
    converter = build_modality_converter(
        source_modality=Modality.AUDIO, target_modality=Modality.TEXT, task_type=ModalityConverterTask.TRANSCRIPT,
        approach_type=ModalityConverterApproach.WHISPER, api_key="sk-b", base_url=url)
    assert isinstance(converter, WhisperAudioToText) and isinstance(converter, BaseAudioToText)
    got = asyncio.run(converter.convert(os.path.join(MEDIA, "speech.wav")))
    assert got == [AudioTranscript("The quick brown fox", 0.0, 1.5, "en")]
    assert len(bodies) == 1


@pytest.mark.parametrize("kwargs", [
    {"source_modality": "text", "target_modality": "audio", "task_type": "transcript", "approach_type": "whisper",
     "api_key": "k"},
    {"source_modality": "audio", "target_modality": "text", "task_type": "transcript", "approach_type": "vosk"},
    {"source_modality": "audio", "target_modality": "text", "task_type": "transcript", "approach_type": "whisper"},
])
def test_converter_builder_refuses_what_it_cannot_build(kwargs):
    from vorn_multimodal import build_modality_converter
    with pytest.raises(ValueError):
        build_modality_converter(**kwargs)


def test_youtube_converter_refuses_a_file():
    import asyncio
    from vorn_multimodal import YouTubeAudioToText
    with pytest.raises(ValueError):
        asyncio.run(YouTubeAudioToText().convert(os.path.join(MEDIA, "speech.wav")))


def test_multimodal_contracts_are_abstract_and_members_are_strings():
    import asyncio
    from vorn_multimodal import BaseAudioToText, BaseVideoToCaption, ModalityConverterApproach
    from vorn_multimodal.utils.image_utils import get_image_binary
    for base in (BaseAudioToText, BaseVideoToCaption):
        with pytest.raises(TypeError):
            base()
    assert ModalityConverterApproach.WHISPER == "whisper" and {"youtube": 1}[ModalityConverterApproach.YOUTUBE] == 1
    png = base64.b64encode(b"\x89PNG\r\n\x1a\n").decode()
    assert asyncio.run(get_image_binary("data:image/png;base64," + png)) == (b"\x89PNG\r\n\x1a\n", "image/png")
