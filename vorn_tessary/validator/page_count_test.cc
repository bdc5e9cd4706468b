/*
 * Counts the pages of fixture PDFs read into memory, and checks that empty, non-PDF and truncated
 * input each raise FileDataError.
 */
#include "vorn_tessary/validator/page_count.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::validator {
namespace {

// Fixtures from testdata/validator/make_pdfs.py.
std::string fixture(const std::string& name) {
  // Binary mode keeps the PDF bytes unchanged; a fixture that cannot be opened yields an empty
  // string, on which count_pdf_pages throws.
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/validator/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CountPdfPages, CountsPagesFromMemory) {
  EXPECT_EQ(count_pdf_pages(fixture("pages_1.pdf")), 1);
  EXPECT_EQ(count_pdf_pages(fixture("pages_100.pdf")), 100);
  EXPECT_EQ(count_pdf_pages(fixture("pages_101.pdf")), 101);
}

TEST(CountPdfPages, UnreadableContentIsAFileDataError) {
  for (const std::string& bytes :
       {std::string(), std::string("plain text, no PDF"), fixture("truncated.pdf")}) {
    EXPECT_THROW(count_pdf_pages(bytes), loader::pdf::FileDataError) << bytes;
  }
}

}  // namespace
}  // namespace vorn_tessary::validator
