/*
 * Tests the HTML check, the reading of page records, head metadata, the title element and link
 * resolution. Head metadata and links are compared with expected results stored in a goldens file,
 * which is parsed once and shared; the other tests carry their inputs inline. Record reading works
 * on real files in a temporary folder, so failures of the file system and of decoding are
 * exercised as well as wrong shapes.
 */
#include "vorn_tessary/loader/html/utils/html_utils.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::loader::html {
namespace {

// Binary mode keeps line ends as they are in the page. A file that can't be opened gives an empty
// string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const nlohmann::json& goldens() {
  static const nlohmann::json loaded =
      nlohmann::json::parse(read_file(std::string(VT_SOURCE_DIR) + "/testdata/html/goldens.json"));
  return loaded;
}

// The record's dump orders the three required fields first.
Json as_dump(const nlohmann::json& pairs) {
  // The input is a list of [key, value] pairs because a plain nlohmann object sorts its keys and
  // would lose the order the test compares.
  Json out = Json::object();
  for (const char* key : {"source", "source_type", "loaded_datetime"}) {
    for (const auto& p : pairs) {
      // The value goes through text because the goldens are nlohmann::json while the result is
      // built as Json.
      if (p[0] == key) out[key] = Json::parse(p[1].dump());
    }
  }
  for (const auto& p : pairs) {
    // Skips the required fields already placed by the loop above.
    if (!out.contains(p[0].get<std::string>())) out[p[0].get<std::string>()] = Json::parse(p[1].dump());
  }
  return out;
}

TEST(HtmlUtils, HeadMetadataEqualsParsel) {
  const std::string url = "https://example.com/articles/news/news_id";
  const Json caller = Json::parse(
      R"({"source": "caller", "source_type": "html", "loaded_datetime": "2024-01-02 03:04:05", "extra": 1})");
  for (const auto& [name, want] : goldens().items()) {
    // The goldens also hold entries for other tests, such as the resolve_relative_url list, which
    // have no "head".
    if (!want.is_object() || !want.contains("head")) continue;
    SCOPED_TRACE(name);
    // A golden either carries its page inline as "text" or is named after a file in the pages
    // folder.
    const std::string text = want.contains("text")
                                 ? want["text"].get<std::string>()
                                 : read_file(std::string(VT_SOURCE_DIR) + "/testdata/html/pages/" + name);
    const vorn_tessary::html::HtmlResponse page(url, text);
    Json got = extract_html_head(page, Json()).dump();
    Json expected = as_dump(want["head"]);
    // The time comes from the clock, so just its length is checked: "2024-01-02 03:04:05" has 19
    // characters. It is then set to null, as the expected record has to hold it for the comparison
    // to succeed.
    EXPECT_EQ(got["loaded_datetime"].get<std::string>().size(), 19u);
    got["loaded_datetime"] = nullptr;
    // Comparing the dumped strings tests the order of the keys as well as their values.
    EXPECT_EQ(got.dump(), expected.dump());
    // The caller's fixed loaded_datetime is used here, so this record can be compared whole.
    EXPECT_EQ(extract_html_head(page, caller).dump().dump(), as_dump(want["head_with_caller"]).dump());
    // An empty mapping counts as none given.
    EXPECT_EQ(extract_html_head(page, Json::object()).get("source"), url);
  }
}

TEST(HtmlUtils, HeadFailsWithoutRequiredCallerFields) {
  const vorn_tessary::html::HtmlResponse page("u", "<html><head></head></html>");
  // Caller metadata that isn't empty switches off the generated defaults, so the absent
  // loaded_datetime is not filled in and validation fails.
  EXPECT_THROW(extract_html_head(page, Json::parse(R"({"source": "s", "source_type": "html"})")),
               ValidationError);
  // A meta named "source" replaces the caller's source, but not the response URL.
  const vorn_tessary::html::HtmlResponse named("u",
                                               "<html><head><meta name=source content=meta></head></html>");
  EXPECT_EQ(extract_html_head(named, Json()).get("source"), "u");
  EXPECT_EQ(extract_html_head(
                named, Json::parse(R"({"source": "s", "source_type": "html", "loaded_datetime": "t"})"))
                .get("source"),
            "meta");
}

TEST(HtmlUtils, TitleElement) {
  model::ElementMetadata metadata("s", "html", "2024-01-01 00:00:00");
  EXPECT_TRUE(extract_html_title_tag(metadata).empty());
  // A title that is present but not text counts as none, while the empty string below still yields
  // an element.
  metadata.set("title", 3);
  EXPECT_TRUE(extract_html_title_tag(metadata).empty());
  metadata.set("title", "");
  const std::vector<model::Element> title = extract_html_title_tag(metadata);
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0].text, "");
  EXPECT_EQ(title[0].structure, "title");
  EXPECT_EQ(title[0].metadata->get("html_tags"), Json::array({"title"}));
  // The tags were set on the element's copy and must not show up in the page metadata.
  EXPECT_FALSE(metadata.contains("html_tags"));
}

TEST(HtmlUtils, ResolvesAsUrllib) {
  // Each golden is a triple: the URL, the base and the expected result.
  for (const auto& c : goldens()["resolve_relative_url"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(resolve_relative_url(c[0].get<std::string>(), c[1].get<std::string>()),
              c[2].get<std::string>());
  }
  // The parser's refusal reaches the caller, whichever side holds the bad URL.
  EXPECT_THROW(resolve_relative_url("http://[::1", "https://h/"), ValueError);
  // "a" has neither scheme nor host, so the base is parsed too and its open bracket raises.
  EXPECT_THROW(resolve_relative_url("a", "http://[::1"), ValueError);
}

TEST(HtmlUtils, HtmlChecks) {
  struct Case {
    std::string text;
    bool html;
  };
  // In the "</htmlx> </html  " case the first candidate is followed by a letter and the second by
  // blanks up to the end of the text, so neither closes the page. "</HTML >" is a valid closing
  // tag but contains no "<html", because the slash stands in between.
  const Case contents[] = {
      {"<HTML><body></body></HTML>", true},
      {"<Html lang=en>x</hTml>", true},
      {"<!doctype html><body>x</body>", false},
      {"<html>no end", false},
      {"</html> before <html", true},
      // Blanks before the closing tag's ">" leave it the same tag.
      {"<HTML><BODY>x</BODY></HTML\n>", true},
      {"<html>x</html \t\r\f>", true},
      {"<html>x</html", false},
      {"<html>x</html x>", false},
      {"<html>x</htmlx> </html  ", false},
      {"<html>x</html\n</body>", false},
      {"</HTML >", false},
  };
  for (const Case& c : contents) EXPECT_EQ(is_html_content(c.text), c.html) << c.text;

  // The first record shows that extra keys such as "markdown" are allowed. The "HTML" one fails
  // because source_type is compared with its case.
  const std::pair<const char*, bool> records[] = {
      {R"({"content": "<html></html>", "element_metadata": {"source_type": "html"}, "markdown": 1})", true},
      {R"([{"content": "x"}])", false},
      {R"({"content": null, "element_metadata": {"source_type": "html"}})", false},
      {R"({"content": 1, "element_metadata": {"source_type": "html"}})", false},
      {R"({"content": "x", "element_metadata": {"source_type": "HTML"}})", false},
      {R"({"content": "x"})", false},
  };
  for (const auto& [text, want] : records) EXPECT_EQ(is_html_json(Json::parse(text)), want) << text;
}

TEST(HtmlUtils, ReadsDownloadedPageRecords) {
  // The process id in the folder name keeps test processes running at the same time apart.
  const std::string dir = testing::TempDir() + "/html_utils_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  const std::string good = write(
      "page.json",
      R"({"content": "<html>\u00e9\n</html>", "element_metadata": {"source": "https://x/", "source_type": "html", "loaded_datetime": "t"}})");
  const auto record = read_html_json(good);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->first, "<html>\xC3\xA9\n</html>");
  EXPECT_EQ(record->second["source"], "https://x/");
  // The first five paths fail while being read: a missing file, a folder, a byte that is not
  // UTF-8, a byte-order mark and cut-off JSON. The last two parse, but are rejected by the shape
  // check as an array and as an object without element_metadata.
  for (const std::string& path : {dir + "/missing.json", dir, write("latin1.json", "{\"content\": \"\xE9\"}"),
                                  write("bom.json", "\xEF\xBB\xBF{}"), write("broken.json", "{\"content\": "),
                                  write("array.json", "[]"), write("keys.json", "{\"content\": \"x\"}")}) {
    EXPECT_FALSE(read_html_json(path).has_value()) << path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn_tessary::loader::html
