// PDFTextLayerLoaderRouter: routes as LoaderRouter and settles the hybrid
// PDF answer ("hybrid_mupdf_ostra_vision", which only an override gives):
// a PDF whose share of pages with text reaches the threshold goes to its
// text layer ("mupdf_pdfplumber"), any other, an unreadable or empty one
// included, to vision OCR ("ostra_vision_ocr_layout").
//   PDFTextLayerLoaderRouter router(0.5);
//   router.route("scan.pdf", {{"loader_type_overrides",
//       {{"pdf_loader", "hybrid_mupdf_ostra_vision"}}}})  // {"loader_type": "mupdf_pdfplumber"}
// Each probe opens and closes its own document: threads may share a router.
#pragma once
#include <optional>
#include <string>

#include "vorn_tessary/krv_router/loader_router.h"

namespace vorn_tessary::krv_router {

inline constexpr double DEFAULT_MIN_TEXT_PAGE_RATIO = 0.5;

class PDFTextLayerLoaderRouter : public LoaderRouter {
 public:
  // Raises ValueError unless 0.0 <= min_text_page_ratio <= 1.0 (NaN fails).
  explicit PDFTextLayerLoaderRouter(double min_text_page_ratio = DEFAULT_MIN_TEXT_PAGE_RATIO);

  Json route(const Json& source, const Json& options) override;

  // Pages whose plain text is not only white space, over the page count;
  // nullopt for a document without pages. Every failure propagates; an
  // interrupt stops it between pages.
  std::optional<double> get_text_page_ratio(const std::string& source) const;

  double min_text_page_ratio() const { return min_text_page_ratio_; }
  std::string class_name() const override { return "PDFTextLayerLoaderRouter"; }

 private:
  double min_text_page_ratio_;
};

}  // namespace vorn_tessary::krv_router
