#include "vorn_tessary/mupdf/page_render.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::fixture;

TEST(RenderPagePng, DrawsTheWholePageAtTheZoom) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  Pixels px = decode_image(render_page_png(page, 72.0 / 72));
  EXPECT_EQ(px.width, 596);  // 595.28 x 841.89 points, rounded outwards
  EXPECT_EQ(px.height, 842);
  EXPECT_EQ(px.n, 3);
  EXPECT_FALSE(px.alpha);
  px = decode_image(render_page_png(page, 150.0 / 72));
  EXPECT_EQ(px.width, 1241);
  EXPECT_EQ(px.height, 1754);
  EXPECT_THROW(render_page_png(page, 0.9 / 72), ValueError);
  EXPECT_THROW(render_page_png(page, std::nan("")), ValueError);
  // 20,000 dpi would need some 46 billion pixels: refused before allocating.
  EXPECT_THROW(render_page_png(page, 20000.0 / 72), ImageTooLargeError);
}

// A pool thread outlives every page walk: memory it kept for pictures
// after the walk would stay with it for good.
TEST(KeptPictureMemory, KeepsMemoryForPicturesOnlyWhileAWalkIsOpen) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  render_page_picture(page, 1.0);
  EXPECT_EQ(KeptPictureMemory::kept_bytes(), 0u);
  {
    KeptPictureMemory walk;
    render_page_picture(page, 1.0);
    const size_t kept = KeptPictureMemory::kept_bytes();
    EXPECT_GE(kept, 596u * 842 * 3);
    {
      KeptPictureMemory inner;
      const PagePicture reused = render_page_picture(page, 1.0);
      EXPECT_EQ(KeptPictureMemory::kept_bytes(), 0u);  // the kept block serves it
      EXPECT_EQ(reused.width(), 596);
    }
    EXPECT_EQ(KeptPictureMemory::kept_bytes(), kept);  // the outer walk still keeps it
  }
  EXPECT_EQ(KeptPictureMemory::kept_bytes(), 0u);
}

TEST(RenderPageClipPng, DrawsThePartOfThePageTheClipCovers) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  struct Case {
    fz_rect clip;
    int width, height;
  };
  const Case cases[] = {
      {fz_make_rect(0, 0, 100, 50), 100, 50},
      {fz_make_rect(10.5, 20.25, 30.5, 40.75), 21, 21},  // rounded outwards
      {fz_make_rect(-10, -10, 50, 20), 50, 20},          // trimmed to the page
      {fz_make_rect(500, 800, 700, 900), 96, 42},        // to its far edges too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.clip.x0 << "," << c.clip.y0);
    const Pixels px = decode_image(render_page_clip_png(page, c.clip));
    EXPECT_EQ(px.width, c.width);
    EXPECT_EQ(px.height, c.height);
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (const fz_rect& clip : {fz_make_rect(0, 0, inf, 10), fz_make_rect(std::nanf(""), 0, 10, 10),
                              fz_make_rect(700, 0, 800, 10), fz_make_rect(10, 10, 10, 20)}) {
    EXPECT_THROW(render_page_clip_png(page, clip), ValueError) << clip.x0 << "," << clip.x1;
  }
}

TEST(RenderPagePng, RefusesAPageThatPaintsPastTheBound) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  const PdfLimits saved = pdf_limits();
  pdf_limits().max_page_paint_pixels = 10;  // its text alone paints more
  try {
    render_page_png(page, 1);
    ADD_FAILURE() << "rendered";
  } catch (const PdfLimitError& e) {
    EXPECT_STREQ(e.what(), "page 1 paints more than 10 pixels");
  }
  EXPECT_THROW(render_page_clip_png(page, fz_make_rect(0, 0, 100, 100)), PdfLimitError);
  pdf_limits() = saved;
  EXPECT_FALSE(render_page_png(page, 1).empty());
}

TEST(PagePaintsNothing, HoldsOnlyForPagesThatAskForNoPainting) {
  auto stream = [](const std::string& content, const std::string& extra = "") {
    return "<< /Length " + std::to_string(content.size()) + extra + " >>\nstream\n" + content + "\nendstream";
  };
  std::string noise;
  for (int i = 0; i < 300; ++i) noise += "foo ";
  struct Case {
    const char* what;
    std::string content;
    std::string page_extra;
    bool nothing;
  };
  const Case cases[] = {
      {"empty", "", "", true},
      {"a clip and a saved state", "q 0 0 10 10 re W n Q", "", true},
      {"a fill", "0 0 1 rg 0 0 10 10 re f", "", false},
      {"a hairline", "0 w 0 0 m 50 0 l S", "", false},
      {"text", "BT /F1 12 Tf 10 10 Td (a) Tj ET", "", false},
      {"an image", "q 10 0 0 10 0 0 cm /Im1 Do Q", "", false},
      {"an annotation's appearance", "", " /Annots [6 0 R]", false},
      // MuPDF stops at the unknown operators and draws nothing here; the
      // render reads the page again past them.
      {"a fill past unknown operators", noise + "0 0 10 10 re f", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf = testing::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << "
         "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
         "/XObject << /Im1 5 0 R >> >>" +
             c.page_extra + " >>",
         stream(c.content),
         stream("\xff",
                " /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                "/BitsPerComponent 8"),
         "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /AP << /N 7 0 R >> >>",
         stream("0 0 1 rg 0 0 10 10 re f", " /Type /XObject /Subtype /Form /BBox [0 0 40 40]")});
    Document doc = Document::open_pdf_bytes(pdf);
    EXPECT_EQ(page_paints_nothing(doc.load_page(0)), c.nothing);
  }
}

TEST(PagePicture, WritesThePngMuPDFWritesForTheWholePicture) {
  // The picture goes to MuPDF's writer a band of rows at a time; the file
  // must not differ by a byte from the one it writes in one go: pictures
  // of one band and of many, a last band cut short, rows longer than a
  // band, runs and noise (several deflate blocks), one pixel.
  struct Case {
    int w, h;
    int kind;  // 0 white, 1 noise, 2 a page of short grey lines
  };
  const Case cases[] = {{1275, 1650, 0}, {1275, 1650, 2}, {700, 500, 1}, {333, 97, 2},
                        {90000, 3, 1},   {2000, 1, 2},    {1, 1, 1}};
  fz_context* ctx = mupdf_context();
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " kind " << c.kind);
    fz_pixmap* px = fz_new_pixmap(ctx, fz_device_rgb(ctx), c.w, c.h, nullptr, 0);
    PixmapHandle owned(px);
    for (int y = 0; y < c.h; ++y) {
      unsigned char* row = px->samples + static_cast<size_t>(y) * px->stride;
      for (int x = 0; x < c.w * 3; ++x) {
        seed = seed * 1103515245u + 12345u;
        const bool ink = c.kind == 2 && y % 12 < 2 && (x / 30) % 4 != 3;
        row[x] = c.kind == 1 ? static_cast<unsigned char>(seed >> 16) : ink ? 0x40 : 0xFF;
      }
    }
    fz_buffer* whole = fz_new_buffer_from_pixmap_as_png(ctx, px, fz_default_color_params);
    BufferHandle owned_whole(whole);
    const std::string expected = buffer_bytes(ctx, whole);
    const PagePicture picture(std::move(owned), nullptr);
    EXPECT_TRUE(picture.png() == expected);
  }
}

TEST(RenderPageGray, StrokesPaintTheSameInsideAndOutsideClips) {
  // Opaque strokes in grey, RGB and CMYK, thin, slanted and closed: drawn
  // on the open page they are blended into the picture, inside a clip they
  // go through MuPDF as masks. A clip of the whole page changes no byte; a
  // clip of the left half (whole pixels) keeps the right half white.
  const std::string strokes =
      "0.5 G 1 w 10 10 m 90 10 l S 1 0 0 RG 0.3 w 10 20 m 90 80 l S "
      "0 0.4 1 0 K 2 w 20 90 m 80 30 l S 0.25 0.5 0.75 RG 0.7 w 5 50 m 95 52 l 95 95 l h S";
  auto draw = [&](const std::string& clip) {
    const std::string content = "q " + clip + strokes + " Q";
    const std::string pdf = testing::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
    Document doc = Document::open_pdf_bytes(pdf);
    return std::string(render_page_gray(doc.load_page(0), 2, true).samples());
  };
  const std::string open = draw(""), whole = draw("0 0 100 100 re W n "), half = draw("0 0 50 100 re W n ");
  ASSERT_EQ(open.size(), 200u * 200u);
  EXPECT_NE(open, std::string(open.size(), '\xFF'));
  EXPECT_TRUE(whole == open);
  for (int y = 0; y < 200; ++y) {
    const std::string_view row = std::string_view(half).substr(static_cast<size_t>(y) * 200, 200);
    ASSERT_EQ(row.substr(0, 100), std::string_view(open).substr(static_cast<size_t>(y) * 200, 100)) << y;
    ASSERT_EQ(row.substr(100), std::string(100, '\xFF')) << y;
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
