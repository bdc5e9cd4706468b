/*
 * Checks the layout loader mostly with hand-made answers passed as "raw_output", which need
 * neither a raw client nor a service. The builders nest to form such an answer: cells go into a
 * grid, parsed wraps the grid as a table, entry holds the tables or a value, and layout wraps the
 * entries. The last test runs a real raw client against a fake service to count requests and
 * caches.
 */
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_layout_loader.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/ostra_ocr_fake.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/service_test_support.h"

namespace vorn_tessary::loader::pdf {
namespace {

using vorn_testing::LogCapture;
using vorn_testing::OstraOcrFake;
using vorn_testing::TempFile;

Json entry(const char* class_name, int page, Json fields = Json::object()) {
  Json e = {{"class_name", class_name},
            {"page_index", page},
            {"confidence", 0.5},
            {"polygon", loads("[[10.5, 20.5], [30.5, 20.5], [30.5, 40.5], [10.5, 40.5]]")}};
  // Merged last, so a test can replace a default, as the case with an empty polygon does.
  for (auto& [k, v] : fields.items()) e[k] = v;
  return e;
}
Json layout(Json elements) { return {{"read", {{"elements", std::move(elements)}}}}; }
// The one form build_table_matrices accepts: this exact status, and the grid under "read" and
// "table".
Json parsed(Json grid) { return {{"status", "SUCCESS"}, {"read", {{"table", std::move(grid)}}}}; }
Json cell(int row, int column, const char* value, double score, int row_span = 1, int column_span = 1) {
  return {{"row_index", row},           {"row_span", row_span}, {"column_index", column},
          {"column_span", column_span}, {"value", value},       {"confidence_text", score}};
}

// Six entries give five elements: the title, two of the four tables, the seal and the "Table"
// entry. The figure and the last text are empty and skipped.
TEST(OSTRAVisionOCRLayoutLoader, KeepsTheServicesOrderAndDispatchesByClassName) {
  // The upper-case extension must be accepted as well.
  TempFile scan("scan.PDF");
  // No raw client is needed, because the answer comes with the options.
  OSTRAVisionOCRLayoutLoader loader(nullptr);
  // "A" spans both columns of the first row and nothing covers (1, 1), so the repeated value and
  // the defaults both show in the matrices.
  const Json grid = {{"row_count", 2},
                     {"column_count", 2},
                     {"cells", Json::array({cell(0, 0, "A", 0.9, 1, 2), cell(1, 0, "B", 0.8)})}};
  const Json answer = layout(Json::array({
      entry("paragraph_title", 0,
            {{"value", "Title"},
             {"confidence_text", 0.7},
             {"words", Json::array({Json{{"confidence", 0.25}}, Json{{"confidence", nullptr}}})}}),
      entry("table", 1,
            {{"tables",
              Json::array({parsed(grid), Json{{"status", "FAILED"}, {"reason", "blurred"}},
                           Json{{"status", "success"}, {"read", {{"table", grid}}}}, parsed(grid)})}}),
      entry("seal", 1, {{"value", "aGk="}}),
      entry("figure", 1, {{"value", ""}}),
      entry("Table", 2, {{"value", "   "}}),
      entry("text", 2, {{"value", nullptr}}),
  }));
  LogCapture log;
  model::ElementList out = loader.load(scan.path, nullptr, {{"raw_output", answer}, {"original_source", ""}});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].text, "Title");
  // The load time differs on each run, so the expected value takes it from the element itself.
  EXPECT_EQ(out[0].metadata->dump().dump(),
            Json({{"source", "scan.PDF"},
                  {"source_type", "pdf"},
                  {"loaded_datetime", out[0].metadata->get("loaded_datetime")},
                  {"page_number", 1},
                  {"coordinates", {10, 30, 40, 20}},
                  {"class_name", "paragraph_title"},
                  {"confidence", 0.5},
                  {"confidence_text", 0.7},
                  {"word_confidences", {0.25, nullptr}}})
                .dump());
  // Both come from the same entry and the same grid, so they must match in all that is checked
  // here.
  for (int i : {1, 2}) {
    EXPECT_EQ(out[i].structure, "table");
    EXPECT_EQ(out[i].metadata->get("raw_table"), loads(R"([["A", "A"], ["B", ""]])"));
    EXPECT_EQ(out[i].metadata->get("cell_confidence"), loads("[[0.9, 0.9], [0.8, null]]"));
    EXPECT_EQ(out[i].metadata->get("page_number"), 2);
    EXPECT_EQ(out[i].metadata->get("confidence_text"), nullptr);
  }
  // The header numbers the columns from 0 and the first column numbers the rows.
  EXPECT_EQ(out[1].text, "|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | A   | A   |\n|  1 | B   |     |");
  const Json& media = out[3].metadata->get("media");
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(out[3].text, "[" + media[0]["media_id"].get<std::string>() + "]");
  EXPECT_EQ(media[0]["media_content"], "aGk=");
  EXPECT_EQ(media[0]["media_content_type"], "base64");
  EXPECT_EQ(out[4].text, "   ");  // a class named "Table" is text
  EXPECT_EQ(log.count("Skipping unparsed table on page 2 with reason: blurred"), 1u);
  // This is the table with the lower-case status, which gives no reason.
  EXPECT_EQ(log.count("Skipping unparsed table on page 2 with reason: None"), 1u);
  EXPECT_EQ(log.count("Skipping empty 'figure' element on page 2."), 1u);
  EXPECT_EQ(log.count("Skipping empty 'text' element on page 3."), 1u);
  EXPECT_EQ(log.count("Extracted 5 elements from the document."), 1u);
  // An answer handed in by the caller must not reach the raw client.
  EXPECT_EQ(log.count("Loading document using"), 0u);
}

TEST(OSTRAVisionOCRLayoutLoader, RefusesAnswersOfTheWrongShape) {
  TempFile scan("scan.pdf");
  OSTRAVisionOCRLayoutLoader loader(nullptr);
  // Catches UnexpectedError alone, so an exception of another type fails the test instead of
  // passing for a refusal.
  auto message_of = [&](const Json& answer) -> std::string {
    try {
      loader.load(scan.path, nullptr, {{"raw_output", answer}});
    } catch (const UnexpectedError& e) {
      return e.what();
    }
    return "no error";
  };
  const std::string prefix =
      "The OSTRA Vision OCR service returned a response in an unexpected format, got keys ";
  // The message lists the keys of "read", not those of the answer, so "x" is not named.
  EXPECT_EQ(message_of({{"x", 1}}), prefix + "[]. Please contact support.");
  EXPECT_EQ(message_of({{"read", nullptr}}), prefix + "[]. Please contact support.");
  EXPECT_EQ(message_of({{"read", {{"status", 1}, {"data", 2}}}}),
            prefix + "['data', 'status']. Please contact support.");
  auto table = [](int rows, int columns, Json cells) {
    return layout(Json::array({entry("table", 0,
                                     {{"tables", Json::array({parsed({{"row_count", rows},
                                                                      {"column_count", columns},
                                                                      {"cells", std::move(cells)}})})}})}));
  };
  // In order: a negative row, a row past the end, a span over the right edge (column 1 plus 2 is
  // past 2 columns), a grid over the limit, null tables, an outline without points, a word without
  // confidence, and an entry without a class name.
  const Json bad[] = {
      table(2, 2, Json::array({cell(-1, 0, "x", 1)})),
      table(2, 2, Json::array({cell(1000000000, 0, "x", 1)})),
      table(2, 2, Json::array({cell(0, 1, "x", 1, 1, 2)})),
      table(1000000, 1000000, Json::array()),
      layout(Json::array({entry("table", 0, {{"tables", nullptr}})})),
      layout(Json::array({entry("text", 0, {{"value", "a"}, {"polygon", Json::array()}})})),
      layout(Json::array({entry("text", 0, {{"value", "a"}, {"words", Json::array({Json::object()})}})})),
      layout(Json::array({Json{{"value", "a"}}})),
  };
  for (const Json& answer : bad) {
    // The start of the answer names the failing case without flooding the output.
    EXPECT_NE(message_of(answer), "no error") << answer.dump().substr(0, 100);
  }
  // A zero span covers nothing and needs no value; an empty grid renders.
  model::ElementList out = loader.load(scan.path, nullptr,
                                       {{"raw_output", table(0, 0,
                                                             Json::array({Json{{"row_index", 0},
                                                                               {"row_span", 0},
                                                                               {"column_index", 0},
                                                                               {"column_span", 1},
                                                                               {"confidence_text", 1}}}))}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].metadata->get("raw_table"), Json::array());
  // The name is refused before the answer is looked at, and the error keeps its own type instead
  // of becoming an UnexpectedError.
  EXPECT_THROW(loader.load("scan.png", nullptr, {{"raw_output", layout(Json::array())}}),
               UnsupportedFileExtensionError);
}

TEST(OSTRAVisionOCRLayoutLoader, AsksItsRawClientWithAPerCallCache) {
  OstraOcrFake fake;
  fake.submit = {200, R"({"status": "SUCCESS", "read": {"elements": []}})"};
  // The client holds no credentials of its own; they come with the options of each load.
  auto raw =
      std::make_shared<OSTRAVisionOCRRawLoader>(std::nullopt, std::nullopt, std::nullopt, fake.endpoint());
  int made = 0;
  auto cache = std::make_shared<vorn_testing::MapCache>();
  // Returns the same cache on each call, which is what lets the second load find the first one's
  // answer. The arguments are an empty object because the options hold no "raw_cache_kwargs".
  OSTRAVisionOCRLayoutLoader loader(raw, [&](const Json& kwargs) {
    ++made;
    EXPECT_EQ(kwargs, Json::object());
    return cache;
  });
  TempFile scan("scan.pdf");
  LogCapture log;
  const Json options = {{"username", "u"}, {"password", "p"}, {"api_key", "k"}, {"cache", "ignored"}};
  EXPECT_TRUE(loader.load(scan.path, nullptr, options).empty());
  EXPECT_TRUE(loader.load(scan.path, nullptr, options).empty());
  // The second load is answered from the cache, yet the factory still ran once for each load.
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(log.count("Extracted 0 elements from the document."), 2u);
  // With neither an answer nor a raw client, the TypeError thrown in ostra_answer reaches the
  // caller as an UnexpectedError.
  EXPECT_THROW(OSTRAVisionOCRLayoutLoader(nullptr).load(scan.path, nullptr, Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
