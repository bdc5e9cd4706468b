// TableUtils: one parsed HTML table as a rectangular grid of cell texts
// (a spanned cell's text in every position it covers) with a row type per
// grid row, and that result rendered as fixed-width text tables.
//
// Rows: the tr children of the table and of its thead/tbody/tfoot children
// that hold a td or th, in document order (a nested table's rows are not
// this table's). A cell's text is its text content, line breaks counting
// as white space, cleaned by StringUtils::clean_text; a nested table stays
// in it as its markup. Spans are clamped as browsers clamp them (colspan
// 1,000, rowspan 65,534). Failures are printed, not raised: "Error in
// get_table: ..." with the empty result, "Error in _extract_content: ..."
// with the grid filled so far.
//   Json table = TableUtils(table_node).get_table();
//   std::vector<std::string> texts = TableUtils::convert_to_texts(table);
// An instance holds one run's state: one call at a time.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

class TableUtils {
 public:
  using Grid = std::vector<std::vector<std::string>>;

  explicit TableUtils(vorn_tessary::html::Node table_selector) : table_selector(std::move(table_selector)) {}

  // {"table_meta": {"table_row_type": [...], "max_char_count_per_column":
  // [...]}, "table_content": grid}; {"table_meta": {}, "table_content": []}
  // after a failure.
  Json get_table();
  Grid extract_table();
  std::vector<std::string> extract_table_row_type() const;
  static std::string get_row_type(const vorn_tessary::html::Node& row);
  // Raises colcount to the width estimate of a row of `row_cells` below
  // earlier cells still spanning into it (`prev_rowspans`, their remaining
  // row counts), as the pre-scan of extract_table does row by row.
  void update_col_count(const std::vector<vorn_tessary::html::Node>& row_cells,
                        const std::vector<int64_t>& prev_rowspans);
  // The selected rows, in document order.
  std::vector<vorn_tessary::html::Node> rows() const;

  // The widest cell of each column, in characters.
  static std::vector<int64_t> extract_max_char_count(const Grid& table);
  // "| a   | bb |\n": each cell padded to its width (when given) between
  // single spaces.
  static std::string print_row(const std::vector<std::string>& row,
                               const std::optional<std::vector<int64_t>>& col_size = std::nullopt);
  // "|-----|----|\n": width + 2 dashes per column.
  static std::string print_table_separator(const std::vector<int64_t>& row);
  // The text tables of a get_table result; widens the widths in `table` for
  // a generated "Data N" header. Raises KeyError or IndexError for a
  // mapping that is not such a result.
  static std::vector<std::string> convert_to_texts(Json& table);

  int64_t colcount = 0;
  vorn_tessary::html::Node table_selector;
  std::map<int64_t, int64_t> rowspans;
};

}  // namespace vorn_tessary::loader::html
