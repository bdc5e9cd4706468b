#include "vorn_tessary/mupdf/page_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace vorn_tessary::loader::pdf
