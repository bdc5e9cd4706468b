/*
 * Rewrites the Base64 images of a document so that each ends up in a supported type where a
 * conversion succeeds. Each image goes through normalize_image, which decodes it, types it from
 * its bytes, tries the codecs, and for metafile types falls back on Inkscape. Both converters
 * report failure by returning their input unchanged, so comparing bytes before and after is how
 * the caller tells success from failure. The members the conversion reads are set at construction,
 * apart from the Inkscape time limit.
 */
#include "vorn_tessary/parser/image/image_mime_normalization_parser.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/parser/image/internal/image_media.h"
#include "vorn_tessary/parser/image/internal/inkscape.h"
#include "vorn_tessary/utils/magic_mime.h"

namespace vorn_tessary::parser::image {

// Appends to the LogLines that rewrite_base64_images hands over with each image instead of writing
// to a logger. It holds only a reference, so it must not outlive those lines.
struct ImageMIMENormalizationParser::Log {
  LogLines& lines;
  void debug(std::string text) { lines.push_back({vorn_core::kDebug, std::move(text)}); }
  void info(std::string text) { lines.push_back({vorn_core::kInfo, std::move(text)}); }
  void warning(std::string text) { lines.push_back({vorn_core::kWarning, std::move(text)}); }
};

ImageMIMENormalizationParser::ImageMIMENormalizationParser(
    const std::string& target_mime_type, const std::optional<std::vector<std::string>>& supported_mime_types)
    : inkscape_timeout_(kInkscapeTimeoutSeconds) {
  guarded([&] {
    // The check comes before any member derived from the target is set, and it is case-sensitive:
    // "IMAGE/PNG" is refused.
    if (!SUPPORTED_TARGET_MIME_TYPES.contains(target_mime_type)) {
      std::string allowed;
      for (const std::string& t : SUPPORTED_TARGET_MIME_TYPES) allowed += (allowed.empty() ? "" : ", ") + t;
      throw InvalidConfigError("The image target format '" + target_mime_type +
                                   "' is not supported. Please use one of: " + allowed + ".",
                               component_name());
    }
    target_mime_type_ = target_mime_type;
    // For "image/jpeg" the slash is at index 5, so the text from index 6 is taken and upper-cased
    // to "JPEG", the name passed to encode_frame.
    target_format_ = to_upper(target_mime_type.substr(target_mime_type.find('/') + 1));
    if (supported_mime_types)
      supported_mime_types_.insert(supported_mime_types->begin(), supported_mime_types->end());
    // The target is added even when the caller's list omits it, so an image already in the target
    // type is never re-encoded. A list of just "image/webp" with a PNG target supports both.
    supported_mime_types_.insert(target_mime_type_);
  });
}

std::string ImageMIMENormalizationParser::convert_with_codecs(const std::string& data, Log& log) const {
  log.debug("Trying to convert image to " + target_format_ + " using PIL");
  try {
    // Bytes the codec cannot read raise here and end in the last handler, which makes them a
    // failed conversion and not a failed call.
    const loader::pdf::CodecImage img(data, component_name());
    loader::pdf::Frame frame = img.first_frame();
    // Only RGBA is flattened. Other modes reach the encoder as they are, so a palette image meant
    // for JPEG is refused there and keeps its bytes.
    if (frame.mode == "RGBA") frame = loader::pdf::flatten_on_white(frame);
    return loader::pdf::encode_frame(frame, target_format_, component_name());
  } catch (const MissingDependencyError&) {
    // Caught ahead of the general handler, because a missing dependency has to fail the call and
    // not pass for one bad image.
    throw;
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    log.info("Failed to convert image to " + target_format_ + " using PIL: " + e.what());
    // Returning the input is the failure signal that normalize_image tests for.
    return data;
  }
}

std::string ImageMIMENormalizationParser::convert_metafile_with_inkscape(const std::string& data,
                                                                         std::string_view suffix,
                                                                         Log& log) const {
  // Any suffix other than ".wmf" is labelled EMF, including the default chosen for untyped bytes.
  const std::string label = suffix == WMF_FILE_SUFFIX ? "WMF" : "EMF";
  try {
    log.debug("Trying to convert " + label + " to PNG using Inkscape");
    // A missing program, a time-out or a run without output all surface as exceptions here, and
    // the handler turns them into the unchanged input.
    return inkscape_metafile_to_png(data, suffix, inkscape_timeout_);
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    log.info("Failed to convert " + label + " to PNG using Inkscape: " + e.what());
    return data;
  }
}

std::string ImageMIMENormalizationParser::normalize_image(const std::string& image_base64,
                                                          const Json& media_id, Log& log) const {
  // Everything up to the first comma is dropped, so "data:image/png;base64,AAAA" leaves "AAAA".
  // The Base64 alphabet has no comma, so plain content stays whole.
  std::string_view payload = image_base64;
  if (const size_t comma = payload.find(','); comma != std::string_view::npos)
    payload.remove_prefix(comma + 1);
  const std::string data = base64_decode(payload);
  const std::string mime_type = magic_mime_from_buffer(data);
  const std::string id = py_str(media_id);
  log.debug("Image with id " + id + " has mime type " + mime_type);
  // Supported bytes are still encoded again, which is what removes a data-URI prefix from the
  // stored content.
  if (supported_mime_types_.contains(mime_type)) return base64_encode(data);
  std::string converted = convert_with_codecs(data, log);
  // Inkscape is the second choice: it runs only for metafile types the codecs left unchanged.
  if (INKSCAPE_METAFILE_MIME_TYPES.contains(mime_type) && converted == data) {
    std::string_view suffix = EMF_FILE_SUFFIX;
    if (auto it = METAFILE_MIME_SUFFIXES.find(mime_type); it != METAFILE_MIME_SUFFIXES.end()) {
      suffix = it->second;
    } else {
      log.info("Image with id " + id + " has mime type " + mime_type + "; defaulting Inkscape input to EMF");
    }
    converted = convert_metafile_with_inkscape(data, suffix, log);
    // Inkscape's result is PNG, so only another target needs a second encoding. The comparison
    // with the input keeps a failed Inkscape run from going through the codecs again.
    if (target_format_ != "PNG" && converted != data) {
      // The PNG stays when it cannot be re-encoded, and that is a failed
      // normalisation too.
      std::string reencoded = convert_with_codecs(converted, log);
      if (reencoded == converted) {
        log.warning("Failed to normalize image with id " + id);
      } else {
        converted = std::move(reencoded);
      }
    }
  }
  // After a failed re-encoding the PNG differs from the input, so this does not warn a second
  // time.
  if (converted == data) log.warning("Failed to normalize image with id " + id);
  return base64_encode(converted);
}

Json ImageMIMENormalizationParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json ImageMIMENormalizationParser::parse_with(Json elements, const Json& options,
                                              const OptionFunctions& functions) {
  return guarded([&] { return parse_as_records(std::move(elements), options, functions); });
}

void ImageMIMENormalizationParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  guarded([&] {
    rewrite_base64_images(elements, vorn_core::LoggerManager().get_logger(component_name()),
                          [&](const std::string& content, const Json& id, LogLines& lines) {
                            // Each call gets its own Log over the lines passed in, so messages of
                            // different images are not mixed.
                            Log log{lines};
                            return normalize_image(content, id, log);
                          });
  });
}

}  // namespace vorn_tessary::parser::image
