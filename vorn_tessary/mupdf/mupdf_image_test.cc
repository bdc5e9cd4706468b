#include "vorn_tessary/mupdf/mupdf_image.h"

#include <gtest/gtest.h>

#include "vorn_tessary/mupdf/mupdf_text.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"
#include "vorn_tessary/mupdf/png_writer.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::fixture;

// An image MuPDF keeps unencoded is read straight from the image: the
// pixels are those its PNG file decodes to.
TEST(ImagePixels, AreThePixelsItsFileDecodesTo) {
  Document doc = Document::open_pdf(fixture("image.pdf"));
  int seen = 0;
  for (const TextBlock& block : extract_text_dict(doc.load_page(0)).blocks) {
    if (block.type != TextBlock::kImage) continue;
    ++seen;
    ASSERT_TRUE(block.image.source);
    const std::string file = image_file_bytes(block.image);
    ASSERT_TRUE(file.starts_with(PNG_SIGNATURE));
    const Pixels direct = image_pixels(block.image);
    const Pixels decoded = decode_image(file);
    EXPECT_EQ(direct.width, block.image.width);
    EXPECT_EQ(direct.height, block.image.height);
    EXPECT_EQ(direct.n, decoded.n);
    EXPECT_EQ(direct.alpha, decoded.alpha);
    EXPECT_TRUE(direct.samples == decoded.samples);
  }
  EXPECT_EQ(seen, 2);
}

TEST(DecodeImage, RefusesBytesOfNoKnownFormat) {
  for (const char* bytes : {"", "plain text", "<svg/>"}) {
    EXPECT_THROW(decode_image(bytes), UnidentifiedImageError) << bytes;
  }
  // Known by its signature but damaged: MuPDF's own error.
  EXPECT_THROW(decode_image(std::string(PNG_SIGNATURE) + "IHDR"), MuPDFError);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
