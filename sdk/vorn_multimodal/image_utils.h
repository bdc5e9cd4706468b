// The picture behind a media item's content: Base64 text, plain or as a
// data URI ("data:image/png;base64,iVBOR..."). URLs are never fetched.
//   ImageBinary img = get_image_binary(item["media_content"]);
// Pure function; safe on any thread.
#pragma once
#include <string>
#include <string_view>

namespace vorn_multimodal {

struct ImageBinary {
  std::string bytes;      // the encoded picture (PNG, JPEG, ...)
  std::string mime_type;  // the type a data URI names ("image/png"), else empty
};

// Decodes `content` as Python's base64.b64decode does (characters outside
// the alphabet skipped), after a data URI's prefix when there is one.
// Raises ValueError for a URL or any other text with a scheme, a data URI
// that is not Base64 (no ";base64" before its comma, or no comma), and
// Base64 that does not decode.
ImageBinary get_image_binary(std::string_view content);

}  // namespace vorn_multimodal
