// VideoCaptionGranularityParser: replaces each captioned video element (its
// metadata "segments" and the flat keyframe "media" list) by elements at the
// levels asked for: the whole video, each caption segment, each keyframe;
// every other element stays at its place.
//   VideoCaptionGranularityParser p(Json::array({"segment", "keyframe"}));
//   Json flat = p.parse(elements, Json::object());
// The levels are fixed at construction (a call's option overrides them for
// that call only): threads may share an instance.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::video {

// The levels, in their fixed order.
enum class VideoLevel { kVideo, kSegment, kKeyframe };
inline constexpr std::array<std::string_view, 3> kVideoLevelValues = {"video", "segment", "keyframe"};
std::string_view level_value(VideoLevel level);

class VideoCaptionGranularityParser : public BaseParser, public Component {
 public:
  // `video_levels`: a list of level values in any order, repeats allowed;
  // null means ["video"]. Raises InvalidConfigError for an empty list or
  // unrecognised values (all named at once).
  explicit VideoCaptionGranularityParser(const Json& video_levels = nullptr);

  // Option "video_levels" replaces the levels for this call. Raises
  // InvalidConfigError for invalid levels, UnexpectedError for malformed
  // elements.
  Json parse(const Json& loaded_elements, const Json& options) override;

  // The levels normalised: distinct, in the fixed order.
  std::vector<VideoLevel> normalize_video_levels(const Json& video_levels) const;
  // One video element expanded: never empty (falls back to the whole video).
  std::vector<model::Element> expand_element(const model::Element& element,
                                             const std::vector<VideoLevel>& levels) const;

  const std::vector<VideoLevel>& video_levels() const { return video_levels_; }
  std::string class_name() const override { return "VideoCaptionGranularityParser"; }

 private:
  std::vector<VideoLevel> video_levels_;
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::parser::video
