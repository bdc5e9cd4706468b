/*
 * Runs the parser through its Json entry point and checks two things: which structure a
 * placeholder gives, and which elements and log records remain after blank texts are dropped. The
 * log test compares the whole record list, so a new, missing or reordered message fails it.
 */
#include "vorn_tessary/parser/document/pptx_parser.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::document {
namespace {

using testing::element;

TEST(PPTXParser, PlaceholdersGiveStructuresInAnyCase) {
  struct Case {
    Json placeholder;
    std::string want;
  };
  // The names are matched whole and without trimming, so " TITLE" falls back to paragraph just as
  // the unlisted OBJECT does. Null, "", false and 0 count as no placeholder rather than as errors.
  const Case cases[] = {
      {"CENTER_TITLE", "title"}, {"vertical_title", "title"},
      {"Title", "title"},        {"SUBTITLE", "paragraph"},
      {"body", "paragraph"},     {"DATE", "footer"},
      {"footer", "footer"},      {"Slide_Number", "footer"},
      {"OBJECT", "paragraph"},   {" TITLE", "paragraph"},
      {nullptr, "paragraph"},    {"", "paragraph"},
      {false, "paragraph"},      {0, "paragraph"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.placeholder.dump());
    Json out = PPTXParser().parse(
        Json::array({element("x", "uncategorized", {{"placeholder", c.placeholder}})}), Json::object());
    EXPECT_EQ(out[0]["structure"], c.want);
  }
  // The number 1 is a true value that is not text, so it raises where 0 above passes.
  EXPECT_THROW(
      PPTXParser().parse(Json::array({element("x", "uncategorized", {{"placeholder", 1}})}), Json::object()),
      UnexpectedError);
}

TEST(PPTXParser, DropsBlankTextsAndLogsEachOne) {
  vorn_testing::LogCapture log;
  // A no-break space counts as blank and its table is dropped, but a zero-width space does not and
  // stays. The last element shows that surrounding whitespace is kept and that a structure already
  // set wins over the TITLE placeholder.
  Json in = Json::array({element("   ", "uncategorized", {{"placeholder", "TITLE"}}),
                         element("\xc2\xa0", "table"), element("\xe2\x80\x8b", "uncategorized"),
                         element(" kept \n", "table", {{"placeholder", "TITLE"}})});
  Json out = PPTXParser().parse(in, {{"any", 1}});
  std::vector<std::pair<int, std::string>> records;
  for (const auto& r : log.records("PPTXParser")) records.emplace_back(r.level, r.format);
  EXPECT_EQ(testing::texts(out), (std::vector<std::string>{"\xe2\x80\x8b", " kept \n"}));
  EXPECT_EQ(testing::structures(out), (std::vector<std::string>{"paragraph", "table"}));
  // Four elements come in and two are blank, hence two skip records and a final count of 2.
  const std::vector<std::pair<int, std::string>> want = {
      {vorn_core::kDebug, "Parsing 4 loaded elements"},
      {vorn_core::kDebug, "Skipping empty or unsupported chart element"},
      {vorn_core::kDebug, "Skipping empty or unsupported chart element"},
      {vorn_core::kInfo, "Finished parsing. 2 elements retained after filtering."}};
  EXPECT_EQ(records, want);
}

}  // namespace
}  // namespace vorn_tessary::parser::document
