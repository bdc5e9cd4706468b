/*
 * Decodes Base64 image content, runs PNG bytes through the codec preparation and encodes the
 * result again when the bytes changed. The record overload of parse hands repair to
 * rewrite_base64_images for a whole list, while repair_image applies it to a single string. Both
 * give it a LogLines buffer instead of a logger, because list items run on pool threads and their
 * messages are written afterwards in input order.
 */
#include "vorn_tessary/parser/image/image_png_repair_parser.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/parser/image/internal/image_media.h"

namespace vorn_tessary::parser::image {
namespace {

std::string repair(const std::string& image_base64, const Json& media_id, const std::string& component,
                   LogLines& log) {
  std::string_view prefix, payload = image_base64;
  const size_t comma = image_base64.find(',');
  // The test is case-sensitive: "DATA:abcd,..." is not split and goes to the decoder whole.
  const bool data_uri = image_base64.starts_with("data:") && comma != std::string::npos;
  if (data_uri) {
    prefix = payload.substr(0, comma);
    payload.remove_prefix(comma + 1);
  }
  const std::string bytes = base64_decode(payload);
  // The decoded bytes decide, not the declared type: PNG data behind "data:image/jpeg;base64," is
  // still repaired.
  if (!std::string_view(bytes).starts_with(loader::pdf::PNG_SIGNATURE)) return image_base64;
  std::string prepared;
  try {
    prepared = loader::pdf::prepare_image_bytes_with_codecs(bytes, component);
  } catch (const loader::pdf::UnidentifiedImageError&) {
    log.push_back({vorn_core::kWarning, "Failed to repair PNG with id " + py_str(media_id)});
    return image_base64;
  }
  // Unchanged bytes give back the caller's own text, not a fresh encoding that could differ in its
  // line breaks, and add no log line.
  if (prepared == bytes) return image_base64;
  log.push_back({vorn_core::kInfo, "Repaired PNG with id " + py_str(media_id)});
  std::string out = base64_encode(prepared);
  // prefix ends before the comma, so the comma is put back here.
  return data_uri ? std::string(prefix) + "," + out : out;
}

}  // namespace

ImagePngRepairParser::ImagePngRepairParser() = default;

std::string ImagePngRepairParser::repair_image(const std::string& image_base64, const Json& media_id) const {
  LogLines log;
  std::string out = repair(image_base64, media_id, component_name(), log);
  emit(vorn_core::LoggerManager().get_logger(component_name()), log);
  return out;
}

Json ImagePngRepairParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json ImagePngRepairParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  return guarded([&] { return parse_as_records(std::move(elements), options, functions); });
}

void ImagePngRepairParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  guarded([&] {
    const std::string component = component_name();
    rewrite_base64_images(elements, vorn_core::LoggerManager().get_logger(component),
                          [&](const std::string& content, const Json& id, LogLines& log) {
                            return repair(content, id, component, log);
                          });
  });
}

}  // namespace vorn_tessary::parser::image
