// The media record that elements carry in metadata "media": an id of its
// own, the media type, the content and how the content is given.
//   Media m = Media::image_base64(base64_encode(png));
//   metadata.set("media", Json::array({m.dump()}));
// Values; a new record's id is its media type's prefix and a fresh random
// UUID (version 4): "image_1b4e28ba-2fa1-4d2e-883f-0016d3cca427".
#pragma once
#include <string>
#include <string_view>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/text.h"  // base64_encode
#include "vorn_tessary/base/uuid.h"

namespace vorn_tessary::loader {

struct Media {
  std::string media_id;
  std::string media_type;  // "image", ...
  std::string media_content;
  std::string media_content_type;  // "base64" or "url"

  // A new id for a record of `media_type` ("image" gives "image_<uuid4>").
  static std::string new_id(std::string_view media_type);
  // An image given as Base64 text, with a new id.
  static Media image_base64(std::string content);
  // {"media_id", "media_type", "media_content", "media_content_type"}.
  Json dump() const;
};

using vorn_tessary::new_uuid4;

}  // namespace vorn_tessary::loader
