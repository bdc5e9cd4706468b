"""The multi-model video caption loader and the hybrid captioner at the
Python boundary: a request's preset and settings build the captioner, which
asks the scripted chat server about frames grabbed from a real clip; and a
caller's own Python converters take part in the transcription cascade."""
import base64
import json
import os

import pytest

import vorn_tessary.loader.audio.audio_loader as audio_loader_module
from vorn_multimodal import AudioTranscript, BaseAudioToText, HybridPreset, HybridVideoToCaption
from vorn_tessary._native import _testing
from vorn_tessary.exceptions import InvalidConfigError
from vorn_tessary.loader.audio import AudioLoader
from vorn_tessary.loader.exceptions import AudioTranscriptionError
from vorn_tessary.loader.video import MultiModelVideoCaptionLoader, VideoCaptionLoader

MEDIA = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "testdata", "media")
CLIP = os.path.join(MEDIA, "clip.mp4")  # 2 s
ANSWER = {"summary": "A ball crosses the screen.", "segments": [
    {"captions": ["The ball enters."], "keyframes": [{"time": 0.25, "caption": "left"}]},
    {"captions": ["It leaves."], "keyframes": [{"time": 0.75, "caption": "right"}, {"time": -0.1, "caption": "x"}]}]}


@pytest.fixture
def chat():
    server = _testing.ScriptedLMServer()
    server.set_default(200, server.completion(json.dumps(ANSWER)))
    yield server
    server.stop()


def settings(chat):
    return {"model_id": "openai/vision-1", "frame_count": 2,
            "lm_invoker_kwargs": {"config": {"base_url": chat.url + "/v1"}}}


def test_lm_only_preset_captions_grabbed_frames_with_images_attached(chat):
    loader = MultiModelVideoCaptionLoader(model_api_keys={"openai/vision-1": "sk-vision"})
    elements = loader.load(CLIP, preset_name=HybridPreset.E2E_LM_ONLY, video_captioner_kwargs=settings(chat),
                           segment_level_elements=True, original_source="talk.mp4")
    assert [e["text"] for e in elements] == ["The ball enters.", "It leaves."]
    first, second = (e["metadata"] for e in elements)
    assert first["source"] == "talk.mp4" and first["video_summary"] == "A ball crosses the screen."
    # Shares of the 2-second clip became seconds; the negative offset got no image.
    assert first["segments"][0]["keyframes"] == [{"time_offset": pytest.approx(0.5, abs=0.01), "caption": "left"}]
    assert [len(first["media"]), len(second["media"])] == [1, 1]
    assert base64.b64decode(first["media"][0]["media_content"]).startswith(b"\x89PNG")
    (head, body), = chat.requests()
    assert "Bearer sk-vision" in head
    parts = json.loads(body)["messages"][-1]["content"]
    assert [p["type"] for p in parts] == ["text", "image_url", "image_url"]


def one_frame_captioner(chat):
    return HybridVideoToCaption.from_preset(
        preset_name=HybridPreset.E2E_LM_ONLY,
        video_captioner_kwargs={"frame_count": 1, "lm_invoker_kwargs": {
            "model_id": "openai/vision-1", "credentials": "sk", "config": {"base_url": chat.url + "/v1"}}},
        transcriber_kwargs={})


def test_hybrid_captioner_stands_under_the_contract(chat):
    import asyncio
    from vorn_multimodal import BaseVideoToCaption, TextResult
    captioner = one_frame_captioner(chat)
    assert isinstance(captioner, BaseVideoToCaption) and captioner.preset is HybridPreset.E2E_LM_ONLY
    result = asyncio.run(captioner.convert(CLIP))
    assert isinstance(result, TextResult) and result.result == "A ball crosses the screen."
    assert result.metadata["segments"][0]["keyframes"][0]["time_offset"] == 0.25  # not denormalised
    assert VideoCaptionLoader(captioner).load(CLIP)[0]["text"] == "A ball crosses the screen."


def test_segment_level_elements_is_tested_for_truth(chat):
    captioner = one_frame_captioner(chat)
    loader = VideoCaptionLoader(captioner, segment_level_elements=True)
    for value, count in ((None, 1), (False, 1), (0, 1), ("", 1), (True, 2), (1, 2)):
        assert len(loader.load(CLIP, segment_level_elements=value)) == count, value
    multi = MultiModelVideoCaptionLoader(model_api_keys={"openai/vision-1": "sk-vision"})
    for value, count in ((0, 1), (1, 2)):
        assert len(multi.load(CLIP, preset_name=HybridPreset.E2E_LM_ONLY, video_captioner_kwargs=settings(chat),
                              segment_level_elements=value)) == count, value


def test_configuration_errors_arrive_as_invalid_config():
    loader = MultiModelVideoCaptionLoader(default_preset_name=HybridPreset.E2E_LM_ONLY,
                                          default_video_captioner_kwargs={"model_id": "openai/vision-1"})
    with pytest.raises(InvalidConfigError, match="needs 'video_captioner_kwargs'") as info:
        loader.load(CLIP, preset_name=HybridPreset.E2E_LM_ONLY)
    assert info.value.code == "VORN-KRV-INVALID-CONFIG"
    assert list(MultiModelVideoCaptionLoader.REQUIRED_KWARGS_BY_PRESET) == list(HybridPreset)


class Fails(BaseAudioToText):
    async def convert(self, source):
        raise ValueError("no speech here")


class Speaks(BaseAudioToText):
    def __init__(self, text):
        self.text = text

    async def convert(self, source):
        return [AudioTranscript(self.text, 0.0, 1.0, "en"), {"text": "more", "start_time": 1.0}]


def test_callers_python_converters_run_in_the_cascade(monkeypatch):
    built = []

    def build(*, source_modality, target_modality, task_type, approach_type, preset, **kwargs):
        built.append((approach_type, kwargs))
        return Fails() if kwargs.get("fail") else Speaks(kwargs["say"])

    monkeypatch.setattr(audio_loader_module, "build_modality_converter", build)
    loader = AudioLoader([{"approach_type": "whisper", "kwargs": {"fail": True}},
                          {"approach_type": "gemini", "kwargs": {"say": "hello"}}])
    elements = loader.load("talk.wav")
    assert [(e["text"], e["metadata"]["start_time"], e["metadata"]["lang_id"]) for e in elements] == [
        ("hello", 0.0, "en"), ("more", 1.0, None)]
    assert built[0][0] == "whisper" and type(built[0][0]).__name__ == "ModalityConverterApproach"
    assert built[1] == ("gemini", {"say": "hello"})

    with pytest.raises(AudioTranscriptionError, match="got Fails: no speech here. Please"):
        AudioLoader([{"approach_type": "whisper", "kwargs": {"fail": True}}]).load("talk.wav")


def test_interrupt_inside_a_python_converter_stops_the_cascade(monkeypatch):
    tried = []

    class Interrupted(BaseAudioToText):
        async def convert(self, source):
            tried.append(source)
            raise KeyboardInterrupt

    monkeypatch.setattr(audio_loader_module, "build_modality_converter", lambda **kw: Interrupted())
    with pytest.raises(KeyboardInterrupt):
        AudioLoader([{"approach_type": "whisper"}, {"approach_type": "youtube"}]).load("talk.wav")
    assert tried == ["talk.wav"]


@pytest.mark.parametrize("key, kwargs", [("sk-env", {"api_key": "sk-env"}), ("", None)])
def test_default_configs_read_the_environment_at_construction(monkeypatch, key, kwargs):
    from vorn_multimodal import ModalityConverterApproach
    from vorn_tessary.loader.video.video_transcript_loader import VideoTranscriptLoader
    monkeypatch.setenv("OPENAI_API_KEY", key)
    whisper = {"approach_type": ModalityConverterApproach.WHISPER, **({"kwargs": kwargs} if kwargs else {})}
    assert audio_loader_module._build_default_converter_configs() == [
        {"approach_type": ModalityConverterApproach.YOUTUBE}, whisper]
    assert AudioLoader().default_converter_configs == [{"approach_type": "youtube"}, whisper]
    assert VideoTranscriptLoader().default_converter_configs == [whisper]
