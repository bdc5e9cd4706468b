/*
 * Checks the converter router through a table of paths, none of which has to exist, and through
 * two sources that are not text.
 */
#include "vorn_tessary/krv_router/converter_router.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::krv_router {
namespace {

TEST(ConverterRouterTest, ExtensionAloneDecides) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Only "/" separates directories, so in "C:\\old.xls\\file" the last dot yields ".xls\\file",
  // which matches no entry. "book.xls.zip" is judged by its last extension alone.
  const Case cases[] = {
      {"a/Report.DOC", "doc"},
      {"b.Xls", "xls"},
      {"c.XLSB", "xlsb"},
      {"d.docx", "uncategorized"},
      {"e.xlsx", "uncategorized"},
      {"f.xlsm", "uncategorized"},
      {"noext", "uncategorized"},
      {".xls", "uncategorized"},
      {"..xls", "uncategorized"},
      {"a..xls", "xls"},
      {"old.xls/file", "uncategorized"},
      {"C:\\data\\BOOK.XLSB", "xlsb"},
      {"C:\\old.xls\\file", "uncategorized"},
      {"book.xls.zip", "uncategorized"},
      {"book.", "uncategorized"},
      {"/missing/x.doc", "doc"},
  };
  ConverterRouter router;
  for (const Case& c : cases)
    EXPECT_EQ(router.route(c.path, Json::object()), Json({{"converter_type", c.want}})) << c.path;
  EXPECT_THROW(router.route(nullptr, Json::object()), UnexpectedError);
  EXPECT_THROW(router.route(3, Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::krv_router
