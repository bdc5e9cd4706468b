/*
 * Runs the crawl loader over small payload files and checks the rendered text, the metadata, the
 * log lines and the kind of each failure. A table of cases separates payloads that give an empty
 * list from those that raise a configuration error or an unexpected one. The last test also drives
 * the scrape and search loaders, since all three must refuse too deep a payload in the same way.
 */
#include "vorn_tessary/loader/json/kelvo_crawl_json_loader.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sdk/testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/test_files.h"
#include "vorn_tessary/loader/json/kelvo_crawl_scrape_json_loader.h"
#include "vorn_tessary/loader/json/kelvo_search_json_loader.h"

namespace vorn_tessary::loader::json {
// Named: the tests of this folder are compiled in one batch.
namespace kelvo_crawl_json_loader_test {

using KelvoCrawlJSONLoaderTest = JsonFilesTest;

// The entry 7 is no object and is skipped, leaving two elements. Beta lacks price and tags, and
// Alpha lacks in_stock and note, so both rows have cells to fill.
constexpr const char* kExample = R"({"metadata": {"page": 1}, "data": [
    {"name": "Alpha", "price": 12, "tags": [1, 2.5]},
    7,
    {"name": "Beta", "in_stock": true, "note": null}]})";

// The loader ignores its second argument, so the list holding 1 must make no difference to the
// results.
Json load(const std::string& path, Json options = Json::object()) {
  return model::Element::to_list_dict(KelvoCrawlJSONLoader().load(path, Json::array({1}), options));
}

TEST_F(KelvoCrawlJSONLoaderTest, WorkedExampleWithAndWithoutSchema) {
  vorn_testing::LogCapture log;
  const std::string path = write("crawl.JSON", kExample);
  const Json out = load(path);
  ASSERT_EQ(out.size(), 2u);
  // The columns are name, price and tags from the first row, then in_stock and note from the
  // second. An absent field and a null one both render as empty text, and true renders as Python's
  // True.
  EXPECT_EQ(out[0]["text"], "name: Alpha\nprice: 12\ntags: [1, 2.5]\nin_stock: \nnote: ");
  EXPECT_EQ(out[1]["text"], "name: Beta\nprice: \ntags: \nin_stock: True\nnote: ");
  EXPECT_EQ(out[0]["structure"], "table");
  const Json& md = out[0]["metadata"];
  std::vector<std::string> keys;
  for (auto& [k, v] : md.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "source_url",
                                            "raw_table"}));
  EXPECT_EQ(md["source"], "crawl.JSON");
  EXPECT_EQ(md["source_type"], "kelvo_crawl");
  EXPECT_TRUE(md["source_url"].is_null());
  EXPECT_EQ(md["raw_table"], Json::parse(R"([["name", "price", "tags", "in_stock", "note"],
                                             ["Alpha", "12", "[1, 2.5]", "", ""]])"));
  EXPECT_EQ(out[1]["metadata"]["raw_table"][1], Json::parse(R"(["Beta", "", "", "True", ""])"));
  EXPECT_EQ(log.count("Loading Kelvo Crawl JSON from source: " + path), 1u);
  EXPECT_EQ(log.count("Loaded 2 elements from source: " + path), 1u);

  // The schema sets both the choice and the order of the columns: price now comes first, and tags
  // is gone.
  const Json picked = load(path, {{"schema", {"price", "name"}}, {"original_source", "https://x.test/"}});
  EXPECT_EQ(picked[0]["text"], "price: 12\nname: Alpha");
  EXPECT_EQ(picked[1]["text"], "price: \nname: Beta");
  EXPECT_EQ(picked[0]["metadata"]["source"], "https://x.test/");
  EXPECT_EQ(load(path, {{"original_source", ""}})[0]["metadata"]["source"], "crawl.JSON");
}

TEST_F(KelvoCrawlJSONLoaderTest, RowsAndColumnsEdgeCases) {
  // Columns first seen in a later row come last; source_url is copied as
  // parsed even when the schema leaves it out; a repeated or blank schema
  // name is kept.
  const std::string path = write(
      "c.json", R"({"data": [{"a": 1}, {"b": "x\ny"}, {"source_url": 5, "c": {"k": "é", "t": false}}]})");
  const Json out = load(path);
  EXPECT_EQ(out[0]["metadata"]["raw_table"][0], Json::parse(R"(["a", "b", "source_url", "c"])"));
  // A nested object is written as JSON text, so false stays lower-case inside it, unlike the True
  // of a plain boolean cell.
  EXPECT_EQ(out[2]["text"], "a: \nb: \nsource_url: 5\nc: {\"k\": \"é\", \"t\": false}");
  // A line break in a value is kept, so one field can span two lines of the text.
  EXPECT_EQ(out[1]["text"], "a: \nb: x\ny\nsource_url: \nc: ");
  const Json picked = load(path, {{"schema", {"a", "a", " "}}});
  // No row has a field named " ", so its cell is empty and its line is the blank name, a colon and
  // a space.
  EXPECT_EQ(picked[0]["text"], "a: 1\na: 1\n : ");
  // Read from the row, not from the chosen columns, and still a number.
  EXPECT_EQ(picked[2]["metadata"]["source_url"], 5);

  // An empty object is still a row. With no columns to show, it gives an element with empty text
  // and a raw table of two empty lists, whereas an empty "data" list gives no element.
  const Json empty_rows = load(write("e.json", R"({"data": [{}, {}]})"));
  ASSERT_EQ(empty_rows.size(), 2u);
  EXPECT_EQ(empty_rows[0]["text"], "");
  EXPECT_EQ(empty_rows[0]["metadata"]["raw_table"], Json::parse("[[], []]"));
}

TEST_F(KelvoCrawlJSONLoaderTest, FailuresAndEmptyResults) {
  const char* kSchemaInvalid = "The schema is invalid. Please provide at least one column name.";
  const char* kNameInvalid =
      "The schema has an invalid column name. Please make sure every column name is non-empty text.";
  struct Case {
    const char* name;
    const char* payload;
    Json schema;
    const char* config_message;  // InvalidConfigError; null: see `empty`
    bool empty;                  // an empty result; else UnexpectedError
  };
  // A null schema here means the option is left out. The schema "x" appears twice: with no rows it
  // is not checked and the result is empty, with one row it raises the error. Likewise a text or
  // an object as "data" gives an empty list, while null, a number or a boolean fails.
  const Case cases[] = {
      {"top level a list", "[]", nullptr, nullptr, false},
      {"data null", R"({"data": null})", nullptr, nullptr, false},
      {"data a number", R"({"data": 3})", nullptr, nullptr, false},
      {"data a boolean", R"({"data": false})", nullptr, nullptr, false},
      {"not JSON", "{", nullptr, nullptr, false},
      {"byte-order mark", "\xEF\xBB\xBF{}", nullptr, nullptr, false},
      {"lone continuation byte", "{\"data\": [\"\x80\"]}", nullptr, nullptr, false},
      {"no data", "{}", nullptr, nullptr, true},
      {"data an object", R"({"data": {"a": {}}})", nullptr, nullptr, true},
      {"data a text", R"({"data": "abc"})", nullptr, nullptr, true},
      {"no object rows", R"({"data": [1, "x", [], null]})", nullptr, nullptr, true},
      {"bad schema, no rows", R"({"data": []})", "x", nullptr, true},
      {"schema a text", R"({"data": [{}]})", "x", kSchemaInvalid, false},
      {"schema a map", R"({"data": [{}]})", {{"a", 1}}, kSchemaInvalid, false},
      {"schema empty", R"({"data": [{}]})", Json::array(), kSchemaInvalid, false},
      {"schema name empty", R"({"data": [{}]})", {"a", ""}, kNameInvalid, false},
      {"schema name a number", R"({"data": [{}]})", {"a", 1}, kNameInvalid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorn_testing::LogCapture log;
    const std::string path = write("p.json", c.payload);
    Json options = Json::object();
    if (!c.schema.is_null()) options["schema"] = c.schema;
    if (c.empty) {
      EXPECT_EQ(load(path, options), Json::array());
      EXPECT_EQ(log.count("No valid rows found in source: " + path), 1u);
    } else if (c.config_message) {
      try {
        load(path, options);
        ADD_FAILURE() << "loaded";
      } catch (const InvalidConfigError& e) {
        EXPECT_EQ(e.message(), c.config_message);
        EXPECT_EQ(e.component(), "KelvoCrawlJSONLoader");
      }
    } else {
      EXPECT_THROW(load(path, options), UnexpectedError);
      EXPECT_EQ(log.count("An unexpected error occurred in KelvoCrawlJSONLoader", vorn_core::kWarning), 1u);
    }
  }
  vorn_testing::LogCapture log;
  // The file is not written: the name is refused before it is opened and before the first log
  // line, hence no records.
  EXPECT_THROW(load((dir_ / "p.txt").string()), UnsupportedFileExtensionError);
  EXPECT_EQ(log.records().size(), 0u);
}

// A payload nested past the JSON reader's limit, a million levels deep
// inside a row, is refused by each payload loader as such, not as a fault
// of the loader.
TEST_F(KelvoCrawlJSONLoaderTest, PayloadsNestedPastTheDepthLimitAreRefusedAsSuch) {
  // The brackets balance, so the text is well-formed JSON and its depth is the reason to refuse
  // it.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  struct Case {
    std::string component;
    std::string payload;
    std::function<void(const std::string&)> load;
  };
  const Case cases[] = {
      {"KelvoCrawlJSONLoader", "{\"data\": [{\"v\": " + deep + "}]}",
       [](const std::string& p) { KelvoCrawlJSONLoader().load(p, nullptr, Json::object()); }},
      {"KelvoCrawlScrapeJSONLoader", "{\"element_metadata\": {}, \"x\": " + deep + "}",
       [](const std::string& p) { KelvoCrawlScrapeJSONLoader().load(p, nullptr, Json::object()); }},
      {"KelvoSearchJSONLoader", "{\"json\": " + deep + "}",
       [](const std::string& p) { KelvoSearchJSONLoader().load(p, nullptr, Json::object()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    vorn_testing::LogCapture log;
    try {
      c.load(write("deep.json", c.payload));
      ADD_FAILURE() << "loaded";
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(e.message(),
                "The JSON file nests its values more than 1000 levels deep, past the depth limit "
                "of the JSON reader.");
      EXPECT_EQ(e.component(), c.component);
    }
    // Too deep a payload is a fault of the file, so the warning logged for unexpected errors must
    // not appear.
    EXPECT_EQ(log.count("An unexpected error occurred in " + c.component, vorn_core::kWarning), 0u);
  }
}

}  // namespace kelvo_crawl_json_loader_test
}  // namespace vorn_tessary::loader::json
