// tabula-java's two extraction algorithms and its table detection over a
// Page: "lattice" tables from the cells that ruling lines enclose,
// "stream" tables from text rows and the columns their words leave, and
// the areas of a page its guessing mode reads as tables (ruled boxes
// found in a picture of the page, and runs of text rows that line up).
//   std::vector<Table> tables = lattice_tables(page);
// Pure functions over the page; safe on any thread.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/loader/pdf/internal/tabula_page.h"

namespace vorn_tessary::loader::pdf::tabula {

struct Table {
  std::string method;  // "lattice", "stream" or "" for an empty table
  Rect box;
  int rows = 0, cols = 0;
  // Cell boxes and texts by (row, column); the other positions are empty.
  std::map<std::pair<int, int>, std::pair<Rect, std::string>> cells;
};

// The ruled tables of the page, in tabula's reading order.
std::vector<Table> lattice_tables(Page& page);
// The cells that ruling lines enclose (crossings within two points).
std::vector<Rect> find_cells(const std::vector<Ruling>& horizontals, const std::vector<Ruling>& verticals);
// The page (or area) read as one table of text rows and columns.
Table stream_table(const Page& page);
// The areas that tabula's guessing mode reads as tables, in its order.
std::vector<Rect> detect_tables(const Page& page, const Raster* with_text, const Raster* without_text);

// tabula's JSON record of a table.
Json table_json(const Table& table, int page_number);

}  // namespace vorn_tessary::loader::pdf::tabula
