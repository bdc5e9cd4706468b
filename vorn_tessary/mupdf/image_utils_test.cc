#include "vorn_tessary/mupdf/image_utils.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace vorn_tessary::loader::pdf {
namespace {

TEST(PrepareImageBytes, ReturnsDecodableBytesUnchanged) {
  const std::string png = encode_png(Pixels{3, 2, 3, false, std::vector<uint8_t>(18, 90)});
  // A zTXt chunk before IEND does not stop the decoder: nothing is removed.
  const std::string ztxt("\0\0\0\3zTXtk\0xCRC!", 15);
  std::string with_text = png.substr(0, png.size() - 12) + ztxt + png.substr(png.size() - 12);
  EXPECT_EQ(prepare_image_bytes_for_pil(with_text), with_text);
  EXPECT_THROW(prepare_image_bytes_for_pil("plain text"), UnidentifiedImageError);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
