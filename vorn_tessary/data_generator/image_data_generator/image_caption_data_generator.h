// ImageCaptionDataGenerator: captions every IMAGE element through an
// image-to-caption converter, with its page's text and rendered page image
// (from the PAGE elements) as context, and puts a captioned element in its
// place; other elements pass through.
//   ImageCaptionDataGenerator g(converter);
//   g.caption_records(records, nullptr, 100, false);
// At most `limit` images are converted at once (on the shared pool); the
// first failing image fails the call and leaves every record unchanged. A
// PAGE element without a usable first media item gives its text and no
// page image. Instances are configuration only: threads may share one.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vorn_multimodal/image_to_caption.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::data_generator::image {

inline constexpr long kDefaultImageElementProcessingLimit = 100;

// The text of a captioned element from the caption text and the source
// element (the caller's image_format_func).
using CaptionFormat = std::function<std::string(const std::string& caption, const model::Element& source)>;

// The PAGE elements' context by page number: the page text (what follows the
// first "\n\n") and the rendered page image (the first media item's content).
struct PageContext {
  std::map<std::string, std::string> text;
  std::map<std::string, std::string> image;
  // The key of a page number: numbers by value (1 and 1.0 alike), other
  // values by their JSON text.
  static std::string key(const Json& page_number);
};

class ImageCaptionDataGenerator : public BaseDataGenerator {
 public:
  explicit ImageCaptionDataGenerator(std::shared_ptr<vorn_multimodal::BaseImageToCaption> image_to_caption);

  // Options "element_processing_limit" and "use_image_text_as_context".
  Json generate(const Json& elements, const Json& options) override {
    return caption_list(elements, options);
  }
  Json caption_list(const Json& elements, const Json& options) const;

  // Captions the IMAGE records in place (a limit not above 0 gives 100).
  void caption_records(std::vector<model::Element>& elements, const CaptionFormat& format, long limit,
                       bool use_image_text_as_context) const;

  static PageContext page_context(const std::vector<model::Element>& elements);
  // The converter's options for one image element.
  static vorn_multimodal::CaptionOptions caption_options(const model::Element& element,
                                                         const PageContext& pages,
                                                         bool use_image_text_as_context);
  // The caption text, then "\n\n[<media id>](Caption: <first line>)".
  static std::string format_caption_text(const std::string& caption, const model::Element& element);

  const std::shared_ptr<vorn_multimodal::BaseImageToCaption>& image_to_caption() const { return converter_; }

 private:
  // The captioned element for `element`, or the element itself when the
  // converter made no caption.
  model::Element caption_one(const model::Element& element, const PageContext& pages,
                             const CaptionFormat& format, bool use_image_text_as_context) const;

  std::shared_ptr<vorn_multimodal::BaseImageToCaption> converter_;
};

}  // namespace vorn_tessary::data_generator::image
