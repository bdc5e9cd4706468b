/*
 * Turns the stored text of a spreadsheet cell into the text Python's openpyxl would give for it. A
 * number format is first classed as plain, date or duration; cell_text then picks a conversion
 * from the cell's type and that class. Numbers keep the difference between int and float spelling,
 * serials become dates, times or durations through integer microseconds, and ISO text is parsed
 * and checked. Malformed literals raise ValueError, a shared-string index out of range raises
 * IndexError, and date serials beyond the calendar become "#VALUE!".
 */
#include "vorn_tessary/loader/xlsx/internal/cell_values.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::loader::xlsx::internal {
namespace {

constexpr int64_t kUsPerDay = 86400LL * 1000000LL;
// The largest day count Python's timedelta accepts.
constexpr double kMaxTimedeltaDays = 999999999.0;

// The digits of Python's int(literal): blank around, a sign, single
// underscores between digits; nullopt when int() refuses it.
std::optional<std::string> int_digits(std::string_view literal) {
  std::string_view s = strip(literal);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Refusing an underscore at the front also makes s[i - 1] in the loop valid.
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (s[i - 1] == '_') return std::nullopt;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    digits += s[i];
  }
  // Normalises as int() would: "-007" gives "-7" and "-0" gives "0". The result stays text, so its
  // length has no limit.
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  if (negative && digits != "0") digits.insert(digits.begin(), '-');
  return digits;
}

// Python's float(literal).
std::optional<double> float_value(std::string_view literal) {
  std::string s(strip(literal));
  std::string clean;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // An underscore must stand between two digits: "1_0.5" reads as 10.5, while "1_.5" is
      // refused.
      const bool between = i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
                           std::isdigit(static_cast<unsigned char>(s[i + 1]));
      if (!between) return std::nullopt;
      continue;
    }
    clean += s[i];
  }
  // strtod would accept hexadecimal floats, which Python's float() refuses, so their letters are
  // ruled out first.
  if (clean.empty() || clean.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // A value too large is not an error here: "1e999" comes back as infinity, as in Python.
  const double v = std::strtod(clean.c_str(), &end);
  // Anything left unread means the literal as a whole is not a number.
  if (end != clean.c_str() + clean.size()) return std::nullopt;
  return v;
}

// The spelling decides, not the value: "5" is an integer and "5.0" a float. "inf" and "nan" hold
// none of these letters, so they go the integer way and are refused.
bool is_float_literal(std::string_view literal) {
  return literal.find_first_of(".eE") != std::string_view::npos;
}

// Integers pass through int_digits first, which gives them Python's syntax; those beyond 2^53 may
// be rounded to the nearest double.
double number_value(std::string_view literal) {
  if (is_float_literal(literal)) {
    if (auto v = float_value(literal)) return *v;
    throw ValueError(fmt::format("could not convert string to float: {}", repr(Json(std::string(literal)))));
  }
  if (auto digits = int_digits(literal)) return std::strtod(digits->c_str(), nullptr);
  throw ValueError(
      fmt::format("invalid literal for int() with base 10: {}", repr(Json(std::string(literal)))));
}

// Days since 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so a leap day falls at the end of its year. For 1970-01-01 the year
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Integer division truncates toward zero, so the shift by 399 makes negative years round down to
  // their era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, also used to detect days a month does not have.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 0 to 9 are March to December, and 10 and 11 are January and
  // February, which belong to the next civil year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds toward negative infinity: -1 by 1000000 gives -1 where plain division gives 0. The
// remainder taken from it is then never negative for a positive divisor.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Expects microseconds within one day, from 0 up. 3723000000 gives "01:02:03", and the fraction
// appears only when it is not zero.
std::string clock_text(int64_t us_of_day) {
  const int64_t secs = us_of_day / 1000000, us = us_of_day % 1000000;
  std::string out = fmt::format("{:02d}:{:02d}:{:02d}", secs / 3600, secs / 60 % 60, secs % 60);
  if (us) out += fmt::format(".{:06d}", us);
  return out;
}

// str() of a datetime `us` microseconds after 1970-01-01; nullopt outside
// years 1 to 9999.
std::optional<std::string> datetime_text(int64_t days, int64_t us_of_day) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < 1 || y > 9999) return std::nullopt;
  return fmt::format("{:04d}-{:02d}-{:02d} ", y, m, d) + clock_text(us_of_day);
}

// As in Python, the days carry the sign and the clock part stays positive: minus one second prints
// as "-1 day, 23:59:59". Hours are not padded.
std::string timedelta_text(int64_t total_us) {
  const int64_t days = floor_div(total_us, kUsPerDay);
  const int64_t rest = total_us - days * kUsPerDay;
  std::string out;
  if (days) out = fmt::format("{} day{}, ", days, (days == 1 || days == -1) ? "" : "s");
  const int64_t secs = rest / 1000000, us = rest % 1000000;
  out += fmt::format("{}:{:02d}:{:02d}", secs / 3600, secs / 60 % 60, secs % 60);
  if (us) out += fmt::format(".{:06d}", us);
  return out;
}

// Python's round(n, -3) of a non-negative integer: half to even.
int64_t round_thousands(int64_t n) {
  // 1500 and 2500 both give 2000, the even thousand; 999600 gives 1000000.
  const int64_t q = n / 1000, r = n % 1000;
  if (r > 500 || (r == 500 && (q & 1))) return (q + 1) * 1000;
  return q * 1000;
}

const int64_t kEpochDays[2] = {days_from_civil(1899, 12, 30), days_from_civil(1904, 1, 1)};

// openpyxl's from_excel() as text: "#VALUE!" where it overflows.
std::string serial_text(double value, bool is_int, Epoch epoch, bool duration) {
  const int64_t epoch_days = kEpochDays[epoch == Epoch::k1904];
  if (duration) {
    // Written as a negated comparison so that NaN, for which each comparison is false, also ends
    // as "#VALUE!".
    if (!(std::fabs(value) <= kMaxTimedeltaDays)) return "#VALUE!";
    double whole_days;
    // modf cuts toward zero and gives both parts the sign of the value: -1.25 splits into -1 day
    // and -21600 seconds, which prints as "-2 days, 18:00:00".
    const double dayfrac = std::modf(value, &whole_days);
    double whole_secs;
    const double secfrac = std::modf(dayfrac * 86400.0, &whole_secs);
    int64_t total = static_cast<int64_t>(whole_days) * kUsPerDay +
                    static_cast<int64_t>(whole_secs) * 1000000 +
                    static_cast<int64_t>(std::nearbyint(secfrac * 1e6));
    const int64_t micro = total - floor_div(total, 1000000) * 1000000;
    // Rounds the part below a second to whole milliseconds. The rounded part may be a full
    // 1000000, and adding it to the total carries into the next second.
    if (micro) {
      const double seconds = std::floor(static_cast<double>(total) / 1e6);
      total = static_cast<int64_t>(seconds) * 1000000 + round_thousands(micro);
    }
    return timedelta_text(total);
  }
  double day, fraction;
  if (is_int) {
    day = value;
    fraction = 0;
  } else {
    // fmod keeps the sign of the value, so a negative fraction is moved up by 1 as Python's %
    // does: -1.25 gives fraction 0.75 and day -2.
    fraction = std::fmod(value, 1.0);
    if (fraction != 0 && fraction < 0) fraction += 1.0;
    day = std::round(value - fraction);
  }
  // Rounding can reach a full day: a fraction of 0.999999999 gives 86400000 ms, which diff_days
  // turns into midnight of the next day.
  const int64_t ms = static_cast<int64_t>(std::nearbyint(fraction * 86400.0 * 1000.0));
  const int64_t diff_days = floor_div(ms, 86400000);
  // A serial within the first day has no date: 0.5 is "12:00:00". One that rounds up to a full day
  // goes on as a date.
  if (value >= 0 && value < 1 && diff_days == 0) return clock_text(ms * 1000);
  // The 1900 system counts a 29 February 1900 that did not exist, as serial 60. From an epoch of
  // 1899-12-30, later serials come out right and earlier ones need one day more: serial 1 is
  // 1900-01-01.
  if (value > 0 && value < 60 && epoch == Epoch::k1900) day += 1;
  if (!(std::fabs(day) <= kMaxTimedeltaDays)) return "#VALUE!";
  const int64_t days = epoch_days + static_cast<int64_t>(day) + diff_days;
  const int64_t us_of_day = (ms - diff_days * 86400000) * 1000;
  auto text = datetime_text(days, us_of_day);
  return text ? *text : "#VALUE!";
}

// openpyxl's from_ISO8601() as text.
std::string iso_text(std::string_view s) {
  static const re::Pattern kIso(
      R"((?P<date>(?P<year>\d{4})-(?P<month>\d{2})-(?P<day>\d{2}))?T?)"
      R"((?P<time>(?P<hour>\d{2}):(?P<minute>\d{2})(:(?P<second>\d{2})(?P<microsecond>\.\d{1,3})?)?)?Z?)");
  static const re::Pattern kDuration(
      R"(PT((?P<hours>\d+)H)?((?P<minutes>\d+)M)?((?P<seconds>\d+(\.\d{1,3})?)S)?)");
  const auto num = [](const re::Match& m, std::string_view g) {
    return m.matched(g) ? std::strtoll(std::string(m.group(g)).c_str(), nullptr, 10) : 0;
  };
  if (auto m = kIso.match(s)) {
    // Each part of the pattern is optional, so it can match without taking any text; a group with
    // content tells a real date or time from that, and lets "PT1H" go on to the duration pattern.
    bool any = false;
    for (const auto& g : m->groups()) any = any || (g && !g->empty());
    if (any) {
      int64_t micro = 0;
      if (m->matched("microsecond")) {
        // The group includes the dot, so ".25" reads as 0.25 and gives 250000 microseconds.
        micro =
            static_cast<int64_t>(std::strtod(std::string(m->group("microsecond")).c_str(), nullptr) * 1e6);
      }
      const int64_t h = num(*m, "hour"), mi = num(*m, "minute"), sec = num(*m, "second");
      if (h > 23 || mi > 59 || sec > 59) throw ValueError("hour, minute or second out of range");
      const int64_t clock = ((h * 60 + mi) * 60 + sec) * 1000000 + micro;
      if (!m->matched("date")) return clock_text(clock);
      const int64_t y = num(*m, "year"), mo = num(*m, "month"), d = num(*m, "day");
      if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31) throw ValueError("date out of range");
      const int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
      int64_t cy;
      // The conversion there and back exposes a day the month lacks: 2023-02-30 returns as 2
      // March, and 2 differs from 30.
      unsigned cm, cd;
      civil_from_days(days, cy, cm, cd);
      if (cd != d) throw ValueError("day is out of range for month");
      // A date without a time prints without a clock, unlike a date serial, which shows midnight.
      if (!m->matched("time")) return fmt::format("{:04d}-{:02d}-{:02d}", y, mo, d);
      // The result has a value here, as the four-digit year was checked to be at least 1 and the
      // clock is below a day.
      return *datetime_text(days, clock);
    }
  }
  if (auto m = kDuration.match(s)) {
    bool any = false;
    for (const auto& g : m->groups()) any = any || (g && !g->empty());
    if (any) {
      const auto part = [&](std::string_view g) {
        return m->matched(g) ? std::strtod(std::string(m->group(g)).c_str(), nullptr) : 0.0;
      };
      // "PT1H30M" gives 5400 seconds and the text "1:30:00".
      const double secs = part("hours") * 3600 + part("minutes") * 60 + part("seconds");
      return timedelta_text(static_cast<int64_t>(std::nearbyint(secs * 1e6)));
    }
  }
  throw ValueError(fmt::format("Invalid datetime value {}", s));
}

}  // namespace

// The returned views point at string literals and stay valid for the whole run.
std::string_view builtin_format_code(int id) {
  switch (id) {
    case 0:
      return "General";
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 5:
      return R"("$"#,##0_);("$"#,##0))";
    case 6:
      return R"("$"#,##0_);[Red]("$"#,##0))";
    case 7:
      return R"("$"#,##0.00_);("$"#,##0.00))";
    case 8:
      return R"("$"#,##0.00_);[Red]("$"#,##0.00))";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 12:
      return "# ?/?";
    case 13:
      return "# ?\?/?\?";
    case 14:
      return "mm-dd-yy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "m/d/yy h:mm";
    case 37:
      return "#,##0_);(#,##0)";
    case 38:
      return "#,##0_);[Red](#,##0)";
    case 39:
      return "#,##0.00_);(#,##0.00)";
    case 40:
      return "#,##0.00_);[Red](#,##0.00)";
    case 41:
      return R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))";
    case 42:
      return R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))";
    case 43:
      return R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))";
    case 44:
      return R"(_("$"* #,##0.00_)_("$"* \(#,##0.00\)_("$"* "-"??_)_(@_))";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mmss.0";
    case 48:
      return "##0.0E+0";
    case 49:
      return "@";
    // Ids without an entry, such as 23 to 36 or 50 and above, count as General and so as plain
    // numbers.
    default:
      return "General";
  }
}

// Quoted text and bracketed parts are removed before the search, so the "d" of "[Red]" does not
// count as a day, while elapsed units such as "[h]" or "[mm]" are kept. Only the section before
// the first semicolon is looked at.
bool is_date_format(std::string_view code) {
  static const re::Pattern kStrip(R"(".*?"|\[(?!hh?\]|mm?\]|ss?\])[^\]]*\])");
  // The letter needs a character before it that is not a backslash, so "mm-dd-yy" matches at its
  // second "m" and an escaped letter is skipped.
  static const re::Pattern kDateLetter(R"([^\\][dmhysDMHYS])");
  const std::string first(code.substr(0, code.find(';')));
  return kDateLetter.search(kStrip.sub("", first)).has_value();
}

bool is_timedelta_format(std::string_view code) {
  static const re::Pattern kDuration(R"(\[hh?\](:mm(:ss(\.0*)?)?)?|\[mm?\](:ss(\.0*)?)?|\[ss?\](\.0*)?)",
                                     re::IGNORECASE);
  return kDuration.search(code.substr(0, code.find(';'))).has_value();
}

// Durations are a subset of the date formats here: "[h]:mm:ss" passes both tests, "h:mm:ss" just
// the first.
NumberKind number_kind(std::string_view format_code) {
  if (!is_date_format(format_code)) return NumberKind::kPlain;
  return is_timedelta_format(format_code) ? NumberKind::kDuration : NumberKind::kDate;
}

// Integers are handled as digits, so long ones keep every digit; floats go through a double and
// take Python's spelling.
std::string number_text(std::string_view literal) {
  if (!is_float_literal(literal)) {
    if (auto digits = int_digits(literal)) return *digits;
    throw ValueError(
        fmt::format("invalid literal for int() with base 10: {}", repr(Json(std::string(literal)))));
  }
  return py_str(Json(number_value(literal)));
}

// An inline string or a missing or empty value gives nullopt, so a caller can tell no value from
// text. The kind and epoch matter for type "n" alone.
std::optional<std::string> cell_text(std::string_view type, std::optional<std::string_view> value,
                                     NumberKind kind, Epoch epoch,
                                     const std::vector<std::string>& shared_strings) {
  if (type == "inlineStr" || !value || value->empty()) return std::nullopt;
  const std::string_view v = *value;
  if (type == "n") {
    if (kind == NumberKind::kPlain) return number_text(v);
    return serial_text(number_value(v), !is_float_literal(v), epoch, kind == NumberKind::kDuration);
  }
  if (type == "s") {
    const auto digits = int_digits(v);
    if (!digits)
      throw ValueError(fmt::format("invalid literal for int() with base 10: {}", repr(Json(std::string(v)))));
    errno = 0;
    const long long index = std::strtoll(digits->c_str(), nullptr, 10);
    // The digits may exceed 64 bits, which strtoll reports through errno. A negative index is
    // refused rather than counted from the end as a Python list would.
    if (errno || index < 0 || static_cast<unsigned long long>(index) >= shared_strings.size()) {
      throw IndexError("list index out of range");
    }
    return shared_strings[static_cast<size_t>(index)];
  }
  if (type == "b") {
    const auto digits = int_digits(v);
    if (!digits)
      throw ValueError(fmt::format("invalid literal for int() with base 10: {}", repr(Json(std::string(v)))));
    // Any integer other than zero is True, and "00" is already reduced to "0" by int_digits.
    return *digits == "0" ? "False" : "True";
  }
  if (type == "d") return iso_text(v);
  return std::string(v);  // "str", "e" and any other type: the text as stored
}

}  // namespace vorn_tessary::loader::xlsx::internal
