// A delimited text read into a table as pandas 1.5's read_csv reads it with
// engine="python", dtype=str and na_filter=False: Python's csv rules for a
// one-character separator (double quotes, doubled quotes, strict), a longer
// separator as a regular expression splitting each stripped line, blank
// lines skipped, a byte order mark dropped from the first cell, the header
// record's cells named as pandas names them.
//   DelimitedTable t = read_delimited(text, ",", std::nullopt);
// Pure function; thread-safe.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::loader::csv::internal {

// pandas' ParserError (the text cannot be parsed) and EmptyDataError (no
// data), both ValueErrors.
class ParserError : public ValueError {
 public:
  using ValueError::ValueError;
  const char* py_type() const noexcept override { return "ParserError"; }
};
// The ParserError of a field past the reader's field-size limit; its
// message names the line and the limit.
class FieldTooLargeError : public ParserError {
 public:
  using ParserError::ParserError;
};
class EmptyDataError : public ValueError {
 public:
  using ValueError::ValueError;
  const char* py_type() const noexcept override { return "EmptyDataError"; }
};

struct DelimitedTable {
  // The header record's cells as pandas names them; empty without a header.
  std::vector<std::string> columns;
  // The data rows, each as long as the table is wide; a cell a short
  // record lacks is nullopt (pandas' None).
  std::vector<std::vector<std::optional<std::string>>> rows;
  size_t width = 0;
};

// `header`: the 0-based number, among the records that are not blank, of
// the record giving the column labels; the records before it are dropped.
// Raises EmptyDataError when there is no record, ParserError for a record
// longer than the first (the header record when there is one; pandas would
// take the extra cells of the first data record as a row index) or for what
// Python's csv module refuses (a quoted field not closed, text after a
// closing quote, a field past 131,072 characters), ValueError when `header`
// lies past the last record or is negative.
DelimitedTable read_delimited(std::string_view text, const std::string& sep, std::optional<int64_t> header);

}  // namespace vorn_tessary::loader::csv::internal
