// The video-to-caption contract the video caption loaders drive: a
// converter answers a summary of the whole video and, in its metadata's
// "segments", the caption segments ({"segment_caption": [...],
// "keyframes": [{"time_offset": seconds, "caption": text}, ...]}).
//   TextResult r = converter->convert("talk.mp4");
#pragma once
#include <string>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_multimodal {

struct TextResult {
  std::string result;           // the summary of the whole video
  vorn_tessary::Json metadata;  // "segments": the segment list, in order
};

class BaseVideoToCaption {
 public:
  virtual ~BaseVideoToCaption() = default;
  // Captions the video at `video_path`; raises on failure.
  virtual TextResult convert(const std::string& video_path) = 0;

  // Whether the converter's model gives keyframe times as shares of the
  // video, to be made seconds (set by whoever made it from a preset; a
  // converter without a model ignores it).
  bool denormalize_time = false;
};

}  // namespace vorn_multimodal
