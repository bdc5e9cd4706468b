/*
 * Checks get_image_binary on content it must decode, with the bytes and type expected, and on
 * content it must refuse with a ValueError.
 */
#include "vorn_multimodal/image_utils.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_multimodal {
namespace {

TEST(GetImageBinary, DecodesPlainBase64AndDataUris) {
  struct Case {
    std::string_view content, bytes, mime;
  };
  const Case cases[] = {
      {"iVBORw==", "\x89PNG", ""},
      {"data:image/png;base64,iVBORw==", "\x89PNG", "image/png"},
      {"data:;base64,iVBO\nRw==", "\x89PNG", ""},  // line breaks are skipped
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ImageBinary got = get_image_binary(c.content);
    EXPECT_EQ(got.bytes, c.bytes) << c.content;
    EXPECT_EQ(got.mime_type, c.mime) << c.content;
  }
}

TEST(GetImageBinary, RefusesUrlsAndUndecodableContent) {
  // The refusals cover addresses, a data URI without ";base64", one without a comma, and Base64
  // with one padding sign too few or with a stray fifth character.
  for (std::string_view content :
       {"https://example.com/a.png", "file:///etc/passwd", "data:image/svg+xml,<svg/>",
        "data:image/png;base64", "iVBORw=", "iVBOR"}) {
    EXPECT_THROW(get_image_binary(content), vorn_tessary::ValueError) << content;
  }
}

}  // namespace
}  // namespace vorn_multimodal
