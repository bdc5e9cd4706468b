#include "vorn_tessary/downloader/html/utils/web_utils.h"

#include <regex>

#include <gtest/gtest.h>

#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary::downloader::html {
namespace {

TEST(IsValidUrl, NeedsSchemeAndNetlocAsUrlsplitFindsThem) {
  // The answers of Python 3.11's urllib.parse.urlsplit.
  struct Case {
    std::string_view url;
    bool valid;
  };
  const Case cases[] = {
      {"https://example.com/a", true},
      {"ftp://host", true},  // any scheme counts
      {"http://[::1]:80/x", true},
      {"  https://h/x", true},        // leading blanks stripped
      {"ht\ttp://h", true},           // tabs removed before splitting
      {"example.com/path", false},    // no scheme
      {"mailto:a@b.c", false},        // no "//"
      {"file:///etc/passwd", false},  // empty host
      {"", false},
      {"http://", false},
      {"//host/path", false},
      {"1http://h", false},      // a scheme starts with a letter
      {"http://[::1", false},    // unclosed "[": rejected, not raised
      {"http://[abc]/", false},  // not an IPv6 literal
      {"http://a\xef\xbc\x83"
       "b/",
       false},  // FULLWIDTH NUMBER SIGN turns into "#" under NFKC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.url));
    EXPECT_EQ(is_valid_url(c.url), c.valid);
  }
}

TEST(CleanUrl, ReplacesUnsafeCharactersAndFoldsUnderscoreRuns) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"https://example.com/a/b", "https_example.com_a_b"},
      {"http://h/p?x=1&y=2", "http_h_p_x=1&y=2"},
      {"http://h/?q", "http_h_q"},  // "/?" is one underscore
      {"a__b___c", "a_b_c"},        // runs already in the URL fold too
      {"/lead/", "_lead_"},
      {"<>:\"/\\|?*", "_"},
      {"h/%20 #+caf\xc3\xa9\x01", "h_%20 #+caf\xc3\xa9\x01"},  // everything else stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(clean_url(c.in), c.want);
  }
}

TEST(GenerateFilenameFromUrl, CutsTheCleanedUrlAndAddsARandomSuffix) {
  const std::regex suffix("_[0-9a-f]{8}$");
  const std::string long_url = "https://example.com/" + std::string(300, 'x');
  struct Case {
    std::string url;
    long max_len;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"", 128, ""},
      {"https://example.com/a", 128, "https_example.com_a"},
      {long_url, 128, clean_url(long_url).substr(0, 119)},
      {long_url, 20, "https_examp"},  // 11 characters, 20 with the suffix
      {long_url, 9, "h"},             // at least one character is kept
      {long_url, -5, "h"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40) + " / " + std::to_string(c.max_len));
    const std::string stem = generate_filename_from_url(c.url, c.max_len);
    ASSERT_TRUE(std::regex_search(stem, suffix)) << stem;
    EXPECT_EQ(stem.substr(0, stem.size() - 9), c.want_prefix);
  }
  const std::string a = generate_filename_from_url("https://h/x"),
                    b = generate_filename_from_url("https://h/x");
  EXPECT_EQ(a.substr(0, a.size() - 8), b.substr(0, b.size() - 8));
  EXPECT_NE(a, b);
}

TEST(GenerateFilenameFromUrl, StemStaysWithinFileNameBytesOnACharacterBoundary) {
  // 119 three-byte characters would be 357 bytes; the stem keeps whole
  // characters up to 240 bytes.
  std::string url = "https://h/";
  for (int i = 0; i < 200; ++i) url += "\xe6\x97\xa5";
  const std::string stem = generate_filename_from_url(url);
  const std::string kept = stem.substr(0, stem.size() - 9);
  EXPECT_LE(kept.size(), kMaxStemUrlBytes);
  EXPECT_EQ(invalid_utf8_at(kept), std::string::npos);
  EXPECT_EQ(kept, clean_url(url).substr(0, 8 + 3 * 77));  // "https_h_" plus 77 whole characters
}

}  // namespace
}  // namespace vorn_tessary::downloader::html
