// A worksheet part read as openpyxl 3.0.9 reads it into its cells, streamed
// from the part's bytes (no document tree is built, so a sheet of many rows
// is never held as a tree and a grid at once), and laid out as the loader's
// grid: rows from 1 to the last row holding a cell, columns from A to the
// last column holding one (a cell with a style only counts, and so do every
// cell a merged range covers and a comment's cell), every covered cell of a
// merged range given the value of the range's top-left cell.
//   Grid grid = read_sheet_grid(bytes, "xl/worksheets/sheet1.xml", styles, strings, Epoch::k1900, limits,
//                               comment_refs);
// Pure function; thread-safe.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/loader/xlsx/internal/cell_values.h"

namespace vorn_tessary::loader::xlsx::internal {

using Grid = std::vector<std::vector<std::string>>;

struct SheetLimits {
  // Largest number of cells (rows times columns) of one sheet's grid.
  uint64_t max_cells = 5'000'000;
  // Deepest element nesting of the part.
  int max_depth = 256;
};

// `kinds`: what each cell style (an index into the styles' cellXfs) makes
// of a number. Raises ooxml::PackageError (kBadXml) for XML that is not
// well-formed, a document type declaration, an unknown entity or a bad cell
// reference, (kTooDeep) past the depth limit and (kTooLarge) for a grid of
// more than `max_cells` cells; IndexError and ValueError as cell_text does.
// `bare_refs`: cell or range references of cells that exist without content
// of the part (the cells the sheet's comments are bound to), bad ones
// refused as the part's own.
Grid read_sheet_grid(std::string_view xml, std::string_view part_name, const std::vector<NumberKind>& kinds,
                     const std::vector<std::string>& shared_strings, Epoch epoch, const SheetLimits& limits,
                     const std::vector<std::string>& bare_refs = {});

}  // namespace vorn_tessary::loader::xlsx::internal
