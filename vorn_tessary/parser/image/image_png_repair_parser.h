// ImagePngRepairParser: Base64 PNG media that the image codecs cannot
// identify because of their zTXt chunks get the same PNG without them; the
// picture is never re-encoded, every other item keeps its content. Every
// element's metadata comes back with "media" (an empty list where it had
// none).
//   Json repaired = ImagePngRepairParser().parse(elements, Json::object());
// Holds no state: threads may share an instance.
#pragma once
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::image {

class ImagePngRepairParser : public BaseParser, public Component {
 public:
  ImagePngRepairParser();

  // Raises UnexpectedError for a malformed element or media item (a key
  // missing, content that is not text, Base64 that does not decode) and for
  // a PNG that is identified but cannot be decoded; MissingDependencyError
  // without the "image" extra.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  KeySet key_set() const override { return declared_key_set("ImagePngRepairParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;

  // The content with its PNG repaired (a data-URI prefix kept), or the very
  // content when there is nothing to repair or the repair fails (logged).
  std::string repair_image(const std::string& image_base64, const Json& media_id) const;

  std::string class_name() const override { return "ImagePngRepairParser"; }
};

}  // namespace vorn_tessary::parser::image
