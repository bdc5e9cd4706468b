/*
 * Turns each video element into a run of elements at the chosen levels and passes other elements
 * through in place. parse settles the levels first, from the call's option or the constructor's
 * list, then hands each video to expand_element. That method pairs the flat media list with the
 * keyframes of all segments before it builds anything, because both the segment and the keyframe
 * elements draw on the pairs. Output order comes from the sequence of level checks there, not from
 * the order of the levels passed in. Both the constructor and parse do their work inside
 * normalize_errors.
 */
#include "vorn_tessary/parser/video/video_caption_granularity_parser.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::parser::video {
namespace {

using model::Element;

std::string valid_values() {
  std::string out;
  for (size_t i = 0; i < kVideoLevelValues.size(); ++i)
    out += (i ? ", " : "") + std::string(kVideoLevelValues[i]);
  return out;
}

bool has(const std::vector<VideoLevel>& levels, VideoLevel level) {
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// A list value, or empty for anything that tests false; a value of another
// kind with no length fails (TypeError), as len() would.
const Json& list_or_empty(const Json* value, const char* what) {
  // Static, so that the reference returned for a missing value stays valid after the call.
  static const Json kEmpty = Json::array();
  if (!value || value->is_null() || (value->is_boolean() && !value->get<bool>())) return kEmpty;
  if (value->is_array()) return *value;
  if (value->is_string() || value->is_object()) {
    // Json::empty() is false for every string, even "", so strings need the second test.
    if (value->empty() || (value->is_string() && value->get_ref<const std::string&>().empty())) return kEmpty;
    throw TypeError(std::string(what) + " must be a list");
  }
  if (value->is_number() && value->get<double>() == 0) return kEmpty;
  throw TypeError(std::string("object of type '") + py_type_name(*value) + "' has no len()");
}

Element video_level_copy(const Element& element) {
  // Rebuilds the element from its dictionary form, then tags the rebuilt one. Text, segments and
  // media stay whole at this level.
  Element copy = Element::from_dict(element.to_dict());
  copy.metadata->set("video_level", "video");
  return copy;
}

Element build_element(const Json& base_metadata, std::string text, Json segment, Json media,
                      VideoLevel level) {
  // Each element gets its own copy of the base. The caller has erased "segments" and "media" from
  // it, so they are added anew after the base keys instead of taking their old places.
  Json metadata = base_metadata;
  metadata["segments"] = Json::array({std::move(segment)});
  metadata["media"] = std::move(media);
  metadata["video_level"] = std::string(level_value(level));
  return Element::from_dict(
      Json{{"text", std::move(text)}, {"structure", model::VIDEO}, {"metadata", std::move(metadata)}});
}

}  // namespace

// The enum values index the array, so both must keep the same order.
std::string_view level_value(VideoLevel level) { return kVideoLevelValues[static_cast<size_t>(level)]; }

VideoCaptionGranularityParser::VideoCaptionGranularityParser(const Json& video_levels)
    : logger_(vorn_core::LoggerManager().get_logger("VideoCaptionGranularityParser")) {
  normalize_errors(component_name(), [&] {
    video_levels_ = normalize_video_levels(video_levels.is_null() ? Json::array({"video"}) : video_levels);
  });
}

std::vector<VideoLevel> VideoCaptionGranularityParser::normalize_video_levels(
    const Json& video_levels) const {
  if (!video_levels.is_array()) throw TypeError("video_levels must be a list");
  if (video_levels.empty()) {
    throw InvalidConfigError(
        "No video caption level was selected. Please select at least one of: " + valid_values() + ".",
        component_name());
  }
  // Bad values are gathered over the whole list before raising, so one error names them all,
  // repeats included.
  std::string unrecognised;
  bool seen[3] = {false, false, false};
  for (const Json& item : video_levels) {
    // An item that is not a string counts as unrecognised; testing the kind first keeps get_ref
    // from throwing on it.
    const auto it = item.is_string() ? std::find(kVideoLevelValues.begin(), kVideoLevelValues.end(),
                                                 item.get_ref<const std::string&>())
                                     : kVideoLevelValues.end();
    if (it == kVideoLevelValues.end()) {
      unrecognised += (unrecognised.empty() ? "" : ", ") + repr(Json(py_str(item)));
    } else {
      seen[it - kVideoLevelValues.begin()] = true;
    }
  }
  if (!unrecognised.empty()) {
    throw InvalidConfigError(
        "Unrecognized video caption level: " + unrecognised + ". Please use one of: " + valid_values() + ".",
        component_name());
  }
  // Reading the flags back by index removes repeats and restores the fixed order: ["keyframe",
  // "video", "keyframe"] sets flags 2 and 0 and gives kVideo, kKeyframe.
  std::vector<VideoLevel> out;
  for (int i = 0; i < 3; ++i) {
    if (seen[i]) out.push_back(static_cast<VideoLevel>(i));
  }
  return out;
}

Json VideoCaptionGranularityParser::parse(const Json& loaded_elements, const Json& options) {
  return normalize_errors(component_name(), [&] {
    const Json* option =
        Options(options, component_name()).read<VideoCaptionGranularityParserOptions>().video_levels;
    // Levels are checked before any element is read, so a bad option fails even for an empty list.
    // The result stays local and video_levels_ is not written, which lets threads share the
    // instance.
    const std::vector<VideoLevel> levels = option ? normalize_video_levels(*option) : video_levels_;
    std::vector<Element> out;
    for (Element& element : Element::from_list_dict(loaded_elements)) {
      if (element.structure != model::VIDEO) {
        out.push_back(std::move(element));
        continue;
      }
      for (Element& e : expand_element(element, levels)) out.push_back(std::move(e));
    }
    return Element::to_list_dict(out);
  });
}

std::vector<Element> VideoCaptionGranularityParser::expand_element(
    const Element& element, const std::vector<VideoLevel>& levels) const {
  const Json metadata = element.metadata->dump();
  const Json source = metadata.value("source", Json());
  // Segments: the dictionaries of a "segments" list; anything else is none.
  Json segments = Json::array();
  if (const auto it = metadata.find("segments"); it != metadata.end() && it->is_array()) {
    for (const Json& s : *it) {
      if (s.is_object()) segments.push_back(s);
    }
  }
  // Media pair with the keyframes that have an image: those of offset 0 or
  // more (a negative offset gets none), in segment and keyframe order.
  std::vector<std::vector<Json>> keyframe_media(segments.size());
  // Without segments the media list is not looked at, so it can cause neither a warning nor an
  // error.
  if (!segments.empty()) {
    const Json& media = list_or_empty(metadata.contains("media") ? &metadata["media"] : nullptr, "media");
    size_t with_image = 0;
    for (const Json& s : segments) {
      for (const Json& k : list_or_empty(s.contains("keyframes") ? &s["keyframes"] : nullptr, "keyframes")) {
        const Json* offset = k.is_object() && k.contains("time_offset") ? &k["time_offset"] : nullptr;
        // Only a numeric offset below 0 means no image; a keyframe with a missing or non-numeric
        // offset is counted as having one.
        with_image += !(offset && offset->is_number() && offset->get<double>() < 0);
      }
    }
    // Pairing goes by position alone, so with unequal counts there is no telling which image is
    // missing. None is attached then, and the inner lists of keyframe_media stay empty.
    if (media.size() != with_image) {
      logger_.warning("Media count %d != keyframe count %d (source=%s); images not attached",
                      Json::array({media.size(), with_image, source}));
    } else {
      size_t cursor = 0;
      for (size_t i = 0; i < segments.size(); ++i) {
        const Json& keyframes = list_or_empty(
            segments[i].contains("keyframes") ? &segments[i]["keyframes"] : nullptr, "keyframes");
        for (const Json& k : keyframes) {
          const Json* offset = k.is_object() && k.contains("time_offset") ? &k["time_offset"] : nullptr;
          const bool no_image = offset && offset->is_number() && offset->get<double>() < 0;
          // The cursor runs on across segments. Offsets 0.5 and -1 in one segment and 3 in the
          // next, with media m1 and m3, give [m1, null] and [m3]. The no_image test must match the
          // one used for counting, or the cursor could run past the end of media.
          keyframe_media[i].push_back(no_image ? Json() : media[cursor++]);
        }
      }
    }
  }
  Json base = metadata;
  base.erase("segments");
  base.erase("media");

  std::vector<Element> expanded;
  if (has(levels, VideoLevel::kVideo)) expanded.push_back(video_level_copy(element));
  if (has(levels, VideoLevel::kSegment)) {
    for (size_t i = 0; i < segments.size(); ++i) {
      std::string text;
      const Json& captions =
          list_or_empty(segments[i].contains("segment_caption") ? &segments[i]["segment_caption"] : nullptr,
                        "segment_caption");
      for (size_t c = 0; c < captions.size(); ++c) {
        if (!captions[c].is_string())
          throw TypeError("sequence item " + std::to_string(c) + ": expected str instance");
        // ["a", "b"] becomes "a b"; a null caption gives an empty text, and the segment still gets
        // its element.
        text += (c ? " " : "") + captions[c].get<std::string>();
      }
      Json media = Json::array();
      for (const Json& m : keyframe_media[i]) {
        if (!m.is_null()) media.push_back(m);
      }
      expanded.push_back(
          build_element(base, std::move(text), segments[i], std::move(media), VideoLevel::kSegment));
    }
  }
  if (has(levels, VideoLevel::kKeyframe)) {
    for (size_t i = 0; i < segments.size(); ++i) {
      const Json& keyframes =
          list_or_empty(segments[i].contains("keyframes") ? &segments[i]["keyframes"] : nullptr, "keyframes");
      for (size_t k = 0; k < keyframes.size(); ++k) {
        if (!keyframes[k].is_object()) throw TypeError("a keyframe must be a dictionary");
        const Json* caption = keyframes[k].contains("caption") ? &keyframes[k]["caption"] : nullptr;
        // A caption that is not a string gives an empty text here, whereas a segment caption item
        // of another kind raises.
        std::string text = caption && caption->is_string() ? caption->get<std::string>() : "";
        // The copy keeps the segment's other keys, such as its caption, and only the keyframe list
        // is cut down to this one.
        Json narrowed = segments[i];
        narrowed["keyframes"] = Json::array({keyframes[k]});
        Json media = Json::array();
        // The size test covers the case of unequal counts, where the inner list is empty.
        if (k < keyframe_media[i].size() && !keyframe_media[i][k].is_null())
          media.push_back(keyframe_media[i][k]);
        expanded.push_back(build_element(base, std::move(text), std::move(narrowed), std::move(media),
                                         VideoLevel::kKeyframe));
      }
    }
  }
  // Nothing was built only if the video level was not asked for and the segments, or their
  // keyframes, were missing. Falling back keeps the video from vanishing from the output.
  if (!expanded.empty()) return expanded;
  Json asked = Json::array();
  for (VideoLevel l : levels) asked.push_back(std::string(level_value(l)));
  logger_.warning("No elements for video_levels=%s (source=%s); falling back to video level",
                  Json::array({repr(asked), source}));
  return {video_level_copy(element)};
}

}  // namespace vorn_tessary::parser::video
