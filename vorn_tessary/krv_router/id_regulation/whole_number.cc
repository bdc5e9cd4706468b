#include "vorn_tessary/krv_router/id_regulation/whole_number.h"

#include <algorithm>
#include <limits>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/text_number.h"

namespace vorn_tessary::krv_router::id_regulation {

int WholeNumber::compare(const WholeNumber& a, const WholeNumber& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int c = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
                                             : a.digits.compare(b.digits);
  c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return a.negative ? -c : c;
}

WholeNumber WholeNumber::plus_one() const {
  if (negative) {  // -(m - 1)
    std::string m = digits;
    size_t k = m.size();
    while (m[--k] == '0') m[k] = '9';
    --m[k];
    const size_t first = std::min(m.find_first_not_of('0'), m.size() - 1);
    m.erase(0, first);
    return {m != "0", m};
  }
  std::string m = digits;
  size_t k = m.size();
  while (k > 0 && m[k - 1] == '9') m[--k] = '0';
  if (k == 0) {
    m.insert(m.begin(), '1');
  } else {
    ++m[k - 1];
  }
  return {false, m};
}

std::optional<int64_t> WholeNumber::to_int64() const {
  try {
    return parse_int((negative ? "-" : "") + digits);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

std::optional<WholeNumber> read_whole_number(const Json& value) {
  if (value.is_number_integer()) {
    const bool negative = value.is_number_unsigned() ? false : value.get<int64_t>() < 0;
    std::string digits = value.dump();
    if (negative) digits.erase(0, 1);
    return WholeNumber{negative, digits};
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  try {
    const int64_t n = parse_int(text);
    return WholeNumber{n < 0, n < 0 ? std::to_string(n).substr(1) : std::to_string(n)};
  } catch (const ValueError&) {
  }
  // Beyond 64 bits: the same literal rules, each digit read on its own.
  std::string_view s = strip(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  bool after_digit = false;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = next_code_point(s, i);
    if (cp == U'_' && after_digit) {
      after_digit = false;
      continue;
    }
    if (!is_decimal(s.substr(start, i - start))) return std::nullopt;
    digits += static_cast<char>('0' + parse_int(s.substr(start, i - start)));
    after_digit = true;
  }
  if (digits.empty() || !after_digit) return std::nullopt;
  const size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  digits.erase(0, first);
  return WholeNumber{negative && digits != "0", digits};
}

Json numbers_between(const WholeNumber& low, const WholeNumber& high, size_t cap) {
  Json out = Json::array();
  const std::optional<int64_t> start = low.to_int64();
  if (!start) return out;
  const std::optional<int64_t> end = high.to_int64();
  for (int64_t n = *start; out.size() < cap; ++n) {
    if (n == std::numeric_limits<int64_t>::max() || (end && n + 1 >= *end)) break;
    out.push_back(n + 1);
  }
  return out;
}

WholeNumber WholeNumber::difference(const WholeNumber& a, const WholeNumber& b) {
  std::string out = b.digits;
  int borrow = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t k = out.size() - 1 - i;
    int d = (out[k] - '0') - borrow - (i < a.digits.size() ? a.digits[a.digits.size() - 1 - i] - '0' : 0);
    borrow = d < 0;
    out[k] = static_cast<char>('0' + (d + 10) % 10);
  }
  const size_t first = std::min(out.find_first_not_of('0'), out.size() - 1);
  out.erase(0, first);
  return {false, out};
}

}  // namespace vorn_tessary::krv_router::id_regulation
