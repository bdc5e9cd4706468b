#include "vorn_tessary/mupdf/char_capture.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "vorn_tessary/mupdf/pdf_test_util.h"
#include "vorn_tessary/mupdf/pdfminer_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

namespace t = pdfminer::testing;

// Every character pdfminer makes on a page's own layer, in content order,
// with its text, font name, size, advance and box, the numbers to the last
// bits of pdfminer's doubles (a size of 13.4999994 must not become 13.5).
TEST(CharCapture, CharactersMatchPdfminer) {
  for (const char* name : t::kFixtures) {
    Json golden = t::read_golden(name);
    CharCapture capture(Document::open_pdf(t::fixture_path(name)));
    ASSERT_EQ(capture.page_count(), static_cast<int>(golden["pages"].size()));
    for (int p = 0; p < capture.page_count(); ++p) {
      SCOPED_TRACE(std::string(name) + " page " + std::to_string(p));
      CapturedPage page = capture.capture_page(p);
      const Json& want_page = golden["pages"][p];
      EXPECT_NEAR(page.box.x1, want_page["bbox"][2].get<double>(), 1e-3);
      EXPECT_NEAR(page.box.y1, want_page["bbox"][3].get<double>(), 1e-3);
      std::vector<int> index;
      std::vector<pdfminer::LayoutChar> chars;
      page.layout_chars(chars, index);
      const Json& want = want_page["chars"];
      ASSERT_EQ(chars.size(), want.size());
      for (size_t i = 0; i < chars.size(); ++i) {
        const CapturedChar& c = page.chars[index[i]];
        const Json& w = want[i];
        SCOPED_TRACE(w["text"].get<std::string>() + " #" + std::to_string(i));
        EXPECT_EQ(c.text, w["text"].get<std::string>());
        EXPECT_EQ(c.font->fontname(), w["fontname"].get<std::string>());
        EXPECT_DOUBLE_EQ(c.geometry.size, w["size"].get<double>());
        EXPECT_DOUBLE_EQ(c.geometry.adv, w["adv"].get<double>());
        EXPECT_EQ(c.geometry.upright, w["upright"].get<bool>());
        const pdfminer::Rect& b = c.geometry.box;
        const double got[] = {b.x0, b.y0, b.x1, b.y1};
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(got[k], w["bbox"][k].get<double>());
      }
    }
  }
}

TEST(CharCapture, FormTextSitsInItsFigure) {
  CharCapture capture(Document::open_pdf(t::fixture_path("paragraphs.pdf")));
  CapturedPage page = capture.capture_page(0);
  std::string in_form;
  for (const CapturedChar& c : page.chars)
    if (c.figure >= 0) in_form += c.text;
  EXPECT_EQ(in_form, "Inside a form");
  ASSERT_FALSE(page.figures.empty());
  EXPECT_FALSE(page.figures[0].image);
}

// A page showing `content` with one Type 1 font /F1 (`font`: its entries
// beyond the type).
std::string one_font_page(const std::string& content, const std::string& font) {
  return testing::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 " + font + " >>",
  });
}

// Operands that no operator takes stay on the stack for the next one, as
// in pdfminer: "5 72 700 Td" moves by (72, 700) and leaves 5 for Tc.
TEST(CharCapture, OperandsStayOnTheStack) {
  const std::string content = "BT /F1 10 Tf 5 72 700 Td (A) Tj Tc (BC) Tj ET";
  CharCapture capture(Document::open_pdf_bytes(one_font_page(content, "/BaseFont /Helvetica")));
  CapturedPage page = capture.capture_page(0);
  ASSERT_EQ(page.chars.size(), 3u);
  EXPECT_EQ(page.chars[0].text, "A");
  EXPECT_DOUBLE_EQ(page.chars[0].matrix.e, 72);
  EXPECT_DOUBLE_EQ(page.chars[0].matrix.f, 700);
  // Tc took the 5: C stands 5 units of character spacing after B.
  const double b_end = page.chars[1].matrix.e + page.chars[1].geometry.adv;
  EXPECT_DOUBLE_EQ(page.chars[2].matrix.e, b_end + 5);
}

// The single-precision positions follow PDFBox's widths. For Zapf
// Dingbats without Widths or Encoding these come from the glyph the
// built-in encoding names ("l" is a71, 791 units), where pdfminer's advance
// takes the width listed under the text "l" (760 units).
TEST(CharCapture, SingleAdvancesMeasureGlyphsAsPdfbox) {
  struct Case {
    const char* font;
    double single, pdfminer;
  } cases[] = {
      {"/BaseFont /ZapfDingbats", 7.91, 7.60},
      {"/BaseFont /ZapfDingbats /Encoding /StandardEncoding", 7.60, 7.60},
      {"/BaseFont /Helvetica", 2.22, 2.22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    const std::string content = "BT /F1 10 Tf 72 700 Td (ll) Tj ET";
    CharCapture capture(Document::open_pdf_bytes(one_font_page(content, c.font)));
    CapturedPage page = capture.capture_page(0);
    ASSERT_EQ(page.chars.size(), 2u);
    EXPECT_NEAR(page.chars[0].single_advance, c.single, 1e-4);
    EXPECT_NEAR(page.chars[1].single_x - page.chars[0].single_x, c.single, 1e-4);
    EXPECT_NEAR(page.chars[0].geometry.adv, c.pdfminer, 1e-9);
  }
}

TEST(CharCapture, RecordsPaintedPaths) {
  CharCapture capture(Document::open_pdf(t::fixture_path("paragraphs.pdf")));
  CapturedPage page = capture.capture_page(1);
  ASSERT_EQ(page.paths.size(), 1u);
  const PaintedPath& rect = page.paths[0];
  EXPECT_EQ(rect.ops, "mlllh");
  EXPECT_TRUE(rect.fill);
  EXPECT_TRUE(rect.stroke);  // reportlab strokes its filled rectangles too
  EXPECT_DOUBLE_EQ(rect.points[2][0].x, 300);
  EXPECT_DOUBLE_EQ(rect.points[2][0].y, 300);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf

namespace vorn_tessary::loader::pdf {
namespace {

// pdfminer recurses into a form that draws itself until Python's stack runs
// out; the capture enters it once and goes on with the page.
TEST(CharCapture, FormDrawingItselfIsEnteredOnce) {
  CharCapture capture(Document::open_pdf(pdfminer::testing::fixture_path("self_drawing_form.pdf")));
  CapturedPage page = capture.capture_page(0);
  std::string on_page, in_form;
  for (const CapturedChar& c : page.chars) (c.figure < 0 ? on_page : in_form) += c.text;
  EXPECT_EQ(on_page, "Page text");
  EXPECT_EQ(in_form, "Form text");
  EXPECT_EQ(page.figures.size(), 1u);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
