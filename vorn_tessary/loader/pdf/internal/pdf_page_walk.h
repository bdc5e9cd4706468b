// The page walk over a PDF that the table loaders and the pdfminer-style
// loaders share.
//   walk_pdf_pages(source, "PDFPlumberLoader", logger,
//                  [&](int index, CharCapture& capture) { ... });
// Runs on the caller's thread and keeps nothing between calls.
#pragma once
#include <functional>
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/mupdf/char_capture.h"

namespace vorn_tessary::loader::pdf {

// Opens the PDF at `source` and calls `visit` for each page index in order
// (from 0) with the document's capture, which the visitor runs on the
// page. Raises InvalidFileError (INVALID_PDF_MESSAGE,
// after the warning "Failed to read %s: %s: %s" on `logger`) for a file
// MuPDF cannot read, a password-protected one or a page it cannot
// interpret; FileNotFoundError for a missing file.
void walk_pdf_pages(const std::string& source, const std::string& component, const vorn_core::Logger& logger,
                    const std::function<void(int index, CharCapture& capture)>& visit);

// The number of pages of the PDF at `source`, the file closed again.
// Raises as walk_pdf_pages does for a file MuPDF cannot open or a
// password-protected one.
int count_pdf_pages(const std::string& source, const std::string& component, const vorn_core::Logger& logger);

}  // namespace vorn_tessary::loader::pdf
