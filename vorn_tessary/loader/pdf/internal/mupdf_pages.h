// What the MuPDF text loaders (mupdf_loader.h, mupdf_span_loader.h) share
// inside: the page walk and the links and metadata of their text elements.
//   return detail::load_mupdf_pages(source, opts.original_source, sort, "MuPDFLoader", true, 150, extract,
//   sink);
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/loader/pdf/mupdf_page_hooks.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::loader::pdf {

namespace detail {

// Extracts one page's elements. Runs on worker threads: it may
// only read what it is given.
using PageExtractor = std::function<std::vector<model::Element>(const Page& page, int page_idx,
                                                                const model::ElementMetadata& base)>;

// The page walk both MuPDF text loaders share: extension check, base
// metadata, opening, pages read in parallel, fallback picture,
// sort_elements (called in page order on the calling thread), or each page
// handed to `sink` as it is read when there is no sort_elements. The
// elements' source is `original_source` when given and not empty.
model::ElementList load_mupdf_pages(const std::string& source,
                                    const std::optional<std::string>& original_source,
                                    const SortElements& sort_elements, const std::string& component,
                                    bool fallback_to_image, int page_dpi, const PageExtractor& extract,
                                    const PageSink& sink = nullptr);

// The page's links that carry a URI, moved into the unrotated space in
// which the text is read.
std::vector<Link> text_space_links(const Page& page);

// An element's metadata: the base record's fields (shared) and then
// `extras`, in their order; the keys must differ.
std::shared_ptr<model::ElementMetadata> metadata_with(const model::ElementMetadata& base,
                                                      std::vector<model::ElementMetadata::Entry> extras);

// The metadata keys of the text elements, made once.
struct TextKeys {
  model::MetadataKey font_size{"font_size"}, font_family{"font_family"}, font_color{"font_color"},
      coordinates{"coordinates"}, links{"links"}, layout_width{"layout_width"},
      layout_height{"layout_height"}, page_number{"page_number"},
      sorted_element_format{"sorted_element_format"};
};
const TextKeys& text_keys();

// Logs that an image of page `page_idx` (from 0) could not be read, and why.
void skipped_image(int page_idx, const std::string& why);

// "#" and the colour in lower-case hex, at least six digits.
std::string font_color(int color);

}  // namespace detail
}  // namespace vorn_tessary::loader::pdf
