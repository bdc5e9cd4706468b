#include "vorn_tessary/mupdf/png_writer.h"

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/mupdf_image.h"

namespace vorn_tessary::loader::pdf {
namespace {

// Made row by row, the file is the one encode_png writes for the whole
// picture, byte for byte: noise and smooth pictures, rows past the
// compressor's 64 KB output steps, gray and RGB.
TEST(PngRows, GiveTheFileEncodePngGives) {
  uint32_t x = 7;
  struct Case {
    int w, h, n;
    bool noise;
  };
  const Case cases[] = {{1, 1, 3, true},       {300, 200, 3, true}, {25000, 3, 3, true},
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
            case 0:
              p.samples.push_back(r);
              break;  // noise
            case 1:
              p.samples.push_back(uint8_t(i / n * 5 + y));
              break;  // smooth across
            case 2:
              p.samples.push_back(uint8_t(y / 5 * 40 + i % n));
              break;  // repeated rows
            default:
              p.samples.push_back(uint8_t(y * 9 + (i < n ? r : 0)));  // flat rows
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

}  // namespace
}  // namespace vorn_tessary::loader::pdf
