/*
 * Reads glyph widths, the font matrix and the glyph name of code 32 from Type 1 and CFF font
 * programs, without drawing outlines. For Type 1, the clear text is tokenised first for matrix and
 * encoding, then the rest is decrypted and each charstring is run just far enough to find its
 * width. For CFF, the chained INDEX structures lead to the top DICT, whose offsets lead to
 * charstrings, charset, private DICT and encoding. Both paths fill the same result, whose widths
 * stay in glyph units until the final lookup applies the matrix. Input that can't be followed ends
 * the reading early and leaves what was found so far.
 */
#include "vorn_tessary/loader/pdf/internal/type1_program.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace vorn_tessary::loader::pdf::tabula {
namespace {

// NUL counts as white space in PostScript, as in the other five cases.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

bool delimiter(char c) {
  return space(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// The eexec and charstring cipher.
std::string decrypt(std::string_view in, uint16_t r, size_t skip) {
  // Each output byte is the cipher byte XORed with the high byte of `r`, and `r` then moves on
  // using the cipher byte, not the plain one. Starting from 4330, whose high byte is 16, a cipher
  // byte of 16 decrypts to 0. The first `skip` bytes are random padding, but they must still be
  // decrypted because they advance `r`.
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    out.push_back(static_cast<char>(c ^ (r >> 8)));
    // The cast keeps `r` modulo 65536, which the cipher relies on.
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  return out.size() > skip ? out.substr(skip) : std::string();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The encrypted part as bytes: hexadecimal text where its first four
// bytes are hex digits, binary otherwise.
std::string encrypted_bytes(std::string_view part) {
  bool hex = part.size() >= 4;
  for (size_t i = 0; hex && i < 4; ++i) hex = hex_value(part[i]) >= 0;
  if (!hex) return std::string(part);
  std::string out;
  int high = -1;
  for (char c : part) {
    const int v = hex_value(c);
    // White space and line breaks between digits are dropped, so a pair may straddle a line; a
    // lone last digit is discarded.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The one- and two-byte number forms that charstrings and CFF DICTs share
// (32 to 254); false, `i` unmoved, for any other byte.
bool short_number(std::string_view d, size_t& i, double& v) {
  // One byte covers -107 to 107 and two bytes extend that to -1131 to 1131. For example, 139 is 0,
  // the pair 248 136 is 256 + 136 + 108 = 500, and 251 0 is -108. A pair cut off by the end of the
  // data is refused.
  const int b = static_cast<unsigned char>(d[i]);
  if (b >= 32 && b <= 246) {
    v = b - 139;
    i += 1;
  } else if (b >= 247 && b <= 250 && i + 1 < d.size()) {
    v = (b - 247) * 256 + static_cast<unsigned char>(d[i + 1]) + 108;
    i += 2;
  } else if (b >= 251 && b <= 254 && i + 1 < d.size()) {
    v = -(b - 251) * 256 - static_cast<unsigned char>(d[i + 1]) - 108;
    i += 2;
  } else {
    return false;
  }
  return true;
}

// A big-endian number of `n` bytes from `at`.
uint32_t big_endian(std::string_view d, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v << 8 | static_cast<unsigned char>(d[at + k]);
  return v;
}

// The advance a charstring sets with its first hsbw or sbw.
std::optional<double> charstring_width(std::string_view cs) {
  // Operands pile up until an operator uses them. The bytes 139, 248, 136, 13 push 0 and 500, and
  // hsbw then returns 500, the second operand.
  std::vector<double> stack;
  for (size_t i = 0; i < cs.size();) {
    const int v = static_cast<unsigned char>(cs[i]);
    double number = 0;
    if (short_number(cs, i, number)) {
      stack.push_back(number);
    } else if (v == 255 && i + 4 < cs.size()) {
      // Unlike in Type 2 charstrings, the four bytes here are a whole integer, not a 16.16
      // fraction.
      stack.push_back(static_cast<int32_t>(big_endian(cs, i + 1, 4)));
      i += 5;
    } else if (v == 13) {  // hsbw: sbx wx
      if (stack.size() < 2) return std::nullopt;
      return stack[1];
    } else if (v == 12 && i + 1 < cs.size()) {
      const int op = static_cast<unsigned char>(cs[i + 1]);
      i += 2;
      if (op == 7) {  // sbw: sbx sby wx wy
        if (stack.size() < 4) return std::nullopt;
        return stack[2];
      }
      // Division is the one other operator accepted before the width, since it builds values that
      // aren't whole: 1001 2 div leaves 500.5. A zero divisor gives up.
      if (op != 12 || stack.size() < 2 || stack.back() == 0) return std::nullopt;
      const double b = stack.back();  // div
      stack.pop_back();
      stack.back() /= b;
    } else {
      return std::nullopt;  // an outline before the width
    }
  }
  return std::nullopt;
}

// A small reader over PostScript text and the binary charstrings in it.
struct Reader {
  std::string_view s;
  size_t at = 0;
  void skip_space() {
    while (at < s.size()) {
      if (space(s[at])) {
        ++at;
      } else if (s[at] == '%') {
        while (at < s.size() && s[at] != '\r' && s[at] != '\n') ++at;
      } else {
        break;
      }
    }
  }
  // The next token: a name with its slash, a delimiter, or a run of
  // regular characters.
  std::string_view token() {
    // An empty result means the end of the text, and callers use it to stop their loops. The
    // returned view points into `s`, so the underlying bytes must outlive it.
    skip_space();
    const size_t start = at;
    if (at >= s.size()) return {};
    if (s[at] == '/')
      ++at;
    else if (delimiter(s[at]))
      return s.substr(at++, 1);
    while (at < s.size() && !delimiter(s[at])) ++at;
    return s.substr(start, at - start);
  }
};

std::optional<long> integer(std::string_view t) {
  // At most 18 characters are accepted, which keeps the value within a 64-bit long.
  if (t.empty() || t.size() > 18) return std::nullopt;
  const std::string str(t);
  char* end = nullptr;
  const long v = std::strtol(str.c_str(), &end, 10);
  // The whole token must be a number, so a radix form such as 8#040 is refused.
  if (!end || *end) return std::nullopt;
  return v;
}

// Compact font format pieces: big-endian numbers, INDEX structures and
// DICT operands.
struct Cff {
  std::string_view d;
  // Must pass before `u` is called on the same range, as `u` reads without checking.
  bool ok(size_t at, size_t n) const { return at <= d.size() && n <= d.size() - at; }
  uint32_t u(size_t at, size_t n) const { return big_endian(d, at, n); }
  // The objects of the INDEX at `at`; `end` gets the offset past it.
  std::vector<std::string_view> index(size_t at, size_t& end) const {
    std::vector<std::string_view> out;
    // Failure leaves `end` at the end of the data, so an INDEX read from there comes out empty
    // too.
    end = d.size();
    if (!ok(at, 2)) return out;
    const uint32_t count = u(at, 2);
    if (count == 0) {
      // An empty INDEX is only its two-byte count, with no offset size or offsets after it.
      end = at + 2;
      return out;
    }
    if (!ok(at + 2, 1)) return out;
    const size_t size = u(at + 2, 1);
    if (size < 1 || size > 4 || !ok(at + 3, (count + 1) * size)) return out;
    // Offsets count from 1, so `data` is the byte before the first object. With two objects and
    // one-byte offsets 1, 4, 6, `data` is at + 5, the objects start at at + 6 and at + 9, and
    // `end` becomes at + 11.
    const size_t data = at + 3 + (count + 1) * size - 1;
    std::vector<size_t> offsets(count + 1);
    for (uint32_t i = 0; i <= count; ++i) offsets[i] = u(at + 3 + i * size, size);
    for (uint32_t i = 0; i < count; ++i) {
      // One bad offset discards the whole INDEX, because dropping a single object would shift the
      // numbers of those after it.
      if (offsets[i] < 1 || offsets[i + 1] < offsets[i] ||
          !ok(data + offsets[i], offsets[i + 1] - offsets[i]))
        return {};
      out.push_back(d.substr(data + offsets[i], offsets[i + 1] - offsets[i]));
    }
    end = data + offsets[count];
    return out;
  }
};

// A DICT's operators with their operands (12 x keyed as 1200 + x).
std::unordered_map<int, std::vector<double>> cff_dict(std::string_view d) {
  std::unordered_map<int, std::vector<double>> out;
  std::vector<double> ops;
  for (size_t i = 0; i < d.size();) {
    const int b = static_cast<unsigned char>(d[i]);
    // Operands come before their operator, so the operator takes all that have gathered and clears
    // them for the next. A repeated operator replaces the earlier entry.
    if (b <= 21) {
      int key = b;
      if (b == 12) {
        if (i + 1 >= d.size()) break;
        key = 1200 + static_cast<unsigned char>(d[i + 1]);
        i += 2;
      } else {
        i += 1;
      }
      out[key] = ops;
      ops.clear();
    } else if (b == 28 && i + 2 < d.size()) {
      ops.push_back(static_cast<int16_t>(big_endian(d, i + 1, 2)));
      i += 3;
    } else if (b == 29 && i + 4 < d.size()) {
      ops.push_back(static_cast<int32_t>(big_endian(d, i + 1, 4)));
      i += 5;
    } else if (b == 30) {  // a real, as nibbles
      std::string text;
      bool done = false;
      for (++i; i < d.size() && !done; ++i) {
        // Each byte holds two digits or signs, high half first, and 15 ends the number. The bytes
        // 0x0a, 0x14, 0x05, 0x41, 0xc3, 0xff spell "0.140541E-3".
        for (int nibble : {static_cast<unsigned char>(d[i]) >> 4, static_cast<unsigned char>(d[i]) & 15}) {
          if (nibble <= 9)
            text.push_back(static_cast<char>('0' + nibble));
          else if (nibble == 10)
            text.push_back('.');
          else if (nibble == 11)
            text.push_back('E');
          else if (nibble == 12)
            text += "E-";
          else if (nibble == 14)
            text.push_back('-');
          else if (nibble == 15) {
            done = true;
            break;
          }
        }
      }
      ops.push_back(std::strtod(text.c_str(), nullptr));
    } else if (double v = 0; short_number(d, i, v)) {
      ops.push_back(v);
    } else {
      break;
    }
  }
  return out;
}

// The width operand a Type 2 charstring may lead with: one operand more
// than its first stack-clearing operator takes.
std::optional<double> type2_width(std::string_view cs) {
  size_t count = 0;
  double first = 0;
  // Only the first operand and the count are kept, because a width, when present, sits at the
  // bottom of the stack.
  auto push = [&](double v) {
    if (count++ == 0) first = v;
  };
  for (size_t i = 0; i < cs.size();) {
    const int b = static_cast<unsigned char>(cs[i]);
    double number = 0;
    if (short_number(cs, i, number)) {
      push(number);
    } else if (b == 28 && i + 2 < cs.size()) {
      push(static_cast<int16_t>(big_endian(cs, i + 1, 2)));
      i += 3;
    } else if (b == 255 && i + 4 < cs.size()) {
      // The four bytes are a 16.16 fixed-point number: 0x00018000 is 1.5.
      push(static_cast<int32_t>(big_endian(cs, i + 1, 4)) / 65536.0);
      i += 5;
    } else {
      switch (b) {
        case 1:
        case 3:
        case 18:
        case 23:
        case 19:
        case 20:  // stems and masks: pairs
          // Stem operands come in pairs, so an odd count reveals a leading width: five operands
          // are a width and two stems.
          return count % 2 == 1 ? std::optional<double>(first) : std::nullopt;
        case 21:  // rmoveto
          // The move itself takes two operands. With -20 50 0 the count is 3, so -20 is the width
          // operand.
          return count > 2 ? std::optional<double>(first) : std::nullopt;
        case 4:
        case 22:  // vmoveto, hmoveto
          return count > 1 ? std::optional<double>(first) : std::nullopt;
        case 14:  // endchar
          // Endchar takes none, or four in its old accented-character form, so a width makes the
          // count 1 or 5.
          return count == 1 || count == 5 ? std::optional<double>(first) : std::nullopt;
        default:
          return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// The clear-text part's length: `length1` where it reaches the "eexec"
// keyword, else up to that keyword.
size_t clear_length(std::string_view program, size_t length1) {
  if (length1 == 0 || length1 > program.size() ||
      program.substr(0, length1).find("eexec") == std::string_view::npos) {
    // The 5 added is the length of "eexec", so the clear part includes the keyword and the
    // encrypted part starts after it.
    const size_t e = program.find("eexec");
    return e == std::string_view::npos ? program.size() : e + 5;
  }
  return length1;
}

}  // namespace

FontProgram read_cff_program(std::string_view program) {
  FontProgram out;
  const Cff c{program};
  if (!c.ok(0, 4)) return out;
  // Byte 2 of the header gives the header's size, which is where the first INDEX begins. The order
  // of the next three reads matters, since each starts where the one before ended.
  size_t at = c.u(2, 1), end = 0;
  c.index(at, end);  // names
  const std::vector<std::string_view> tops = c.index(end, end);
  const std::vector<std::string_view> strings = c.index(end, end);
  if (tops.empty()) return out;
  auto top = cff_dict(tops[0]);
  if (top.count(1200 + 30)) return out;  // a CID-keyed font names no glyphs
  // The matrix is replaced only by six operands with a first one that isn't 0, as a zero scale
  // would flatten every width.
  if (auto it = top.find(1207); it != top.end() && it->second.size() == 6 && it->second[0] != 0) {
    out.matrix_a = it->second[0];
    out.matrix_e = it->second[4];
  }
  // A missing or negative operand reads as 0. That suits the charset and encoding, where 0 selects
  // the predefined default, while for the charstrings 0 means there are none.
  auto offset = [&](int key) -> size_t {
    auto it = top.find(key);
    return it == top.end() || it->second.empty() || it->second.back() < 0
               ? 0
               : static_cast<size_t>(it->second.back());
  };
  const size_t strings_at = offset(17);
  if (strings_at == 0) return out;
  const std::vector<std::string_view> glyphs = c.index(strings_at, end);
  // The glyph names: SIDs from the charset (ISOAdobe's where it names
  // none, whose first two are .notdef and space).
  auto sid_name = [&](uint32_t sid) -> std::string {
    if (sid == 0) return ".notdef";
    if (sid == 1) return "space";
    // IDs below 391 belong to the standard strings; 391 is the font's own first string. Standard
    // names other than the two above come back empty.
    if (sid >= 391 && sid - 391 < strings.size()) return std::string(strings[sid - 391]);
    return "";
  };
  std::vector<std::string> names(glyphs.size());
  if (!names.empty()) names[0] = ".notdef";
  const size_t charset = offset(15);
  if (charset <= 2) {
    for (size_t g = 1; g < names.size(); ++g)
      names[g] = charset == 0 ? sid_name(static_cast<uint32_t>(g)) : "";
  } else if (c.ok(charset, 1)) {
    const uint32_t format = c.u(charset, 1);
    size_t p = charset + 1;
    for (size_t g = 1; g < names.size();) {
      if (format == 0) {
        if (!c.ok(p, 2)) break;
        names[g++] = sid_name(c.u(p, 2));
        p += 2;
      } else if (format == 1 || format == 2) {
        const size_t n = format == 1 ? 1 : 2;
        if (!c.ok(p, 2 + n)) break;
        const uint32_t sid = c.u(p, 2), left = c.u(p + 2, n);
        p += 2 + n;
        // `left` counts the glyphs after the first, so a range with ID 391 and `left` 2 names
        // three glyphs, 391 to 393. The test on `g` stops a range that runs past the last glyph.
        for (uint32_t k = 0; k <= left && g < names.size(); ++k) names[g++] = sid_name(sid + k);
      } else {
        break;
      }
    }
  }
  // Widths: the charstring's own, added to nominalWidthX, or defaultWidthX.
  double default_width = 0, nominal_width = 0;
  if (auto it = top.find(18);
      it != top.end() && it->second.size() == 2 && it->second[0] >= 0 && it->second[1] >= 0) {
    // The Private operator gives the size first and the offset second.
    const size_t size = static_cast<size_t>(it->second[0]), priv = static_cast<size_t>(it->second[1]);
    if (c.ok(priv, size)) {
      auto pd = cff_dict(program.substr(priv, size));
      if (auto w = pd.find(20); w != pd.end() && !w->second.empty()) default_width = w->second.back();
      if (auto w = pd.find(21); w != pd.end() && !w->second.empty()) nominal_width = w->second.back();
    }
  }
  for (size_t g = 0; g < glyphs.size(); ++g) {
    // Glyphs without a name can't be looked up, so no width is kept for them.
    if (names[g].empty()) continue;
    const std::optional<double> w = type2_width(glyphs[g]);
    // A charstring stores the difference from the nominal width: -20 with a nominal 520 gives 500.
    // If a name repeats, its first glyph's width stays.
    out.widths.emplace(names[g], w ? nominal_width + *w : default_width);
  }
  // Code 32 in the program's encoding: the standard and expert encodings
  // both give it "space"; a custom one gives it a glyph or a supplement.
  const size_t encoding = offset(16);
  if (encoding <= 1) {
    out.code_32_name = "space";
  } else if (c.ok(encoding, 2)) {
    const uint32_t format = c.u(encoding, 1);
    size_t p = encoding + 1;
    // Glyph 0 is never listed in an encoding, so the first entry belongs to glyph 1.
    size_t g = 1;
    // The top bit only says whether a supplement follows, so it is masked off to get the format.
    if ((format & 0x7f) == 0) {
      const uint32_t n = c.u(p, 1);
      for (uint32_t k = 0; k < n && c.ok(p + 1 + k, 1); ++k, ++g)
        if (c.u(p + 1 + k, 1) == 32 && g < names.size()) out.code_32_name = names[g];
      p += 1 + n;
    } else if ((format & 0x7f) == 1) {
      const uint32_t n = c.u(p, 1);
      for (uint32_t k = 0; k < n && c.ok(p + 1 + 2 * k, 2); ++k) {
        const uint32_t first = c.u(p + 1 + 2 * k, 1), left = c.u(p + 2 + 2 * k, 1);
        // `g` advances with each code, across ranges as well. If the first range starts at 30,
        // code 32 is glyph 3.
        for (uint32_t code = first; code <= first + left; ++code, ++g)
          if (code == 32 && g < names.size()) out.code_32_name = names[g];
      }
      p += 1 + 2 * n;
    }
    // The supplement comes last so that its entry for code 32 overrides the main table's. It names
    // glyphs by string ID, not by glyph number.
    if ((format & 0x80) && c.ok(p, 1)) {
      const uint32_t n = c.u(p, 1);
      for (uint32_t k = 0; k < n && c.ok(p + 1 + 3 * k, 3); ++k)
        if (c.u(p + 1 + 3 * k, 1) == 32) out.code_32_name = sid_name(c.u(p + 2 + 3 * k, 2));
    }
  }
  return out;
}

FontProgram read_type1_header(std::string_view program, size_t length1) {
  FontProgram out;
  Reader r{program.substr(0, clear_length(program, length1))};
  for (std::string_view t = r.token(); !t.empty(); t = r.token()) {
    if (t == "/FontMatrix") {
      if (r.token() != "[") continue;
      std::vector<double> m;
      for (std::string_view v = r.token(); !v.empty() && v != "]" && m.size() < 6; v = r.token())
        m.push_back(std::strtod(std::string(v).c_str(), nullptr));
      if (m.size() == 6 && m[0] != 0) {
        out.matrix_a = m[0];
        out.matrix_e = m[4];
      }
    } else if (t == "/Encoding") {
      const std::string_view next = r.token();
      if (next == "StandardEncoding") out.code_32_name = "space";
    } else if (t == "dup") {
      // The keyword "dup" has other uses too, so the position is kept and restored when the tokens
      // don't form an encoding entry such as "dup 32 /space put".
      const size_t back = r.at;
      const auto code = integer(r.token());
      const std::string_view name = r.token();
      if (code && *code >= 0 && *code < 256 && name.size() > 1 && name[0] == '/' && r.token() == "put") {
        out.encoding[static_cast<int>(*code)] = std::string(name.substr(1));
        if (*code == 32) out.code_32_name = std::string(name.substr(1));
      } else {
        r.at = back;
      }
    }
  }
  return out;
}

FontProgram read_type1_program(std::string_view program, size_t length1) {
  FontProgram out = read_type1_header(program, length1);
  size_t clear_end = clear_length(program, length1);

  // The private part: lenIV, then each charstring's width.
  while (clear_end < program.size() && space(program[clear_end])) ++clear_end;
  const std::string priv = decrypt(encrypted_bytes(program.substr(clear_end)), 55665, 4);
  // Four padding bytes are the default when the font doesn't set lenIV.
  long len_iv = 4;
  const size_t iv = priv.find("/lenIV");
  if (iv != std::string::npos) {
    // Both skips step over the key itself: "/lenIV" has 6 characters and "/CharStrings" has 12.
    Reader lr{priv, iv + 6};
    if (auto v = integer(lr.token())) len_iv = *v;
  }
  const size_t strings = priv.find("/CharStrings");
  if (strings == std::string::npos) return out;
  Reader cr{priv, strings + 12};
  // Past the dictionary's size and "dict dup begin".
  for (std::string_view t = cr.token(); !t.empty() && t != "begin"; t = cr.token()) {
  }
  while (true) {
    std::string_view name = cr.token();
    // The "end" that closes the dictionary has no slash, so it stops the loop.
    if (name.size() < 2 || name[0] != '/') break;
    const auto n = integer(cr.token());
    cr.token();  // RD or -|
    // One separator byte follows the RD token, hence the 1. Checking the length against the data
    // here keeps the view and the jump below inside `priv`.
    if (!n || *n < 0 || cr.at + 1 + static_cast<size_t>(*n) > priv.size()) break;
    const std::string_view raw = std::string_view(priv).substr(cr.at + 1, static_cast<size_t>(*n));
    // The binary bytes are jumped over by count, since they may contain white space or delimiters
    // that would mislead the tokeniser.
    cr.at += 1 + static_cast<size_t>(*n);
    cr.token();  // ND or |-
    // A negative lenIV means the charstrings aren't encrypted.
    const std::string cs = len_iv < 0 ? std::string(raw) : decrypt(raw, 4330, static_cast<size_t>(len_iv));
    if (auto w = charstring_width(cs)) out.widths.emplace(std::string(name.substr(1)), *w);
  }
  return out;
}

double FontProgram::width(const std::string& glyph) const {
  auto it = widths.find(glyph);
  // An unknown glyph takes the width of .notdef, or 0 if that has none either.
  if (it == widths.end()) it = widths.find(".notdef");
  if (it == widths.end()) return 0;
  // Converts glyph units to thousandths of text space: a width of 500 with scale 0.001 and no
  // shift gives 500, and with scale 0.0005 it gives 250.
  return (it->second * matrix_a + matrix_e) * 1000;
}

}  // namespace vorn_tessary::loader::pdf::tabula
