/*
 * Runs VideoCaptionLoader with a fake converter and real clips, so captions are fixed while frames
 * come from the actual media code. The first test covers both element modes and how images are
 * matched to segments; the second covers a failed frame grab and an answer without segments.
 */
#include "vorn_tessary/loader/video/video_caption_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"

namespace vorn_tessary::loader::video {
namespace {

// Answers a fixed summary and segments; records the paths it was given.
class FakeCaptioner : public vorn_multimodal::BaseVideoToCaption {
 public:
  explicit FakeCaptioner(Json metadata) : metadata_(std::move(metadata)) {}
  vorn_multimodal::TextResult convert(const std::string& path) override {
    paths.push_back(path);
    return {"A ball moves.", metadata_};
  }
  // Public so that a test can see which path the loader handed over and how often.
  std::vector<std::string> paths;

 private:
  Json metadata_;
};

Json kf(double offset) { return Json{{"time_offset", offset}, {"caption", "k"}}; }

// Covers three cases in order: two ordinary keyframes, a segment with no captions and null
// keyframes, and a segment with a negative offset and a repeated one.
Json three_segments() {
  return Json{{"segments",
               Json::array({Json{{"segment_caption", {"a", "b"}}, {"keyframes", {kf(0.0), kf(0.5)}}},
                            Json{{"segment_caption", Json::array()}, {"keyframes", nullptr}},
                            Json{{"segment_caption", {"c"}}, {"keyframes", {kf(-1.0), kf(1.0), kf(1.0)}}}})}};
}

TEST(VideoCaptionLoader, AttachesKeyframeImagesFromOneGrab) {
  auto captioner = std::make_shared<FakeCaptioner>(three_segments());
  VideoCaptionLoader loader(captioner);
  const std::string clip = "testdata/media/clip.mp4";
  const Json whole =
      model::Element::to_list_dict(loader.load(clip, {}, Json{{"original_source", "https://x/v.mp4"}}));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0]["text"], "A ball moves.");
  EXPECT_EQ(whole[0]["structure"], "video");
  EXPECT_EQ(whole[0]["metadata"]["source"], "https://x/v.mp4");
  EXPECT_EQ(whole[0]["metadata"]["segments"], three_segments()["segments"]);
  const Json& media = whole[0]["metadata"]["media"];
  // Two images come from the first segment, none from the second and two from the third.
  ASSERT_EQ(media.size(), 4u);  // the negative offset gets no image
  // Grabs the three distinct offsets directly, to compare bytes with what the loader attached.
  // Media 2 and 3 both stand for offset 1.0, so they must be equal.
  const auto frames = extract_video_frame_at_timestamp(clip, {0.0, 0.5, 1.0});
  EXPECT_EQ(base64_decode(media[0]["media_content"].get<std::string>()), frames[0]);
  EXPECT_EQ(base64_decode(media[2]["media_content"].get<std::string>()), frames[2]);
  EXPECT_EQ(media[2]["media_content"], media[3]["media_content"]);
  EXPECT_EQ(media[0]["media_type"], "image");
  EXPECT_EQ(media[0]["media_content_type"], "base64");
  // The recorded source was overridden by the option, yet the converter must still get the local
  // path. This has to be checked before the next load, which adds a second entry to the same
  // captioner.
  EXPECT_EQ(captioner->paths, std::vector<std::string>{clip});

  const Json per_segment =
      model::Element::to_list_dict(loader.load(clip, {}, Json{{"segment_level_elements", true}}));
  ASSERT_EQ(per_segment.size(), 3u);
  EXPECT_EQ(per_segment[0]["text"], "a b");
  // A segment without captions still yields an element, so elements and segments keep the same
  // count.
  EXPECT_EQ(per_segment[1]["text"], "");
  EXPECT_EQ(per_segment[0]["metadata"]["media"].size(), 2u);
  EXPECT_EQ(per_segment[1]["metadata"]["media"].size(), 0u);
  EXPECT_EQ(per_segment[2]["metadata"]["media"].size(), 2u);
  EXPECT_EQ(per_segment[2]["metadata"]["video_summary"], "A ball moves.");
  // A null option is false, whatever the instance's mode.
  VideoCaptionLoader segmenting(captioner, true);
  EXPECT_EQ(segmenting.load(clip, {}, Json{{"segment_level_elements", nullptr}}).size(), 1u);
}

TEST(VideoCaptionLoader, AFailedGrabLeavesCaptionsWithoutImages) {
  vorn_testing::LogCapture log;
  VideoCaptionLoader loader(std::make_shared<FakeCaptioner>(three_segments()), true);
  // The fake converter never opens the file, so just the frame grab can fail on it. Three elements
  // must come back, each with an empty media list.
  const auto elements = loader.load("testdata/media/text.mp4", {}, Json::object());
  ASSERT_EQ(elements.size(), 3u);
  for (const auto& e : elements) EXPECT_EQ(e.to_dict()["metadata"]["media"], Json::array());
  // One warning for the whole load, as the offsets of all segments go into a single grab.
  EXPECT_EQ(log.count("Failed to extract frames for video segments: ", vorn_core::kWarning), 1u);
  // An answer without segments is unexpected.
  VideoCaptionLoader bare(std::make_shared<FakeCaptioner>(Json::object()));
  EXPECT_THROW(bare.load("testdata/media/clip.mp4", {}, Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::loader::video
