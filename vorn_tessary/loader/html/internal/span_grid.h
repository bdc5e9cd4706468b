// The span core of the two HTML table grid builders (FlatTableUtils over the
// flat loader's row elements, TableUtils over a parsed table): the width
// pre-scan, the filling with row and column spans carried, and the clipped
// cell write. A table is any type with
//   size_t rows() const;  size_t cells(size_t row) const;
//   int64_t rowspan(size_t row, size_t cell) const;   // read_span's result
//   int64_t colspan(size_t row, size_t cell) const;
//   std::string text(size_t row, size_t cell) const;
// Spans are clamped as browsers clamp them (colspan 1,000, rowspan 65,534),
// so a crafted attribute cannot make a grid of billions of cells.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::loader::html::internal {

inline constexpr int64_t kMaxColspan = 1000;
inline constexpr int64_t kMaxRowspan = 65534;

using Grid = std::vector<std::vector<std::string>>;

// An HTML span attribute as Python's int() reads it (surrounding whitespace,
// a sign, underscores between digits), capped at `cap`; absent reads as 1.
// Raises ValueError("invalid literal for int() with base 10: '...'").
int64_t read_span(const std::optional<std::string>& text, int64_t cap);

struct SpanGrid {
  int64_t colcount = 0;
  // Column -> rows a placed cell still covers (the row in progress included).
  std::map<int64_t, int64_t> rowspans;

  // Raises colcount to one row's width estimate: the colspans of its cells
  // but the last (0 read as 1), 1 for the last, 1 per earlier cell still
  // spanning into it (`pending`, their remaining row counts).
  template <class Colspan>
  void update_col_count(size_t cells, Colspan colspan, const std::vector<int64_t>& pending) {
    int64_t width = 0;
    for (size_t i = 0; i + 1 < cells; ++i) {
      const int64_t span = colspan(i);
      width += span == 0 ? 1 : span;
    }
    if (cells > 0) width += 1;
    width += static_cast<int64_t>(pending.size());
    colcount = std::max(colcount, width);
  }

  // Sizes the grid (colcount from the rows' width estimates) and returns it
  // empty. Reads every rowspan and every colspan but a row's last.
  template <class Table>
  Grid placeholder(const Table& table) {
    std::vector<int64_t> pending;
    const auto rows = static_cast<int64_t>(table.rows());
    for (size_t r = 0; r < table.rows(); ++r) {
      const size_t n = table.cells(r);
      update_col_count(
          n, [&](size_t i) { return table.colspan(r, i); }, pending);
      for (size_t i = 0; i < n; ++i) {
        const int64_t rowspan = table.rowspan(r, i);
        pending.push_back(rowspan == 0 ? rows - static_cast<int64_t>(r) : rowspan);
      }
      std::vector<int64_t> aged;
      for (int64_t count : pending) {
        if (count > 1) aged.push_back(count - 1);
      }
      pending = std::move(aged);
    }
    return Grid(table.rows(), std::vector<std::string>(static_cast<size_t>(std::max<int64_t>(colcount, 0))));
  }

  // Places every cell; what it raises leaves the grid filled so far.
  template <class Table>
  void fill(Grid& grid, const Table& table) {
    rowspans.clear();
    const auto rows = static_cast<int64_t>(table.rows());
    for (size_t r = 0; r < table.rows(); ++r) {
      int64_t span_offset = 0;
      for (size_t i = 0; i < table.cells(r); ++i) {
        int64_t col = static_cast<int64_t>(i) + span_offset;
        while (taken(col)) {
          ++span_offset;
          ++col;
        }
        int64_t rowspan = table.rowspan(r, i);
        if (rowspan == 0) rowspan = rows - static_cast<int64_t>(r);
        rowspans[col] = rowspan;
        int64_t colspan = table.colspan(r, i);
        if (colspan == 0) colspan = colcount - col;
        span_offset += colspan - 1;
        write(grid, table.text(r, i), static_cast<int64_t>(r), col, rowspan, colspan);
      }
      age();
    }
  }

  // The empty grid, sized, then filled; a failure while filling is printed
  // as "Error in <stage>: <message>" and leaves the grid filled so far.
  // A failure while sizing propagates.
  template <class Table>
  Grid build(const Table& table, std::string_view stage) {
    Grid grid = placeholder(table);
    try {
      fill(grid, table);
    } catch (const std::exception& e) {
      report(stage, e);
    }
    return grid;
  }

  // Writes `value` into the positions the spans cover inside the grid and
  // records their columns; positions outside are skipped.
  void write(Grid& grid, const std::string& value, int64_t row, int64_t col, int64_t rowspan,
             int64_t colspan);

 private:
  bool taken(int64_t col) const {
    auto it = rowspans.find(col);
    return it != rowspans.end() && it->second != 0;
  }
  void age();
  // Prints the failure; rethrows an interrupt.
  static void report(std::string_view stage, const std::exception& e);
};

}  // namespace vorn_tessary::loader::html::internal
