// FlatTableUtils: the tables of one HTML table as the flat HTML loader
// delivers it, a run of row elements whose metadata "row_item" lists the
// row's cell elements (dictionaries with "text" and "metadata"; a cell's
// "rowspan"/"colspan" hold the attribute's text). generate_tables resolves
// the spans into a grid, types the rows (thead/tfoot in the row's
// "html_tags", else header when every cell is a th) and orders each table
// as one header row (consecutive header rows joined cell by cell with "\n",
// or a generated "Data 1".."Data N" row), its body rows, then its footer
// rows; a header row after a body or footer row starts the next table.
// Failures are printed, not raised: "Error in generate_elements: ..." (and
// an empty result) or "Error in _populate_table: ..." (the grid as filled
// so far). Spans are clamped as browsers clamp them (colspan 1,000,
// rowspan 65,534). An instance holds one table's scratch state: one table
// at a time.
//   auto [rows, others] = FlatTableUtils::filter_table(elements);
//   std::vector<Table> tables = FlatTableUtils().generate_tables(rows);
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::html {

class FlatTableUtils {
 public:
  using Table = std::vector<std::vector<std::string>>;

  std::vector<Table> generate_tables(const std::vector<model::Element>& content);

  // (rows: the elements with "tr" in their html_tags, the rest), in order.
  static std::pair<std::vector<model::Element>, std::vector<model::Element>> filter_table(
      const std::vector<model::Element>& table_content);

  // A copy of the table element gaining the "media" of every element whose
  // text occurs in its text (each record once), and those elements (each
  // once). Raises KeyError when a matching element has no "media".
  static std::pair<model::Element, std::vector<model::Element>> find_and_update_table_media(
      const model::Element& table_element, const std::vector<model::Element>& elements);

  // The grid: one row per row element, colcount wide, spans resolved.
  // Raises for a row without "row_item" or a span that is not an integer
  // where the width is measured.
  Table _extract_table(const std::vector<model::Element>& table_content);
  static std::vector<std::string> _extract_table_row_type(const std::vector<model::Element>& table_content);
  static std::vector<Table> _parse_table_data(Table source_table, std::vector<std::string> table_row_types);

  int64_t colcount = 0;
  std::map<int64_t, int64_t> rowspans;
};

}  // namespace vorn_tessary::loader::html
