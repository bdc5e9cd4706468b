// The "image" extra's codecs against the goldens Pillow wrote for the
// fixtures of testdata/image (make_fixtures.py).
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"

namespace vorn_tessary::loader::pdf {
namespace {

// A missing file is recorded as a failure but does not stop the test: the caller goes on with an
// empty string.
std::string codec_fixture(const std::string& name) {
  std::ifstream in("testdata/image/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Json& goldens() {
  // Parsed on the first call and shared by the later ones.
  static const Json g = Json::parse(codec_fixture("goldens.json"));
  return g;
}

// Lossy frames (JPEG) may differ by 2 levels; the rest must be equal.
void expect_pixels(const std::vector<uint8_t>& got, const std::string& want, int tolerance) {
  // Guards the indexing below; it returns from this helper only, and the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  // The largest difference is reported once instead of byte by byte. `want` goes through uint8_t
  // because a signed char would turn 200 into -56.
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i)
    worst = std::max(worst, std::abs(int(got[i]) - int(uint8_t(want[i]))));
  EXPECT_LE(worst, tolerance);
}

TEST(ImageCodecs, FramesModesAndEncodersAgreeWithPillow) {
  for (const auto& [name, g] : goldens().items()) {
    if (g.contains("error")) continue;
    SCOPED_TRACE(name);
    const std::string bytes = codec_fixture(name);
    const CodecImage img(bytes, "test");
    EXPECT_EQ(img.format(), g["format"].get<std::string>());
    ASSERT_EQ(img.n_frames(), g["n_frames"].get<int>());
    std::vector<Frame> frames;
    img.for_each_frame([&](Frame& f) { frames.push_back(std::move(f)); });
    ASSERT_EQ(frames.size(), g["frames"].size());
    const int tolerance = img.format() == "JPEG" ? 2 : 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Json& want = g["frames"][i];
      EXPECT_EQ(frames[i].mode, want["mode"].get<std::string>()) << "frame " << i;
      EXPECT_EQ(frames[i].width, want["size"][0].get<int>());
      expect_pixels(frames[i].pixels, base64_decode(want["pixels"].get<std::string>()), tolerance);
      if (want.contains("palette")) {
        const std::string palette = base64_decode(want["palette"].get<std::string>());
        // The golden is cut to the decoded length, so it may be the longer one; a decoded palette
        // longer than the golden still fails.
        EXPECT_EQ(std::string(frames[i].palette.begin(), frames[i].palette.end()),
                  palette.substr(0, frames[i].palette.size()));
      }
    }
    // A refused mode surfaces as OSError; the goldens say for each format whether the first
    // frame's mode is taken.
    for (const char* format : {"PNG", "JPEG"}) {
      bool accepted = true;
      try {
        encode_frame(frames[0], format, "test");
      } catch (const OSError&) {
        accepted = false;
      }
      EXPECT_EQ(accepted, g["encoders"][format].get<bool>()) << format;
    }
  }
}

TEST(ImageCodecs, LosslessFramesSurviveTheirOwnEncoders) {
  for (const char* name :
       {"palette.png", "grey_alpha.png", "grey16.png", "rgba.png", "three.gif", "three.tif"}) {
    SCOPED_TRACE(name);
    const std::string bytes = codec_fixture(name);
    const CodecImage img(bytes, "test");
    img.for_each_frame([&](Frame& f) {
      const std::string file = encode_frame(f, img.format(), "test");
      const Frame back = CodecImage(file, "test").first_frame();
      if (back.mode == f.mode) {
        EXPECT_EQ(back.pixels, f.pixels);
      } else {  // a true-colour GIF frame comes back as a palette image
        // Palette indices cannot be compared with RGB samples, so both sides are reduced to one
        // grey byte per pixel.
        EXPECT_EQ(grey_levels(back), grey_levels(f));
      }
    });
  }
}

TEST(ImageCodecs, DeclaredSizesPastTheBudgetAreRefusedBeforeDecoding) {
  // 100,000 x 100,000 declared in 65 bytes; 5,000 frames of a 20,000 x
  // 20,000 screen in 75 kB; a 60,000 x 60,000 frame on a 10 x 10 screen.
  for (const char* name : {"huge_declared.png", "many_frames.gif", "oversized_frame.gif"}) {
    const std::string bytes = codec_fixture(name);
    // The constructor alone must throw: it probes the file and checks the budget, and no decode
    // call follows.
    EXPECT_THROW(CodecImage(bytes, "test"), ImageTooLargeError) << name;
  }
}

TEST(ImageCodecs, DamagedFilesRaiseOSErrorAndUnknownOnesUnidentified) {
  for (const char* name : {"zero_screen.gif", "truncated.png"}) {
    const std::string bytes = codec_fixture(name);
    // Opening and decoding stand in one expression, as the damage may show in either.
    EXPECT_THROW(CodecImage(bytes, "test").for_each_frame([](Frame&) {}), OSError) << name;
  }
  EXPECT_THROW(CodecImage("plain text", "test"), UnidentifiedImageError);
  // A directory chain that loops back ends where it loops, as in Pillow.
  const std::string looping = codec_fixture("looping_ifd.tif");
  EXPECT_EQ(CodecImage(looping, "test").n_frames(), 1);
  // A zTXt chunk with a bad checksum leaves the file unidentified, as in
  // Pillow; without it the picture opens.
  const std::string blocked = codec_fixture("ztxt_blocks.png");
  EXPECT_THROW(CodecImage(blocked, "test"), UnidentifiedImageError);
  // The first load fails as unidentified, the zTXt chunks are cut out and the second load
  // succeeds, so the stripped copy comes back rather than the input.
  const std::string prepared = prepare_image_bytes_with_codecs(blocked, "test");
  EXPECT_EQ(prepared, strip_png_ztxt_chunks(blocked).first);
  EXPECT_EQ(CodecImage(prepared, "test").first_frame().mode, "RGB");
  const std::string jpeg = codec_fixture("rgb.jpg");
  // Bytes that decode at the first try come back as they were.
  EXPECT_EQ(prepare_image_bytes_with_codecs(jpeg, "test"), jpeg);
}

TEST(ImageCodecs, GreyLevelsFollowPillowsIntegerRules) {
  Frame rgb{2, 1, "RGB", {255, 0, 0, 10, 200, 30}, {}, {}};
  // Pure red gives (255 * 19595 + 32768) >> 16 = 76. The second pixel's weighted sum is 8114080,
  // and (8114080 + 32768) >> 16 = 124.
  EXPECT_EQ(grey_levels(rgb), (std::vector<uint8_t>{76, 124}));
  Frame cmyk{1, 1, "CMYK", {0, 255, 0, 128}, {}, {}};
  EXPECT_EQ(grey_levels(cmyk), (std::vector<uint8_t>{52}));  // (127, 0, 127) through luma
  Frame i16{2, 1, "I;16", {200, 0, 1, 1}, {}, {}};
  // The little-endian samples are 200 and 1 + 256 = 257, which clips to 255.
  EXPECT_EQ(grey_levels(i16), (std::vector<uint8_t>{200, 255}));
  Frame rgba{1, 1, "RGBA", {0, 0, 0, 128}, {}, {}};
  // Black at alpha 128 lets 255 * 127 = 32385 of white through, which div255 turns into 127.
  EXPECT_EQ(flatten_on_white(rgba).pixels, (std::vector<uint8_t>{127, 127, 127}));
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
