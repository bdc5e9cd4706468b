// MuPDFLoader: one element per text block of each page of a PDF, with the
// block's dominant font, its hyperlinks as Markdown, and one IMAGE element
// per embedded image; a page without any element may be replaced by its
// rendered picture.
//   model::ElementList elements = MuPDFLoader().load("report.pdf", nullptr, Json::object());
// A loader holds only its settings: threads may share it.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_text.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf {

// A caller's reordering of one page's elements (option "sort_elements").
using SortElements = std::function<std::vector<model::Element>(std::vector<model::Element>)>;

// Takes one page's element records as soon as the page is read, on
// whichever thread read it and in no particular page order; a load given a
// sink keeps no element itself and answers an empty list. Lets a caller
// turn pages into its own values while later pages are still being read,
// so a document's elements never exist twice at once.
using PageSink = std::function<void(int page_idx, std::vector<model::Element>&& elements)>;

// Inside a PageSink: the calling thread stops counting as a thread that
// reads pages while it lives, so a sink that waits (for a lock another
// thread holds) leaves its core to a reading thread meanwhile.
class PageReaderAside {
 public:
  PageReaderAside();
  ~PageReaderAside();
  PageReaderAside(const PageReaderAside&) = delete;
  PageReaderAside& operator=(const PageReaderAside&) = delete;
};

// What the MuPDF block and span loaders share: their two settings and the
// loading contract. A loader holds only its settings: threads may share it.
class MuPDFTextLoader : public BaseLoader, public StableAttributes {
 public:
  MuPDFTextLoader(bool fallback_to_image, int page_dpi);

  // Options: "original_source" (metadata source when not empty),
  // "hyperlink_as_markdown" (default true); others are ignored.
  // `loaded_elements` is not read. Raises UnsupportedFileExtensionError
  // unless the name ends in ".pdf" (any case), InvalidFileError for an
  // unreadable or password-protected PDF, ImageTooLargeError for a picture
  // past the pixel budget, UnexpectedError for any other failure (a page
  // MuPDF fails to read included).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
            const Json& options) override;
  // The same, with `sort_elements` applied to each page's elements, and
  // each page handed to `sink` (when given and no sort_elements is).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements, const Json& options,
            const SortElements& sort_elements, const PageSink& sink = nullptr);

  bool fallback_to_image() const { return fallback_to_image_; }
  int page_dpi() const { return page_dpi_; }
  Json stable_attributes() const override;

 protected:
  // What one page's text block gives: its elements appended to
  // `out`, the links it claimed taken from `links` (the page's links with
  // a URI, in the text's space). Runs on worker threads.
  struct PageInfo {
    int page_idx;
    long long width, height;
    const model::ElementMetadata& base;
    bool markdown;
  };
  virtual void text_block_elements(const TextBlock& block, const PageInfo& page,
                                   std::vector<Link>& links, std::vector<model::Element>& out) const = 0;

 private:
  bool fallback_to_image_;
  int page_dpi_;
};

class MuPDFLoader : public MuPDFTextLoader {
 public:
  explicit MuPDFLoader(bool fallback_to_image = true, int page_dpi = 150)
      : MuPDFTextLoader(fallback_to_image, page_dpi) {}
  std::string class_name() const override { return "MuPDFLoader"; }

 protected:
  void text_block_elements(const TextBlock& block, const PageInfo& page, std::vector<Link>& links,
                           std::vector<model::Element>& out) const override;
};

namespace detail {

// Extracts one page's elements. Runs on worker threads: it may
// only read what it is given.
using PageExtractor = std::function<std::vector<model::Element>(
    const Page& page, int page_idx, const model::ElementMetadata& base)>;

// The page walk both MuPDF text loaders share: extension check, base
// metadata, opening, pages read in parallel, fallback picture,
// sort_elements (called in page order on the calling thread), or each page
// handed to `sink` as it is read when there is no sort_elements.
model::ElementList load_mupdf_pages(const std::string& source, const Json& options,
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

// "#" and the colour in lower-case hex, at least six digits.
std::string font_color(int color);

}  // namespace detail
}  // namespace vorn_tessary::loader::pdf
