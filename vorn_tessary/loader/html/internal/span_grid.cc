/*
 * Parses span attributes and does the stateful part of laying spanned cells into a text grid. The
 * templates in the header drive it: they find a free column for a cell, call write, and call age
 * once a row is done, while the rowspans map carries occupied columns from one row to the next. A
 * failure while filling goes to report, which prints it unless it is an interrupt.
 */
#include "vorn_tessary/loader/html/internal/span_grid.h"

#include <algorithm>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/stdout.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"

namespace vorn_tessary::loader::html::internal {

int64_t read_span(const std::optional<std::string>& text, int64_t cap) {
  if (!text) return 1;
  const std::string_view s = strip(*text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool digits = false, ok = i < s.size();
  int64_t value = 0;
  for (; i < s.size() && ok; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // Saturating at 2^40 keeps value * 10 + 9 inside int64_t however long the digit run is,
      // while the loop still checks the remaining characters.
      value = std::min<int64_t>(value * 10 + (c - '0'), int64_t{1} << 40);
      digits = true;
    } else if (c == '_' && digits && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
      continue;
    } else {
      ok = false;
    }
  }
  if (!ok || !digits) {
    throw ValueError("invalid literal for int() with base 10: " + repr_str(*text));
  }
  return negative ? -value : std::min(value, cap);
}

void SpanGrid::write(Grid& grid, const std::string& value, int64_t row, int64_t col, int64_t rowspan,
                     int64_t colspan) {
  const auto rows = static_cast<int64_t>(grid.size());
  const int64_t row_end = std::min(row + rowspan, rows);
  const int64_t col_begin = std::max<int64_t>(col, 0);
  const int64_t col_end = std::min(col + colspan, colcount);
  for (int64_t r = std::max<int64_t>(row, 0); r < row_end; ++r) {
    std::vector<std::string>& line = grid[static_cast<size_t>(r)];
    for (int64_t c = col_begin; c < col_end && c < static_cast<int64_t>(line.size()); ++c) {
      line[static_cast<size_t>(c)] = value;
      rowspans[c] = rowspan;
    }
  }
}

void SpanGrid::report(std::string_view stage, const std::exception& e) {
  rethrow_if_interrupt(std::current_exception());
  print_line("Error in " + std::string(stage) + ": " + e.what());
}

// A rowspan of 2 set in row 0 becomes 1 after that row, so the column is still taken in row 1; the
// entry goes after row 1.
void SpanGrid::age() {
  for (auto it = rowspans.begin(); it != rowspans.end();) {
    if (it->second > 1) {
      --it->second;
      ++it;
    } else {
      it = rowspans.erase(it);
    }
  }
}

}  // namespace vorn_tessary::loader::html::internal
