/*
 * Checks the crawl-scrape loader from file to element dictionaries. The helpers build a valid
 * payload, write it to a file and load it, so a test states only what differs from the valid case.
 * One test follows the text, metadata, raw table and log lines of a good file; the other goes
 * through broken payloads and tells those refused with a message of their own from those that end
 * as UnexpectedError.
 */
#include "vorn_tessary/loader/json/kelvo_crawl_scrape_json_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sdk/testing/log_capture.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/test_files.h"

namespace vorn_tessary::loader::json {
// Named: the tests of this folder are compiled in one batch.
namespace kelvo_crawl_scrape_json_loader_test {

using KelvoCrawlScrapeJSONLoaderTest = JsonFilesTest;

// Shared by both tests as a constant; a case that needs other metadata changes a copy.
const Json kPageMetadata = Json::parse(R"({"source": "https://page.test/a", "source_type": "html",
    "loaded_datetime": "2024-01-02 03:04:05", "title": "A page"})");

// Wraps content in the two members the loader asks for, so that whatever is wrong with a payload
// comes from the content or from a later change to the result.
Json payload(Json content) {
  return {{"element_metadata", kPageMetadata},
          {"kelvo_crawl_scrape_result", {{"content", std::move(content)}}}};
}

// Loads with a new loader on each call and turns the elements into dictionaries, which lets the
// tests compare text and metadata as plain JSON.
Json load(const std::string& path, Json options = Json::object()) {
  return model::Element::to_list_dict(KelvoCrawlScrapeJSONLoader().load(path, nullptr, options));
}

TEST_F(KelvoCrawlScrapeJSONLoaderTest, WorkedExampleUnderTheStoredPageMetadata) {
  vorn_testing::LogCapture log;
  const std::string path =
      write("page.json", dumps(payload(Json::parse(
                             R"([{"title": "Intro", "tags": [1, 2]}, {"title": "Next", "price": 2.0}])"))));
  const Json out = load(path);
  ASSERT_EQ(out.size(), 2u);
  // The items have different fields, so the columns are title, tags and price in first-seen order.
  // The first item has no price and still gets the line, with nothing after the colon.
  EXPECT_EQ(out[0]["text"], "title: Intro\ntags: [1, 2]\nprice: ");
  // The number 2.0 keeps its fraction in the text; "price: 2" would fail here.
  EXPECT_EQ(out[1]["text"], "title: Next\ntags: \nprice: 2.0");
  Json want = kPageMetadata;
  // The first row holds the column names and the second the values as text: the list [1, 2]
  // becomes the string "[1, 2]" and the absent price an empty string.
  want["raw_table"] = Json::parse(R"([["title", "tags", "price"], ["Intro", "[1, 2]", ""]])");
  EXPECT_EQ(out[0]["metadata"], want);
  EXPECT_EQ(out[0]["metadata"].back(), want["raw_table"]);  // raw_table comes last
  EXPECT_EQ(log.count("Loading Kelvo Crawl Scrape JSON from source: " + path), 1u);
  EXPECT_EQ(log.count("Loaded 2 elements from source: " + path), 1u);

  // The schema both orders and filters: price now comes before title, and tags is left out
  // although the first item has it.
  const Json picked = load(path, {{"schema", {"price", "title"}}});
  EXPECT_EQ(picked[0]["text"], "price: \ntitle: Intro");
  EXPECT_EQ(picked[0]["metadata"]["raw_table"], Json::parse(R"([["price", "title"], ["", "Intro"]])"));
  // An empty schema is used as given: no columns.
  const Json none = load(path, {{"schema", Json::array()}});
  EXPECT_EQ(none[1]["text"], "");
  EXPECT_EQ(none[1]["metadata"]["raw_table"], Json::parse("[[], []]"));
}

TEST_F(KelvoCrawlScrapeJSONLoaderTest, RefusesBrokenPayloadsInOrder) {
  const char* kNoMetadata =
      "The file is missing its element metadata. Please provide a complete scrape result.";
  const char* kNoResult = "The file is missing its scrape result. Please provide a complete scrape result.";
  const char* kNoContent =
      "The file has no scraped content. Please provide a result with at least one content item.";
  const char* kBadItem =
      "The file has an invalid content item. Please make sure every content item is a JSON object.";
  // Returns the bytes of a valid payload with one member replaced. "content" lies inside the
  // scrape result, so it needs its own branch; any other key is set at the top level.
  auto with = [](const char* key, Json value) {
    Json p = payload(Json::array({Json::object()}));
    if (std::string_view(key) == "content") {
      p["kelvo_crawl_scrape_result"]["content"] = std::move(value);
    } else {
      p[key] = std::move(value);
    }
    return dumps(p);
  };
  // The name is used only for the trace of a failing case; message chooses between the two kinds
  // of expected error.
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // InvalidFileError; null: UnexpectedError
  };
  const Case cases[] = {
      {"neither member", R"({"other": 1})", kNoMetadata},
      {"metadata null", with("element_metadata", nullptr), kNoMetadata},
      {"metadata a list", with("element_metadata", Json::array()), kNoMetadata},
      {"metadata a text", with("element_metadata", "x"), kNoMetadata},
      {"result a list", with("kelvo_crawl_scrape_result", Json::array()), kNoResult},
      {"no content", with("kelvo_crawl_scrape_result", Json::object()), kNoContent},
      {"content empty", with("content", Json::array()), kNoContent},
      {"content null", with("content", nullptr), kNoContent},
      {"content an object", with("content", {{"a", 1}}), kNoContent},
      {"content a text", with("content", "abc"), kNoContent},
      {"an object then a number", with("content", {Json::object(), 3}), kBadItem},
      {"top level a list", "[]", nullptr},
      {"metadata empty", with("element_metadata", Json::object()), nullptr},
      {"metadata with raw_table",
       with("element_metadata",
            [] {
              Json m = kPageMetadata;
              m["raw_table"] = 1;
              return m;
            }()),
       nullptr},
      {"metadata source not text",
       with("element_metadata",
            [] {
              Json m = kPageMetadata;
              m["source"] = 1;
              return m;
            }()),
       nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorn_testing::LogCapture log;
    const std::string path = write("p.json", c.bytes);
    if (c.message) {
      try {
        // The number 5 is no usable schema, so the expected InvalidFileError can only arrive if
        // the payload tests come first.
        load(path, {{"schema", 5}});  // the checks run before the schema is looked at
        ADD_FAILURE() << "loaded";
      } catch (const InvalidFileError& e) {
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.component(), "KelvoCrawlScrapeJSONLoader");
        // A refusal with its own message must not be logged as an unexpected error too.
        EXPECT_EQ(log.count("An unexpected error occurred"), 0u);
      }
    } else {
      EXPECT_THROW(load(path), UnexpectedError);
    }
  }
  // The name ends in ".json" and passes the extension check, so the failure comes from reading a
  // file that was never written.
  EXPECT_THROW(load((dir_ / "missing.json").string()), UnexpectedError);
}

}  // namespace kelvo_crawl_scrape_json_loader_test
}  // namespace vorn_tessary::loader::json
