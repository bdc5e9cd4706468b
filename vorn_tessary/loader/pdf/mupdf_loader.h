// MuPDFLoader: one element per text block of each page of a PDF, with the
// block's dominant font, its hyperlinks as Markdown, and one IMAGE element
// per embedded image; a page without any element may be replaced by its
// rendered picture.
//   model::ElementList elements = MuPDFLoader().load("report.pdf", nullptr, Json::object());
// A loader holds only its settings: threads may share it.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/loader/pdf/mupdf_page_hooks.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::loader::pdf {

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
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options, const SortElements& sort_elements,
                          const PageSink& sink = nullptr);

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
  virtual void text_block_elements(const TextBlock& block, const PageInfo& page, std::vector<Link>& links,
                                   std::vector<model::Element>& out) const = 0;
  // The options a load reads, from the loader's own options record (its
  // errors name the component).
  struct LoadOptions {
    std::optional<std::string> original_source;
    bool hyperlink_as_markdown;
  };
  virtual LoadOptions load_options(const Json& options) const = 0;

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
  LoadOptions load_options(const Json& options) const override;
};

}  // namespace vorn_tessary::loader::pdf
