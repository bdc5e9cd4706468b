/*
 * Makes image media records with fresh ids and turns a record into JSON.
 */
#include "vorn_tessary/loader/internal/media_record.h"

#include <nlohmann/json.hpp>

namespace vorn_tessary::loader {

std::string Media::new_id(std::string_view media_type) { return std::string(media_type) + "_" + new_uuid4(); }

Media Media::image_base64(std::string content) {
  // The content is taken as Base64 already; nothing here encodes or checks it.
  return Media{new_id("image"), "image", std::move(content), "base64"};
}

Json Media::dump() const {
  Json d = Json::object();
  d["media_id"] = media_id;
  d["media_type"] = media_type;
  d["media_content"] = media_content;
  d["media_content_type"] = media_content_type;
  return d;
}

}  // namespace vorn_tessary::loader
