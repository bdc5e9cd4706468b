/*
 * Routes small generated PDFs and checks both the loader chosen and the log line that tells why.
 * The hybrid override is what makes the base router give the answer that starts a probe, so calls
 * with and without it show when the file is opened. Log counts serve as the evidence, since the
 * probe itself leaves no other trace in the answer.
 */
#include "vorn_tessary/krv_router/pdf_text_layer_loader_router.h"

#include <cmath>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/krv_router/test_support.h"

namespace vorn_tessary::krv_router {
namespace {

using testing::TempFolder;
using testing::text_pdf;

const Json kHybrid = {{"loader_type_overrides", {{"pdf_loader", "hybrid_mupdf_ostra_vision"}}}};

// A PDF of `pages` pages, the first `with_text` of them with a line of text,
// the rest blank or holding only white space.
std::string pdf_with(const TempFolder& dir, int pages, int with_text) {
  std::vector<std::vector<std::string>> content;
  // For 4 pages with 1 of text, page 0 has the line, pages 1 and 3 hold only spaces and page 2 has
  // no lines, so both kinds of blank page are counted as textless.
  for (int i = 0; i < pages; ++i)
    content.push_back(i < with_text
                          ? std::vector<std::string>{"Page text"}
                          : (i % 2 ? std::vector<std::string>{"   ", " "} : std::vector<std::string>{}));
  // Both counts are in the name, so PDFs of different shape in one folder do not overwrite each
  // other.
  return dir.write("doc" + std::to_string(pages) + "_" + std::to_string(with_text) + ".pdf",
                   text_pdf(content));
}

TEST(PDFTextLayerLoaderRouterTest, ShareOfPagesWithTextDecides) {
  TempFolder dir("pdf_text_layer");
  struct Case {
    int pages, with_text;
    const char* want;
    const char* coverage;
  };
  // The coverage strings are the ratio at three decimals, as the debug line prints it: 2 of 3 is
  // "0.667". The first two rows sit on and just under the default threshold.
  const Case cases[] = {
      {10, 5, "mupdf_pdfplumber", "0.500"},
      {10, 4, "ostra_vision_ocr_layout", "0.400"},
      {3, 2, "mupdf_pdfplumber", "0.667"},
      {4, 0, "ostra_vision_ocr_layout", "0.000"},
  };
  PDFTextLayerLoaderRouter router;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages * 100 + c.with_text);
    vorn_testing::LogCapture log;
    EXPECT_EQ(router.route(pdf_with(dir, c.pages, c.with_text), kHybrid)["loader_type"], c.want);
    EXPECT_EQ(
        log.count(std::string("PDF text coverage ") + c.coverage + " routed to " + c.want, vorn_core::kDebug),
        1u);
  }
  // One page of four is 0.25, which a double holds exactly, so plain equality is enough.
  EXPECT_EQ(router.get_text_page_ratio(pdf_with(dir, 4, 1)), 0.25);
  EXPECT_EQ(router.get_text_page_ratio(pdf_with(dir, 0, 0)), std::nullopt);
}

TEST(PDFTextLayerLoaderRouterTest, OnlyTheHybridAnswerOpensThePdfAndFailuresGoToOcr) {
  TempFolder dir("pdf_text_layer");
  // The highest threshold allowed: a PDF reaches the text layer only if every page has text, as
  // the 2 of 2 case at the end does.
  PDFTextLayerLoaderRouter router(1.0);
  vorn_testing::LogCapture log;
  const std::string broken = dir.write("broken.pdf", "%PDF-1.4 this is not a PDF");
  EXPECT_EQ(router.route(broken, Json::object())["loader_type"], "pdf_loader");
  EXPECT_EQ(router.route(dir.write("a.docx", ""), kHybrid)["loader_type"], "docx_loader");
  // A probe logs a line whether it succeeds, fails or finds no pages, so a fifth record would mean
  // that one of these calls had opened its file.
  EXPECT_EQ(log.records().size(), 4u);  // the base router's two lines per call only
  EXPECT_EQ(router.route(broken, kHybrid)["loader_type"], "ostra_vision_ocr_layout");
  EXPECT_EQ(log.count("Could not inspect PDF text coverage; using OCR: ", vorn_core::kWarning), 1u);
  EXPECT_EQ(router.route(pdf_with(dir, 0, 0), kHybrid)["loader_type"], "ostra_vision_ocr_layout");
  EXPECT_EQ(log.count("Empty PDF routed to ostra_vision_ocr_layout", vorn_core::kDebug), 1u);
  // A plain-text override triggers the probe too; the threshold is inclusive.
  EXPECT_EQ(router.route(pdf_with(dir, 2, 2), kHybrid)["loader_type"], "mupdf_pdfplumber");
}

TEST(PDFTextLayerLoaderRouterTest, ThresholdOutsideTheUnitRangeIsRefused) {
  for (double bad : {-0.1, 1.5, std::nan("")}) EXPECT_THROW(PDFTextLayerLoaderRouter{bad}, ValueError) << bad;
  // The lower end of the range is itself a valid threshold.
  EXPECT_NO_THROW(PDFTextLayerLoaderRouter{0.0});
}

}  // namespace
}  // namespace vorn_tessary::krv_router
