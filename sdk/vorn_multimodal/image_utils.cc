/*
 * Splits an optional data URI prefix from an image's text, notes the type it names and decodes the
 * rest from Base64.
 */
#include "vorn_multimodal/image_utils.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_multimodal {

using vorn_tessary::ValueError;

ImageBinary get_image_binary(std::string_view content) {
  ImageBinary out;
  if (content.starts_with("data:")) {
    size_t comma = content.find(',');
    if (comma == std::string_view::npos) throw ValueError("data URI without a comma");
    std::string_view header = content.substr(5, comma - 5);
    if (!header.ends_with(";base64")) throw ValueError("data URI is not Base64");
    // Parameters after the type are dropped: "image/png;x=1;base64" gives "image/png", and a bare
    // ";base64" gives an empty type.
    out.mime_type = std::string(header.substr(0, header.find(';')));
    content.remove_prefix(comma + 1);
  } else if (content.find(':') != std::string_view::npos) {
    // Base64 never holds a colon: this is an address, which is not fetched.
    throw ValueError("image content is a URL; only Base64 content is read");
  }
  out.bytes = vorn_tessary::base64_decode(content);
  return out;
}

}  // namespace vorn_multimodal
