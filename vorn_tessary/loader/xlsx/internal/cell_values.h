// The text of a worksheet cell, from its stored type ("t"), its stored
// value ("v") and its style's number format, as openpyxl 3.0.9 reads the
// cell (data_only: a formula cell gives its cached result) and Python's
// str() writes the value it gives:
//   number  an int when the literal has no ".", "e" or "E" ("3"), else a
//           float ("3.0", "1e-05"); under a date or time format a
//           datetime ("2024-01-31 00:00:00"), a time of day ("12:00:00",
//           for serials below 1) or, under a duration format ("[h]:mm"),
//           a timedelta ("1 day, 2:00:00"); a date outside years 1 to 9999
//           is the error value "#VALUE!"
//   b       "True" or "False";  e, str  the text as stored
//   s       the shared string at the index
//   d       an ISO 8601 date-time ("2024-01-31T10:00:00Z")
// Pure functions; thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::loader::xlsx::internal {

// The workbook's date system: serial 1 is 1900-01-01 (with Excel's 29
// February 1900 kept for serials below 60), or 1904-01-02 under date1904.
enum class Epoch { k1900, k1904 };

// The code of a built-in number format (ids below 164); "General" for an id
// without one.
std::string_view builtin_format_code(int id);

// openpyxl's tests of a number format code: its first section, quoted text
// and bracketed locale or colour parts aside, holds a date or time letter
// that follows some other character; or it starts a duration ("[h]", "[mm]",
// "[ss]", any case).
bool is_date_format(std::string_view code);
bool is_timedelta_format(std::string_view code);

// What a cell's style makes of a stored number.
enum class NumberKind { kPlain, kDate, kDuration };
NumberKind number_kind(std::string_view format_code);

// The text of a cell; nullopt for no value (no "v", an empty one, or an
// inline string cell without its text, which the reader reads itself).
// Raises ValueError for a literal Python's int() or float() refuses, and
// IndexError for a shared-string index past the table.
std::optional<std::string> cell_text(std::string_view type, std::optional<std::string_view> value,
                                     NumberKind kind, Epoch epoch,
                                     const std::vector<std::string>& shared_strings);

// Python's str() of the number a stored literal reads as (int or float).
std::string number_text(std::string_view literal);

}  // namespace vorn_tessary::loader::xlsx::internal
