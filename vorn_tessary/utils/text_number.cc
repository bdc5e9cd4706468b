#include "vorn_tessary/utils/text_number.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <locale.h>
#include <unicode/uchar.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary {
namespace {

// What int() and float() parse: non-ASCII white space becomes ' ' and
// non-ASCII decimal digits become ASCII ones. Anything else non-ASCII makes
// the text unreadable (nullopt). ASCII stays as it is, so U+001C..U+001F,
// though white space to str.strip(), are no surrounding space here.
std::optional<std::string> to_ascii_number(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    char32_t cp = next_code_point(text, i);
    if (cp < 127) {
      out += static_cast<char>(cp);
    } else if (is_py_whitespace(cp)) {
      out += ' ';
    } else {
      if (!is_decimal(text.substr(at, i - at))) return std::nullopt;
      out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp)));
    }
  }
  return out;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void bad_int(std::string_view text) {
  std::string shown = repr_str(text);
  if (code_point_length(shown) > 200) shown = py_slice(shown, 0, 200);
  throw ValueError("invalid literal for int() with base 10: " + shown);
}

[[noreturn]] void bad_float(std::string_view text) {
  throw ValueError("could not convert string to float: " + repr_str(text));
}

// Removes underscores that stand between two digits; false if any other
// underscore is present.
bool drop_underscores(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      out += s[i];
      continue;
    }
    if (i == 0 || i + 1 >= s.size() || !digit(s[i - 1]) || !digit(s[i + 1])) return false;
  }
  return true;
}

// strtod in the C locale, whatever locale the host process set.
double read_c_double(const std::string& number) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return strtod_l(number.c_str(), nullptr, c_locale);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

}  // namespace

int64_t parse_int(std::string_view text) {
  std::optional<std::string> ascii = to_ascii_number(text);
  if (!ascii) bad_int(text);
  std::string_view s = trim_ascii(*ascii);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  if (s.empty() || !digit(s[0]) || !drop_underscores(s, digits)) bad_int(text);
  // Accumulate negatively so that the most negative value fits.
  int64_t value = 0;
  for (char c : digits) {
    if (!digit(c)) bad_int(text);
    int d = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + d) / 10)
      throw ValueError("int() of " + repr_str(text) + " does not fit in 64 bits");
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == std::numeric_limits<int64_t>::min())
      throw ValueError("int() of " + repr_str(text) + " does not fit in 64 bits");
    value = -value;
  }
  return value;
}

double parse_float(std::string_view text) {
  std::optional<std::string> ascii = to_ascii_number(text);
  if (!ascii) bad_float(text);
  std::string_view s = trim_ascii(*ascii);
  std::string clean;
  if (!drop_underscores(s, clean)) bad_float(text);
  std::string_view body = clean;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], with a digit on one side of the point
  size_t i = 0, mantissa = 0;
  while (i < body.size() && digit(body[i])) ++i, ++mantissa;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && digit(body[i])) ++i, ++mantissa;
  }
  if (mantissa == 0) bad_float(text);
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < body.size() && digit(body[i])) ++i;
    if (i == exp_start) bad_float(text);
  }
  if (i != body.size()) bad_float(text);
  double v = read_c_double(std::string(body));  // HUGE_VAL on overflow
  return negative ? -v : v;
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  constexpr int kMax = 323, kMin = -308;  // past these x stays, or becomes 0
  if (ndigits > kMax) return x;
  if (ndigits < kMin) return 0.0 * x;
  // The exact decimal expansion of |x|, then rounding on its digits.
  char buf[1500];
  std::snprintf(buf, sizeof buf, "%.1100f", std::fabs(x));
  std::string digits(buf);
  size_t point = digits.find('.');
  std::string whole = digits.substr(0, point), frac = digits.substr(point + 1);
  std::string all = whole + frac;  // value = all * 10^-frac.size()
  // Keep the digits up to 10^-ndigits, i.e. whole.size() + ndigits of them.
  long keep = static_cast<long>(whole.size()) + ndigits;
  std::string kept;
  bool round_up = false;
  if (keep >= 0 && keep < static_cast<long>(all.size())) {
    kept = all.substr(0, keep);
    char next = all[keep];
    bool rest_zero = all.find_first_not_of('0', keep + 1) == std::string::npos;
    bool odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
    round_up = next > '5' || (next == '5' && (!rest_zero || odd));
  } else if (keep >= static_cast<long>(all.size())) {
    return x;
  }
  if (round_up) {
    long k = static_cast<long>(kept.size()) - 1;
    while (k >= 0 && kept[k] == '9') kept[k--] = '0';
    if (k >= 0) {
      ++kept[k];
    } else {
      kept.insert(kept.begin(), '1');
    }
  }
  if (kept.empty()) kept.push_back('0');
  // The rounded value is kept * 10^-ndigits.
  std::string number = fmt::format("{}e{}", kept, -ndigits);
  errno = 0;
  double v = read_c_double(number);
  if (errno == ERANGE && std::fabs(v) >= 1.0) throw ValueError("rounded value too large to represent");
  return std::signbit(x) ? -v : v;
}

double round_half_even(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw ValueError("cannot convert float infinity to integer");
  double r = std::round(x);
  if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r + 0.0;  // an integer has no sign of zero
}

std::string format_g(double x, int precision) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*g", precision, x);
  return buf;
}

}  // namespace vorn_tessary
