/*
 * Turns a table node into a grid of cell texts with row types and column widths, and renders such
 * a result as text tables. get_table drives the first half: it selects the rows, lets SpanGrid
 * spread spanned cells over the grid, then measures the columns. extract_table leaves its column
 * count and row spans in the instance. convert_to_texts is a separate static step that works on
 * the JSON alone and may change the widths in it.
 */
#include "vorn_tessary/loader/html/utils/table_utils.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/stdout.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/loader/html/internal/span_grid.h"
#include "vorn_tessary/loader/html/utils/string_utils.h"
#include "vorn_tessary/utils/html_constants.h"

namespace vorn_tessary::loader::html {
namespace {

using vorn_tessary::html::Node;
namespace tc = html_constants::TableConstants;

// Text content with <br> read as a space.
void append_text(const Node& node, std::string& out) {
  if (node.is_text()) {
    out += node.get();
    return;
  }
  if (node.tag() == "br") {
    out.push_back(' ');
    return;
  }
  for (const Node& child : node.contents()) append_text(child, out);
}

std::string cell_text(const Node& cell) {
  std::string text;
  // A table directly inside the cell is added as markup between two spaces, so "x" followed by a
  // table does not run into its tag; clean_text then removes the surplus spaces, also within that
  // markup.
  for (const Node& child : cell.contents()) {
    if (child.tag() == "table") {
      text += ' ' + child.get() + ' ';
    } else {
      append_text(child, text);
    }
  }
  return StringUtils::clean_text(text);
}

// Gives SpanGrid::build the sizes, spans and texts it asks for by row and cell index. Spans and
// texts are worked out from the nodes on request, so a malformed span attribute shows up as an
// exception during the build, not when the rows are collected.
struct HtmlTable {
  std::vector<std::vector<Node>> cell_nodes;
  size_t rows() const { return cell_nodes.size(); }
  size_t cells(size_t r) const { return cell_nodes[r].size(); }
  int64_t rowspan(size_t r, size_t i) const {
    return internal::read_span(cell_nodes[r][i].attr("rowspan"), internal::kMaxRowspan);
  }
  int64_t colspan(size_t r, size_t i) const {
    return internal::read_span(cell_nodes[r][i].attr("colspan"), internal::kMaxColspan);
  }
  std::string text(size_t r, size_t i) const { return cell_text(cell_nodes[r][i]); }
};

bool has_cell(const Node& row) { return !row.select("td").empty() || !row.select("th").empty(); }

// The checks come first because operator[] on a const JSON object requires the key to exist; a
// missing key or a non-object becomes a KeyError instead.
const Json& at_key(const Json& mapping, std::string_view key) {
  if (!mapping.is_object() || !mapping.contains(key)) throw KeyError(std::string(key));
  return mapping[std::string(key)];
}

// Width is counted in code points, as in extract_max_char_count: a two-byte "ä" padded to 3 gets
// two spaces. Longer text is returned uncut, which also keeps the subtraction from going negative
// before the cast to size_t.
std::string ljust(const std::string& s, int64_t width) {
  const auto length = static_cast<int64_t>(code_point_length(s));
  return length >= width ? s : s + std::string(static_cast<size_t>(width - length), ' ');
}

}  // namespace

// extract_table and extract_table_row_type both walk this list, which is what makes row type i
// describe grid row i. A filter added to one of them alone would shift the types.
std::vector<Node> TableUtils::rows() const {
  std::vector<Node> out;
  for (const Node& child : table_selector.children()) {
    const std::string tag = child.tag();
    if (tag == "tr") {
      if (has_cell(child)) out.push_back(child);
    } else if (tag == "thead" || tag == "tbody" || tag == "tfoot") {
      for (const Node& row : child.children_named({"tr"})) {
        if (has_cell(row)) out.push_back(row);
      }
    }
  }
  return out;
}

TableUtils::Grid TableUtils::extract_table() {
  // Reset so that a second run on the same instance does not start from the earlier table's width.
  colcount = 0;
  HtmlTable table;
  // Only direct children are taken, so the cells of a nested table do not become cells of this
  // row.
  for (const Node& row : rows()) table.cell_nodes.push_back(row.children_named({"td", "th"}));
  internal::SpanGrid grid;
  Grid out = grid.build(table, "_extract_content");
  colcount = grid.colcount;
  rowspans = std::move(grid.rowspans);
  return out;
}

void TableUtils::update_col_count(const std::vector<Node>& row_cells,
                                  const std::vector<int64_t>& prev_rowspans) {
  // The temporary grid starts from the member's count and hands the result back, so calls made row
  // after row build on each other.
  internal::SpanGrid grid;
  grid.colcount = colcount;
  grid.update_col_count(
      row_cells.size(),
      [&](size_t i) { return internal::read_span(row_cells[i].attr("colspan"), internal::kMaxColspan); },
      prev_rowspans);
  colcount = grid.colcount;
}

// The section decides before the cells do: a td in thead is still a header, and a th-only row in
// tfoot is still a footer. Elsewhere a row without any td is a header, even inside tbody.
std::string TableUtils::get_row_type(const Node& row) {
  const std::string parent = row.parent().tag();
  if (parent == "thead") return std::string(tc::HEADER);
  if (parent == "tfoot") return std::string(tc::FOOTER);
  if (row.select("td").empty()) return std::string(tc::HEADER);
  return std::string(tc::BODY);
}

std::vector<std::string> TableUtils::extract_table_row_type() const {
  std::vector<std::string> types;
  for (const Node& row : rows()) types.push_back(get_row_type(row));
  return types;
}

Json TableUtils::get_table() {
  try {
    Grid grid = extract_table();
    Json meta = Json::object();
    meta[std::string(tc::TABLE_ROW_TYPE_KEY)] = extract_table_row_type();
    // The widths must be measured before the grid is moved into the result below.
    meta[std::string(tc::MAX_CHAR_COUNT_PER_COLUMN)] = extract_max_char_count(grid);
    Json out = Json::object();
    out[std::string(tc::TABLE_META_KEY)] = std::move(meta);
    out[std::string(tc::TABLE_CONTENT_KEY)] = std::move(grid);
    return out;
  } catch (const std::exception& e) {
    // Comes first so that an interrupt leaves the method and is not reported as an empty table.
    rethrow_if_interrupt(std::current_exception());
    print_line(std::string("Error in get_table: ") + e.what());
    Json out = Json::object();
    out[std::string(tc::TABLE_META_KEY)] = Json::object();
    out[std::string(tc::TABLE_CONTENT_KEY)] = Json::array();
    return out;
  }
}

std::vector<int64_t> TableUtils::extract_max_char_count(const Grid& table) {
  std::vector<int64_t> widths;
  for (const auto& row : table) {
    for (size_t i = 0; i < row.size(); ++i) {
      const auto length = static_cast<int64_t>(code_point_length(row[i]));
      // Rows may differ in length. As i rises from 0 by one, it can be at most equal to the size
      // here, so a single push_back is enough to add the column.
      if (i >= widths.size()) {
        widths.push_back(length);
      } else {
        widths[i] = std::max(widths[i], length);
      }
    }
  }
  return widths;
}

std::string TableUtils::print_row(const std::vector<std::string>& row,
                                  const std::optional<std::vector<int64_t>>& col_size) {
  std::string line = "|";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += '|';
    line += ' ';
    // Cells beyond the end of col_size are printed unpadded, so a short width list is accepted.
    line += col_size && i < col_size->size() ? ljust(row[i], (*col_size)[i]) : row[i];
    line += ' ';
  }
  return line + "|\n";
}

std::string TableUtils::print_table_separator(const std::vector<int64_t>& row) {
  std::string line = "|";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += '|';
    // The 2 stands for the spaces print_row puts around a cell: width 3 gives 5 dashes. The lower
    // bound of 0 keeps a negative width from becoming a huge size_t.
    line += std::string(static_cast<size_t>(std::max<int64_t>(row[i] + 2, 0)), '-');
  }
  return line + "|\n";
}

std::vector<std::string> TableUtils::convert_to_texts(Json& table) {
  const Json& content = at_key(table, tc::TABLE_CONTENT_KEY);
  Json& meta = const_cast<Json&>(at_key(table, tc::TABLE_META_KEY));
  const Json& types = at_key(meta, tc::TABLE_ROW_TYPE_KEY);
  // The cast is valid because table itself is not const. The reference points into it, so widths
  // raised below stay visible to the caller.
  Json& widths_json = const_cast<Json&>(at_key(meta, tc::MAX_CHAR_COUNT_PER_COLUMN));
  // Read anew at each use, so that rows printed after the header step get the widened columns.
  auto widths = [&] { return widths_json.get<std::vector<int64_t>>(); };
  auto grid_row = [&](size_t i) {
    // A type list longer than the grid ends here with an IndexError.
    if (!content.is_array() || i >= content.size()) throw IndexError("list index out of range");
    return content[i].get<std::vector<std::string>>();
  };
  std::vector<std::string> table_data;
  std::vector<std::vector<std::string>> footer_rows;
  std::string result;
  for (size_t idx = 0; idx < types.size(); ++idx) {
    const std::string type = types[idx].get<std::string>();
    const std::string previous = idx > 0 ? types[idx - 1].get<std::string>() : "";
    // A table that does not open with a header gets one with a "Data N" name per cell of its first
    // row. With a width of 1, "Data 1" raises the column to 6 before anything is printed.
    if (idx == 0 && type != tc::HEADER) {
      std::vector<std::string> header;
      for (size_t k = 1; k <= grid_row(0).size(); ++k) header.push_back("Data " + std::to_string(k));
      for (size_t i = 0; i < header.size(); ++i) {
        // Checked because operator[] on a mutable JSON array would add null entries past its end.
        if (i >= widths_json.size()) throw IndexError("list index out of range");
        const auto length = static_cast<int64_t>(code_point_length(header[i]));
        widths_json[i] = std::max(widths_json[i].get<int64_t>(), length);
      }
      result += print_row(header, widths());
      result += print_table_separator(widths());
    }
    // A header after another kind of row closes the current text and starts the next; consecutive
    // headers stay together. Types body, header, body therefore give two texts. footer_rows is not
    // emptied, so footers met so far end this text and the later ones too.
    if (idx > 0 && type == tc::HEADER && previous != tc::HEADER) {
      for (const auto& row : footer_rows) result += print_row(row, widths());
      table_data.push_back(std::move(result));
      // A moved-from string has an unspecified value, so it is cleared before the next text is
      // built.
      result.clear();
    }
    // Placed under the last header of a run. In header, footer, body the footer row triggers it
    // although its own line is held back, and the body row adds no second one.
    if (idx > 0 && (type == tc::BODY || type == tc::FOOTER) && previous == tc::HEADER) {
      result += print_table_separator(widths());
    }
    if (type == tc::FOOTER) {
      footer_rows.push_back(grid_row(idx));
    } else {
      result += print_row(grid_row(idx), widths());
    }
  }
  for (const auto& row : footer_rows) result += print_row(row, widths());
  // Runs even without row types, so an empty table yields one empty string.
  table_data.push_back(std::move(result));
  return table_data;
}

}  // namespace vorn_tessary::loader::html
