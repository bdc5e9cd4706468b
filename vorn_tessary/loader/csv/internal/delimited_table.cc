#include "vorn_tessary/loader/csv/internal/delimited_table.h"

#include <functional>
#include <memory>

#include <fmt/format.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/csv_reader.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::csv::internal {
namespace {

using Record = std::vector<std::string>;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The records of the text, one at a time; false at the end.
using NextRecord = std::function<bool(Record&)>;

NextRecord csv_records(std::string_view text, const std::string& sep) {
  ::vorn_tessary::csv::Dialect dialect;
  dialect.delimiter = decode_utf8(sep).at(0);
  dialect.strict = true;
  auto reader = std::make_shared<::vorn_tessary::csv::Reader>(text, dialect);
  return [reader](Record& row) {
    try {
      return reader->next(row);
    } catch (const ::vorn_tessary::csv::FieldLimitError&) {
      throw FieldTooLargeError(
          fmt::format("a field on line {} is longer than the field-size limit of {} characters",
                      reader->line_num(), reader->field_limit()));
    } catch (const ::vorn_tessary::csv::Error& e) {
      throw ParserError(e.what());
    }
  };
}

// Each line (ending at "\n", "\r" or "\r\n") stripped and split by the
// pattern; quotes have no meaning.
NextRecord regex_records(std::string_view text, const std::string& sep) {
  auto pattern = std::make_shared<re::Pattern>(sep);
  auto pos = std::make_shared<size_t>(0);
  return [text, pattern, pos](Record& row) {
    if (*pos >= text.size()) return false;
    size_t end = text.find_first_of("\r\n", *pos);
    if (end == std::string_view::npos) {
      end = text.size();
    } else {
      end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    }
    const std::string_view line = text.substr(*pos, end - *pos);
    *pos = end;
    row.clear();
    for (auto& piece : pattern->split(strip(line))) row.push_back(piece.value_or(std::string()));
    return true;
  };
}

// pandas skips a record with no field, or with one blank field.
bool blank(const Record& r) { return r.empty() || (r.size() == 1 && strip(r[0]).empty()); }

// The byte order mark at the start of the file's first record: dropped,
// with the quotes around the rest of the first cell when it is quoted.
void drop_bom(Record& first) {
  if (first.empty() || !first[0].starts_with(kBom)) return;
  std::string& cell = first[0];
  std::string rest = cell.substr(kBom.size());
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    // Without a closing quote (the quoted cell held the separator) pandas
    // fails on its own slicing; the mark alone is dropped here.
    if (close != std::string::npos) rest = rest.substr(1, close - 1) + rest.substr(close + 1);
  }
  cell = std::move(rest);
}

}  // namespace

DelimitedTable read_delimited(std::string_view text, const std::string& sep, std::optional<int64_t> header) {
  if (sep == "\n" || sep == "\r") {
    throw ValueError(
        "Specified \\n as separator or delimiter. This forces the python engine which does not accept a line "
        "terminator. Hence it is not allowed to use the line terminator as separator.");
  }
  if (header && *header < 0) {
    throw ValueError("Passing negative integer to header is invalid. For no header, use header=None instead");
  }
  NextRecord next = code_point_length(sep) == 1 ? csv_records(text, sep) : regex_records(text, sep);
  DelimitedTable table;
  Record row;
  long record_no = 0;  // records read, blank ones included
  int64_t kept = 0;    // records that are not blank
  bool have_first = false;
  const int64_t header_at = header.value_or(0);
  while (next(row)) {
    ++record_no;
    if ((record_no & 0xFFF) == 0) check_interrupt();
    if (blank(row)) continue;
    if (record_no == 1) drop_bom(row);
    const int64_t k = kept++;
    if (header && k < header_at) continue;
    if (!have_first) {
      have_first = true;
      table.width = row.size();
      if (header) {
        table.columns = table_render::distinct_column_names(row);
        continue;
      }
    }
    if (row.size() > table.width) {
      throw ParserError(
          fmt::format("Expected {} fields in line {}, saw {}", table.width, record_no, row.size()));
    }
    std::vector<std::optional<std::string>> cells;
    cells.reserve(table.width);
    for (std::string& cell : row) cells.emplace_back(std::move(cell));
    cells.resize(table.width);
    table.rows.push_back(std::move(cells));
  }
  if (!have_first) {
    if (header && kept > 0) {
      throw ValueError(
          fmt::format("Passed header=[{}], len of 1, but only {} lines in file", header_at, kept));
    }
    throw EmptyDataError("No columns to parse from file");
  }
  return table;
}

}  // namespace vorn_tessary::loader::csv::internal
