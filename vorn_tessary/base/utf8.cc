/*
 * Converts between UTF-8 and code points, and finds or replaces malformed bytes. next_code_point()
 * is the lenient reader under decode_utf8() and code_point_length(), so those two agree on how
 * many characters a malformed string has. invalid_utf8_at() and append_utf8_replace() parse for
 * themselves and are stricter: they reject encoded surrogates, which next_code_point() returns as
 * code points.
 */
#include "vorn_tessary/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vorn_tessary {

// Needs i < s.size(), as the first byte is read unchecked. `i` moves by at least one, so callers'
// loops end; a malformed sequence costs one byte per U+FFFD, so a cut-short "\xE2\x82" yields two.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
    char32_t cp = ((b0 & 0x1F) << 6) | byte(1);
    i += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
    char32_t cp = ((b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    // Rejects overlong forms: E0 80 AF would decode to 0x2F.
    if (cp >= 0x800) {
      i += 3;
      return cp;
    }
  }
  if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = ((b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  ++i;
  return 0xFFFD;
}

// U+20AC becomes E2 82 AC. A surrogate gets three bytes like its neighbours, so one that
// decode_utf8() let through survives encode_utf8().
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += next_code_point(s, i);
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(cp, out);
  return out;
}

size_t code_point_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at a time: one code point each.
    uint64_t word;
    // A clear top bit in all eight bytes means ASCII, whatever the machine's byte order. The size
    // test must come first to keep memcpy() inside the string.
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), !(word & 0x8080808080808080ULL))) {
      i += 8;
      n += 8;
      continue;
    }
    next_code_point(s, i);
    ++n;
  }
  return n;
}

size_t invalid_utf8_at(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The loop above can stop exactly at the end, where s[i] must not be read.
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Returns where the bad sequence starts, not the byte that broke it: "abcdefgh\xE2\x82" gives
    // 8.
    if (len == 0 || i + len > s.size()) return i;
    for (int k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    }
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    // The second byte alone settles these cases: too low after E0 or F0 is overlong, A0 and up
    // after ED is a surrogate, and 90 and up after F4 passes U+10FFFF.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
      return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

void append_utf8_replace(std::string_view b, std::string& out) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int need = 0;
    // Bounds for the first continuation byte only; later ones use the full 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= b.size()) break;
      const auto d = static_cast<unsigned char>(b[j]);
      const unsigned char low = k == 0 ? lo : 0x80, high = k == 0 ? hi : 0xBF;
      // The failing byte is not consumed but read again as a possible lead: E2 82 followed by "a"
      // gives one U+FFFD and then "a".
      if (d < low || d > high) break;
    }
    if (j - i == static_cast<size_t>(need) + 1) {
      out.append(b.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
}

}  // namespace vorn_tessary
