// VideoCaptionLoader: a local video captioned by a video-to-caption
// converter, as one "video" element for the whole video or one per caption
// segment, with the keyframe images (grabbed in one pass, offsets of 0 or
// more) as Base64 PNG media.
//   VideoCaptionLoader loader(converter);
//   model::ElementList els = loader.load("talk.mp4", {}, Json::object());
// Changes nothing on the instance during a load; whether loads may run at
// once depends on the converter.
#pragma once
#include <memory>
#include <vector>

#include "vorn_multimodal/video_to_caption.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::video {

class VideoCaptionLoader : public BaseLoader, public Component {
 public:
  VideoCaptionLoader(std::shared_ptr<vorn_multimodal::BaseVideoToCaption> video_to_caption,
                     bool segment_level_elements = false);

  // Options: "segment_level_elements" (this call's mode, tested for truth),
  // "original_source" (recorded as the source). The converter's errors pass
  // (coded ones unchanged); an answer without "segments" is UnexpectedError.
  // A failed frame grab is a warning: the elements carry no images.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // One list of media dictionaries per segment, from one frame grab.
  std::vector<Json> extract_all_video_media(const std::string& source, const Json& segments) const;

  bool segment_level_elements() const { return segment_level_elements_; }
  std::string class_name() const override { return "VideoCaptionLoader"; }

 private:
  std::shared_ptr<vorn_multimodal::BaseVideoToCaption> video_to_caption_;
  bool segment_level_elements_;
};

}  // namespace vorn_tessary::loader::video
