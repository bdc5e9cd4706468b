#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/worker_pool.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"
#include "vorn_tessary/mupdf/png_writer.h"
#include "vorn_tessary/mupdf/resample.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::fixture;

using vorn_testing::LogCapture;
// The MuPDF helpers' logger.
constexpr const char* kLogger = "vorn_tessary.loader.pdf.mupdf_utils";

TEST(OpenMuPDF, RefusesUnreadableAndLockedFilesWithInvalidFileError) {
  for (const char* name : {"empty.pdf", "broken.pdf", "make_fixtures.py"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    try {
      open_mupdf(fixture(name), "MuPDFLoader");
      FAIL() << "opened";
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(e.message(), INVALID_PDF_MESSAGE);
      EXPECT_EQ(e.debug_info()["component"], "MuPDFLoader");
      EXPECT_TRUE(e.debug_info().contains("error_type"));
      EXPECT_TRUE(e.cause() != nullptr);
    }
    const auto records = log.records(kLogger);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].format, "Failed to read %s: %s: %s");
    EXPECT_EQ(records[0].args[0], fixture(name));
  }
  LogCapture log;
  try {
    open_mupdf(fixture("password.pdf"), "PDFPageLoader");
    FAIL() << "opened";
  } catch (const InvalidFileError& e) {
    EXPECT_EQ(e.message(), INVALID_PDF_MESSAGE);
    EXPECT_FALSE(e.debug_info().contains("error_type"));  // nothing was caught
    EXPECT_TRUE(e.cause() == nullptr);
  }
  const auto records = log.records(kLogger);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].format, "Failed to read %s: the PDF file is password protected");
  // A missing file is not the file's fault: it passes unchanged.
  EXPECT_THROW(open_mupdf(fixture("missing.pdf"), "MuPDFLoader"), FileNotFoundError);
}

TEST(FindRelatedLink, MatchesOnlyTheCentreOfTheLinkArea) {
  const std::vector<Link> links = {{fz_make_rect(100, 200, 200, 220), true, "a"},
                                   {fz_make_rect(100, 200, 200, 220), true, "b"},
                                   {fz_make_rect(300, 300, 300, 320), true, "flat"}};
  struct Case {
    fz_rect text;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {fz_make_rect(185, 205, 250, 215), 0},   // reaches into the centre: the first link
      {fz_make_rect(192, 205, 250, 215), {}},  // only in the right tenth
      {fz_make_rect(150, 190, 160, 202), {}},  // touches the shrunk top edge
      {fz_make_rect(290, 305, 310, 315), {}},  // a link without width never matches
      {fz_make_rect(150, 210, 150, 212), {}},  // an empty text box
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_related_link(c.text, links), c.want) << c.text.x0 << "," << c.text.y0;
  }
  EXPECT_EQ(find_related_link(fz_make_rect(0, 0, 1, 1), {}), std::nullopt);
}

TEST(CreatePageElement, CarriesThePagePictureAndRoundedSize) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  model::ElementMetadata base("a.pdf", "pdf", "2026-01-01 00:00:00");
  base.set("extra", 1);
  model::Element e = create_page_element("QUJD", 3, page, base, model::PAGE);
  const Json md = e.metadata->dump();
  EXPECT_EQ(e.structure, "page");
  const std::string id = md["media"][0]["media_id"];
  EXPECT_EQ(e.text, "[" + id + "]");
  EXPECT_EQ(
      md.dump(),
      Json::parse(R"({"source": "a.pdf", "source_type": "pdf",
      "loaded_datetime": "2026-01-01 00:00:00", "media": [{"media_id": ")" +
                  id +
                  R"(", "media_type": "image", "media_content": "QUJD", "media_content_type": "base64"}],
      "coordinates": [0, 595, 842, 0], "layout_width": 595, "layout_height": 842,
      "page_number": 3})")
          .dump());
  EXPECT_EQ(create_page_element("x", 1, page, base).structure, "image");
}

TEST(ConvertPageToImage, RendersAtTheDpiAndRefusesPagesPastThePixelBudget) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  const Pixels px = decode_image(base64_decode(convert_page_to_image_base64(page, 36)));
  EXPECT_EQ(px.width, 298);
  EXPECT_EQ(px.height, 421);
  // 20,000 dpi would need some 46 billion pixels: refused before allocating.
  EXPECT_THROW(convert_page_to_image_base64(page, 20000), ImageTooLargeError);
}

TEST(PagePictures, GiveEachPageItsOwnPictureAndReuseOnlyEqualOnes) {
  // Pages 1, 3, 4 and 6 are blank (4 is not drawn: the white picture of
  // its size is the last one), page 2 draws a square, page 5 a line along
  // its bottom edge (its last row alone differs from a blank page's), page
  // 6 is taller.
  auto page = [](const char* box, int content) {
    return std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box + " /Contents " +
           std::to_string(content) + " 0 R >>";
  };
  auto stream = [](const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  };
  const std::string pdf = testing::pdf_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 6 >>", page("[0 0 100 100]", 9),
       page("[0 0 100 100]", 10), page("[0 0 100 100]", 9), page("[0 0 100 100]", 9),
       page("[0 0 100 100]", 11), page("[0 0 100 120]", 9), stream(""), stream("0 0 1 rg 20 20 40 40 re f"),
       stream("0 0 1 rg 0 0 100 1 re f")});
  Document doc = Document::open_pdf_bytes(pdf);
  PagePictures pictures;
  std::vector<std::string> got;
  for (int i = 0; i < doc.page_count(); ++i) {
    SCOPED_TRACE(i);
    got.push_back(pictures.base64(doc.load_page(i), 72));
    EXPECT_EQ(got.back(), convert_page_to_image_base64(doc.load_page(i), 72));
  }
  EXPECT_NE(got[0], got[1]);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(got[0], got[3]);
  EXPECT_NE(got[0], got[4]);
  EXPECT_NE(got[0], got[5]);
}

// A PNG of w x h RGB pixels whose colour encodes their position.
std::string gradient_png(int w, int h) {
  Pixels px{w, h, 3, false, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      px.samples.insert(px.samples.end(), {uint8_t(x * 20), uint8_t(y * 40), 128});
    }
  }
  return encode_png(px);
}

TEST(FixImageWithTransform, RedrawsThePixelsAsPlacedOnThePage) {
  const std::string png = gradient_png(10, 5);
  struct Case {
    double m[6];
    int w, h;
  };
  const Case cases[] = {
      {{20, 0, 0, 10, 0, 0}, 10, 5},   // upright
      {{20, 0, 0, -10, 0, 0}, 10, 5},  // mirrored vertically
      {{0, 20, -10, 0, 0, 0}, 5, 10},  // a quarter turn swaps the sides
      {{10, 0, 0, 10, 0, 0}, 10, 10},  // the sparser axis is upsampled
      {{10, 0, 0, 0, 0, 0}, 10, 5},    // degenerate: unchanged
  };
  for (const Case& c : cases) {
    Pixels out = decode_image(fix_image_with_transform(png, c.m));
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
  }
  Pixels src = decode_image(png);
  Pixels upright = decode_image(fix_image_with_transform(png, {20, 0, 0, 10, 0, 0}));
  EXPECT_EQ(upright.samples, src.samples);
  Pixels mirrored = decode_image(fix_image_with_transform(png, {20, 0, 0, -10, 0, 0}));
  for (int y = 0; y < 5; ++y) {  // row y shows the source's row 4 - y
    EXPECT_EQ(mirrored.samples[(y * 10 + 3) * 3 + 1], src.samples[((4 - y) * 10 + 3) * 3 + 1]);
  }
  // The translation never matters.
  EXPECT_EQ(fix_image_with_transform(png, {0, 20, -10, 0, 5, 7}),
            fix_image_with_transform(png, {0, 20, -10, 0, 0, 0}));
}

// A redraw of millions of pixels, resampled on a helper while its rows are
// compressed, is the file of the whole picture.
TEST(FixImageWithTransform, ALargeRedrawIsTheFileOfTheWholePicture) {
  Pixels strip{1000, 1, 3, false, {}};
  uint32_t x = 99;
  for (int i = 0; i < 3000; ++i) strip.samples.push_back(uint8_t((x = x * 1103515245 + 12345) >> 24));
  const double place[6] = {1000, 0, 0, 4000, 0, 0};  // 1000 x 4000 pixels
  const double map[6] = {1, 0, 0, 0, 1.0 / 4000, 0};
  EXPECT_TRUE(redraw_with_transform(strip, place) == encode_png(affine_resample(strip, 1000, 4000, map)));
}

// An image MuPDF keeps unencoded is read from its pixels, never through a
// PNG of it: the redrawn picture is the one its PNG file gives.
TEST(FixImageWithTransform, AnImageReadFromItsPixelsGivesWhatItsFileGives) {
  Document doc = Document::open_pdf(fixture("image.pdf"));
  const TextPageDict dict = extract_text_dict(doc.load_page(0));
  int seen = 0;
  for (const TextBlock& block : dict.blocks) {
    if (block.type != TextBlock::kImage) continue;
    ASSERT_TRUE(block.image.source);
    ASSERT_TRUE(block.image.bytes.empty());
    ++seen;
    const std::string file = image_file_bytes(block.image);
    const fz_matrix& m = block.image.transform;
    const double placed[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    const double others[][6] = {{0, 20, -10, 0, 0, 0}, {7, 0, 0, 13, 0, 0}, {3, 1, 1, 3, 0, 0}};
    EXPECT_EQ(redraw_with_transform(image_pixels(block.image), placed),
              fix_image_with_transform(file, placed));
    for (const auto& t : others) {
      EXPECT_EQ(redraw_with_transform(image_pixels(block.image), t), fix_image_with_transform(file, t));
    }
  }
  EXPECT_EQ(seen, 2);
}

TEST(FixImageWithTransform, RefusesARepairPastThePixelBudget) {
  // 1 x 400 pixels drawn 3 x 1 points need 1,200 x 400 pixels: fine; drawn
  // 300,000 x 1 points they would need 120 million x 400: refused.
  const std::string png = gradient_png(1, 400);
  EXPECT_EQ(decode_image(fix_image_with_transform(png, {3, 0, 0, 1, 0, 0})).width, 1200);
  EXPECT_THROW(fix_image_with_transform(png, {300000, 0, 0, 1, 0, 0}), ImageTooLargeError);
  EXPECT_THROW(fix_image_with_transform("not an image", {1, 0, 0, 1, 0, 0}), UnidentifiedImageError);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf

namespace vorn_tessary::loader::pdf {
namespace {

TEST(ForEachPage, ReadsEveryPageOnceAcrossThreadsAndReportsTheFirstFailingPage) {
  const std::string path = fixture("two_columns.pdf");
  Document doc = Document::open_pdf(path);
  std::vector<int> seen(3, 0);
  std::vector<std::string> first_words(3);
  for_each_page(
      doc, path,
      [&](const Page& page, int i) {
        ++seen[static_cast<size_t>(i)];
        TextPageDict dict = extract_text_dict(page);
        if (!dict.blocks.empty()) first_words[static_cast<size_t>(i)] = dict.blocks[0].lines[0].spans[0].text;
      },
      3);
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(first_words, (std::vector<std::string>{"Annual Report", "", "Last page."}));
  try {
    for_each_page(
        doc, path,
        [](const Page&, int i) {
          if (i >= 1) throw ValueError("page " + std::to_string(i));
        },
        3);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "page 1");
  }
}

TEST(ForEachPage, ALoneDocumentSpreadsOverIdleCores) {
  if (usable_cores() < 2) GTEST_SKIP() << "one core";
  const std::string path = fixture("forty_pages.pdf");
  Document doc = Document::open_pdf(path);
  std::mutex mutex;
  std::condition_variable second_thread;
  std::set<std::thread::id> threads;
  std::vector<int> seen(40, 0);
  // A document takes on a helper once cores have been idle for a moment:
  // here, once the test before has left them.
  while (!page_cores_idle()) std::this_thread::yield();
  for_each_page(doc, path, [&](const Page&, int i) {
    std::unique_lock<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    ++seen[static_cast<size_t>(i)];
    second_thread.notify_all();
    // The first page holds its thread until another thread reads a page:
    // only a helper can take the pages left meanwhile, however the threads
    // are scheduled. The bound only keeps a fault from hanging the run.
    if (i == 0) second_thread.wait_for(lock, std::chrono::minutes(2), [&] { return threads.size() > 1; });
  });
  EXPECT_EQ(seen, std::vector<int>(40, 1));
  EXPECT_GT(threads.size(), 1u);
}

TEST(ExtractImageElement, GivesNothingForAnImageWithoutBytes) {
  TextBlock block;
  block.type = TextBlock::kImage;
  model::ElementMetadata base("a.pdf", "pdf", "2026-01-01 00:00:00");
  EXPECT_FALSE(extract_image_element(block, 0, base, 595, 842).has_value());
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
