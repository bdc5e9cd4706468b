// PDFPageLoader: one PAGE element per page of a PDF carrying the rendered
// page as a PNG media item; run last in a pipeline, it puts each page
// element directly ahead of the earlier elements of its page and gathers
// their texts and media into it.
//   Json out = PDFPageLoader(150).load("report.pdf", text_elements, Json::object());
// A loader holds only its setting: threads may share it.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf {

class PDFPageLoader : public BaseLoader, public StableAttributes {
 public:
  explicit PDFPageLoader(int dpi = 150);

  // Option "original_source" names the source in metadata. Raises
  // UnsupportedFileExtensionError unless the name ends in ".pdf" (any case),
  // InvalidFileError for an unreadable or password-protected PDF,
  // ImageTooLargeError for a page past the pixel budget, UnexpectedError for
  // any other failure (earlier elements that are not valid elements among
  // them).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  int dpi() const { return dpi_; }
  std::string class_name() const override { return "PDFPageLoader"; }
  Json stable_attributes() const override;

 private:
  int dpi_;
};

// Page elements (one per page, in order) each followed by the components of
// their page; a page element's text gains "\n\n" and the texts of its
// components, its media their media (first of each id kept). Components out
// of page order stay after the last page, unmerged. Inputs are not changed.
std::vector<model::Element> combine_page_and_component_elements(
    const std::vector<model::Element>& page_elements, const std::vector<model::Element>& component_elements);

// The media items, the first of each non-empty "media_id" kept; items
// without an id all kept.
Json deduplicate_media(const Json& media_list);

}  // namespace vorn_tessary::loader::pdf
