/*
 * Reads JSON files under a size cap and turns single values into the text that payload rows show.
 * The size is checked before the reading, so an oversized file is refused without being loaded.
 * Errors follow Python's types and wording. The value rules must stay in step with SimdView's,
 * which renders the same values without this tree.
 */
#include "vorn_tessary/loader/json/internal/payload.h"

#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::json {

void check_source_size(const std::string& path, int64_t max_bytes) {
  check_path(path);
  struct stat st {};
  // Only a regular file that stat can see is measured; a missing file or a directory is left to
  // the reader. A file of exactly `max_bytes` passes.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > max_bytes) {
    throw ValueError(fmt::format("The file {} holds {} bytes, more than the {} bytes allowed.",
                                 repr_str(path), st.st_size, max_bytes));
  }
}

Json read_json_source(const std::string& path, int64_t max_bytes) {
  check_source_size(path, max_bytes);
  return read_json_file(path);
}

Json read_payload_object(const std::string& path, int64_t max_bytes) {
  Json payload = read_json_source(path, max_bytes);
  if (!payload.is_object()) {
    throw AttributeError("'" + std::string(py_type_name(payload)) + "' object has no attribute 'get'");
  }
  return payload;
}

std::string normalize_value(const Json* value) {
  if (!value || value->is_null()) return {};
  // A text on its own goes out without quotes, while one inside an array is quoted by the dump
  // below: "a" gives a, ["a"] gives ["a"].
  if (value->is_string()) return value->get<std::string>();
  if (value->is_array() || value->is_object()) {
    static const DumpOptions kOneLine = [] {
      DumpOptions o;
      o.ensure_ascii = false;
      return o;
    }();
    return dumps(*value, kOneLine);
  }
  return py_str(*value);
}

model::Element table_element(PayloadRow&& row, std::shared_ptr<model::ElementMetadata> metadata) {
  // This writes through the shared pointer, so rows sharing one metadata object would overwrite
  // each other's raw_table.
  metadata->set("raw_table", std::move(row.raw_table));
  return model::Element(std::move(row.text), std::string(model::TABLE), std::move(metadata));
}

namespace {

[[noreturn]] void invalid_isoformat(std::string_view text) {
  throw ValueError("Invalid isoformat string: " + repr_str(text));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The `n` digits at `at` as a number; -1 when they are not all digits.
int digits_at(std::string_view s, size_t at, size_t n) {
  // A text that ends early gives -1 just as a wrong character does, so callers need no length
  // check of their own.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!is_digit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when 400 divides them: 2000 has a 29 February, 1900 does not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string format_fetched_at(const Json& value) {
  if (!value.is_string()) throw TypeError("fromisoformat: argument must be str");
  const std::string& s = value.get_ref<const std::string&>();
  const int year = digits_at(s, 0, 4), month = digits_at(s, 5, 2), day = digits_at(s, 8, 2);
  // A valid day means the text has at least 10 characters, so s[4] and s[7] exist by the time they
  // are compared.
  if (year < 0 || month < 0 || day < 0 || s[4] != '-' || s[7] != '-') invalid_isoformat(s);
  int hour = 0, minute = 0, second = 0;
  // `at` is the next unread position. In "2024-05-06T07:08:09.5+02:00" it goes 10, 13, 16, 19,
  // then 21 after the fraction and 27 after the offset, which is the text's length; the result is
  // "2024-05-06 07:08:09".
  size_t at = 10;
  if (at < s.size()) {
    if (s[at] != 'T' && s[at] != ' ') invalid_isoformat(s);
    hour = digits_at(s, at + 1, 2);
    if (hour < 0) invalid_isoformat(s);
    at += 3;
    if (at < s.size() && s[at] == ':') {
      minute = digits_at(s, at + 1, 2);
      if (minute < 0) invalid_isoformat(s);
      at += 3;
      if (at < s.size() && s[at] == ':') {
        second = digits_at(s, at + 1, 2);
        if (second < 0) invalid_isoformat(s);
        at += 3;
        if (at < s.size() && s[at] == '.') {
          const size_t start = ++at;
          while (at < s.size() && is_digit(s[at])) ++at;
          if (at == start) invalid_isoformat(s);
        }
      }
    }
    if (at < s.size()) {
      if (s[at] == 'Z') {
        ++at;
      } else if (s[at] == '+' || s[at] == '-') {
        const int oh = digits_at(s, at + 1, 2), om = digits_at(s, at + 4, 2);
        if (oh < 0 || om < 0 || s[at + 3] != ':') invalid_isoformat(s);
        if (oh > 23 || om > 59) invalid_isoformat(s);
        at += 6;
      }
      if (at != s.size()) invalid_isoformat(s);
    }
  }
  // Ranges are checked after the whole form, so a malformed text reports its form first. The month
  // comes before the day because days_in_month indexes its table by month.
  if (year < 1) throw ValueError(fmt::format("year {} is out of range", year));
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  if (day < 1 || day > days_in_month(year, month)) throw ValueError("day is out of range for month");
  if (hour > 23) throw ValueError("hour must be in 0..23");
  if (minute > 59) throw ValueError("minute must be in 0..59");
  if (second > 59) throw ValueError("second must be in 0..59");
  // The year as strftime("%Y") writes it here: without leading zeros.
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

}  // namespace vorn_tessary::loader::json
