/*
 * Tests the trimming on its own as a static function, then the whole parser: the rendered text,
 * the caption rules, the dropping of empty sheets and the errors. Grids are written as JSON text
 * so that null, "" and " " can be told apart at sight.
 */
#include "vorn_tessary/parser/document/xlsx_parser.h"

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::document {
namespace {

using testing::element;

// A null `name` leaves the key out altogether, so the null case below tests a missing sheet name.
// A null `grid` is still stored, which the error test relies on.
Json sheet(const Json& grid, const Json& name = nullptr) {
  Json extra = {{"raw_table", grid}, {"page_number", 1}};
  if (!name.is_null()) extra["sheet_name"] = name;
  return element("old text", "table", extra);
}

TEST(XLSXParser, TrimsOnlyTheBlankMargin) {
  struct Text {
    const char* in;
    const char* want;
  };
  // Empty rows and columns between filled ones must survive, as the second case shows; only the
  // outer margin may go.
  const Text cases[] = {
      {R"([["","",""],["","a","b"],["","c","d"],["","",""]])", R"([["a","b"],["c","d"]])"},
      {R"([["a","","b"],["","",""],["c","","d"]])", R"([["a","","b"],["","",""],["c","","d"]])"},
      {R"([[" "," "],[" ","a"]])", R"([[" "," "],[" ","a"]])"},         // spaces are not empty
      {R"([[null,"a"]])", R"([[null,"a"]])"},                           // nor is null
      {R"([["","",""],["a"],["","b",""]])", R"([["a",""],["","b"]])"},  // ragged rows padded
      {R"([["",""],["",""]])", "[]"},
      {"[[]]", "[]"},
  };
  for (const Text& c : cases) {
    SCOPED_TRACE(c.in);
    Json grid = Json::parse(c.in);
    EXPECT_EQ(XLSXParser::remove_empty_outer_cells(grid), Json::parse(c.want));
  }
}

TEST(XLSXParser, RendersTheTrimmedGridWithACaptionForNamedSheets) {
  struct Case {
    Json name;
    bool caption;
  };
  // The default name pattern is case-sensitive and needs at least one digit with nothing after it,
  // except that its $ also matches before a final newline, so "Sheet123\n" gives no caption.
  const Case cases[] = {
      {"Sheet1", false}, {"Sheet07", false}, {"Sheet123\n", false}, {"", false},       {nullptr, false},
      {"sheet1", true},  {"Sheet 1", true},  {"Sheet", true},       {"Sheet1a", true}, {"Sales", true},
  };
  // The header holds column numbers and the first column row numbers, both counted from 0 after
  // trimming.
  const std::string table = "|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | a   | b   |\n|  1 | c   |     |";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.dump());
    // Row 0 and column 0 are margin and go. The last column stays because of "b", and its null
    // shows as a blank cell in the text but remains null in raw_table.
    Json in = sheet(Json::parse(R"([["","",""],["","a","b"],["","c",null]])"), c.name);
    in["metadata"]["upper_table_caption"] = "earlier";
    Json out = XLSXParser().parse(Json::array({in}), Json::object());
    ASSERT_EQ(out.size(), 1u);
    const std::string name = c.name.is_string() ? c.name.get<std::string>() : "";
    EXPECT_EQ(out[0]["text"], c.caption ? name + "\n\n" + table : table);
    // Without a caption of its own the parser must leave an earlier one alone, not clear it.
    EXPECT_EQ(out[0]["metadata"]["upper_table_caption"], c.caption ? name : "earlier");
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Json::parse(R"([["a","b"],["c",null]])"));
  }
}

TEST(XLSXParser, EmptySheetsLeaveAndBadInputFails) {
  // The kept sheet sits between two empty ones, so it has to move forward and the tail has to be
  // cut.
  Json out = XLSXParser().parse(Json::array({sheet(Json::parse(R"([["",""]])")),
                                             sheet(Json::parse(R"([["x"]])"), "Kept"), sheet(Json::array())}),
                                {{"any", 1}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["metadata"]["sheet_name"], "Kept");
  EXPECT_EQ(XLSXParser().parse(Json::array(), Json::object()), Json::array());
  // In turn: no raw_table at all, a null one, and a sheet name that is a number.
  const Json bad[] = {element("no grid", "table"), sheet(nullptr), sheet(Json::parse(R"([["x"]])"), 5)};
  for (const Json& e : bad) {
    SCOPED_TRACE(e.dump());
    EXPECT_THROW(XLSXParser().parse(Json::array({e}), Json::object()), UnexpectedError);
  }
}

}  // namespace
}  // namespace vorn_tessary::parser::document
