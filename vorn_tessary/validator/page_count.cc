/*
 * Opens the bytes as a temporary MuPDF document and returns its page count.
 */
#include "vorn_tessary/validator/page_count.h"

#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::validator {

int count_pdf_pages(std::string bytes) {
  return loader::pdf::Document::open_pdf_bytes(std::move(bytes)).page_count();
}

}  // namespace vorn_tessary::validator
