/*
 * Feeds a hand-built video element with two segments and three keyframes through the parser and
 * checks what comes out at each level. Results are boiled down to "text@level" strings by texts
 * and to lists of media ids by ids, so that order, level and image pairing can be compared
 * directly. Warnings are checked by their exact wording through a log capture, which is set up
 * before the parser is made.
 */
#include "vorn_tessary/parser/video/video_caption_granularity_parser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::parser::video {
namespace {

Json media(const char* id) { return Json{{"media_id", id}, {"media_type", "image"}}; }

// The caption is Json so that it can be null, which must come out as an empty text.
Json keyframe(double offset, Json caption) { return Json{{"time_offset", offset}, {"caption", caption}}; }

// Two segments: two keyframes and one.
Json video_element(Json media_list) {
  Json segments =
      Json::array({Json{{"segment_caption", Json::array({"a", "b"})},
                        {"keyframes", Json::array({keyframe(0.5, "k1"), keyframe(1.0, nullptr)})}},
                   Json{{"segment_caption", nullptr}, {"keyframes", Json::array({keyframe(3.0, "k3")})}}});
  Json metadata{{"source", "v.mp4"},
                {"source_type", "video"},
                {"loaded_datetime", "t"},
                {"video_summary", "S"},
                {"segments", segments}};
  // A null argument leaves the "media" key out altogether.
  if (!media_list.is_null()) metadata["media"] = media_list;
  return Json{{"text", "summary"}, {"structure", "video"}, {"metadata", metadata}};
}

std::vector<std::string> texts(const Json& out) {
  std::vector<std::string> t;
  for (const Json& e : out)
    t.push_back(e["text"].get<std::string>() + "@" + e["metadata"]["video_level"].get<std::string>());
  return t;
}

Json ids(const Json& element) {
  Json out = Json::array();
  for (const Json& m : element["metadata"]["media"]) out.push_back(m["media_id"]);
  return out;
}

TEST(VideoCaptionGranularityParser, ExpandsLevelsInTheirFixedOrderWithTheirImages) {
  const Json element = video_element(Json::array({media("m1"), media("m2"), media("m3")}));
  const Json before = element;
  VideoCaptionGranularityParser parser(Json::array({"keyframe", "video", "segment"}));
  // The first element has the same segments and media but no structure, so it must not be
  // expanded: the structure decides, not the metadata. The unknown key "x" does not come back.
  const Json out =
      parser.parse(Json::array({Json{{"text", "A"}, {"metadata", element["metadata"]}, {"x", 1}}, element}),
                   Json::object());
  // The first element is skipped because it has no video_level, which texts reads from every
  // element.
  EXPECT_EQ(texts(Json(out.begin() + 1, out.end())),
            (std::vector<std::string>{"summary@video", "a b@segment", "@segment", "k1@keyframe", "@keyframe",
                                      "k3@keyframe"}));
  EXPECT_EQ(out[0], (Json{{"text", "A"}, {"structure", "uncategorized"}, {"metadata", element["metadata"]}}));
  EXPECT_EQ(ids(out[1]), Json::array({"m1", "m2", "m3"}));  // the whole video keeps all
  EXPECT_EQ(ids(out[2]), Json::array({"m1", "m2"}));
  EXPECT_EQ(ids(out[3]), Json::array({"m3"}));
  EXPECT_EQ(ids(out[4]), Json::array({"m1"}));
  EXPECT_EQ(ids(out[5]), Json::array({"m2"}));
  EXPECT_EQ(ids(out[6]), Json::array({"m3"}));
  // A keyframe element's one segment holds only its keyframe.
  EXPECT_EQ(out[5]["metadata"]["segments"][0]["keyframes"], Json::array({keyframe(1.0, nullptr)}));
  EXPECT_EQ(out[5]["metadata"]["segments"][0]["segment_caption"], Json::array({"a", "b"}));
  // Built metadata: base keys in order, then segments, media, video_level.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out[2]["metadata"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "video_summary",
                                            "segments", "media", "video_level"}));
  EXPECT_EQ(element, before);
}

TEST(VideoCaptionGranularityParser, MediaPairWithTheKeyframesThatHaveImages) {
  vorn_testing::LogCapture log;
  VideoCaptionGranularityParser parser(Json::array({"segment", "keyframe"}));
  // Counts differ: warned once, no image attached below the video level.
  Json out =
      parser.parse(Json::array({video_element(Json::array({media("m1"), media("m2")}))}), Json::object());
  EXPECT_EQ(
      log.count("Media count 2 != keyframe count 3 (source=v.mp4); images not attached", vorn_core::kWarning),
      1u);
  for (const Json& e : out) EXPECT_EQ(ids(e), Json::array());
  // A negative offset has no image: the other keyframes keep theirs.
  Json element = video_element(Json::array({media("m1"), media("m3")}));
  element["metadata"]["segments"][0]["keyframes"][1]["time_offset"] = -1.0;
  out = parser.parse(Json::array({element}), Json::object());
  EXPECT_EQ(ids(out[0]), Json::array({"m1"}));
  EXPECT_EQ(ids(out[2]), Json::array({"m1"}));
  EXPECT_EQ(ids(out[3]), Json::array());
  EXPECT_EQ(ids(out[4]), Json::array({"m3"}));
}

TEST(VideoCaptionGranularityParser, FallsBackToTheWholeVideo) {
  vorn_testing::LogCapture log;
  Json element = video_element(Json::array({media("m1")}));
  // The list holds no dictionary, so no segment remains and the segment level builds nothing. The
  // single media item raises no count warning, since pairing is skipped without segments.
  element["metadata"]["segments"] = Json::array({"not a segment"});
  VideoCaptionGranularityParser parser;
  const Json out = parser.parse(Json::array({element}), Json{{"video_levels", Json::array({"segment"})}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["metadata"]["video_level"], "video");
  EXPECT_EQ(log.count("No elements for video_levels=['segment'] (source=v.mp4); falling back to video level",
                      vorn_core::kWarning),
            1u);
  EXPECT_EQ(log.count("Media count", vorn_core::kWarning), 0u);
  // The call's option did not change the instance.
  EXPECT_EQ(parser.video_levels(), std::vector<VideoLevel>{VideoLevel::kVideo});
}

TEST(VideoCaptionGranularityParser, RefusesLevelsItDoesNotKnow) {
  struct Case {
    Json levels;
    std::string message;
  };
  // Matching is by exact case, so "Video" is refused, and a repeated bad value is named each time.
  // One good level in the list does not save the rest.
  const Case cases[] = {
      {Json::array(),
       "No video caption level was selected. Please select at least one of: video, segment, keyframe."},
      {Json::array({"Video", "frame", "Video"}),
       "Unrecognized video caption level: 'Video', 'frame', 'Video'. Please use one of: video, segment, "
       "keyframe."},
      {Json::array({"segment", "frame"}),
       "Unrecognized video caption level: 'frame'. Please use one of: video, segment, keyframe."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels.dump());
    try {
      VideoCaptionGranularityParser parser(c.levels);
      // Reached only if the constructor accepted the levels.
      ADD_FAILURE() << "constructed";
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The element list is empty, which shows that the option is checked even with nothing to
    // expand.
    EXPECT_THROW(VideoCaptionGranularityParser().parse(Json::array(), Json{{"video_levels", c.levels}}),
                 InvalidConfigError);
  }
  EXPECT_EQ(VideoCaptionGranularityParser(Json::array({"keyframe", "video", "keyframe"})).video_levels(),
            (std::vector<VideoLevel>{VideoLevel::kVideo, VideoLevel::kKeyframe}));
  // Anything else malformed is unexpected.
  Json bad = video_element(nullptr);
  // A number other than 0 cannot stand for a list. The parser here asks only for the video level,
  // yet the call still fails, because keyframes are counted for the media pairing before any level
  // is looked at. The TypeError raised inside comes out as UnexpectedError.
  bad["metadata"]["segments"][0]["keyframes"] = 5;
  EXPECT_THROW(VideoCaptionGranularityParser().parse(Json::array({bad}), Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::parser::video
