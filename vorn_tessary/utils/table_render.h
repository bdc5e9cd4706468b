// Table rendering: a grid of cell texts as a Markdown pipe table, CSV, HTML
// or YAML records, character for character as pandas 1.5 and PyYAML 6 write
// a data frame built from the grid:
//   markdown  DataFrame.to_markdown(index=..., disable_numparse=True), with
//             "|" inside a cell or label written "\|" (cells are never
//             re-printed as numbers: "007" stays "007")
//   csv       DataFrame.to_csv(index=...)
//   html      DataFrame.to_html(index=...)
//   yaml      yaml.dump(records, default_flow_style=False,
//             allow_unicode=True, sort_keys=False)
//
//   Grid grid = {{"Name", "Age"}, {"Alice", "30"}};
//   to_markdown(grid);                          // labels 0, 1; rows 0, 1
//   Row header = grid[0];
//   to_csv({grid.begin() + 1, grid.end()}, &header, /*index=*/false);
//
// Column labels are the header row's cells, or the column positions 0, 1,
// 2 ... when there is no header row; `index` adds the row numbers 0, 1, 2 ...
// of the data rows. Without a header, rows may differ in length and the
// missing cells are written as pandas writes None (empty in Markdown and
// CSV, "None" in HTML, null in YAML). Pure functions; thread-safe.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vorn_tessary::table_render {

using Row = std::vector<std::string>;
using Grid = std::vector<Row>;

// Raise ValueError, as pandas does, when a header row is given, there are
// data rows, and the header's length differs from the longest row's
// ("2 columns passed, passed data had 3 columns").
std::string to_markdown(const Grid& rows, const Row* header = nullptr, bool index = true);
// The same where any cell may be missing (None in the frame): pandas
// writes it empty, and it does not keep a column from reading as numbers.
using OptionalGrid = std::vector<std::vector<std::optional<std::string>>>;
std::string missing_cells_to_markdown(const OptionalGrid& rows, const Row* header = nullptr,
                                      bool index = true);
// Ends with a line feed.
std::string to_csv(const Grid& rows, const Row* header = nullptr, bool index = true);
// No line feed at the end.
std::string to_html(const Grid& rows, const Row* header = nullptr, bool index = true);

// One record per data row, as a YAML block sequence ("[]" and a line feed
// when there is no row), each record led by "index" when `index` is set.
// Without a header the keys are the column positions. With a header the
// keys are its cells named as pandas' read_csv names a header row, so that
// duplicate and empty cells get distinct keys ("A", "A.1", "Unnamed: 2");
// a row longer than the header gets such names for its extra cells, a
// shorter row has only the keys of its own cells. Never raises.
std::string to_yaml(const Grid& rows, const Row* header = nullptr, bool index = true);

// The names pandas' read_csv gives a header row: an empty cell at position
// i becomes "Unnamed: i", and repeated names get ".1", ".2" ... suffixes
// that no other name in the row already has.
std::vector<std::string> distinct_column_names(const Row& header);

}  // namespace vorn_tessary::table_render
