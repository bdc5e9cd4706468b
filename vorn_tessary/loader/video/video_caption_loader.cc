/*
 * Turns a captioned video into "video" elements with keyframe images attached. load() runs the
 * converter, checks the shape of its segments, has extract_all_video_media() grab the keyframes of
 * all segments in one call, and then builds either one element per segment or one for the whole
 * video. Segments and their media lists are matched by index, so both must keep the same length
 * and order. A malformed answer stops the load, while a failed frame grab costs just the images.
 */
#include "vorn_tessary/loader/video/video_caption_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"
#include "vorn_tessary/model/element_metadata.h"

namespace vorn_tessary::loader::video {
namespace {

// Returns a reference, so the empty fallback is static and outlives the call. A segment that isn't
// an object, or whose keyframes are missing or null, counts as having none. The contains() test
// must come before the lookup, because a const Json can't be indexed by an absent key.
const Json& keyframes_of(const Json& segment) {
  static const Json kNone = Json::array();
  if (!segment.is_object() || !segment.contains("keyframes") || !segment["keyframes"].is_array())
    return kNone;
  return segment["keyframes"];
}

// Builds a new metadata object for each element, so the fields set here never reach `base`, which
// load() uses again for the next segment.
model::Element video_element(std::string text, const model::ElementMetadata& base, const std::string& summary,
                             Json segments, Json media) {
  auto metadata = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
  metadata->set("video_summary", summary);
  metadata->set("segments", std::move(segments));
  metadata->set("media", std::move(media));
  return model::Element(std::move(text), std::string(model::VIDEO), std::move(metadata));
}

}  // namespace

VideoCaptionLoader::VideoCaptionLoader(std::shared_ptr<vorn_multimodal::BaseVideoToCaption> video_to_caption,
                                       bool segment_level_elements)
    : video_to_caption_(std::move(video_to_caption)), segment_level_elements_(segment_level_elements) {}

// Flattens the offsets of all segments into one list, remembers how many each segment gave, and
// deals the frames back out by those counts. With counts {2, 0, 2}, frames 0 and 1 go to the first
// segment, none to the second, and frames 2 and 3 to the third.
std::vector<Json> VideoCaptionLoader::extract_all_video_media(const std::string& source,
                                                              const Json& segments) const {
  std::vector<double> timestamps;
  std::vector<size_t> counts;
  for (const Json& segment : segments) {
    size_t count = 0;
    for (const Json& keyframe : keyframes_of(segment)) {
      // A keyframe that isn't an object, or has no offset, becomes null here and is refused by the
      // number check below. That TypeError is raised outside the try block, so it fails the load
      // instead of becoming a warning.
      const Json offset = keyframe.is_object() ? keyframe.value("time_offset", Json()) : Json();
      if (!offset.is_number()) throw TypeError("a keyframe's time_offset must be a number");
      // One negative offset in the batch would make the frame grab refuse the whole list, so it is
      // left out beforehand and not counted.
      if (offset.get<double>() < 0) continue;  // no image before the start
      timestamps.push_back(offset.get<double>());
      ++count;
    }
    // Pushed for a segment without usable keyframes too, since out[s] must line up with
    // segments[s].
    counts.push_back(count);
  }
  std::vector<Json> out(counts.size(), Json::array());
  if (timestamps.empty()) return out;
  const auto logger = vorn_core::LoggerManager().get_logger(component_name());
  std::vector<std::string> frames;
  try {
    frames = extract_video_frame_at_timestamp(source, timestamps, "PNG", class_name());
  } catch (...) {
    // Comes before the general handling, so that an interrupt ends the load and isn't logged as a
    // failed grab.
    rethrow_if_interrupt(std::current_exception());
    std::string text;
    try {
      // Rethrown to get at the message; for something that isn't a std::exception the text stays
      // empty and the load still goes on.
      throw;
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    logger.warning("Failed to extract frames for video segments: " + text);
    return out;
  }
  size_t at = 0;
  for (size_t s = 0; s < counts.size(); ++s) {
    for (size_t i = 0; i < counts[s] && at < frames.size(); ++i, ++at) {
      const Media media = Media::image_base64(base64_encode(frames[at]));
      logger.debug("Extracted keyframe at " + repr(Json(timestamps[at])) +
                   "s in media_id: " + media.media_id);
      out[s].push_back(media.dump());
    }
  }
  return out;
}

model::ElementList VideoCaptionLoader::load(const std::string& source, const LoadedElements&,
                                            const Json& options) {
  return normalize_errors(component_name(), [&] {
    const auto logger = vorn_core::LoggerManager().get_logger(component_name());
    logger.info("Starting video caption pipeline for: " + source);
    const Options given(options, component_name());
    const auto opts = given.read<VideoCaptionLoaderOptions>();
    // A None given reads as false here, not as the constructor's default.
    const Json* segment_option = given.value("segment_level_elements");
    const bool per_segment = segment_option ? py_truthy(*segment_option) : segment_level_elements_;
    const std::string recorded = recorded_source(opts.original_source, source);
    logger.info("Converting video to captions...");
    // `segments` below refers into this answer, so the answer has to live until the elements are
    // built.
    const vorn_multimodal::TextResult answer = video_to_caption_->convert(source);
    if (!answer.metadata.is_object() || !answer.metadata.contains("segments")) throw KeyError("segments");
    const Json& segments = answer.metadata["segments"];
    if (!segments.is_array()) throw TypeError("the converter's segments must be a list");
    logger.info("Converting video segments to elements...");
    const model::ElementMetadata base = create_base_element_metadata(recorded, model::source_type::VIDEO);
    const std::vector<Json> media = extract_all_video_media(source, segments);
    model::ElementList elements;
    if (per_segment) {
      for (size_t i = 0; i < segments.size(); ++i) {
        std::string text;
        // A missing segment_caption means no captions and an empty text. A segment that isn't an
        // object, or a caption that is null, is a TypeError.
        const Json captions =
            segments[i].is_object() ? segments[i].value("segment_caption", Json::array()) : Json();
        if (!captions.is_array()) throw TypeError("a segment's segment_caption must be a list");
        for (size_t c = 0; c < captions.size(); ++c) {
          if (!captions[c].is_string())
            throw TypeError("sequence item " + std::to_string(c) + ": expected str instance");
          if (c) text += ' ';
          text += captions[c].get_ref<const std::string&>();
        }
        // The element's text is the segment's own captions, while the summary stays that of the
        // whole video. "segments" remains a list, here with a single entry.
        elements.push_back(
            video_element(std::move(text), base, answer.result, Json::array({segments[i]}), media[i]));
      }
    } else {
      Json all = Json::array();
      for (const Json& list : media) {
        for (const Json& m : list) all.push_back(m);
      }
      elements.push_back(video_element(answer.result, base, answer.result, segments, std::move(all)));
    }
    logger.info("Video caption pipeline completed. Total elements: " + std::to_string(elements.size()));
    return elements;
  });
}

}  // namespace vorn_tessary::loader::video
