/*
 * Renders a grid of text cells as a Markdown, CSV, HTML or YAML table in the style of pandas,
 * tabulate and PyYAML. The first three formats go through make_frame(), which checks the header
 * and fills short rows with missing cells; markdown_of() then measures and aligns whole columns,
 * while CSV and HTML are written row by row. to_yaml() takes the grid directly, builds a record of
 * keys and values for each row and lets YamlWriter choose the quoting of each scalar. No mutable
 * state is kept between calls, and "index" adds the row number in each format.
 */
#include "vorn_tessary/utils/table_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::table_render {
namespace {

using Cell = std::optional<std::string>;  // nullopt: a missing cell (None)

// The data frame pandas builds from the grid: text labels and rectangular
// rows whose missing cells are None.
struct Frame {
  // After make_frame() each row has exactly as many cells as there are labels; markdown_of()
  // relies on this when it indexes its column kinds.
  std::vector<std::string> labels;
  std::vector<std::vector<Cell>> rows;
};

template <class Rows>
size_t widest(const Rows& rows) {
  size_t n = 0;
  for (const auto& r : rows) n = std::max(n, r.size());
  return n;
}

// Works for rows of plain or of optional strings, since both convert to Cell.
template <class Rows>
Frame make_frame(const Rows& rows, const Row* header) {
  Frame f;
  size_t ncols = widest(rows);
  if (header) {
    // The header is held against the widest row, not against each one: with rows of 2 and 3 cells
    // a header of 3 passes and one of 2 throws. Without rows a header of any length is taken.
    if (!rows.empty() && header->size() != ncols) {
      throw ValueError(fmt::format("{} columns passed, passed data had {} columns", header->size(), ncols));
    }
    f.labels = *header;
    ncols = header->size();
  } else {
    // Without a header the columns are called 0, 1, 2 and so on.
    for (size_t i = 0; i < ncols; ++i) f.labels.push_back(std::to_string(i));
  }
  f.rows.reserve(rows.size());
  for (const auto& r : rows) {
    std::vector<Cell> cells(r.begin(), r.end());
    // The added cells are nullopt, so a short row ends in missing cells and not in empty texts.
    cells.resize(ncols);
    f.rows.push_back(std::move(cells));
  }
  return f;
}

// Widths count code points (the bytes that do not continue a UTF-8
// sequence); cells come from Python text, so they are well-formed.
size_t width(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// str.strip(), skipping the work for the common cell that starts and ends
// with a visible ASCII character.
std::string_view strip_cell(std::string_view s) {
  if (s.empty()) return s;
  auto visible = [](unsigned char c) { return c > 0x20 && c < 0x7f; };
  if (visible(s.front()) && visible(s.back())) return s;
  return strip(s);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so replacing "&" by "&amp;" does not meet its own
  // output. "from" must not be empty: an empty text is found everywhere and the loop would not
  // end.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

// ---------------------------------------------------------------- Markdown
// tabulate's "pipe" format as pandas' to_markdown calls it, including its
// multiline mode for cells holding "\r" or "\n": a column whose cells all
// read as numbers (the row numbers always do) is aligned on the decimal
// point and flush right, any other column flush left. Unlike tabulate, a
// cell keeps its own characters: "1.50" is never printed as "1.5".

// The kinds tabulate tells a column's values apart by, least general
// first; a column is of the most general kind among its cells.
enum class Kind { kNone, kBool, kInt, kFloat, kText };

// What Python's int() and float() read `s` as, in ASCII: Unicode white
// space as " ", decimal digits of any script as "0" to "9", any other
// non-ASCII character as "?"; without the white space at either end.
std::string ascii_number_form(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
    return std::string(s);  // the common cell: nothing to map or strip
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t cp = next_code_point(s, i);
    if (cp < 0x80) {
      out.push_back(is_py_whitespace(cp) ? ' ' : static_cast<char>(cp));
    } else if (is_py_whitespace(cp)) {
      out.push_back(' ');
    } else if (is_decimal(s.substr(at, i - at))) {
      // The digit's value is kept and its script dropped: an Arabic-Indic three becomes '3'.
      out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp))));
    } else {
      out.push_back('?');
    }
  }
  // All white space has become ' ' by now, so trimming that one character removes every kind.
  const size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

// Digits with single underscores between them, from `i`; moves `i` past
// them and returns how many digits there were.
size_t scan_digits(std::string_view s, size_t& i) {
  // "1_000" counts 4 digits and is used up. In "1__0" or "1_" the scan stops at the first
  // underscore, and the caller sees that text is left over.
  size_t digits = 0;
  while (i < s.size()) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
      ++i;
    } else if (s[i] == '_' && digits && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  return digits;
}

// int(s) succeeds.
bool reads_as_int(std::string_view ascii) {
  // One sign may come first, but digits must follow and reach the end: "-12" reads, "-" and "12a"
  // do not.
  size_t i = ascii.empty() || (ascii[0] != '+' && ascii[0] != '-') ? 0 : 1;
  return scan_digits(ascii, i) > 0 && i == ascii.size();
}

// float(s) succeeds, and what it gives is finite, or an infinity or NaN
// that `s` spells as "inf", "-inf" or "nan" in any case (tabulate's test
// of a number).
bool reads_as_number(std::string_view s, std::string_view ascii) {
  size_t i = ascii.empty() || (ascii[0] != '+' && ascii[0] != '-') ? 0 : 1;
  // A character that is neither a digit nor a point can only begin a word such as "nan".
  if (i < ascii.size() && (ascii[i] | 0x20) != '.' && ((ascii[i] | 0x20) < '0' || (ascii[i] | 0x20) > '9')) {
    const std::string word = to_lower(ascii.substr(i));
    if (word != "inf" && word != "infinity" && word != "nan") return false;
    // The cell's own text decides here, not its trimmed form: "-inf" and "NaN" count as numbers,
    // while "+inf", "infinity" and " nan" do not.
    const std::string own = to_lower(s);
    return own == "inf" || own == "-inf" || own == "nan";
  }
  size_t digits = scan_digits(ascii, i);
  if (i < ascii.size() && ascii[i] == '.') {
    ++i;
    digits += scan_digits(ascii, i);
  }
  // Digits on one side of the point are enough: "1." and ".5" pass, "." does not.
  if (!digits) return false;
  const bool exponent = i < ascii.size() && (ascii[i] == 'e' || ascii[i] == 'E');
  if (exponent) {
    ++i;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) ++i;
    // "1e" fails here for want of digits. A large exponent such as "1e999" gets past this point
    // and is turned down by the finiteness test below.
    if (!scan_digits(ascii, i)) return false;
  }
  if (i != ascii.size()) return false;
  if (!exponent && digits < 300) return true;  // far below the largest double
  // Overflowing to an infinity makes it no number.
  std::string plain;
  // strtod() stops at an underscore, so "1_0e3" would be read as 1.
  for (char c : ascii) {
    if (c != '_') plain.push_back(c);
  }
  return std::isfinite(std::strtod(plain.c_str(), nullptr));
}

// The narrower test comes first, because a text that reads as an integer also reads as a number.
// An empty text is kText, which makes its whole column text; a missing cell is not passed here at
// all.
Kind cell_kind(std::string_view s) {
  if (s == "True" || s == "False") return Kind::kBool;
  const std::string ascii = ascii_number_form(s);
  if (reads_as_int(ascii)) return Kind::kInt;
  if (reads_as_number(s, ascii)) return Kind::kFloat;
  return Kind::kText;
}

bool is_numeric(Kind k) { return k == Kind::kInt || k == Kind::kFloat; }

// How many characters follow the decimal point (or else the exponent's
// "e") of a number, -1 for an integer, a number without either, or text.
long after_point(std::string_view s) {
  // "1.50" gives 2, "1e5" gives 1 and "1.5e3" gives 3, while "7", "inf" and "abc" give -1.
  const std::string ascii = ascii_number_form(s);
  if (!reads_as_number(s, ascii) || reads_as_int(ascii)) return -1;
  size_t pos = s.rfind('.');
  if (pos == std::string_view::npos) pos = to_lower(s).rfind('e');
  if (pos == std::string_view::npos) return -1;
  return static_cast<long>(width(s.substr(pos + 1)));
}

// str.splitlines(): the line boundaries Python recognises, "\r\n" as one.
std::vector<std::string> splitlines(std::string_view s) {
  // A final line break adds no empty line, so "a\n" gives one line, and an empty text gives none.
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    size_t at = i;
    char32_t cp = next_code_point(s, i);
    bool brk = cp == '\n' || cp == '\r' || cp == 0x0b || cp == 0x0c || cp == 0x1c || cp == 0x1d ||
               cp == 0x1e || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!brk) continue;
    out.emplace_back(s.substr(start, at - start));
    if (cp == '\r' && i < s.size() && s[i] == '\n') ++i;
    start = i;
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

// The widths of the pieces of `s` between each "\r" and each "\n".
template <class F>
void for_each_piece_width(std::string_view s, F&& f) {
  size_t start = 0;
  // Running up to i == s.size() reports the last piece as well, and one width of 0 for an empty
  // text. "\r\n" yields an empty piece between its two characters, which cannot raise a maximum.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\r' || s[i] == '\n') {
      f(width(s.substr(start, i - start)));
      start = i + 1;
    }
  }
}

size_t multiline_width(std::string_view s) {
  size_t w = 0;
  for_each_piece_width(s, [&](size_t n) { w = std::max(w, n); });
  return w;
}

std::string pad_right(std::string_view s, size_t target) {
  std::string out(s);
  size_t n = table_render::width(s);
  // The widths are unsigned, so the comparison guards the subtraction. A text already wider than
  // the target is kept whole, as it is in pad_left().
  if (n < target) out.append(target - n, ' ');
  return out;
}

std::string pad_left(std::string_view s, size_t target) {
  size_t n = table_render::width(s);
  std::string out(n < target ? target - n : 0, ' ');
  out.append(s);
  return out;
}

std::string pad(std::string_view s, size_t target, bool right) {
  return right ? pad_left(s, target) : pad_right(s, target);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// `right` holds, per column, whether it is flush right; empty when the
// table has no rows (no alignment is marked then).
std::string pipe_line(const std::vector<size_t>& widths, const std::vector<bool>& right) {
  // The widths passed in include the two spaces pipe_row() puts around a cell, so they are at
  // least 2 and the "- 1" cannot wrap. A width of 5 gives "----:" flush right and ":----" flush
  // left.
  std::string out = "|";
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) out += '|';
    if (right.empty()) {
      out.append(widths[i], '-');
    } else if (right[i]) {
      out.append(widths[i] - 1, '-');
      out += ':';
    } else {
      out += ':';
      out.append(widths[i] - 1, '-');
    }
  }
  return out + "|";
}

std::string pipe_row(const std::vector<std::string>& cells) {
  std::string out = "|";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += '|';
    out += ' ';
    // Cells arrive padded to their column's width; only the space on each side is added here.
    out += cells[i];
    out += ' ';
  }
  out += '|';
  return out;  // ends with "|", which tabulate's rstrip keeps
}

void append_multiline_row(std::vector<std::string>& lines, const std::vector<std::string>& cells,
                          const std::vector<size_t>& widths) {
  std::vector<std::vector<std::string>> cell_lines;
  size_t nlines = 0;
  for (const std::string& c : cells) {
    cell_lines.push_back(splitlines(c));
    nlines = std::max(nlines, cell_lines.back().size());
  }
  for (size_t j = 0; j < cell_lines.size(); ++j) {
    // Shorter cells are filled up with blank lines as wide as their column, so the bars stay in
    // line.
    cell_lines[j].resize(nlines, std::string(j < widths.size() ? widths[j] : 0, ' '));
  }
  // Line i of each cell makes one printed row: "a\nb" beside "c" takes two, the second with a
  // blank in place of "c".
  for (size_t i = 0; i < nlines; ++i) {
    std::vector<std::string> row;
    for (auto& cl : cell_lines) row.push_back(cl[i]);
    lines.push_back(pipe_row(row));
  }
}

}  // namespace

namespace {

// Works in four steps: classify the columns and escape bars, strip and pad each column, fit the
// headers to the final widths, then print row by row. The frame is taken by value because its
// cells are moved out on the way.
std::string markdown_of(Frame f, bool index) {
  // A table of millions of rows takes seconds: each pass over the rows
  // looks for an interrupt every few thousand.
  size_t steps = 0;
  auto step = [&steps] {
    // The masked count is zero once in 4096 calls.
    if ((++steps & 0xFFF) == 0) check_interrupt();
  };
  std::vector<std::string> headers = f.labels;
  // Bars are escaped before widths are measured, so the added backslash counts towards the
  // column's width.
  for (std::string& h : headers) replace_all(h, "|", "\\|");
  std::vector<std::vector<std::string>> trows;
  trows.reserve(f.rows.size());
  // Each column's kind; the row numbers are integers.
  std::vector<Kind> kinds(f.labels.size() + (index ? 1 : 0), Kind::kBool);
  if (index && !f.rows.empty()) kinds[0] = Kind::kInt;
  for (size_t r = 0; r < f.rows.size(); ++r) {
    step();
    std::vector<std::string> row;
    if (index) row.push_back(std::to_string(r));
    for (Cell& c : f.rows[r]) {
      // row.size() is the position of the cell about to be added, with the row number already
      // counted, which is how kinds is laid out too.
      Kind& kind = kinds[row.size()];
      // The enum's order lets max() pick the more general kind: integers with one "2.5" among them
      // give kFloat. Once a column is text, its further cells are not tested. The next line moves
      // the cell away, so it has to be classified first.
      if (c && kind != Kind::kText) kind = std::max(kind, cell_kind(*c));
      row.push_back(c ? std::move(*c) : std::string());
      replace_all(row.back(), "|", "\\|");
    }
    trows.push_back(std::move(row));
  }
  if (!headers.empty() && !trows.empty() && headers.size() < trows[0].size()) {
    // The row numbers have no label, so a blank header goes in front. Without rows this is skipped
    // and no such column appears.
    headers.insert(headers.begin(), trows[0].size() - headers.size(), std::string());
  }

  auto has_break = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  // One line break in a header or a cell switches the measuring and padding of the whole table.
  bool multiline = std::any_of(headers.begin(), headers.end(), has_break);
  for (const auto& row : trows) {
    multiline = multiline || std::any_of(row.begin(), row.end(), has_break);
  }
  auto width_of = [&](std::string_view s) { return multiline ? multiline_width(s) : width(s); };

  // Columns, each cell stripped and padded to the column's width.
  size_t ncols = trows.empty() ? 0 : trows[0].size();
  std::vector<size_t> minwidths;
  if (!headers.empty()) {
    // A column is at least two wider than its header: "ab" asks for 4, and its stretch of the rule
    // is then 6 with the spaces around the cell.
    for (const std::string& h : headers) minwidths.push_back(width_of(h) + 2);
  } else {
    minwidths.assign(ncols, 0);
  }
  std::vector<std::vector<std::string>> cols(std::min(ncols, minwidths.size()));
  std::vector<bool> right(cols.size());
  for (size_t j = 0; j < cols.size(); ++j) {
    right[j] = is_numeric(kinds[j]);
    std::vector<std::string> strings;
    strings.reserve(trows.size());
    if (!right[j]) {
      for (auto& row : trows) strings.emplace_back(strip_cell(row[j]));
    } else {
      // Integers as they stand (int() reads them with their white space);
      // other numbers, which pandas prints anew, without it.
      const bool strip_cells = kinds[j] == Kind::kFloat;
      std::vector<long> decimals;
      decimals.reserve(trows.size());
      long most = -1;
      for (auto& row : trows) {
        step();
        // row[j] is not read again, as the column lives in "strings" from here on.
        strings.push_back(strip_cells ? std::string(strip(row[j])) : std::move(row[j]));
        // A column of integers has no decimal point to align on.
        decimals.push_back(strip_cells ? after_point(strings.back()) : -1);
        most = std::max(most, decimals.back());
      }
      // Trailing spaces bring the points under each other once the column is flush right. "1.5",
      // "22.25" and "3" have 1, 2 and -1 characters after the point, so they get 1, 0 and 3
      // spaces; the -1 makes up for the missing point itself. In a column of integers the values
      // are all -1 and nothing is added.
      for (size_t r = 0; r < strings.size(); ++r)
        strings[r].append(static_cast<size_t>(most - decimals[r]), ' ');
    }
    // Starts at the header's minimum and grows to the widest cell, or to the widest line of one in
    // a multiline table.
    size_t maxwidth = minwidths[j];
    for (const std::string& s : strings) {
      step();
      if (multiline) {
        for_each_piece_width(s, [&](size_t n) { maxwidth = std::max(maxwidth, n); });
      } else {
        maxwidth = std::max(maxwidth, width(s));
      }
    }
    for (std::string& s : strings) {
      step();
      if (multiline) {
        std::vector<std::string> padded;
        // Lines are padded one by one, and whichever break the cell used becomes "\n".
        for (const std::string& line : splitlines(s)) padded.push_back(pad(line, maxwidth, right[j]));
        s = join(padded, "\n");
      } else {
        s = pad(s, maxwidth, right[j]);
      }
    }
    cols[j] = std::move(strings);
  }
  size_t nrows = cols.empty() ? 0 : cols[0].size();

  std::vector<size_t> widths;
  if (!headers.empty()) {
    // Without rows there are no columns to measure, and the headers alone set the widths.
    size_t n = std::min(minwidths.size(), cols.empty() ? headers.size() : cols.size());
    for (size_t j = 0; j < n; ++j) {
      size_t w = minwidths[j];
      if (!cols.empty()) {
        for (const std::string& c : cols[j]) w = std::max(w, width_of(c));
      }
      widths.push_back(w);
    }
    headers.resize(std::min(headers.size(), widths.size()));
    for (size_t j = 0; j < headers.size(); ++j) {
      if (multiline) {
        std::vector<std::string> lines;
        size_t start = 0;
        const std::string& h = headers[j];
        // Unlike splitlines(), this keeps an empty last piece, so a header that ends in a line
        // break still gets its blank line.
        for (size_t i = 0; i <= h.size(); ++i) {
          if (i == h.size() || h[i] == '\r' || h[i] == '\n') {
            lines.push_back(
                pad(std::string_view(h).substr(start, i - start), widths[j], j < right.size() && right[j]));
            start = i + 1;
          }
        }
        headers[j] = join(lines, "\n");
      } else {
        headers[j] = pad(headers[j], widths[j], j < right.size() && right[j]);
      }
    }
  } else {
    for (const auto& c : cols) {
      size_t w = 0;
      for (const std::string& s : c) w = std::max(w, width_of(s));
      widths.push_back(w);
    }
  }

  std::vector<size_t> padded_widths;
  // Room for the space on either side of a cell.
  for (size_t w : widths) padded_widths.push_back(w + 2);
  if (cols.empty()) right.clear();
  std::vector<std::string> lines;
  // Without headers the rule opens the table; otherwise it follows the header row.
  if (headers.empty()) lines.push_back(pipe_line(padded_widths, right));
  auto append_row = [&](const std::vector<std::string>& cells) {
    if (multiline) {
      append_multiline_row(lines, cells, widths);
    } else {
      lines.push_back(pipe_row(cells));
    }
  };
  if (!headers.empty()) {
    append_row(headers);
    lines.push_back(pipe_line(padded_widths, right));
  }
  for (size_t r = 0; r < nrows; ++r) {
    step();
    std::vector<std::string> row;
    for (auto& c : cols) row.push_back(std::move(c[r]));
    append_row(row);
  }
  // Nothing to show, so the rule already in "lines" is dropped as well.
  if (headers.empty() && nrows == 0) return "";
  return join(lines, "\n");
}

}  // namespace

std::string to_markdown(const Grid& rows, const Row* header, bool index) {
  return markdown_of(make_frame(rows, header), index);
}

// With optional cells a gap can stand anywhere in a row and not just at its end. It prints as
// blank and has no say in the column's alignment.
std::string missing_cells_to_markdown(const OptionalGrid& rows, const Row* header, bool index) {
  return markdown_of(make_frame(rows, header), index);
}

// --------------------------------------------------------------------- CSV
namespace {

void append_csv_row(std::string& out, const std::vector<std::string_view>& fields) {
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\n";  // csv writes a lone empty field quoted
    return;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    std::string_view f = fields[i];
    // Only a comma, a quote or a line feed brings on quoting; other fields are written as they
    // are.
    if (f.find_first_of(",\"\n") == std::string_view::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // A quote inside the field is doubled: a"b is written "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

}  // namespace

std::string to_csv(const Grid& rows, const Row* header, bool index) {
  Frame f = make_frame(rows, header);
  std::string out;
  // These are views, so the frame and the row's "number" have to live until the row is written.
  std::vector<std::string_view> fields;
  // The column of row numbers has an empty heading.
  if (index) fields.push_back("");
  for (const std::string& l : f.labels) fields.push_back(l);
  append_csv_row(out, fields);
  for (size_t r = 0; r < f.rows.size(); ++r) {
    std::string number = std::to_string(r);
    fields.clear();
    if (index) fields.push_back(number);
    // A missing cell and an empty text both come out as an empty field.
    for (const Cell& c : f.rows[r]) fields.push_back(c ? std::string_view(*c) : std::string_view());
    append_csv_row(out, fields);
  }
  return out;
}

// -------------------------------------------------------------------- HTML
namespace {

std::string html_escape(std::string s) {
  // The ampersand goes first; later, it would also hit the one in "&lt;" and turn it into
  // "&amp;lt;".
  replace_all(s, "&", "&amp;");
  replace_all(s, "<", "&lt;");
  replace_all(s, ">", "&gt;");
  return s;
}

void append_html_cell(std::string& out, std::string_view tag, const std::string& text) {
  out += "      <";
  out += tag;
  out += '>';
  // The view points into the temporary that html_escape() returns, which lives until the end of
  // this statement.
  out += strip_cell(html_escape(text));
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

std::string to_html(const Grid& rows, const Row* header, bool index) {
  Frame f = make_frame(rows, header);
  std::string out =
      "<table border=\"1\" class=\"dataframe\">\n"
      "  <thead>\n"
      "    <tr style=\"text-align: right;\">\n";
  // A blank corner cell above the row numbers.
  if (index) out += "      <th></th>\n";
  for (const std::string& l : f.labels) append_html_cell(out, "th", l);
  out += "    </tr>\n  </thead>\n  <tbody>\n";
  for (size_t r = 0; r < f.rows.size(); ++r) {
    out += "    <tr>\n";
    if (index) append_html_cell(out, "th", std::to_string(r));
    for (const Cell& c : f.rows[r]) {
      if (!c) {
        append_html_cell(out, "td", "None");
        continue;
      }
      // The frame's value formatter writes tabs and line breaks as escapes.
      std::string v = *c;
      // Done before the cell is stripped, so a line break at its end shows as "\n" spelled out
      // instead of vanishing. Labels do not get this treatment.
      replace_all(v, "\t", "\\t");
      replace_all(v, "\r", "\\r");
      replace_all(v, "\n", "\\n");
      append_html_cell(out, "td", v);
    }
    out += "    </tr>\n";
  }
  out += "  </tbody>\n</table>";
  return out;
}

// -------------------------------------------------------------------- YAML
std::vector<std::string> distinct_column_names(const Row& header) {
  std::vector<std::string> names = header;
  std::vector<size_t> order, unnamed;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) {
      // The position counts from 0 over all columns, so an empty name in third place becomes
      // "Unnamed: 2".
      names[i] = "Unnamed: " + std::to_string(i);
      unnamed.push_back(i);
    } else {
      order.push_back(i);
    }
  }
  // Given names keep their text; the unnamed columns are numbered last.
  order.insert(order.end(), unnamed.begin(), unnamed.end());
  // For a name, the suffix to try next; absent or 0 while the name is still free.
  std::unordered_map<std::string, size_t> counts;
  auto in_names = [&](const std::string& s) {
    return std::find(names.begin(), names.end(), s) != names.end();
  };
  for (size_t i : order) {
    std::string col = names[i];
    const std::string old = col;
    size_t cur = counts.count(col) ? counts[col] : 0;
    // A repeated name gets the first free number: "a", "a", "a" become "a", "a.1", "a.2". A number
    // that would collide with a name in the list is passed over, so "a", "a", "a.1" become "a",
    // "a.2", "a.1".
    while (cur > 0) {
      counts[old] = cur + 1;
      col = old + "." + std::to_string(cur);
      if (in_names(col)) {
        ++cur;
      } else {
        cur = counts.count(col) ? counts[col] : 0;
      }
    }
    names[i] = col;
    counts[col] = cur + 1;
  }
  return names;
}

namespace {

// A scalar of a record: text, an integer (row numbers, column positions)
// or null (a missing cell).
using Scalar = std::variant<std::string, int64_t, std::monostate>;
using Record = std::vector<std::pair<Scalar, Scalar>>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whole-text matches of the implicit resolvers of YAML 1.1 that PyYAML's
// dumper consults for a text that could be written plain: a text one of
// them matches would read back as another type, so it must be quoted.
// Texts with line breaks are never written plain, so "$" before a final
// line feed needs no care here.
bool match_sexagesimal_tail(std::string_view s, size_t& i) {
  // (:[0-5]?[0-9])+ ; stops before anything but ':'.
  size_t groups = 0;
  // Each group is a colon and one or two digits, below 60 when there are two: ":30:45" and ":5"
  // match, ":60" does not. On success i is left at the first character that is not part of a
  // group; after a failure callers do not use it.
  while (i < s.size() && s[i] == ':') {
    size_t j = i + 1, n = 0;
    while (j < s.size() && is_digit(s[j])) ++j, ++n;
    if (n == 0 || n > 2 || (n == 2 && s[i + 1] > '5')) return false;
    i = j;
    ++groups;
  }
  return groups > 0;
}

bool resolves_int(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::string_view b = s.substr(i);
  auto all_of = [](std::string_view t, auto pred) {
    return !t.empty() && std::all_of(t.begin(), t.end(), pred);
  };
  if (b.substr(0, 2) == "0b")
    return all_of(b.substr(2), [](char c) { return c == '0' || c == '1' || c == '_'; });
  if (b.substr(0, 2) == "0x") {
    return all_of(b.substr(2), [](char c) {
      return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
    });
  }
  if (b == "0") return true;
  // A leading zero means octal, so "007" resolves to an integer and must be quoted, while "08" has
  // a digit out of range and stays plain.
  if (b.size() > 1 && b[0] == '0')
    return all_of(b.substr(1), [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
  if (b.empty() || b[0] < '1' || b[0] > '9') return false;
  size_t j = 1;
  while (j < b.size() && (is_digit(b[j]) || b[j] == '_')) ++j;
  if (j == b.size()) return true;
  // Base 60 as in "1:30", which YAML 1.1 reads as an integer.
  return match_sexagesimal_tail(b, j) && j == b.size();
}

bool resolves_float(std::string_view s) {
  auto exponent_ok = [](std::string_view t) {  // (?:[eE][-+][0-9]+)?$
    if (t.empty()) return true;
    // The exponent needs its sign and a digit, so "1.5e+3" is a float while "1.5e3" stays text.
    if (t.size() < 3 || (t[0] != 'e' && t[0] != 'E') || (t[1] != '-' && t[1] != '+')) return false;
    return std::all_of(t.begin() + 2, t.end(), is_digit);
  };
  auto digits_ = [](std::string_view t, size_t& i) {
    while (i < t.size() && (is_digit(t[i]) || t[i] == '_')) ++i;
  };
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  // Only an unsigned number may begin with the point: ".5" matches, "-.5" does not.
  if (!s.empty() && s[0] == '.' && s.size() > 1 && is_digit(s[1])) {
    size_t i = 1;
    digits_(s, i);
    return exponent_ok(s.substr(i));
  }
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::string_view b = s.substr(i);
  if (b == ".inf" || b == ".Inf" || b == ".INF") return true;
  if (b.empty() || !is_digit(b[0])) return false;
  size_t j = 1;
  digits_(b, j);
  // The point is required: "1e+5" is no float here, and "12" is left to resolves_int().
  if (j < b.size() && b[j] == '.') {
    ++j;
    digits_(b, j);
    return exponent_ok(b.substr(j));
  }
  if (!match_sexagesimal_tail(b, j) || j >= b.size() || b[j] != '.') return false;
  ++j;
  digits_(b, j);
  // The base 60 form, such as "1:30.5", takes no exponent.
  return j == b.size();
}

bool resolves_timestamp(std::string_view s) {
  size_t i = 0;
  // Reads up to hi digits, moves i past them and tells whether there were at least lo.
  auto digits = [&](size_t lo, size_t hi) {
    size_t n = 0;
    while (i < s.size() && n < hi && is_digit(s[i])) ++i, ++n;
    return n >= lo;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  };
  if (!digits(4, 4) || !lit('-')) return false;
  size_t after_year = i;
  // A date alone needs two digits for month and day. If that fails, i goes back to just after the
  // year and the longer form, which allows one digit but demands a time, is tried.
  if (digits(2, 2) && lit('-') && digits(2, 2) && i == s.size()) return true;
  i = after_year;
  if (!digits(1, 2) || !lit('-') || !digits(1, 2)) return false;
  if (!lit('T') && !lit('t')) {
    size_t n = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i, ++n;
    if (n == 0) return false;
  }
  if (!digits(1, 2) || !lit(':') || !digits(2, 2) || !lit(':') || !digits(2, 2)) return false;
  // A fraction may have any number of digits, even none.
  if (lit('.')) digits(0, std::string::npos);
  if (i == s.size()) return true;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (lit('Z')) return i == s.size();
  if (!lit('-') && !lit('+')) return false;
  if (!digits(1, 2)) return false;
  // The zone is Z, or a sign with one or two digits for the hours and, after a colon, exactly two
  // for the minutes.
  if (lit(':') && !digits(2, 2)) return false;
  return i == s.size();
}

bool resolves_to_other_type(std::string_view s) {
  if (s.empty()) return true;  // null
  char c = s[0];
  // Sorting by first character spares most texts the set lookup and the numeric scans.
  switch (c) {
    case 'y':
    case 'Y':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O': {
      static const std::set<std::string_view> kBool = {"yes",  "Yes",  "YES",  "no",    "No",    "NO",
                                                       "true", "True", "TRUE", "false", "False", "FALSE",
                                                       "on",   "On",   "ON",   "off",   "Off",   "OFF"};
      if (kBool.count(s)) return true;
      break;
    }
    default:
      break;
  }
  if (c == '~' || c == 'n' || c == 'N') {
    if (s == "~" || s == "null" || s == "Null" || s == "NULL") return true;
  }
  if (c == '-' || c == '+' || c == '.' || is_digit(c)) {
    if (resolves_float(s)) return true;
    // An integer cannot begin with a point, so that case is left to the float test.
    if (c != '.' && resolves_int(s)) return true;
  }
  if (is_digit(c) && resolves_timestamp(s)) return true;
  return s == "<<" || s == "=" || s == "!" || s == "&" || s == "*";
}

bool is_break(char32_t c) { return c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029; }
// U+0000 counts as white space, as it does for PyYAML, which ends its buffers with it.
bool is_ws_or_break(char32_t c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || is_break(c); }

// Which styles may hold a text without changing it. Double quotes are not listed because they can
// hold any text.
struct Analysis {
  bool empty = false, multiline = false;
  bool allow_block_plain = true, allow_single_quoted = true;
};

// PyYAML's Emitter.analyze_scalar, for the block context with unicode
// allowed.
Analysis analyze(const std::u32string& s) {
  Analysis a;
  if (s.empty()) {
    a.empty = true;
    return a;
  }
  bool block_indicators = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false,
       break_space = false, space_break = false;
  // At the start of a line these would be taken for document markers.
  if (s.compare(0, 3, U"---") == 0 || s.compare(0, 3, U"...") == 0) block_indicators = true;
  bool preceded_by_ws = true;
  bool followed_by_ws = s.size() == 1 || is_ws_or_break(s[1]);
  bool previous_space = false, previous_break = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t ch = s[i];
    if (i == 0) {
      if (std::u32string_view(U"#,[]{}&*!|>'\"%@`").find(ch) != std::u32string_view::npos) {
        block_indicators = true;
      }
      if ((ch == '?' || ch == ':') && followed_by_ws) block_indicators = true;
      if (ch == '-' && followed_by_ws) block_indicators = true;
    } else {
      // A colon counts only before white space and a hash only after it: "a: b" and "a #b" need
      // quotes, "a:b" and "a#b" do not.
      if (ch == ':' && followed_by_ws) block_indicators = true;
      if (ch == '#' && preceded_by_ws) block_indicators = true;
    }
    if (is_break(ch)) line_breaks = true;
    if (!(ch == '\n' || (ch >= 0x20 && ch <= 0x7e))) {
      bool unicode_ok = (ch == 0x85 || (ch >= 0xa0 && ch <= 0xd7ff) || (ch >= 0xe000 && ch <= 0xfffd) ||
                         (ch >= 0x10000 && ch < 0x10ffff)) &&
                        ch != 0xfeff;
      // Control characters, the tab and carriage return among them, cannot stand as themselves, so
      // the text goes to double quotes and is escaped.
      if (!unicode_ok) special = true;
    }
    if (ch == ' ') {
      if (i == 0) leading_space = true;
      if (i == s.size() - 1) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(ch)) {
      if (i == 0) leading_break = true;
      if (i == s.size() - 1) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_ws = is_ws_or_break(ch);
    // Prepares the next turn: seen from character i + 1, the one that follows is i + 2. The end of
    // the text counts as white space.
    followed_by_ws = i + 2 >= s.size() || is_ws_or_break(s[i + 2]);
  }
  // A plain scalar loses white space at its ends, but quotes keep it.
  if (leading_space || leading_break || trailing_space || trailing_break) a.allow_block_plain = false;
  if (break_space) a.allow_block_plain = a.allow_single_quoted = false;
  // Spaces next to a line break are lost when a reader folds lines, even in single quotes, so only
  // double quotes remain.
  if (space_break || special) a.allow_block_plain = a.allow_single_quoted = false;
  if (line_breaks) a.allow_block_plain = false;
  if (block_indicators) a.allow_block_plain = false;
  a.multiline = line_breaks;
  return a;
}

// PyYAML's emitter state for one block sequence of block mappings.
class YamlWriter {
 public:
  // The finished document, taken by to_yaml(). One writer serves one write_records() call, since
  // the column and indent state are not reset.
  std::string out;

  void write_records(const std::vector<Record>& records) {
    if (records.empty()) {
      out = "[]\n";
      return;
    }
    for (const Record& rec : records) {
      indent_ = 0;
      write_indent();
      // The dash leaves indention_ true, so the first key's write_indent() stays on this line and
      // only fills up to column 2. A record of a = "1" and b = "x" gives "- a: '1'" and, on the
      // next line, "  b: x".
      write_indicator(U"-", true, false, true);
      if (rec.empty()) {
        write_indicator(U"{", true, true, false);
        write_indicator(U"}", false);
        continue;
      }
      for (const auto& [key, value] : rec) {
        indent_ = 2;
        write_indent();
        Text k = text_of(key);
        // A key that is empty, long or has line breaks takes the explicit form, "? key" on one
        // line and ": value" on the next.
        if (k.simple_key()) {
          write_scalar(k, 4, /*simple_key=*/true);
          write_indicator(U":", false);
        } else {
          write_indicator(U"?", true, false, true);
          write_scalar(k, 4, false);
          indent_ = 2;
          write_indent();
          write_indicator(U":", true, false, true);
        }
        write_scalar(text_of(value), 4, false);
      }
    }
    indent_ = 0;
    // Ends the last line, so the document finishes with a newline.
    write_indent();
  }

 private:
  struct Text {
    std::u32string value;
    bool implicit = true;   // plain text reads back as this scalar's type
    // Counted into a key's length by simple_key(): with 5 for "!!str" a key of 122 characters is
    // still simple and one of 123 is not.
    size_t tag_length = 5;  // "!!str", "!!int", "!!null"
    Analysis analysis;
    bool simple_key() const {
      return tag_length + value.size() < 128 && !analysis.empty && !analysis.multiline;
    }
  };

  static Text text_of(const Scalar& s) {
    Text t;
    if (const auto* str = std::get_if<std::string>(&s)) {
      t.value = decode_utf8(*str);
      // Numbers and nulls keep implicit true and are written plain, while the texts "1" and "null"
      // are quoted to stay texts.
      t.implicit = !resolves_to_other_type(*str);
    } else if (const auto* n = std::get_if<int64_t>(&s)) {
      std::string v = std::to_string(*n);
      t.value.assign(v.begin(), v.end());
    } else {
      t.value = U"null";
      t.tag_length = 6;
    }
    t.analysis = analyze(t.value);
    return t;
  }

  void write(std::u32string_view data) {
    for (char32_t c : data) append_utf8(c, out);
    // The column counts code points, not bytes. whitespace_ and indention_ are left alone, so
    // callers set them where it matters.
    column_ += data.size();
  }

  void write_indicator(std::u32string_view indicator, bool need_whitespace, bool whitespace = false,
                       bool indention = false) {
    if (!whitespace_ && need_whitespace) write(U" ");
    write(indicator);
    whitespace_ = whitespace;
    // Stays true only as long as nothing but indentation and block indicators has been written on
    // this line.
    indention_ = indention_ && indention;
  }

  void write_indent() {
    // Breaks the line only if something other than indentation and indicators is on it, or if the
    // column is already at or past the wanted indent without white space before it.
    if (!indention_ || column_ > indent_ || (column_ == indent_ && !whitespace_)) {
      write_line_break();
    }
    if (column_ < indent_) {
      whitespace_ = true;
      out.append(indent_ - column_, ' ');
      column_ = indent_;
    }
  }

  void write_line_break(char32_t br = '\n') {
    whitespace_ = true;
    indention_ = true;
    append_utf8(br, out);
    column_ = 0;
  }

  void write_scalar(const Text& t, size_t indent, bool simple_key) {
    size_t saved = indent_;
    // Folded lines of the scalar are indented by this much; the caller's indent comes back at the
    // end.
    indent_ = indent;
    bool split = !simple_key;
    const Analysis& a = t.analysis;
    // The lightest style that keeps the text is used: plain, then single quotes, then double. An
    // empty text resolves to null, so it is not plain and comes out as two single quotes.
    if (t.implicit && !(simple_key && (a.empty || a.multiline)) && a.allow_block_plain) {
      write_plain(t.value, split);
    } else if (a.allow_single_quoted && !(simple_key && a.multiline)) {
      write_single_quoted(t.value, split);
    } else {
      write_double_quoted(t.value, split);
    }
    indent_ = saved;
  }

  void write_breaks(std::u32string_view text) {
    // A reader folds one line feed into a space, so one more is written: "a\nb" in single quotes
    // has an empty line between a and b. "text" must not be empty.
    if (text[0] == '\n') write_line_break();
    for (char32_t br : text) write_line_break(br);
    write_indent();
  }

  void write_plain(const std::u32string& text, bool split) {
    if (text.empty()) return;
    if (!whitespace_) write(U" ");
    whitespace_ = indention_ = false;
    write_folding(text, split, false);
  }

  void write_single_quoted(const std::u32string& text, bool split) {
    write_indicator(U"'", true);
    write_folding(text, split, true);
    write_indicator(U"'", false);
  }

  // The body of a plain or single-quoted scalar: a lone space past the
  // width becomes a line break (in quotes, not at either end), line breaks
  // are written with the indent after them, quotes are doubled.
  void write_folding(const std::u32string& text, bool split, bool quoted) {
    bool spaces = false, breaks = false;
    size_t start = 0;
    std::u32string_view v(text);
    for (size_t end = 0; end <= text.size(); ++end) {
      bool at_end = end == text.size();
      char32_t ch = at_end ? 0 : text[end];
      if (spaces) {
        if (at_end || ch != ' ') {
          // Only a single space may become a line break, because a reader turns the break back
          // into exactly one. The column must already be past kWidth, so lines can run longer than
          // 80.
          if (start + 1 == end && column_ > kWidth && split &&
              (!quoted || (start != 0 && end != text.size()))) {
            write_indent();
            if (!quoted) whitespace_ = indention_ = false;
          } else {
            write(v.substr(start, end - start));
          }
          start = end;
        }
      } else if (breaks) {
        if (at_end || !is_break(ch)) {
          // A run of breaks is written as a whole, with the indent once after it.
          write_breaks(v.substr(start, end - start));
          if (!quoted) whitespace_ = indention_ = false;
          start = end;
        }
      } else if (at_end || ch == ' ' || is_break(ch) || (quoted && ch == '\'')) {
        // Writes the ordinary characters gathered since start; a space or break then starts a run
        // of its own.
        if (start < end) {
          write(v.substr(start, end - start));
          start = end;
        }
      }
      if (quoted && ch == '\'' && !at_end) {
        // The text before the quote has been written above, so only the doubled quote is added and
        // start moves past it.
        write(U"''");
        start = end + 1;
      }
      if (!at_end) {
        spaces = ch == ' ';
        breaks = is_break(ch);
      }
    }
  }

  void write_double_quoted(const std::u32string& text, bool split) {
    write_indicator(U"\"", true);
    size_t start = 0;
    std::u32string_view v(text);
    for (size_t end = 0; end <= text.size(); ++end) {
      bool at_end = end == text.size();
      char32_t ch = at_end ? 0 : text[end];
      // Characters above U+FFFF are outside the ranges below, so in double quotes they are written
      // as \U escapes.
      bool escape =
          at_end || ch == '"' || ch == '\\' || ch == 0x85 || ch == 0x2028 || ch == 0x2029 || ch == 0xfeff ||
          !((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xd7ff) || (ch >= 0xe000 && ch <= 0xfffd));
      if (escape) {
        if (start < end) {
          write(v.substr(start, end - start));
          start = end;
        }
        if (!at_end) {
          write(escape_of(ch));
          start = end + 1;
        }
      }
      // Folds at a space or right after an escape, away from both ends. In the second case start
      // is end + 1 and the unsigned difference wraps, but the sum still comes out as column_ - 1.
      if (end > 0 && end + 1 < text.size() && (ch == ' ' || start >= end) &&
          column_ + (end - start) > kWidth && split) {
        // Right after an escape `start` is already past `end`: the fold
        // then carries no text of its own.
        std::u32string data(start < end ? v.substr(start, end - start) : std::u32string_view());
        // A backslash at the end of a line cancels the break, so the reader does not put a space
        // there.
        data += U"\\";
        if (start < end) start = end;
        write(data);
        write_indent();
        whitespace_ = indention_ = false;
        // Leading spaces of a continued line are dropped as indentation; the backslash marks where
        // the text begins again.
        if (text[start] == ' ') write(U"\\");
      }
    }
    write_indicator(U"\"", false);
  }

  static std::u32string escape_of(char32_t ch) {
    static const std::pair<char32_t, char> kShort[] = {{0, '0'},    {0x07, 'a'},   {0x08, 'b'},  {0x09, 't'},
                                                       {0x0a, 'n'}, {0x0b, 'v'},   {0x0c, 'f'},  {0x0d, 'r'},
                                                       {0x1b, 'e'}, {'"', '"'},    {'\\', '\\'}, {0x85, 'N'},
                                                       {0xa0, '_'}, {0x2028, 'L'}, {0x2029, 'P'}};
    std::string s;
    for (const auto& [c, e] : kShort) {
      if (c == ch) s = std::string("\\") + e;
    }
    if (s.empty()) {
      if (ch <= 0xff) {
        s = fmt::format("\\x{:02X}", static_cast<uint32_t>(ch));
      } else if (ch <= 0xffff) {
        s = fmt::format("\\u{:04X}", static_cast<uint32_t>(ch));
      } else {
        s = fmt::format("\\U{:08X}", static_cast<uint32_t>(ch));
      }
    }
    return std::u32string(s.begin(), s.end());
  }

  static constexpr size_t kWidth = 80;
  size_t indent_ = 0;
  // Code points written since the last line break.
  size_t column_ = 0;
  // True when the output ends in white space, so that no separating space is needed before the
  // next token.
  bool whitespace_ = true;
  bool indention_ = true;
};

}  // namespace

std::string to_yaml(const Grid& rows, const Row* header, bool index) {
  std::vector<Record> records;
  records.reserve(rows.size());
  if (header) {
    Row padded = *header;
    // A row longer than the header gets "Unnamed: n" keys for its extra cells, and names[i] below
    // stays in range.
    padded.resize(std::max(padded.size(), widest(rows)));
    std::vector<std::string> names = distinct_column_names(padded);
    for (const Row& r : rows) {
      Record rec;
      // Rows keep their own length here: a short one simply lacks the last keys.
      for (size_t i = 0; i < r.size(); ++i) rec.emplace_back(names[i], r[i]);
      records.push_back(std::move(rec));
    }
  } else {
    size_t width = widest(rows);
    for (const Row& r : rows) {
      Record rec;
      for (size_t i = 0; i < width; ++i) {
        // Without a header the keys are integer positions, and short rows are filled up with nulls
        // so that the records all have the same keys.
        rec.emplace_back(static_cast<int64_t>(i), i < r.size() ? Scalar(r[i]) : Scalar(std::monostate{}));
      }
      records.push_back(std::move(rec));
    }
  }
  if (index) {
    for (size_t i = 0; i < records.size(); ++i) {
      Record& rec = records[i];
      // A column called "index" keeps its own value in place of the row number but moves to the
      // front. distinct_column_names() leaves at most one such key, and integer keys are not
      // considered.
      auto own = std::find_if(rec.begin(), rec.end(), [](const auto& kv) {
        const auto* k = std::get_if<std::string>(&kv.first);
        return k && *k == "index";
      });
      Scalar value = static_cast<int64_t>(i);
      if (own != rec.end()) {
        // Copied before the erase, which destroys the pair.
        value = own->second;
        rec.erase(own);
      }
      rec.insert(rec.begin(), {std::string("index"), value});
    }
  }
  YamlWriter w;
  w.write_records(records);
  // A member of a local object is not moved on return by itself, so the move is spelled out.
  return std::move(w.out);
}

}  // namespace vorn_tessary::table_render
