// MuPDFSpanLoader: one element per text span (a run of one font, size and
// colour within a line) of each page of a PDF, with the span's own font,
// position and at most one hyperlink, plus one IMAGE element per embedded
// image; a page without any element may be replaced by its rendered picture.
//   Json elements = MuPDFSpanLoader().load("report.pdf", nullptr, Json::object());
// A loader holds only its settings: threads may share it.
#pragma once
#include <string>

#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/stable_attributes.h"

namespace vorn_tessary::loader::pdf {

class MuPDFSpanLoader : public BaseLoader, public StableAttributes {
 public:
  explicit MuPDFSpanLoader(bool fallback_to_image = true, int page_dpi = 150);

  // Options and errors as MuPDFLoader::load. Span texts are kept exactly as
  // MuPDF gives them, blank ones included.
  Json load(const std::string& source, const Json& loaded_elements,
            const Json& options) override;
  Json load(const std::string& source, const Json& loaded_elements, const Json& options,
            const SortElements& sort_elements);

  bool fallback_to_image() const { return fallback_to_image_; }
  int page_dpi() const { return page_dpi_; }

  std::string class_name() const override { return "MuPDFSpanLoader"; }
  Json stable_attributes() const override;

 private:
  bool fallback_to_image_;
  int page_dpi_;
};

}  // namespace vorn_tessary::loader::pdf
