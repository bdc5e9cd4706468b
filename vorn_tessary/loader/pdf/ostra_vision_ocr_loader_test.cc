/*
 * Checks how an OCR answer turns into loaded elements: outlines become integer boxes, tables take
 * their place among the text items, and malformed answers are refused. Small builders shape the
 * answer as JSON, and most tests hand it to the loader as `raw_output`, so a loader with a null
 * raw client is enough for them. The last test goes through a fake HTTP service instead, with a
 * per-call cache between the loader and the raw client.
 */
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_loader.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/ostra_ocr_fake.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/service_test_support.h"

namespace vorn_tessary::loader::pdf {
namespace {

using vorn_testing::LogCapture;
using vorn_testing::OstraOcrFake;
using vorn_testing::TempFile;

// `page` counts from 0, while the loaded page_number counts from 1, so page 1 here comes out as 2.
Json ocr_item(const char* value, int page, Json polygon) {
  return {{"value", value}, {"page_index", page}, {"polygon", std::move(polygon)}};
}
// Corners run left top, right top, right bottom, left bottom, with y growing downwards.
Json ocr_box(double l, double t, double r, double b) { return Json::array({{l, t}, {r, t}, {r, b}, {l, b}}); }
Json ocr_cell(int row, int column, const char* value, int row_span = 1, int column_span = 1) {
  return {{"row_index", row},
          {"row_span", row_span},
          {"column_index", column},
          {"column_span", column_span},
          {"value", value}};
}
// Leaves out "status", which the loader does not need in a given answer but the raw client does.
Json answer_of(Json texts, Json tables) {
  return {{"read", {{"all_texts", std::move(texts)}, {"tables", std::move(tables)}}}};
}

TEST(OSTRAVisionOCRLoader, PolygonsBecomeBoxesRoundedHalfToEven) {
  using L = OSTRAVisionOCRLoader;
  // Each half goes to the even neighbour: 10.5 to 10, 31.5 to 32, 41.5 to 42 and 20.5 to 20.
  EXPECT_EQ(L::polygon_to_coordinates(loads("[[10.5, 20.5], [31.5, 20.5], [31.5, 41.5], [10.5, 41.5]]")),
            (std::array<long long, 4>{10, 32, 42, 20}));
  EXPECT_EQ(L::polygon_to_coordinates(loads("[[31.5, 41.5], [-2.5, 3]]")),
            (std::array<long long, 4>{-2, 32, 42, 3}));
  // No point, a point with one number, and two values that no long long can hold.
  for (const char* bad : {"[]", "[[1]]", "[[1, NaN]]", "[[1, 1e300]]"}) {
    EXPECT_THROW(L::polygon_to_coordinates(loads(bad)), ValueError) << bad;
  }
}

TEST(OSTRAVisionOCRLoader, TablesTakeThePlaceOfTheTextInsideThem) {
  TempFile scan("scan.PDF");
  OSTRAVisionOCRLoader loader(nullptr);
  // "a" and "b" lie inside the table's box on page 0, "Title" lies above it, and the blank item is
  // on another page.
  const Json answer = answer_of(
      Json::array({ocr_item("Title", 0, ocr_box(0, 0, 100, 10)), ocr_item("a", 0, ocr_box(10, 30, 20, 40)),
                   ocr_item("b", 0, ocr_box(30, 30, 40, 40)), ocr_item("", 1, ocr_box(0, 0, 1, 1))}),
      Json::array({Json{
          {"row_count", 2},
          {"column_count", 2},
          {"page_index", 0},
          {"polygon", ocr_box(5, 25, 50, 50)},
          {"cells", Json::array({ocr_cell(0, 0, "A", 1, 2), ocr_cell(1, 1, "x"), ocr_cell(1, 1, "y")})}}}));
  LogCapture log;
  model::ElementList out =
      loader.load(scan.path, nullptr, {{"raw_output", answer}, {"original_source", "orig.pdf"}});
  // Four texts and one table give three elements, because the table replaces "a" and "b".
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, "Title");
  EXPECT_EQ(out[1].structure, "table");
  // "A" fills both columns it spans, the later of the two cells at (1, 1) wins, and (1, 0), which
  // no cell covers, stays blank.
  EXPECT_EQ(out[1].metadata->get("raw_table"), loads(R"([["A", "A"], ["", "y"]])"));
  // The cells as written, never re-read as numbers (to_markdown with numparse off).
  EXPECT_EQ(out[1].text, "|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | A   | A   |\n|  1 |     | y   |");
  EXPECT_EQ(out[1].metadata->get("coordinates"), loads("[5, 50, 50, 25]"));
  EXPECT_EQ(out[2].text, "");
  EXPECT_EQ(out[2].metadata->get("page_number"), 2);
  // The index is the item's place in the answer's texts, not its place in the merged list.
  EXPECT_EQ(out[2].metadata->get("text_index"), 3);
  EXPECT_EQ(out[0].metadata->get("source"), "orig.pdf");
  EXPECT_EQ(log.count("Loading document using"), 0u);  // the answer was given
  // Counted before the merge, so the two items the table replaces are included.
  EXPECT_EQ(log.count("Extracted 4 text elements from the document."), 1u);
}

TEST(OSTRAVisionOCRLoader, RefusesCellsOutsideTheirGridAndHugeGrids) {
  TempFile scan("scan.pdf");
  OSTRAVisionOCRLoader loader(nullptr);
  auto table = [](int rows, int columns, Json cells) {
    return answer_of(Json::array(), Json::array({Json{{"row_count", rows},
                                                      {"column_count", columns},
                                                      {"page_index", 0},
                                                      {"polygon", ocr_box(0, 0, 1, 1)},
                                                      {"cells", std::move(cells)}}}));
  };
  // In order: negative row, negative column, a row far outside, a span reaching row 2 of a two-row
  // grid, 10^10 cells against a limit of 10^6, and no "read" key.
  const Json bad[] = {
      table(2, 2, Json::array({ocr_cell(-1, 0, "x")})),
      table(2, 2, Json::array({ocr_cell(0, -1, "x")})),
      table(2, 2, Json::array({ocr_cell(1000000000, 0, "x")})),
      table(2, 2, Json::array({ocr_cell(1, 0, "x", 2)})),
      table(100000, 100000, Json::array()),
      {{"no read", 1}},
  };
  for (const Json& answer : bad) {
    EXPECT_THROW(loader.load(scan.path, nullptr, {{"raw_output", answer}}), UnexpectedError)
        << answer.dump().substr(0, 80);
  }
  // A row span of 0 is no error: the cell covers nothing, and the blank grid yields no element.
  EXPECT_TRUE(
      loader.load(scan.path, nullptr, {{"raw_output", table(2, 2, Json::array({ocr_cell(0, 0, "x", 0)}))}})
          .empty());
  EXPECT_THROW(loader.load("scan.png", nullptr, {{"raw_output", table(1, 1, Json::array())}}),
               UnsupportedFileExtensionError);
}

TEST(OSTRAVisionOCRLoader, FetchesTheAnswerThroughItsRawClientWithAPerCallCache) {
  OstraOcrFake fake;
  // The status goes in right after the opening brace; SUCCESS together with "read" ends the load
  // at the submit, without polling.
  fake.submit = {200, answer_of(Json::array({ocr_item("hi", 0, ocr_box(0, 0, 1, 1))}), Json::array())
                          .dump()
                          .insert(1, R"("status": "SUCCESS", )")};
  auto raw =
      std::make_shared<OSTRAVisionOCRRawLoader>(std::nullopt, std::nullopt, std::nullopt, fake.endpoint());
  auto cache = std::make_shared<vorn_testing::MapCache>();
  Json seen_kwargs;
  // Both loads get the same cache object, so the second can find what the first stored.
  OSTRAVisionOCRLoader loader(raw, [&](const Json& kwargs) {
    seen_kwargs = kwargs;
    return cache;
  });
  TempFile scan("scan.pdf");
  LogCapture log;
  // An empty `raw_output` object counts as not given, so the raw client is still asked.
  const Json options = {{"username", "u"},
                        {"password", "p"},
                        {"api_key", "k"},
                        {"raw_cache_kwargs", {{"path", "x"}}},
                        {"raw_output", Json::object()}};
  EXPECT_EQ(loader.load(scan.path, nullptr, options).size(), 1u);
  EXPECT_EQ(loader.load(scan.path, nullptr, options).size(), 1u);
  EXPECT_EQ(fake.requests().size(), 1u);  // the second came from the cache
  EXPECT_EQ(seen_kwargs, loads(R"({"path": "x"})"));
  EXPECT_EQ(log.count("Raw output loaded successfully."), 2u);
  EXPECT_THROW(loader.load(scan.path, nullptr, Json::object()), InvalidConfigError);  // no credentials
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
