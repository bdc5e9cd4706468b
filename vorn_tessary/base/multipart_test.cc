/*
 * Checks the exact bytes of a finished form, then the boundaries of writers built without one.
 */
#include "vorn_tessary/base/multipart.h"

#include <gtest/gtest.h>

namespace vorn_tessary {
namespace {

TEST(MultipartWriter, WritesPartsInOrderWithContentTypeOnlyWhereGiven) {
  MultipartWriter form("b0");
  // The explicit length 6 keeps the NUL and the x after it; built from the literal alone, the
  // string would stop at %PDF.
  form.add_file("file", "a\"b\r\n.pdf", std::string("%PDF\0x", 6));
  form.add_field("model", "w1", "text/plain");
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=b0");
  EXPECT_EQ(form.body(), std::string("--b0\r\nContent-Disposition: form-data; name=\"file\"; "
                                     "filename=\"a%22b%0D%0A.pdf\"\r\n\r\n%PDF\0x\r\n"
                                     "--b0\r\nContent-Disposition: form-data; name=\"model\"\r\n"
                                     "Content-Type: text/plain\r\n\r\nw1\r\n--b0--\r\n",
                                     181));

  const MultipartWriter a, b;
  EXPECT_EQ(a.boundary().size(), 32u);
  EXPECT_NE(a.boundary(), b.boundary());
  // With no parts, only the closing delimiter is left.
  EXPECT_EQ(a.body(), "--" + a.boundary() + "--\r\n");
}

}  // namespace
}  // namespace vorn_tessary
