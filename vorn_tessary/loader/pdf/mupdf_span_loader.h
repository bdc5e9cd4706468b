// MuPDFSpanLoader: one element per text span (a run of one font, size and
// colour within a line) of each page of a PDF, with the span's own font,
// position and at most one hyperlink, plus one IMAGE element per embedded
// image; a page without any element may be replaced by its rendered picture.
//   model::ElementList elements = MuPDFSpanLoader().load("report.pdf", nullptr, Json::object());
// A loader holds only its settings: threads may share it.
#pragma once
#include <string>

#include "vorn_tessary/loader/pdf/mupdf_loader.h"

namespace vorn_tessary::loader::pdf {

// Options and errors as MuPDFLoader's. Span texts are kept exactly as MuPDF
// gives them, blank ones included.
class MuPDFSpanLoader : public MuPDFTextLoader {
 public:
  explicit MuPDFSpanLoader(bool fallback_to_image = true, int page_dpi = 150)
      : MuPDFTextLoader(fallback_to_image, page_dpi) {}
  std::string class_name() const override { return "MuPDFSpanLoader"; }

 protected:
  void text_block_elements(const TextBlock& block, const PageInfo& page, std::vector<Link>& links,
                           std::vector<model::Element>& out) const override;
  LoadOptions load_options(const Json& options) const override;
};

}  // namespace vorn_tessary::loader::pdf
