#include "vorn_tessary/loader/pdf/internal/pdf_page_walk.h"

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/page_render.h"

namespace vorn_tessary::loader::pdf {

namespace {

Document open_readable(const std::string& source) {
  Document doc = Document::open_pdf(source);
  if (doc.needs_password()) throw FileDataError(FZ_ERROR_GENERIC, "the PDF file is password protected");
  return doc;
}

[[noreturn]] void refuse(const MuPDFError& e, const std::string& source, const std::string& component,
                         const vorn_core::Logger& logger) {
  logger.warning("Failed to read %s: %s: %s", Json::array({source, e.py_type(), std::string(e.what())}));
  throw InvalidFileError(std::string(INVALID_PDF_MESSAGE), component, std::current_exception());
}

}  // namespace

int count_pdf_pages(const std::string& source, const std::string& component,
                    const vorn_core::Logger& logger) {
  try {
    return open_readable(source).page_count();
  } catch (const MuPDFError& e) {
    refuse(e, source, component, logger);
  }
}

void walk_pdf_pages(const std::string& source, const std::string& component, const vorn_core::Logger& logger,
                    const std::function<void(int index, CharCapture& capture)>& visit) {
  try {
    Document doc = open_readable(source);
    CharCapture capture(std::move(doc));
    // The pictures the visitor draws reuse each other's memory until the
    // walk ends.
    KeptPictureMemory pictures;
    const int pages = capture.page_count();
    for (int i = 0; i < pages; ++i) {
      check_interrupt();
      visit(i, capture);
    }
  } catch (const MuPDFError& e) {
    refuse(e, source, component, logger);
  }
}

}  // namespace vorn_tessary::loader::pdf
