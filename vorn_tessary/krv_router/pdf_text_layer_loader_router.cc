/*
 * Lets the base router answer first and opens the PDF only when that answer is the hybrid loader.
 * The share of pages with text is then compared with the threshold to settle on the text layer or
 * OCR. A failed probe or a document without pages ends in OCR, while an interrupt leaves the
 * router as an exception.
 */
#include "vorn_tessary/krv_router/pdf_text_layer_loader_router.h"

#include <exception>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::krv_router {

using model::LoaderType;

PDFTextLayerLoaderRouter::PDFTextLayerLoaderRouter(double min_text_page_ratio)
    : LoaderRouter("PDFTextLayerLoaderRouter"), min_text_page_ratio_(min_text_page_ratio) {
  // Written as a negated range test because every comparison with NaN is false, so NaN is refused
  // too.
  if (!(0.0 <= min_text_page_ratio && min_text_page_ratio <= 1.0))
    throw ValueError("min_text_page_ratio must be between 0.0 and 1.0");
}

std::optional<double> PDFTextLayerLoaderRouter::get_text_page_ratio(const std::string& source) const {
  using loader::pdf::Document;
  const Document doc = Document::open_pdf(source);
  const int total = doc.page_count();
  // Avoids dividing by zero and keeps an empty document apart from one whose pages all lack text,
  // which gives 0.0.
  if (total == 0) return std::nullopt;
  int with_text = 0;
  for (int i = 0; i < total; ++i) {
    check_interrupt();
    if (loader::pdf::page_has_text(doc.load_page(i))) ++with_text;
  }
  // The cast comes before the division: 2 of 3 pages give 0.667, where integer division would give
  // 0.
  return static_cast<double>(with_text) / total;
}

Json PDFTextLayerLoaderRouter::route(const Json& source, const Json& options) {
  Json result = LoaderRouter::route(source, options);
  const Json& type = result[std::string(model::LOADER_TYPE_KEY)];
  if (!type.is_string() ||
      type.get_ref<const std::string&>() != to_string(LoaderType::HYBRID_MUPDF_OSTRA_VISION))
    return result;
  auto answer = [](LoaderType t) {
    Json out = Json::object();
    out[std::string(model::LOADER_TYPE_KEY)] = std::string(to_string(t));
    return out;
  };
  std::optional<double> ratio;
  try {
    // Inside the try because get_ref throws for a source that is not a string; that also ends in
    // OCR.
    ratio = get_text_page_ratio(source.get_ref<const std::string&>());
  } catch (const std::exception& e) {
    // Has to come first, or an interrupt during the page loop would be logged and answered as OCR.
    rethrow_if_interrupt(std::current_exception());
    logger_.warning("Could not inspect PDF text coverage; using OCR: %s", Json::array({e.what()}),
                    std::current_exception());
    return answer(LoaderType::OSTRA_VISION_OCR_LAYOUT);
  }
  if (!ratio) {
    logger_.debug("Empty PDF routed to %s",
                  Json::array({std::string(to_string(LoaderType::OSTRA_VISION_OCR_LAYOUT))}));
    return answer(LoaderType::OSTRA_VISION_OCR_LAYOUT);
  }
  // At a threshold of 0.5, 5 of 10 pages choose the text layer and 4 of 10 choose OCR. A threshold
  // of 0.0 sends every PDF that has pages to the text layer.
  const LoaderType chosen =
      *ratio >= min_text_page_ratio_ ? LoaderType::MUPDF_PDFPLUMBER : LoaderType::OSTRA_VISION_OCR_LAYOUT;
  logger_.debug("PDF text coverage %.3f routed to %s", Json::array({*ratio, std::string(to_string(chosen))}));
  return answer(chosen);
}

}  // namespace vorn_tessary::krv_router
