// pdfplumber's table finder with the "lines" strategy on both axes and its
// default settings: edges from lines and rectangle sides are snapped (3
// points), joined (3 points) and kept from 3 points long; their crossings
// (within 3 points) give the smallest enclosed cells; cells touching at a
// corner form a table; tables of one cell are dropped. Cell texts are made
// from the characters whose centres lie in the cell, as pdfplumber's
// extract_text makes them (words split at gaps over 3 points, lines
// clustered within 3 points, joined by spaces and line feeds).
//   PageObjects objects = page_objects(captured);
//   for (const Table& t : find_tables(objects)) use(t.bbox, t.extract(objects.chars));
// Pure functions over values; safe on any thread.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/loader/pdf/internal/page_objects.h"

namespace vorn_tessary::loader::pdf::plumber {

// (x0, top, x1, bottom) in points from the page's left and top edges.
using BBox = std::array<double, 4>;
using Grid = std::vector<std::vector<std::optional<std::string>>>;

struct TableSettings {
  double snap_x_tolerance = 3, snap_y_tolerance = 3;
  double join_x_tolerance = 3, join_y_tolerance = 3;
  double edge_min_length = 3, edge_min_length_prefilter = 1;
  double intersection_x_tolerance = 3, intersection_y_tolerance = 3;
  double text_x_tolerance = 3, text_y_tolerance = 3;
};

struct Table {
  BBox bbox{};
  std::vector<BBox> cells;  // in the finder's order

  // Rows top to bottom; each row holds one position per distinct left edge
  // of the table's cells, the cell starting there or nothing.
  std::vector<std::vector<std::optional<BBox>>> rows() const;
  // The cell texts row by row; null where a row has no cell of its own.
  Grid extract(const std::vector<Char>& chars, const TableSettings& settings = {}) const;
};

// The merged edges the finder works on.
std::vector<Edge> table_edges(const std::vector<Edge>& edges, const TableSettings& settings = {});

// Tables ordered by their topmost, then leftmost cell corner.
std::vector<Table> find_tables(const std::vector<Edge>& edges, const TableSettings& settings = {});
inline std::vector<Table> find_tables(const PageObjects& page, const TableSettings& settings = {}) {
  return find_tables(page.edges(), settings);
}

// pdfplumber's extract_text of characters (layout off): words, then lines
// joined by "\n", words by " ".
std::string extract_text(const std::vector<const Char*>& chars, double x_tolerance = 3,
                         double y_tolerance = 3);

}  // namespace vorn_tessary::loader::pdf::plumber
