/*
 * Turns the cell grid of a sheet into trimmed metadata and Markdown text. The Json path hands over
 * to the model path, where the work is done: the grid is taken out of the metadata, trimmed by
 * remove_empty_outer_cells, rendered, given a caption if the sheet name calls for one, and set
 * back. Sheets without rows are squeezed out of the list during the same pass.
 */
#include "vorn_tessary/parser/document/xlsx_parser.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/internal/element_list.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::parser::document {
namespace {

bool empty_cell(const Json& cell) { return cell.is_string() && cell.get_ref<const std::string&>().empty(); }

bool empty_row(const Json& row) {
  if (!row.is_array()) throw TypeError(std::string("a table row must be a list, not ") + py_type_name(row));
  return std::all_of(row.begin(), row.end(), empty_cell);
}

// What a cell shows in the Markdown table: text as it is, null as an empty
// cell, other values as Python prints them.
std::string cell_text(const Json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_null()) return "";
  return py_str(cell);
}

}  // namespace

// Works in a fixed order: pad, trim rows, trim columns. For [["","",""],["a"],["","b",""]] the
// width is 3, so ["a"] becomes ["a","",""]; the first row goes, then the last column, leaving
// [["a",""],["","b"]]. Null and [] come back unchanged.
Json& XLSXParser::remove_empty_outer_cells(Json& grid) {
  if (grid.is_null() || (grid.is_array() && grid.empty())) return grid;
  if (!grid.is_array()) throw TypeError(std::string("raw_table must be a list, not ") + py_type_name(grid));
  // Pad ragged rows so the column steps always find a cell to test.
  size_t width = 0;
  for (const Json& row : grid) {
    if (!row.is_array()) throw TypeError(std::string("a table row must be a list, not ") + py_type_name(row));
    width = std::max(width, row.size());
  }
  for (Json& row : grid) {
    while (row.size() < width) row.push_back("");
  }
  while (!grid.empty() && empty_row(grid.front())) grid.erase(grid.begin());
  while (!grid.empty() && empty_row(grid.back())) grid.erase(grid.end() - 1);
  // Needed before the column steps: all_of over no rows is true, so their loops would never end.
  if (grid.empty()) return grid;
  auto column_empty = [&](bool first) {
    return std::all_of(grid.begin(), grid.end(), [&](const Json& row) {
      return !row.empty() && empty_cell(first ? row.front() : row.back());
    });
  };
  // The first row now holds at least one cell that is not "", which stops both column loops before
  // the rows run out of cells.
  while (column_empty(true)) {
    for (Json& row : grid) row.erase(row.begin());
  }
  while (column_empty(false)) {
    for (Json& row : grid) row.erase(row.end() - 1);
  }
  return grid;
}

Json XLSXParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json XLSXParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

void XLSXParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    static const re::Pattern kDefaultName(DEFAULT_SHEET_NAME_PATTERN);
    size_t kept = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      model::Element& e = elements[i];
      model::ElementMetadata& md = *e.metadata;
      const Json* found = md.find("raw_table");
      if (!found) throw AttributeError("'ElementMetadata' object has no attribute 'raw_table'");
      // Taken over: the grid is set back below, trimmed.
      Json grid = std::move(const_cast<Json&>(*found));
      // Checked here because remove_empty_outer_cells lets null through; an empty list is fine and
      // just leads to the sheet being dropped.
      if (grid.is_null()) throw TypeError("object of type 'NoneType' has no len()");
      remove_empty_outer_cells(grid);
      table_render::Grid cells;
      for (const Json& row : grid) {
        table_render::Row& r = cells.emplace_back();
        // Only the rendered text gets the converted cells; the grid set back below keeps its nulls
        // and numbers.
        for (const Json& cell : row) r.push_back(cell_text(cell));
      }
      std::string text = cells.empty() ? std::string() : table_render::to_markdown(cells);
      const Json* name = md.find("sheet_name");
      // Tested even when the grid is empty, so a name of the wrong type raises although the sheet
      // would be dropped.
      if (name && !name->is_null() && !name->is_string()) {
        throw TypeError(std::string("expected string or bytes-like object, got '") + py_type_name(*name) +
                        "'");
      }
      if (name && name->is_string() && !name->get_ref<const std::string&>().empty() &&
          !kDefaultName.match(name->get_ref<const std::string&>())) {
        // `name` points into the metadata that set is about to write to, so the text is copied
        // first.
        const std::string caption = name->get_ref<const std::string&>();
        text = caption + "\n\n" + text;
        md.set("upper_table_caption", caption);
      }
      // Read before the grid is moved away on the next line, after which it would look empty.
      const bool has_rows = !grid.empty();
      md.set("raw_table", std::move(grid));
      e.text = std::move(text);
      if (!has_rows) continue;
      // Closes gaps in place and keeps the order. With three sheets of which the first and last
      // are empty, sheet 1 moves to slot 0, `kept` ends at 1, and the erase below cuts the other
      // two. The test avoids moving an element onto itself.
      if (kept != i) elements[kept] = std::move(e);
      ++kept;
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept), elements.end());
  });
}

}  // namespace vorn_tessary::parser::document
