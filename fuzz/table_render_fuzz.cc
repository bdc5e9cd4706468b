// The table writers over arbitrary grids: lines are rows, tabs split cells;
// the first row is the header when the input starts with "H".
#include "fuzz/fuzz_support.h"
#include "vorn_tessary/utils/table_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace tr = vorn_tessary::table_render;
  std::string_view in = fuzz_text(data, size);
  const bool with_header = !in.empty() && in[0] == 'H';
  tr::Grid grid;
  size_t start = 0;
  while (start <= in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string_view::npos) end = in.size();
    tr::Row row;
    std::string_view line = in.substr(start, end - start);
    size_t cell = 0;
    while (cell <= line.size()) {
      size_t tab = line.find('\t', cell);
      if (tab == std::string_view::npos) tab = line.size();
      row.emplace_back(line.substr(cell, tab - cell));
      cell = tab + 1;
    }
    grid.push_back(std::move(row));
    start = end + 1;
  }
  const tr::Row* header = nullptr;
  tr::Row head;
  if (with_header && !grid.empty()) {
    head = grid.front();
    grid.erase(grid.begin());
    header = &head;
  }
  try {
    tr::to_markdown(grid, header, size % 2);
    tr::to_csv(grid, header, size % 2);
    tr::to_html(grid, header, size % 2);
    tr::to_yaml(grid, header, size % 2);
  }
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
