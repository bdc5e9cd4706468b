/*
 * Checks the grid, the row types, the printed failures and the text rendering of tables. The grid
 * tests parse small HTML snippets and go through get_table, while the rendering tests build the
 * JSON by hand and so do not depend on the parser. The fixture redirects printed lines into a
 * global list, which lets a test require either silence or one particular message.
 */
#include "vorn_tessary/loader/html/utils/table_utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/stdout.h"

namespace vorn_tessary::loader::html {
namespace {

using Grid = TableUtils::Grid;

// Filled by the sink that SetUp installs; being global, it outlives a single test and has to be
// cleared.
std::vector<std::string> g_table_printed;

class TableUtilsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_table_printed.clear();
    set_print_sink([](std::string_view line) { g_table_printed.emplace_back(line); });
  }
  // An empty sink replaces the lambda, so later output no longer lands in the list.
  void TearDown() override { set_print_sink({}); }
};

Json table_of(const std::string& html) {
  auto doc = vorn_tessary::html::Document::parse("<html><body>" + html + "</body></html>");
  // Index 0 is the outer table when the snippet nests another one inside it.
  return TableUtils(doc->root().select("table").at(0)).get_table();
}

TEST_F(TableUtilsTest, GridsAndRowTypes) {
  struct Case {
    std::string html;
    Grid grid;
    std::vector<std::string> types;
  };
  // The wide spans show the less obvious rules. A colspan of 3 on the last cell adds no columns,
  // so the grid stays at A, B, while colspan 0 fills the row, giving X three times. Where D with
  // colspan 2 meets B coming down from above, D takes the position. That row is estimated at 4
  // columns, 2 for D, 1 for E and 1 for B's span, which leaves an empty fourth column in both
  // rows.
  const Case cases[] = {
      {"<table><tr><td>A<td>B<td>C<tr><td>D<td>E</table>",
       {{"A", "B", "C"}, {"D", "E", ""}},
       {"body", "body"}},
      {"<table><tr><td rowspan=2>A<td>B<tr><td>C</table>", {{"A", "B"}, {"A", "C"}}, {"body", "body"}},
      {"<table><tr><td>A<td colspan=2>B<tr><td>C<td>D<td>E</table>",
       {{"A", "B", "B"}, {"C", "D", "E"}},
       {"body", "body"}},
      {"<table><tr><td>A<td colspan=3>B</table>", {{"A", "B"}}, {"body"}},
      {"<table><tr><td>A<td>B<td>C<tr><td colspan=0>X</table>",
       {{"A", "B", "C"}, {"X", "X", "X"}},
       {"body", "body"}},
      {"<table><tr><td>A<td rowspan=2>B<td>C<tr><td colspan=2>D<td>E</table>",
       {{"A", "B", "C", ""}, {"D", "D", "E", ""}},
       {"body", "body"}},
      {"<table><tr><td rowspan=0>A<td>B<tr><td>C<tr><td>D</table>",
       {{"A", "B"}, {"A", "C"}, {"A", "D"}},
       {"body", "body", "body"}},
      {"<table><thead><tr><td>h</td></tr></thead><tbody><tr><th>x</th></tr></tbody>"
       "<tfoot><tr><th>f</th></tr></tfoot><tr><th>a</th><td>b</td></tr></table>",
       {{"h", ""}, {"x", ""}, {"f", ""}, {"a", "b"}},
       {"header", "header", "footer", "body"}},
      {"<table><caption>c</caption><tr></tr></table>", {}, {}},
      // Text split by child elements keeps its spaces; line breaks are
      // white space; entities are decoded once.
      {"<table><tr><td>Hello <b>World</b></td><td>a<br>b</td><td>x &amp;lt;y&gt; &lt;b&gt;</td>"
       "<td><div><p>A</p>\n<p>B</p></div></td></tr></table>",
       {{"Hello World", "a b", "x &lt;y> <b>", "A B"}},
       {"body"}},
      {"<table><tr><td>x<table><tr><td>in</td></tr></table></td></tr></table>",
       {{"x <table><tr><td>in</td></tr></table>"}},
       {"body"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const Json got = table_of(c.html);
    EXPECT_EQ(got["table_content"], Json(c.grid));
    EXPECT_EQ(got["table_meta"]["table_row_type"], Json(c.types));
  }
  // Holds for all the cases together: no table above may print an error.
  EXPECT_TRUE(g_table_printed.empty());
}

TEST_F(TableUtilsTest, SpansAreClampedAndBadOnesPrinted) {
  // A crafted colspan on a cell that is not the row's last: 1,000 columns.
  const Json wide = table_of("<table><tr><td colspan=2000000000>A<td>B</table>");
  // The span is cut to 1,000, so A fills indexes 0 to 999 and B follows at 1000.
  ASSERT_EQ(wide["table_content"][0].size(), 1001u);
  EXPECT_EQ(wide["table_content"][0][1000], "B");

  const Json bad_rowspan = table_of("<table><tr><td rowspan=x>A</table>");
  // A bad rowspan fails the whole run: the result is the empty one, not a partial grid.
  EXPECT_EQ(bad_rowspan, Json::parse(R"({"table_meta": {}, "table_content": []})"));
  ASSERT_EQ(g_table_printed.size(), 1u);
  EXPECT_TRUE(g_table_printed[0].starts_with("Error in get_table: "));

  g_table_printed.clear();
  const Json partial = table_of("<table><tr><td>A<td>B<tr><td>C<td colspan=x>D<tr><td>E<td>F</table>");
  // Here the failure is caught while the grid is being filled. C was already placed, D and the
  // third row stay blank, and the grid keeps its full size, so the three row types still line up
  // with it.
  EXPECT_EQ(partial["table_content"], Json::parse(R"([["A","B"],["C",""],["",""]])"));
  EXPECT_EQ(partial["table_meta"]["table_row_type"].size(), 3u);
  ASSERT_EQ(g_table_printed.size(), 1u);
  EXPECT_TRUE(g_table_printed[0].starts_with("Error in _extract_content: "));
}

TEST_F(TableUtilsTest, TextTables) {
  EXPECT_EQ(TableUtils::print_row({"a", "bb"}, std::vector<int64_t>{3, 2}), "| a   | bb |\n");
  EXPECT_EQ(TableUtils::print_row({"a", "bb"}), "| a | bb |\n");
  // The width list covers the first column only, and "long" is wider than its 2, so neither cell
  // is padded or cut.
  EXPECT_EQ(TableUtils::print_row({"long", "x"}, std::vector<int64_t>{2}), "| long | x |\n");
  EXPECT_EQ(TableUtils::print_table_separator({3, 2}), "|-----|----|\n");
  EXPECT_EQ(TableUtils::print_table_separator({}), "||\n");
  // The umlauts count as one character each, giving 3. The third column first appears in the last
  // row.
  EXPECT_EQ(TableUtils::extract_max_char_count({{"äöü", "b"}, {"x"}, {"", "", "cc"}}),
            (std::vector<int64_t>{3, 1, 2}));

  struct Case {
    std::vector<std::string> types;
    std::vector<std::string> want;
  };
  // Each list of types is paired with one-cell rows taken from grid_rows by position, so "H" is a
  // header only where the first type says so. The entry with five types has no expected texts
  // because the loop checks it separately.
  const Case cases[] = {
      {{"header", "body", "body"}, {"| H |\n|---|\n| a |\n| b |\n"}},
      {{"body", "body"}, {"| Data 1 |\n|--------|\n| H      |\n| a      |\n"}},
      {{"header"}, {"| H |\n"}},
      {{"header", "header", "body"}, {"| H |\n| a |\n|---|\n| b |\n"}},
      {{"header", "footer", "body"}, {"| H |\n|---|\n| b |\n| a |\n"}},
      {{"body", "header", "body"},
       {"| Data 1 |\n|--------|\n| H      |\n", "| a      |\n|--------|\n| b      |\n"}},
      {{"header", "body", "footer", "header", "body"}, {}},
      {{}, {""}},
  };
  const std::vector<std::string> grid_rows = {"H", "a", "b", "c", "d"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.types));
    Json content = Json::array();
    for (size_t i = 0; i < c.types.size(); ++i) content.push_back(Json::array({grid_rows[i]}));
    // The width starts at 1, which fits the one-letter cells, so a wider column in the output can
    // only come from a generated header.
    Json table = {{"table_meta", {{"table_row_type", c.types}, {"max_char_count_per_column", {1}}}},
                  {"table_content", content}};
    const std::vector<std::string> texts = TableUtils::convert_to_texts(table);
    if (c.types.size() == 5) {
      // Footers are kept for the whole table: both texts end with it.
      ASSERT_EQ(texts.size(), 2u);
      // Footer "b" stands before the second header, so it closes the first text after H and a, and
      // the second again after c and d.
      EXPECT_TRUE(texts[0].ends_with("| b |\n"));
      EXPECT_TRUE(texts[1].ends_with("| b |\n"));
      continue;
    }
    EXPECT_EQ(texts, c.want);
    // A generated header widens the widths in the mapping itself.
    if (c.types.size() > 0 && c.types[0] != "header") {
      // "Data 1" has six characters, so the initial 1 has become 6.
      EXPECT_EQ(table["table_meta"]["max_char_count_per_column"], Json::array({6}));
    }
  }
  Json failed = {{"table_meta", Json::object()}, {"table_content", Json::array()}};
  // The result of a failed get_table has both outer keys but no row types, so it cannot be
  // rendered.
  EXPECT_THROW(TableUtils::convert_to_texts(failed), std::exception);
}

}  // namespace
}  // namespace vorn_tessary::loader::html
