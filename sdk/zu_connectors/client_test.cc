/*
 * Runs disposition_filename over a table of header values and compares each result with the exact
 * name expected, or with none.
 */
#include "zu_connectors/client.h"

#include <gtest/gtest.h>

namespace zu_connectors {
namespace {

TEST(DispositionFilename, ReadsEachFormAndKeepsWhatTheCallerMustRefuse) {
  // The koi8-r row falls back to filename because that charset is not decoded, and 100%25 stays as
  // written since only filename* is percent-decoded.
  const struct {
    const char* header;
    // The %00 row passes its length, 7, because a plain literal would end at the NUL.
    std::optional<std::string> name;
  } cases[] = {
      {"attachment; filename=report.pdf", "report.pdf"},
      {"attachment; filename=\"a \\\"b\\\"; c.txt\"", "a \"b\"; c.txt"},
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      {"attachment; FILENAME*=iso-8859-1'en'caf%E9.txt", "caf\xC3\xA9.txt"},
      {"attachment; filename*=koi8-r''x.txt; filename=y.txt", "y.txt"},
      {"attachment; filename=\"../../etc/passwd\"", "../../etc/passwd"},
      {"attachment; filename*=UTF-8''a%00b.txt", std::string("a\0b.txt", 7)},
      {"attachment; filename=100%25", "100%25"},
      {"attachment", std::nullopt},
      {"inline; size=3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(disposition_filename(c.header), c.name) << c.header;
}

}  // namespace
}  // namespace zu_connectors
