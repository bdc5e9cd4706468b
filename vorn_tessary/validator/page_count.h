// The page count of a PDF held in memory, through the MuPDF layer.
//   int pages = count_pdf_pages(read_whole_file("report.pdf"));
#pragma once
#include <string>

namespace vorn_tessary::validator {

// Raises loader::pdf::FileDataError when MuPDF cannot read `bytes` as a PDF
// (no bytes included); other MuPDF failures as loader::pdf::MuPDFError.
int count_pdf_pages(std::string bytes);

}  // namespace vorn_tessary::validator
