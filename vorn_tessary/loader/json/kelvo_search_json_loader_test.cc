/*
 * Checks the search loader on one full example, on members that are empty or absent, and on
 * payloads it must refuse. The load helper hands over loaded elements and an option that must have
 * no effect, so each call also shows that only the constructor flags choose the elements. The
 * failing cases are split by flag, since some members are looked at only when their flag is on.
 */
#include "vorn_tessary/loader/json/kelvo_search_json_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sdk/testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/test_files.h"

namespace vorn_tessary::loader::json {
// Named: the tests of this folder are compiled in one batch.
namespace kelvo_search_json_loader_test {

using KelvoSearchJSONLoaderTest = JsonFilesTest;

// The fetch time carries a fraction and an offset. The expected stamp is 07:08:09, so both are
// dropped and the clock time is not moved to another zone.
constexpr const char* kExample =
    R"({"source": "https://page.test/", "fetched_at": "2024-05-06T07:08:09.123+07:00",
    "metadata": {"title": "T"}, "html": "<p>x</p>",
    "json": {"title": "Alpha", "price": 12.50, "tags": [1, 2.5], "in_stock": true, "note": null},
    "markdown": "# Alpha\n\nText.\n"})";

// The include_json option says false while the flag is true by default; the table element appears
// all the same.
Json load(const std::string& path, bool with_json = true, bool with_markdown = true) {
  return model::Element::to_list_dict(KelvoSearchJSONLoader(with_json, with_markdown)
                                          .load(path, Json::array({1}), {{"include_json", false}}));
}

TEST_F(KelvoSearchJSONLoaderTest, WorkedExample) {
  vorn_testing::LogCapture log;
  const std::string path = write("page.json", kExample);
  const Json out = load(path);
  ASSERT_EQ(out.size(), 2u);
  // Values are written in Python's manner: 12.50 becomes 12.5, true becomes True, and null leaves
  // nothing after the colon.
  EXPECT_EQ(out[0]["text"], "title: Alpha\nprice: 12.5\ntags: [1, 2.5]\nin_stock: True\nnote: ");
  EXPECT_EQ(out[0]["structure"], "table");
  EXPECT_EQ(out[0]["metadata"], Json::parse(R"({"source": "https://page.test/", "source_type": "kelvo_search",
      "loaded_datetime": "2024-05-06 07:08:09", "raw_table": [["title", "price", "tags", "in_stock", "note"],
      ["Alpha", "12.5", "[1, 2.5]", "True", ""]]})"));
  // No raw_table here: the table element was given its own copy of the metadata, so its table does
  // not reach this one.
  EXPECT_EQ(out[1], Json::parse(R"({"text": "# Alpha\n\nText.\n", "structure": "uncategorized",
      "metadata": {"source": "https://page.test/", "source_type": "kelvo_search",
      "loaded_datetime": "2024-05-06 07:08:09"}})"));
  EXPECT_EQ(log.count("Loading Kelvo Search JSON from source: " + path), 1u);
  EXPECT_EQ(log.count("Loaded 2 element(s) from source: " + path), 1u);

  EXPECT_EQ(load(path, false, true).size(), 1u);
  EXPECT_EQ(load(path, true, false)[0]["structure"], "table");
  EXPECT_EQ(load(path, false, false), Json::array());
}

TEST_F(KelvoSearchJSONLoaderTest, MembersPresentAndEmpty) {
  // No source: the file's name; no fetched_at: the load time.
  const Json blank = load(write("blank.json", R"({"source": "", "json": {}, "markdown": " \n "})"));
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0]["text"], " \n ");
  // The file was written under a directory, yet only the last part of its path is recorded.
  EXPECT_EQ(blank[0]["metadata"]["source"], "blank.json");
  // An empty list is passed over without an error, although a filled one is refused; a null fetch
  // time counts as absent.
  EXPECT_EQ(load(write("arr.json", R"({"json": [], "fetched_at": null})")), Json::array());
  EXPECT_EQ(
      load(write("d.json",
                 R"({"fetched_at": "2024-05-06", "json": {"a": 1}})"))[0]["metadata"]["loaded_datetime"],
      "2024-05-06 00:00:00");
}

TEST_F(KelvoSearchJSONLoaderTest, FailuresEvenWithBothFlagsOff) {
  struct Case {
    const char* name;
    const char* payload;
    // The cases for "json" and "markdown" need their flags on, because those members are not
    // looked at otherwise. The others fail before the flags matter.
    bool flags;  // loaded with both flags on; else both off
  };
  const Case cases[] = {
      {"top level a list", "[]", false},
      {"not JSON", "{", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"fetched_at empty", R"({"fetched_at": ""})", false},
      {"fetched_at a number", R"({"fetched_at": 5})", false},
      {"fetched_at a week date", R"({"fetched_at": "2024-W01"})", false},
      {"source a number", R"({"source": 5})", false},
      {"json a list of objects", R"({"json": [{"a": 1}]})", true},
      {"json a text", R"({"json": "x"})", true},
      {"markdown a list", R"({"markdown": ["x"]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(load(write("p.json", c.payload), c.flags, c.flags), UnexpectedError);
  }
  vorn_testing::LogCapture log;
  // An object without members is a valid page with no elements, not an error.
  EXPECT_EQ(load(write("empty.json", "{}")), Json::array());
  EXPECT_EQ(log.count("Loaded 0 element(s)"), 1u);
  // The extension is tested before the file is opened, so the absence of this file plays no part
  // in the error.
  EXPECT_THROW(load((dir_ / "none.md").string()), UnsupportedFileExtensionError);
}

}  // namespace kelvo_search_json_loader_test
}  // namespace vorn_tessary::loader::json
