"""The video caption granularity parser at the Python boundary: its levels
are a string enumeration, the instance's levels a tuple of members, and the
package exports exactly its two names."""
import pytest

import vorn_tessary.parser.video as package
from vorn_tessary.exceptions import InvalidConfigError
from vorn_tessary.parser.video import VideoCaptionGranularityParser, VideoLevel


def test_levels_are_members_in_their_fixed_order():
    assert package.__all__ == ["VideoCaptionGranularityParser", "VideoLevel"]
    assert [str(level) for level in VideoLevel] == ["video", "segment", "keyframe"]
    assert VideoLevel.SEGMENT == "segment" and hash(VideoLevel.SEGMENT) == hash("segment")
    assert VideoCaptionGranularityParser().video_levels == (VideoLevel.VIDEO,)
    parser = VideoCaptionGranularityParser([VideoLevel.KEYFRAME, "segment", VideoLevel.SEGMENT])
    assert parser.video_levels == (VideoLevel.SEGMENT, VideoLevel.KEYFRAME)
    assert all(type(level) is VideoLevel for level in parser.video_levels)


def test_parse_takes_the_levels_of_the_call():
    element = {"text": "summary", "structure": "video",
               "metadata": {"source": "v.mp4", "source_type": "video", "loaded_datetime": "t",
                            "segments": [{"segment_caption": ["a"], "keyframes": []}], "media": []}}
    out = VideoCaptionGranularityParser().parse([element], video_levels=[VideoLevel.SEGMENT])
    assert [(e["text"], e["metadata"]["video_level"]) for e in out] == [("a", "segment")]
    with pytest.raises(InvalidConfigError, match="Unrecognized video caption level: 'VIDEO'"):
        VideoCaptionGranularityParser().parse([element], video_levels=["VIDEO"])
