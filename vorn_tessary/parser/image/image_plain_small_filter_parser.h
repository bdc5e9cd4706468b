// ImagePlainSmallFilterParser: drops image elements whose picture is plain
// (grey levels that hardly vary: blank, solid, near-uniform) or whose
// coordinates make them smaller than a minimum; every other element passes
// in its place, unchanged.
//   Json kept = ImagePlainSmallFilterParser(4, 4, 0.05).parse(elements, Json::object());
// The configuration is fixed at construction: threads may share an instance.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::image {

class ImagePlainSmallFilterParser : public BaseParser, public Component {
 public:
  ImagePlainSmallFilterParser(int64_t min_width = 4, int64_t min_height = 4,
                              double contrast_threshold = 0.05);

  // Raises UnexpectedError for an element it cannot read, a first media
  // item without "media_content", or coordinates (of an element whose size
  // is tested) that are not four numbers.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  KeySet key_set() const override { return declared_key_set("ImagePlainSmallFilterParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;

  // (width, height): the whole parts of |right - left| and |top - bottom|.
  // Raises ValueError unless there are four entries, TypeError for one that
  // is not a number.
  static std::pair<int64_t, int64_t> calculate_image_dimensions(const Json& coordinates);
  // The population standard deviation of the picture's grey levels over
  // 255, or nullopt for a picture without pixels. Raises for content that
  // does not decode (see get_image_binary and the image codecs).
  static std::optional<double> contrast_ratio(const std::string& media_content, std::string_view component);

  int64_t min_width() const { return min_width_; }
  int64_t min_height() const { return min_height_; }
  double contrast_threshold() const { return contrast_threshold_; }
  std::string class_name() const override { return "ImagePlainSmallFilterParser"; }

 private:
  int64_t min_width_;
  int64_t min_height_;
  double contrast_threshold_;
};

}  // namespace vorn_tessary::parser::image
