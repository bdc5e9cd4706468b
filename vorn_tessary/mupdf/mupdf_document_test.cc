#include "vorn_tessary/mupdf/mupdf_document.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/mupdf/mupdf_text.h"
#include "vorn_tessary/mupdf/page_render.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::fixture;

TEST(MuPDFDocument, OpensPagesWithTheirShownRectangleAndRotation) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  EXPECT_FALSE(doc.needs_password());
  ASSERT_EQ(doc.page_count(), 3);
  Page page = doc.load_page(0);
  EXPECT_NEAR(page.rect().x1, 595.2756, 1e-3);
  EXPECT_NEAR(page.rect().y1, 841.8898, 1e-3);
  EXPECT_EQ(page.rotation(), 0);
  EXPECT_THROW(doc.load_page(3), IndexError);

  // A turned page shows its landscape media box upright; the rotation matrix
  // maps the unrotated space onto the shown one.
  Document turned = Document::open_pdf(fixture("rotated.pdf"));
  Page r = turned.load_page(0);
  EXPECT_EQ(r.rotation(), 90);
  EXPECT_NEAR(r.rect().x1, 595.2756, 1e-3);
  fz_point p = fz_transform_point(fz_make_point(72, 164), r.rotation_matrix());
  EXPECT_NEAR(p.x, 595.2756 - 164, 1e-3);
  EXPECT_NEAR(p.y, 72, 1e-3);
  fz_point back = fz_transform_point(p, r.derotation_matrix());
  EXPECT_NEAR(back.x, 72, 1e-3);
  EXPECT_NEAR(back.y, 164, 1e-3);
}

TEST(MuPDFDocument, RefusesUnreadableFilesWithTheirOwnErrors) {
  EXPECT_THROW(Document::open_pdf(fixture("missing.pdf")), FileNotFoundError);
  EXPECT_THROW(Document::open_pdf(fixture("empty.pdf")), EmptyFileError);
  EXPECT_THROW(Document::open_pdf(fixture("broken.pdf")), FileDataError);
  EXPECT_THROW(Document::open_pdf(fixture("")), FileDataError);  // a folder
  // Any file content that is not a PDF, whatever its name.
  EXPECT_THROW(Document::open_pdf(fixture("make_fixtures.py")), FileDataError);
}

TEST(MuPDFDocument, DetectsAPasswordBeforeAnyPageIsRead) {
  Document doc = Document::open_pdf(fixture("password.pdf"));
  EXPECT_TRUE(doc.needs_password());
}

// The objects MuPDF holds parsed for `doc`.
int parsed_objects(const Document& doc) {
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, doc.get());
  int n = 0;
  for (int i = 1; i < pdf_xref_len(ctx, pdoc); ++i) n += pdf_get_xref_entry(ctx, pdoc, i)->obj != nullptr;
  return n;
}

std::string page_text(const Page& page) {
  std::string text;
  for (const TextBlock& b : extract_text_dict(page).blocks)
    for (const TextLine& l : b.lines)
      for (const TextSpan& s : l.spans) text += s.text;
  return text;
}

std::vector<std::string> page_texts(const Document& doc) {
  std::vector<std::string> out;
  for (int i = 0; i < doc.page_count(); ++i) out.push_back(page_text(doc.load_page(i)));
  return out;
}

TEST(MuPDFDocument, ListsAPageObjectAsOftenAsThePageTreeDoes) {
  // Kids [A, T, T, A] with T = [B, A]: MuPDF shows six pages, while
  // readers that take each page object once (pdfminer) see A and B.
  const std::string pdf = testing::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R 8 0 R 8 0 R 4 0 R] /Count 6 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /Font << /F1 3 0 R >> >> >>",
      "<< /Length 33 >>\nstream\nBT /F1 12 Tf 10 100 Td (A) Tj ET\nendstream",
      "<< /Type /Page /MediaBox [0 0 200 200] /Contents 7 0 R /Resources << /Font << /F1 3 0 R >> >> >>",
      "<< /Length 33 >>\nstream\nBT /F1 12 Tf 10 100 Td (B) Tj ET\nendstream",
      "<< /Type /Pages /Kids [6 0 R 4 0 R] /Count 2 >>",
  });
  Document doc = Document::open_pdf_bytes(pdf);
  EXPECT_EQ(page_texts(doc), (std::vector<std::string>{"A", "B", "A", "B", "A", "A"}));
  ASSERT_EQ(doc.distinct_page_count(), 2);
  EXPECT_EQ(page_text(doc.load_page(doc.distinct_page(1))), "B");

  // 47 kids over 46 page objects (the second listed again as the 44th): a
  // document long enough to find its pages through MuPDF's page map, in
  // its copies on other threads too.
  Document long_doc = Document::open_pdf(fixture("repeated_page.pdf"));
  std::vector<std::string> want;
  for (int i = 1; i <= 46; ++i) want.push_back("page object " + std::to_string(i));
  want.insert(want.begin() + 43, "page object 2");
  EXPECT_EQ(page_texts(long_doc), want);
  std::vector<std::string> on_copy;
  std::thread([&] { on_copy = page_texts(long_doc.reopen()); }).join();
  EXPECT_EQ(on_copy, want);
  EXPECT_EQ(long_doc.distinct_page_count(), 46);
  EXPECT_EQ(long_doc.distinct_page(43), 44);
}

TEST(ScopedMuPDFContext, ReadsAndDrawsPagesOnAContextOfItsOwn) {
  fz_context* outside = mupdf_context();
  std::string text_inside, png_inside;
  {
    ScopedMuPDFContext scope;
    EXPECT_NE(mupdf_context(), outside);
    Document doc = Document::open_pdf(fixture("two_columns.pdf"));
    Page page = doc.load_page(0);
    text_inside = page_text(page);
    png_inside = render_page_png(page, 1);
  }
  EXPECT_EQ(mupdf_context(), outside);
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  const std::string text = page_text(page);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text_inside, text);
  EXPECT_EQ(png_inside, render_page_png(page, 1));
}

TEST(MuPDFDocument, ReadsALongFileAsPagesNeedIt) {
  // The same pages, whether the file is held whole or read piece by piece
  // (with seeks back and forth between objects), also by a copy.
  std::vector<std::string> whole, pieces;
  const int64_t saved = whole_file_bytes();
  for (std::vector<std::string>* out : {&whole, &pieces}) {
    whole_file_bytes() = out == &whole ? saved : 0;
    Document doc = Document::open_pdf(fixture("forty_pages.pdf"));
    Document copy = doc.reopen();
    for (int i : {39, 0, 20, 1}) {
      out->push_back(page_text(doc.load_page(i)));
      out->push_back(page_text(copy.load_page(39 - i)));
    }
  }
  whole_file_bytes() = saved;
  EXPECT_EQ(pieces, whole);
  EXPECT_NE(whole[0], whole[2]);
}

TEST(MuPDFDocument, ForgetsWhatPagesParsedAndParsesItAgainWhenNeeded) {
  Document doc = Document::open_pdf(fixture("forty_pages.pdf"));
  ASSERT_EQ(doc.page_count(), 40);
  const int at_open = parsed_objects(doc);
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(page_text(doc.load_page(i)));
  const int after_reading = parsed_objects(doc);
  EXPECT_GE(after_reading, at_open + 40);  // each page's content
  {
    Page open = doc.load_page(0);
    doc.forget_objects();  // nothing goes while a page may borrow it
    EXPECT_GE(parsed_objects(doc), after_reading);
  }
  doc.forget_objects();
  // Only the page objects stay, held by MuPDF's page map.
  EXPECT_LE(parsed_objects(doc), at_open);
  for (int i : {39, 0, 17}) EXPECT_EQ(page_text(doc.load_page(i)), texts[static_cast<size_t>(i)]);
  // A copy opened for another thread takes the page map as it stands: it
  // parses no page object before a page is read, and finds the same pages.
  Document copy = doc.reopen();
  EXPECT_LT(parsed_objects(copy), 40);
  for (int i : {39, 0, 17, 38}) EXPECT_EQ(page_text(copy.load_page(i)), texts[static_cast<size_t>(i)]);
  EXPECT_NE(texts[39], texts[0]);
  // The page tree, through which every page looks up what it inherits,
  // stays parsed when the copy forgets what its pages parsed.
  copy.forget_objects();
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, copy.get());
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdoc), PDF_NAME(Root));
  const int tree = pdf_to_num(ctx, pdf_dict_get(ctx, root, PDF_NAME(Pages)));
  ASSERT_GT(tree, 0);
  EXPECT_NE(pdf_get_xref_entry(ctx, pdoc, tree)->obj, nullptr);
  EXPECT_EQ(page_text(copy.load_page(5)), texts[5]);
}

// A one-page PDF whose page draws the form /Fm1 (content `form`) with
// content `page`, written to a file of the test's own.
std::string write_form_page(const std::string& name, const std::string& page, const std::string& form) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
      "/Resources << /XObject << /Fm1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Length " + std::to_string(form.size()) +
          " >>\nstream\n" + form + "\nendstream"};
  const std::string pdf = testing::pdf_from_objects(objects);
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary) << pdf;
  return path;
}

TEST(PageLinks, ListWebAddressesAndLeaveOutNamedPlacesOfTheDocument) {
  // Page 1 links to the web, to page 2 directly and to a name for page 2,
  // in the catalog's /Dests and in its name tree.
  auto link = [](const char* rect, const std::string& what) {
    return std::string("<< /Type /Annot /Subtype /Link /Rect ") + rect + " " + what + " >>";
  };
  for (const char* catalog :
       {"<< /Type /Catalog /Pages 2 0 R /Dests << /there [4 0 R /Fit] >> >>",
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(there) [4 0 R /Fit]] >> >> >>"}) {
    SCOPED_TRACE(catalog);
    const std::string pdf = testing::pdf_from_objects(
        {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R 7 0 R 8 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
         link("[10 10 50 20]", "/A << /S /URI /URI (https://example.com/a) >>"),
         link("[10 30 50 40]", "/Dest [4 0 R /Fit]"), link("[10 50 50 60]", "/Dest /there"),
         link("[10 70 50 80]", "/A << /S /GoTo /D (there) >>")});
    Document doc = Document::open_pdf_bytes(pdf);
    // The names go without a second cross-reference section (a copy of the
    // whole table for each thread's copy of a long document).
    EXPECT_EQ(pdf_document_from_fz_document(mupdf_context(), doc.get())->num_xref_sections, 1);
    const std::vector<Link> links = page_links(doc.load_page(0));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_TRUE(links[0].has_uri);
    EXPECT_EQ(links[0].uri, "https://example.com/a");
    EXPECT_FALSE(links[1].has_uri);  // the direct one to page 2
    EXPECT_EQ(page_links(doc.reopen().load_page(0)).size(), 2u);
  }
}

TEST(CheckPageContent, CountsEachOperatorAPageRunsExactly) {
  // The page runs 10 operators of its own (q cm Do Do g gs Do BI ID Q: the
  // inline image's data and EI are skipped, and the last Do draws nothing,
  // as an operator came between it and its name) and draws the form of 3
  // operators twice, each drawing costing 16 more: 48. The padding of q Q
  // pairs makes the count span several runs of the lexer.
  const std::string form = "0 0 m 10 10 l S";
  const std::string tail =
      "q 1 0 0 1 0 0 cm /Fm1 Do /Fm1 Do 0 g /Fm1 /X0 gs Do "
      "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI Q";
  std::string padding;
  for (int i = 0; i < 3000; ++i) padding += "q Q ";
  const PdfLimits saved = pdf_limits();
  for (const auto& [pad, total] : {std::pair{std::string(), 48}, std::pair{padding, 6048}}) {
    SCOPED_TRACE(total);
    const std::string path = write_form_page("count_ops.pdf", pad + tail, form);
    Document doc = Document::open_pdf(path);
    pdf_limits().max_page_operations = total;
    EXPECT_NO_THROW(check_page_content(doc.load_page(0), true));
    pdf_limits().max_page_operations = total - 1;
    EXPECT_THROW(check_page_content(doc.load_page(0), true), PdfLimitError);
    pdf_limits() = saved;
    std::filesystem::remove(path);
  }
}

TEST(MuPDFGuard, TurnsMuPDFErrorsAndCallbackExceptionsIntoCppExceptions) {
  fz_context* ctx = mupdf_context();
  try {
    mupdf_guard(ctx, [&] { fz_throw(ctx, FZ_ERROR_SYNTAX, "bad token %d", 7); });
    FAIL() << "no exception";
  } catch (const MuPDFError& e) {
    EXPECT_EQ(e.mupdf_code(), FZ_ERROR_SYNTAX);
    EXPECT_STREQ(e.what(), "bad token 7");
  }
  // An exception handed through MuPDF arrives unchanged, and the next guard
  // on this thread starts clean.
  EXPECT_THROW(mupdf_guard(ctx, [&] { throw_through_mupdf(ctx, std::make_exception_ptr(KeyError("k"))); }),
               KeyError);
  EXPECT_THROW(mupdf_guard(ctx, [&] { fz_throw(ctx, FZ_ERROR_GENERIC, "x"); }), MuPDFError);
  int value = 0;
  mupdf_guard(ctx, [&] { value = 42; });
  EXPECT_EQ(value, 42);
}

TEST(MuPDFContext, EachThreadReadsWithItsOwnContext) {
  fz_context* mine = mupdf_context();
  fz_context* theirs = nullptr;
  int pages = 0;
  std::thread t([&] {
    theirs = mupdf_context();
    pages = Document::open_pdf(fixture("two_columns.pdf")).page_count();
  });
  t.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(pages, 3);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
