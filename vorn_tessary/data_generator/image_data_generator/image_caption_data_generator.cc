/*
 * Captioning a list takes two passes: the PAGE elements are gathered into a PageContext, then the
 * IMAGE elements are converted concurrently, with that context read by the workers but not
 * changed. caption_list turns JSON into records and options, caption_records schedules the work,
 * and caption_one builds one replacement element from caption_options, the converter and a
 * formatter. Results go into a copy of the records that takes the place of the caller's vector
 * once the whole run has succeeded.
 */
#include "vorn_tessary/data_generator/image_data_generator/image_caption_data_generator.h"

#include <cmath>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/data_generator/internal/bounded_run.h"

namespace vorn_tessary::data_generator::image {

namespace mm = vorn_multimodal;

// The leading letter keeps numbers and other values apart: the number 1 gives n1, while the string
// "1" gives j followed by its quoted text, so the two do not match.
std::string PageContext::key(const Json& page_number) {
  if (page_number.is_number() && !page_number.is_boolean()) {
    const double v = page_number.get<double>();
    // Near 9e15 a double comes to the end of the range where it holds every integer, and casting a
    // value outside the range of long long is undefined. Such values, fractions and non-finite
    // numbers use their JSON text instead.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15) {
      return "n" + std::to_string(static_cast<long long>(v));
    }
    return "n" + dumps(page_number);
  }
  if (page_number.is_boolean()) return page_number.get<bool>() ? "n1" : "n0";  // True == 1 as a key
  return "j" + dumps(page_number);
}

ImageCaptionDataGenerator::ImageCaptionDataGenerator(std::shared_ptr<mm::BaseImageToCaption> image_to_caption)
    : converter_(std::move(image_to_caption)) {}

namespace {

// The first media item of `element`, or null.
const Json* first_media(const model::Element& element) {
  // The item may still be of any JSON type, so callers test is_object before they look up a field.
  const Json* media = element.metadata->find("media");
  if (!media || !media->is_array() || media->empty()) return nullptr;
  return &(*media)[0];
}

bool is_image(const model::Element& e) { return e.structure == model::IMAGE; }

}  // namespace

PageContext ImageCaptionDataGenerator::page_context(const std::vector<model::Element>& elements) {
  PageContext pages;
  for (const model::Element& e : elements) {
    if (e.structure != model::PAGE) continue;
    const Json* page = e.metadata->find("page_number");
    if (!page || page->is_null()) continue;
    const std::string key = PageContext::key(*page);
    // A later PAGE element of the same page replaces both entries.
    pages.text.erase(key);
    pages.image.erase(key);
    // "[p1]\n\nPage one.\n\nMore." gives "Page one.\n\nMore."; a text without a blank line leaves
    // the page with no text entry.
    if (const size_t at = e.text.find("\n\n"); at != std::string::npos)
      pages.text[key] = e.text.substr(at + 2);
    // A page without a usable first media item gives its text and no image.
    const Json* item = first_media(e);
    if (item && item->is_object()) {
      auto content = item->find("media_content");
      if (content != item->end() && content->is_string()) pages.image[key] = content->get<std::string>();
    }
  }
  return pages;
}

mm::CaptionOptions ImageCaptionDataGenerator::caption_options(const model::Element& element,
                                                              const PageContext& pages,
                                                              bool use_image_text_as_context) {
  mm::CaptionOptions o;
  const model::ElementMetadata& md = *element.metadata;
  if (const Json* v = md.find(mm::kImageOneLiner)) o.image_one_liner = *v;
  if (const Json* v = md.find(mm::kImageDescription)) o.image_description = *v;
  if (const Json* v = md.find(mm::kDomainKnowledge)) o.domain_knowledge = *v;
  if (const Json* v = md.find(mm::kNumberOfCaptions)) o.number_of_captions = *v;
  const Json* page = md.find("page_number");
  if (page && !page->is_null()) {
    const std::string key = PageContext::key(*page);
    // An image's own description wins over the page text, which steps in when the description
    // equals kNotGiven.
    if (use_image_text_as_context && o.image_description == mm::kNotGiven) {
      auto text = pages.text.find(key);
      o.image_description = text == pages.text.end() ? Json(mm::kNotGiven) : Json(text->second);
    }
    // The page image does not depend on use_image_text_as_context; an empty one is skipped.
    if (auto image = pages.image.find(key); image != pages.image.end() && !image->second.empty()) {
      o.attachments_context.push_back(image->second);
    }
  }
  return o;
}

std::string ImageCaptionDataGenerator::format_caption_text(const std::string& caption,
                                                           const model::Element& element) {
  const Json* item = first_media(element);
  if (!item || !item->is_object() || !item->contains("media_id")) throw KeyError("media_id");
  // Without a newline this is npos and substr takes the whole caption. "A\nB" with media id m
  // gives "A\nB\n\n[m](Caption: A)".
  const size_t newline = caption.find('\n');
  return caption + "\n\n[" + py_str((*item)["media_id"]) + "](Caption: " + caption.substr(0, newline) + ")";
}

model::Element ImageCaptionDataGenerator::caption_one(const model::Element& element, const PageContext& pages,
                                                      const CaptionFormat& format,
                                                      bool use_image_text_as_context) const {
  // These checks come before the converter call, so a malformed element costs no conversion. An
  // absent "media" fails here, while an empty or non-array one gives a null item and ends as
  // "Image source is required".
  const Json* media = element.metadata->find("media");
  if (!media) throw AttributeError("'ElementMetadata' object has no attribute 'media'");
  const Json* item = first_media(element);
  if (item && !item->is_object()) throw TypeError("a media item must be a dict");
  if (item && !item->contains("media_content")) throw KeyError("media_content");
  const Json* content = item ? &(*item)["media_content"] : nullptr;
  if (!content || !content->is_string() || content->get_ref<const std::string&>().empty()) {
    throw ValueError("Image source is required");
  }
  mm::CaptionOptions options = caption_options(element, pages, use_image_text_as_context);
  options.media_id = item->contains("media_id") ? (*item)["media_id"] : Json();
  mm::CaptionResult result = converter_->convert(content->get<std::string>(), options);
  // No caption is not an error: the element comes back as it was, and the converter's metadata is
  // dropped too.
  if (!result.result || result.result->empty()) return element;
  const std::string& caption = *result.result;
  Json captions = Json::array();
  // Empty pieces are kept: "a\n\nb" gives "a", "" and "b". The exit is in the middle so that the
  // last piece, which has no newline after it, is still added.
  for (size_t at = 0;;) {
    const size_t end = caption.find('\n', at);
    captions.push_back(caption.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // The source as the caller's function sees it: its first media item
  // carries the captions.
  Json own = element.metadata->dump();
  own["media"][0]["captions"] = std::move(captions);
  model::Element source(element.text, element.structure,
                        std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_json(own)));
  // The converter's metadata is laid over the element's, so its value wins for a key both have.
  // The format function gets source, which was built before this merge.
  Json merged = std::move(own);
  if (result.metadata.is_object()) {
    for (auto it = result.metadata.begin(); it != result.metadata.end(); ++it) merged[it.key()] = it.value();
  }
  std::string text = format ? format(caption, source) : format_caption_text(caption, source);
  return model::Element(
      std::move(text), std::string(model::IMAGE),
      std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_json(std::move(merged))));
}

void ImageCaptionDataGenerator::caption_records(std::vector<model::Element>& elements,
                                                const CaptionFormat& format, long limit,
                                                bool use_image_text_as_context) const {
  // This must come before the cast to size_t below, which would turn a negative limit into a huge
  // one.
  if (limit <= 0) limit = kDefaultImageElementProcessingLimit;
  const PageContext pages = page_context(elements);
  std::vector<size_t> images;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (is_image(elements[i])) images.push_back(i);
  }
  if (images.empty()) return;
  // Workers read elements and write to distinct slots of done, so they need no lock between them.
  // If run_bounded throws, the final move is not reached.
  std::vector<model::Element> done(elements);
  internal::run_bounded(images.size(), static_cast<size_t>(limit), [&](size_t k) {
    const size_t i = images[k];
    done[i] = caption_one(elements[i], pages, format, use_image_text_as_context);
  });
  elements = std::move(done);
}

Json ImageCaptionDataGenerator::caption_list(const Json& elements, const Json& options) const {
  std::vector<model::Element> records = model::Element::from_list_dict(elements);
  const auto opts = Options(options, "ImageCaptionDataGenerator").read<ImageCaptionDataGeneratorOptions>();
  long limit = kDefaultImageElementProcessingLimit;
  // A limit that is not a number is ignored and the default stays.
  if (const Json* given = opts.element_processing_limit; given && given->is_number())
    limit = given->get<long>();
  const bool use_text = opts.use_image_text_as_context && py_truthy(*opts.use_image_text_as_context);
  caption_records(records, nullptr, limit, use_text);
  return model::Element::to_list_dict(records);
}

}  // namespace vorn_tessary::data_generator::image
