#include "vorn_tessary/loader/pdf/text_inject_pdf_plumber_loader.h"

#include <gtest/gtest.h>

#include "vorn_tessary/loader/pdf/internal/table_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::table_fixture;
using text_inject::Word;

Json raw_tables(const Json& elements) {
  Json out = Json::array();
  for (const Json& e : elements) out.push_back({e["metadata"]["page_number"], e["metadata"]["raw_table"]});
  return out;
}

TEST(TextInjectPDFPlumberLoader, FillsFoundCellsWithWords) {
  const Json got = model::Element::to_list_dict(
      TextInjectPDFPlumberLoader().load(table_fixture("ruled_merged.pdf"), nullptr, Json::object()));
  EXPECT_EQ(raw_tables(got), Json::parse(R"([
    [1, [["Region", "2023", ""], ["North", "12", "14"], ["South", "7", "9"],
         ["East and coast", "", "21"], ["", "3", "4"]]],
    [1, [["Item", "Qty", "Price"], ["Bolt", "100", "0.25"], ["Nut", "250", "0.10"]]],
    [2, [["Code", "Name", "Unit"], ["", "Alpha", "kg"], ["", "Beta", "m"], ["C3", "Gamma", "l"],
         ["D4", "Delta", "s"]]]])"));
  // Page 2's cells are not listed column by column (two cells of the first
  // column close only after the second column is read): paired by order,
  // "C3" and "D4" would land in the wrong rows.
}

// A table without any word is dropped; a word running over its cell's rule
// goes to the cell holding most of it; a word twice the paragraph size is
// not placed.
TEST(TextInjectPDFPlumberLoader, EdgeCases) {
  const Json got = model::Element::to_list_dict(
      TextInjectPDFPlumberLoader().load(table_fixture("edge_cases.pdf"), nullptr, Json::object()));
  EXPECT_EQ(raw_tables(got), Json::parse(R"([
    [2, [["Name", "Note"], ["Overflowingname", "ok"], ["Big", ""]]]])"));
  const Json all = model::Element::to_list_dict(TextInjectPDFPlumberLoader().load(
      table_fixture("edge_cases.pdf"), nullptr, {{"font_size_threshold", 100}}));
  EXPECT_EQ(raw_tables(all)[0][1][2], Json::parse(R"(["Big", "X"])"));
  EXPECT_ANY_THROW(TextInjectPDFPlumberLoader().load(table_fixture("edge_cases.pdf"), nullptr,
                                                     {{"font_size_threshold", "big"}}));
}

TEST(TextInject, FillTable) {
  plumber::Table table;
  // Two rows; the first row's cell spans both columns; the cells are listed
  // row by row, not column by column.
  table.cells = {{10, 10, 50, 20}, {10, 20, 30, 30}, {30, 20, 50, 30}};
  table.bbox = {10, 10, 50, 30};
  auto word = [](const char* text, std::array<double, 4> c, long long page = 1) {
    return Word{text, Json(page), 9, c};
  };
  std::vector<Word> pool = {
      word("Total", {12, 20, 19, 11}),                                         // [left, right, bottom, top]
      word("amount", {22, 40, 19, 11}),                                        // same cell: joined by a space
      word("a", {12, 20, 29, 21}),        word("crossing", {26, 40, 29, 21}),  // mostly in the second cell
      word("other", {12, 20, 29, 21}, 2),                                      // another page
      word("outside", {60, 70, 29, 21}),  Word{"nowhere", Json(1), 9, std::nullopt},
  };
  const plumber::Grid grid = text_inject::fill_table(table, pool, 1);
  const plumber::Grid want = {{"Total amount", std::nullopt}, {"a", "crossing"}};
  EXPECT_EQ(grid, want);
  std::vector<std::string> left;
  for (const Word& w : pool) left.push_back(w.text);
  EXPECT_EQ(left, (std::vector<std::string>{"other", "outside", "nowhere"}));
}

TEST(TextInject, ParagraphFontSizeTakesTheFirstOfEqualCounts) {
  auto sized = [](std::initializer_list<double> sizes) {
    std::vector<Word> out;
    for (double s : sizes) out.push_back(Word{"w", Json(1), s, std::nullopt});
    return out;
  };
  EXPECT_EQ(text_inject::paragraph_font_size(sized({12, 10, 10, 12, 8})), 12);
  EXPECT_EQ(text_inject::paragraph_font_size(sized({8, 10, 10})), 10);
  EXPECT_EQ(text_inject::paragraph_font_size({}), 0);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
