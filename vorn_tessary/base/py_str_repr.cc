/*
 * Writes floats, text and raw bytes the way Python's repr() does. float_repr lets std::to_chars
 * find the shortest digits and then lays them out itself, because Python switches between plain
 * and exponent form at its own limits. repr_str works on decoded code points and asks
 * is_py_printable which non-ASCII ones stay as they are, while repr_bytes works on single bytes
 * and escapes those outside printable ASCII.
 */
#include "vorn_tessary/base/py_str_repr.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/uchar.h>

#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary {

std::string float_repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars rejects a leading '+', so the one in e+16 is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // decpt counts the digits before the decimal point: 123.45 arrives as 1.2345e+02, so decpt is 3
  // and the digits split into 123 and 45.
  const int decpt = exp + 1;
  const int nd = static_cast<int>(digits.size());
  // Plain form runs from 0.0001 (decpt -3) to just below 1e16; 0.00001 has decpt -4 and becomes
  // 1e-05.
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(-decpt, '0');
      out += digits;
    } else if (decpt < nd) {
      out += digits.substr(0, decpt);
      out += '.';
      out += digits.substr(decpt);
    } else {
      out += digits;
      out.append(decpt - nd, '0');
      // The ".0" marks a whole number as a float: 1500 has digits 15 and decpt 4, giving 1500.0.
      out += ".0";
    }
    return out;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  out += ebuf;
  return out;
}

bool is_py_printable(char32_t cp) {
  // The plain space must pass first, since its category is U_SPACE_SEPARATOR, refused below.
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string repr_bytes(std::string_view b) {
  const bool dq = b.find('\'') != std::string_view::npos && b.find('"') == std::string_view::npos;
  const char quote = dq ? '"' : '\'';
  std::string out = "b";
  out += quote;
  char buf[8];
  // unsigned char keeps bytes from 0x80 up positive, so they reach the hex escape and print as two
  // digits.
  for (unsigned char c : b) {
    if (c == quote || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string repr_str(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when the text has a single quote and no double one; otherwise
  // inner single quotes are escaped.
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    // next_code_point moves `i` on; the loop has no step of its own.
    char32_t cp = next_code_point(s, i);
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (is_py_printable(cp)) {
      append_utf8(cp, out);
    } else if (cp <= 0xFF) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp <= 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += quote;
  return out;
}

}  // namespace vorn_tessary
