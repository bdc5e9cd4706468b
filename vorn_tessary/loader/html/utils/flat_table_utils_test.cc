/*
 * Checks how runs of row elements become text grids and tables, and how media and stray elements
 * are sorted out around them. Short cell specs are expanded into the JSON and row elements the
 * table code takes, and the resulting grids are compared cell by cell. Failures that the table
 * code prints instead of raising are caught by a print sink the fixture installs, so a test can
 * assert both a result and the lines printed on the way to it. The printed lines are shared by the
 * whole fixture and emptied before each test.
 */
#include "vorn_tessary/loader/html/utils/flat_table_utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/stdout.h"

namespace vorn_tessary::loader::html {
namespace {

using Table = FlatTableUtils::Table;

// A cell written "A", "A rs=2", "A cs=0 rs=2" (spans as attribute text).
Json cell(const std::string& spec, const std::vector<std::string>& tags = {"td"}) {
  // The text ends at the first blank, so a cell text holding a blank can't be written this way.
  Json metadata = {{"html_tags", tags}};
  std::string text = spec;
  const size_t space = spec.find(' ');
  if (space != std::string::npos) {
    text = spec.substr(0, space);
    std::string rest = spec.substr(space + 1);
    // Each part is a two-letter key, "=", and the value from index 3 on: "A rs=2 cs=2" gives
    // rowspan "2" and colspan "2". At the last part find returns npos, min cuts it to the size,
    // and p = end + 1 then ends the loop.
    for (size_t p = 0; p < rest.size();) {
      const size_t end = std::min(rest.find(' ', p), rest.size());
      const std::string part = rest.substr(p, end - p);
      metadata[part.substr(0, 2) == "rs" ? "rowspan" : "colspan"] = part.substr(3);
      p = end + 1;
    }
  }
  return {{"text", text}, {"metadata", metadata}};
}

// The row's own tags carry thead or tfoot, while cell_tag marks its cells as td or th; the row
// type depends on both.
model::Element row(const std::vector<std::string>& cells, std::vector<std::string> tags = {"table", "tr"},
                   const std::string& cell_tag = "td") {
  auto md = std::make_shared<model::ElementMetadata>("page", "html", "2024-01-01 00:00:00");
  Json items = Json::array();
  for (const std::string& c : cells) items.push_back(cell(c, {"table", "tr", cell_tag}));
  md->set("row_item", items);
  md->set("html_tags", tags);
  return model::Element("", "uncategorized", md);
}

// At namespace scope because the sink lambda captures nothing.
std::vector<std::string> g_flat_printed;

class FlatTableUtilsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_flat_printed.clear();
    set_print_sink([](std::string_view line) { g_flat_printed.emplace_back(line); });
  }
  // An empty sink is put back so that output after the test no longer lands in this vector.
  void TearDown() override { set_print_sink({}); }
};

TEST_F(FlatTableUtilsTest, GridsResolveSpans) {
  // An empty want beside non-empty rows means the grid is too wide to spell out and is checked by
  // single cells instead.
  struct Case {
    std::vector<std::vector<std::string>> rows;
    int64_t width;
    Table want;
  };
  // A row's last cell counts as one column in the width whatever its colspan: {"A cs=3"} is 1
  // wide, and {"A cs=2", "B"} would be 3. A span of 0 runs to the grid's edge: "A cs=0" beside "B"
  // in a grid 3 wide fills all three columns, leaving no place for B. Short rows are padded with
  // empty strings.
  const Case cases[] = {
      {{}, 0, {}},
      {{{"A", "B"}, {"C", "D"}}, 2, {{"A", "B"}, {"C", "D"}}},
      {{{"A rs=2", "B"}, {"C"}}, 2, {{"A", "B"}, {"A", "C"}}},
      {{{"A cs=2"}, {"B", "C"}}, 2, {{"A", "A"}, {"B", "C"}}},
      {{{"A cs=3"}}, 1, {{"A"}}},
      {{{"A rs=5", "B"}, {"C"}}, 2, {{"A", "B"}, {"A", "C"}}},
      {{{"A rs=0", "B"}, {"C"}, {"D"}}, 2, {{"A", "B"}, {"A", "C"}, {"A", "D"}}},
      {{{"A cs=0", "B"}, {"C", "D", "E"}}, 3, {{"A", "A", "A"}, {"C", "D", "E"}}},
      {{{"A rs=2 cs=2", "B"}, {"C"}}, 3, {{"A", "A", "B"}, {"A", "A", "C"}}},
      {{{"A", "B rs=2"}, {"C cs=2"}}, 2, {{"A", "B"}, {"C", "C"}}},
      {{{"A", "B", "C"}, {"D"}, {}}, 3, {{"A", "B", "C"}, {"D", "", ""}, {"", "", ""}}},
      {{{"A rs=\t2 ", "B"}, {"C"}}, 2, {{"A", "B"}, {"A", "C"}}},
      // A negative span writes nothing and moves the row's later cells left,
      // here out of the grid.
      {{{"A cs=-1", "B"}, {"C", "D"}}, 2, {{"", ""}, {"C", "D"}}},
      // A crafted span is clamped as browsers clamp it: 1,000 columns.
      {{{"A cs=2000000000", "B"}}, 1001, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.rows));
    std::vector<model::Element> content;
    for (const auto& r : c.rows) content.push_back(row(r));
    // A new instance for each case, since colcount and rowspans hold the state of one table.
    FlatTableUtils utils;
    const Table grid = utils._extract_table(content);
    EXPECT_EQ(utils.colcount, c.width);
    if (!c.want.empty() || c.rows.empty()) {
      EXPECT_EQ(grid, c.want);
    }
    // The clamped span takes columns 0 to 999, which puts B at index 1000, the last of 1,001.
    if (c.width == 1001) {
      ASSERT_EQ(grid.size(), 1u);
      EXPECT_EQ(grid[0][999], "A");
      EXPECT_EQ(grid[0][1000], "B");
    }
  }
  // Clamped, negative and overlong spans are resolved silently; none of the cases above counts as
  // a failure.
  EXPECT_TRUE(g_flat_printed.empty());
}

TEST_F(FlatTableUtilsTest, BadSpansFailTheWidthOrStopTheFilling) {
  // The last cell's colspan is read only while filling: the grid comes
  // back filled up to it, with the failure printed.
  FlatTableUtils utils;
  // The width is 2 from the first row. Filling stops at D, so its place and the whole third row
  // keep the empty string.
  const Table grid = utils._extract_table({row({"A", "B"}), row({"C", "D cs=x"}), row({"E", "F"})});
  EXPECT_EQ(grid, (Table{{"A", "B"}, {"C", ""}, {"", ""}}));
  ASSERT_EQ(g_flat_printed.size(), 1u);
  EXPECT_EQ(g_flat_printed[0], "Error in _populate_table: invalid literal for int() with base 10: 'x'\n");
  // Emptied so the size check below counts just the line from generate_tables; the direct
  // _extract_table call raises and prints nothing.
  g_flat_printed.clear();
  EXPECT_THROW(utils._extract_table({row({"A rs=x", "B"})}), std::exception);
  // Here the bad span sits on a cell that is not the last, so measuring the width raises;
  // generate_tables turns that into a printed line and no tables.
  EXPECT_TRUE(FlatTableUtils().generate_tables({row({"A cs=2px", "B"})}).empty());
  ASSERT_EQ(g_flat_printed.size(), 1u);
  EXPECT_TRUE(g_flat_printed[0].starts_with("Error in generate_elements: invalid literal"));
}

TEST_F(FlatTableUtilsTest, TablesStartWithOneHeaderRow) {
  const auto header = [](std::vector<std::string> cells) { return row(cells, {"table", "tr"}, "th"); };
  const auto footer = [](std::vector<std::string> cells) { return row(cells, {"table", "tfoot", "tr"}); };
  struct Case {
    std::vector<model::Element> content;
    std::vector<Table> want;
  };
  // In the footer case the body row "b" comes after "f" yet is placed before it, because footers
  // are gathered at the table's end. In the thead case the row's tag outweighs its td cell, so "a"
  // is the header and no "Data 1" row is generated.
  const Case cases[] = {
      {{row({"a", "b", "c"}), row({"d", "e", "f"})},
       {{{"Data 1", "Data 2", "Data 3"}, {"a", "b", "c"}, {"d", "e", "f"}}}},
      {{header({"Name", "Age"}), header({"first", "years"}), row({"x", "1"})},
       {{{"Name\nfirst", "Age\nyears"}, {"x", "1"}}}},
      {{header({"H1"}), row({"a"}), header({"H2"}), row({"b"})}, {{{"H1"}, {"a"}}, {{"H2"}, {"b"}}}},
      {{row({"a"}), footer({"f"}), row({"b"})}, {{{"Data 1"}, {"a"}, {"b"}, {"f"}}}},
      {{row({"a"}, {"table", "thead", "tr"})}, {{{"a"}}}},
      {{row({}), row({})}, {{{}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlatTableUtils().generate_tables(c.content), c.want);
  }
  // A row with a th and a td is a body row; one with no cells a header row.
  auto mixed = row({"a"}, {"table", "tr"}, "th");
  // items is a copy, so the added td takes effect only once it is set back.
  Json items = mixed.metadata->get("row_item");
  items.push_back(cell("b"));
  mixed.metadata->set("row_item", items);
  EXPECT_EQ(FlatTableUtils::_extract_table_row_type({mixed, row({})}),
            (std::vector<std::string>{"body", "header"}));
  EXPECT_TRUE(FlatTableUtils().generate_tables({}).empty());
  // One line in total also proves that none of the tables above printed a failure.
  ASSERT_EQ(g_flat_printed.size(), 1u);
  EXPECT_EQ(g_flat_printed[0], "Error in generate_elements: list index out of range\n");
}

TEST_F(FlatTableUtilsTest, TableMediaCollectsMatchingImages) {
  auto element = [](const std::string& text, Json media) {
    auto md = std::make_shared<model::ElementMetadata>("page", "html", "2024-01-01 00:00:00");
    // A null media leaves the key out altogether, which differs from an empty list: a matching
    // element without the key raises.
    if (!media.is_null()) md->set("media", std::move(media));
    md->set("html_tags", Json::array({"table", "tr", "td", "img"}));
    return model::Element(text, "uncategorized", md);
  };
  const Json shared = {{"media_id", "m1"}};
  const model::Element table = element("| [m1] | [m2] |", Json());
  const model::Element one = element("[m1]", Json::array({shared}));
  const model::Element two = element("[m2]", Json::array({shared, {{"media_id", "m2"}}}));
  const model::Element other = element("[m9]", Json::array());
  // "one" is passed twice and the m1 record sits in both "one" and "two", so elements and records
  // are each tested for duplicates. "[m9]" does not occur in the table text and is left out.
  auto [updated, images] = FlatTableUtils::find_and_update_table_media(table, {one, other, two, one});
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].text, "[m1]");
  EXPECT_EQ(images[1].text, "[m2]");
  EXPECT_EQ(updated.metadata->get("media"), Json::array({shared, {{"media_id", "m2"}}}));
  EXPECT_FALSE(table.metadata->contains("media"));
  // An empty text occurs in every string, so this element matches and its lack of "media" raises.
  EXPECT_THROW(FlatTableUtils::find_and_update_table_media(table, {element("", Json())}), std::exception);

  auto caption = element("c", Json());
  // The caption's tags hold "table" but no "tr", which sends it to the rest.
  caption.metadata->set("html_tags", Json::array({"table", "caption"}));
  auto [rows, rest] = FlatTableUtils::filter_table({row({"a"}), caption, row({"b"})});
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rest.size(), 1u);
}

}  // namespace
}  // namespace vorn_tessary::loader::html
