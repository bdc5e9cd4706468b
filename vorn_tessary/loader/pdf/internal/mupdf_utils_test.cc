#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"
#include "vorn_tessary/base/worker_pool.h"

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
  EXPECT_EQ(md.dump(), Json::parse(R"({"source": "a.pdf", "source_type": "pdf",
      "loaded_datetime": "2026-01-01 00:00:00", "media": [{"media_id": ")" + id +
      R"(", "media_type": "image", "media_content": "QUJD", "media_content_type": "base64"}],
      "coordinates": [0, 595, 842, 0], "layout_width": 595, "layout_height": 842,
      "page_number": 3})").dump());
  EXPECT_EQ(create_page_element("x", 1, page, base).structure, "image");
}

TEST(ConvertPageToImage, RendersAtTheDpiAndRefusesPagesPastThePixelBudget) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  Page page = doc.load_page(0);
  Pixels px = decode_image(render_page_png(page, 72.0 / 72));
  EXPECT_EQ(px.width, 596);  // 595.28 x 841.89 points, rounded outwards
  EXPECT_EQ(px.height, 842);
  px = decode_image(render_page_png(page, 150.0 / 72));
  EXPECT_EQ(px.width, 1241);
  EXPECT_FALSE(convert_page_to_image_base64(page, 36).empty());
  // 20,000 dpi would need some 46 billion pixels: refused before allocating.
  EXPECT_THROW(convert_page_to_image_base64(page, 20000), ImageTooLargeError);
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

// A map without skew (upright, or a quarter turn) works out its taps once
// per column and row and sums in two passes; the pixels are those of the
// per-pixel sums (a skew of 1e-300 takes that way), rounding edges included.
TEST(AffineResample, MapsWithoutSkewGiveThePerPixelSums) {
  uint32_t x = 12345;
  auto noise = [&](int w, int h, int n) {
    Pixels p{w, h, n, false, {}};
    for (int i = 0; i < w * h * n; ++i) p.samples.push_back(uint8_t((x = x * 1103515245 + 12345) >> 24));
    return p;
  };
  // Sampled at (2, 0.055896), its per-pixel sum is 123.49999999999997 and
  // its two-pass sum 123.5: the pixel is 123.
  const Pixels edge{4, 1, 1, false, {251, 99, 165, 149}};
  // Strips of runs of equal pixels, drawn far taller (or wider) than
  // stored, repeat most of their rows.
  auto runs = [&](int w, int h, int n) {
    Pixels p = noise(w, h, n);
    for (int i = 0; i < w * h; ++i) {
      for (int k = 0; k < n; ++k) p.samples[i * n + k] = p.samples[(i / 8 * 8) * n + k];
    }
    return p;
  };
  const Pixels images[] = {noise(37, 23, 3), noise(37, 23, 1), noise(19, 11, 4), noise(257, 1, 3),
                           edge, runs(64, 1, 3), runs(64, 2, 1), runs(64, 1, 4)};
  const double maps[][6] = {{0.31, 0, 0, 0, 0.47, 0},  {0.31, 0, 0.2, 0, -0.47, 23},
                            {2.5, 0, -3, 0, 1.7, 0.4}, {0, 0.31, 0, 0.47, 0, 0},
                            {0, -0.25, 23, 0.5, 0, 0.1}, {0, 0.2, 0, 0.011, 0, 0},
                            {0.25, 0, 0, 0, 0.25, 0}, {1, 0, 1.5, 0, 1, -0.444104},
                            {0.5, 0, 0, 0, 1.0 / 60, 0}, {1, 0, 1.5, 0, 1.0 / 61, -0.444104},
                            {0, 1, 0, 1.0 / 90, 0, 0},   {0, -1, 60, 1.0 / 45, 0, 0.01}};
  for (const Pixels& image : images) {
    for (const auto& m : maps) {
      SCOPED_TRACE(::testing::Message() << image.width << "x" << image.height << "x" << image.n
                                        << " map " << m[0] << " " << m[1] << " " << m[3] << " " << m[4]);
      const double skewed[6] = {m[0] == 0 ? 1e-300 : m[0], m[1] == 0 ? 1e-300 : m[1], m[2],
                                m[3] == 0 ? 1e-300 : m[3], m[4] == 0 ? 1e-300 : m[4], m[5]};
      EXPECT_EQ(affine_resample(image, 90, 60, m).samples, affine_resample(image, 90, 60, skewed).samples);
    }
  }
  EXPECT_EQ(affine_resample(edge, 1, 1, maps[7]).samples, std::vector<uint8_t>{123});
}

// Made row by row, the file is the one encode_png writes for the whole
// picture, byte for byte: noise and smooth pictures, rows past the
// compressor's 64 KB output steps, gray and RGB.
TEST(PngRows, GiveTheFileEncodePngGives) {
  uint32_t x = 7;
  struct Case {
    int w, h, n;
    bool noise;
  };
  const Case cases[] = {{1, 1, 3, true}, {300, 200, 3, true}, {25000, 3, 3, true},
                        {1000, 700, 1, false}, {257, 129, 1, true}, {640, 480, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.n);
    Pixels p{c.w, c.h, c.n, false, {}};
    for (int i = 0; i < c.w * c.h * c.n; ++i)
      p.samples.push_back(c.noise ? uint8_t((x = x * 1103515245 + 12345) >> 24)
                                  : uint8_t((i / c.n % c.w + i / (c.w * c.n)) / 7));
    PngRows png(c.w, c.h, c.n);
    for (int y = 0; y < c.h; ++y) png.add(p.samples.data() + static_cast<size_t>(y) * c.w * c.n);
    EXPECT_TRUE(png.finish() == encode_png(p));
  }
}

// Every filter a row may take (none, sub, up, a repeated row) decodes back
// to the pixels, gray and RGB.
TEST(EncodePng, DecodesToThePixelsWhateverTheRowsHold) {
  uint32_t x = 3;
  for (const auto& [n, alpha] : {std::pair{1, false}, {3, false}}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " pattern " << pattern);
      const int w = 53, h = 17;
      Pixels p{w, h, n, alpha, {}};
      for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * n; ++i) {
          const uint8_t r = uint8_t((x = x * 1103515245 + 12345) >> 24);
          switch (pattern) {
            case 0: p.samples.push_back(r); break;                        // noise
            case 1: p.samples.push_back(uint8_t(i / n * 5 + y)); break;   // smooth across
            case 2: p.samples.push_back(uint8_t(y / 5 * 40 + i % n)); break;  // repeated rows
            default: p.samples.push_back(uint8_t(y * 9 + (i < n ? r : 0)));    // flat rows
          }
        }
      }
      const Pixels back = decode_image(encode_png(p));
      EXPECT_EQ(back.width, w);
      EXPECT_EQ(back.height, h);
      EXPECT_EQ(back.n, n);
      EXPECT_EQ(back.samples, p.samples);
    }
  }
  Pixels cmyk{2, 2, 4, false, std::vector<uint8_t>(16, 7)};
  EXPECT_THROW(encode_png(cmyk), ValueError);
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
      EXPECT_EQ(redraw_with_transform(image_pixels(block.image), t),
                fix_image_with_transform(file, t));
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
  EXPECT_THROW(fix_image_with_transform("not an image", {1, 0, 0, 1, 0, 0}),
               UnidentifiedImageError);
}

std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  const uint32_t n = static_cast<uint32_t>(data.size());
  out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return out + type + data + "CRC!";
}

TEST(StripPngZtxtChunks, DropsEveryZtxtChunkAndCopiesTheRestByteForByte) {
  const std::string sig(PNG_SIGNATURE);
  const std::string ihdr = chunk("IHDR", "0123456789abc"), idat = chunk("IDAT", "xyz");
  const std::string text = chunk("tEXt", "k\0v"), iend = chunk("IEND", "");
  const std::string z = chunk("zTXt", "comp");
  auto [out, count] = strip_png_ztxt_chunks(sig + ihdr + z + idat + text + z + iend + "tail");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out, sig + ihdr + idat + text + iend + "tail");
  // A chunk that runs past the end is copied with the rest; fewer than 12
  // bytes left without IEND are dropped; short inputs give the signature.
  std::string cut = chunk("IDAT", "0123456789");
  cut.resize(cut.size() - 6);
  EXPECT_EQ(strip_png_ztxt_chunks(sig + z + cut).first, sig + cut);
  EXPECT_EQ(strip_png_ztxt_chunks(sig + idat + "short").first, sig + idat);
  EXPECT_EQ(strip_png_ztxt_chunks("\x89PNG"), std::make_pair(sig, 0));
}

TEST(PrepareImageBytes, ReturnsDecodableBytesUnchanged) {
  const std::string png = gradient_png(3, 2);
  // A zTXt chunk before IEND does not stop the decoder: nothing is removed.
  std::string with_text = png.substr(0, png.size() - 12) + chunk("zTXt", "k\0x") +
                          png.substr(png.size() - 12);
  EXPECT_EQ(prepare_image_bytes_for_pil(with_text), with_text);
  EXPECT_THROW(prepare_image_bytes_for_pil("plain text"), UnidentifiedImageError);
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
  for_each_page(doc, path, [&](const Page& page, int i) {
    ++seen[static_cast<size_t>(i)];
    TextPageDict dict = extract_text_dict(page);
    if (!dict.blocks.empty()) first_words[static_cast<size_t>(i)] = dict.blocks[0].lines[0].spans[0].text;
  }, 3);
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(first_words, (std::vector<std::string>{"Annual Report", "", "Last page."}));
  try {
    for_each_page(doc, path, [](const Page&, int i) {
      if (i >= 1) throw ValueError("page " + std::to_string(i));
    }, 3);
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
  // A document takes on a helper once no other page has been read for a
  // moment (half a millisecond): here, since the test before.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
