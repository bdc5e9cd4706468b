"""VideoCaptionLoader over a caller's own converter: its coroutine runs to
completion, its records are read as plain values, and the package exports
the loaders in their order."""
import base64
import os
import types

import vorn_tessary.loader.video as package
from vorn_tessary.exceptions import UnexpectedError
from vorn_tessary.loader.video import VideoCaptionLoader
from vorn_tessary.parser.video import VideoCaptionGranularityParser

CLIP = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "testdata", "media", "clip.mp4")


class Keyframe:
    def __init__(self, time_offset, caption):
        self.time_offset, self.caption = time_offset, caption


class Captioner:
    def __init__(self, segments):
        self.segments, self.paths = segments, []

    async def convert(self, path):
        self.paths.append(path)
        return types.SimpleNamespace(result="A ball moves.", metadata={"segments": self.segments})


def test_a_python_converter_captions_the_video():
    assert package.__all__ == ["MultiModelVideoCaptionLoader", "VideoTranscriptLoader", "VideoCaptionLoader"]
    segments = [types.SimpleNamespace(segment_caption=["a", "b"], keyframes=[Keyframe(0.5, "k1"), Keyframe(-1, "")]),
                {"segment_caption": ["c"], "keyframes": [{"time_offset": 1.0, "caption": "k3"}]}]
    captioner = Captioner(segments)
    elements = VideoCaptionLoader(captioner).load(CLIP)
    assert captioner.paths == [CLIP]
    [element] = elements
    assert element["text"] == "A ball moves." and element["structure"] == "video"
    assert element["metadata"]["segments"][0] == {
        "segment_caption": ["a", "b"],
        "keyframes": [{"time_offset": 0.5, "caption": "k1"}, {"time_offset": -1, "caption": ""}]}
    media = element["metadata"]["media"]
    assert len(media) == 2 and base64.b64decode(media[0]["media_content"])[:4] == b"\x89PNG"
    # The parser expands it: the negative offset has no image, the others keep theirs.
    keyframes = VideoCaptionGranularityParser(["keyframe"]).parse(elements)
    assert [len(e["metadata"]["media"]) for e in keyframes] == [1, 0, 1]


def test_an_answer_without_segments_is_unexpected():
    class Bare:
        def convert(self, path):
            return types.SimpleNamespace(result="x", metadata={})
    try:
        VideoCaptionLoader(Bare()).load(CLIP)
    except UnexpectedError as e:
        assert e.code == "VORN-KRV-UNEXPECTED"
    else:
        raise AssertionError("no error")
