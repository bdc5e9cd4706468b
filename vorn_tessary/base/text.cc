/*
 * Reproduces Python's string operations on UTF-8 text, along with base64 in both directions. Most
 * functions walk the bytes with next_code_point, which moves an index past one character, so
 * positions and character tests count code points and not bytes. Case mapping and character
 * classes come from ICU, filtered by age so that newer characters behave as Python 3.11 treats
 * them. The strip functions return views into the caller's text, while slices, splits and mappings
 * return copies. Base64 decoding keeps its state between pieces and must be closed with a final
 * check.
 */
#include "vorn_tessary/base/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {

bool is_py_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before U+200B, the zero-width space, which Python does not count as
      // whitespace.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The result points into the given text and must not outlive it.
std::string_view lstrip(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!is_py_whitespace(next_code_point(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s) {
  // Reads back from the end, so a long text costs only what it removes; a
  // malformed tail is read forward, as next_code_point decodes it.
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    // Steps back over continuation bytes, at most three, to reach the lead byte of a character of
    // up to four bytes.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t i = start;
    char32_t cp = next_code_point(s, i);
    // Decoding from the guessed start did not stop at the end, so these bytes are not one
    // well-formed character. The text is then scanned from the front, with kept marking the end of
    // the last character that is not whitespace.
    if (i != end) {
      size_t kept = 0;
      for (size_t k = 0; k < end;) {
        if (!is_py_whitespace(next_code_point(s, k))) kept = k;
      }
      return s.substr(0, kept);
    }
    if (!is_py_whitespace(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

namespace {

// Python 3.11 knows Unicode 14.0; ICU here may know later characters, which
// Python treats as unassigned: no case, no category.
bool known_to_python(char32_t cp) {
  if (cp < 0x80) return true;
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(cp), age);
  // The first element is the major Unicode version in which the character appeared.
  return age[0] < 15;
}

// The second argument is a set of characters, not a prefix or suffix, so their order and repeats
// do not matter.
bool in_chars(char32_t cp, std::string_view chars) {
  for (size_t i = 0; i < chars.size();)
    if (next_code_point(chars, i) == cp) return true;
  return false;
}

// Byte offset of each code point of `s`, plus the end.
std::vector<size_t> code_point_offsets(std::string_view s) {
  // For "aéb" this gives 0, 1, 3, 4: one entry per character and the end, so the character count
  // is the size less one.
  std::vector<size_t> at;
  at.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    at.push_back(i);
    next_code_point(s, i);
  }
  at.push_back(s.size());
  return at;
}

// A negative index counts from the end, and what is still out of range is clamped: with length 3,
// -1 becomes 2 and -10 becomes 0.
long clamp_index(std::optional<long> v, long len, long dflt) {
  if (!v) return dflt;
  long x = *v < 0 ? *v + len : *v;
  return std::clamp(x, 0L, len);
}

}  // namespace

// Slicing "aéb" from 1 to -1 gives b = 1 and e = 2, hence bytes 1 up to 3, which is "é". Bounds
// that cross or meet give an empty string.
std::string py_slice(std::string_view s, std::optional<long> start, std::optional<long> stop) {
  std::vector<size_t> at = code_point_offsets(s);
  const long len = static_cast<long>(at.size()) - 1;
  long b = clamp_index(start, len, 0), e = clamp_index(stop, len, len);
  if (e <= b) return {};
  return std::string(s.substr(at[b], at[e] - at[b]));
}

std::string char_at(std::string_view s, long index) {
  std::vector<size_t> at = code_point_offsets(s);
  const long len = static_cast<long>(at.size()) - 1;
  long k = index < 0 ? index + len : index;
  // Unlike a slice, a single index is not clamped. The last character still has a following
  // offset, because the table includes the end.
  if (k < 0 || k >= len) throw IndexError("string index out of range");
  return std::string(s.substr(at[k], at[k + 1] - at[k]));
}

std::string_view lstrip(std::string_view s, std::string_view chars) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!in_chars(next_code_point(s, j), chars)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s, std::string_view chars) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    // Moves past each character outside the set, so only the trailing run of set members is left
    // off.
    if (!in_chars(cp, chars)) end = i;
  }
  return s.substr(0, end);
}

std::string_view strip(std::string_view s, std::string_view chars) { return rstrip(lstrip(s, chars), chars); }

// Splits on runs of whitespace, so no piece is empty. With a limit the remainder keeps its inner
// and trailing whitespace: " a b c " with maxsplit 1 gives "a" and "b c ". A negative limit means
// no limit.
std::vector<std::string> split(std::string_view s, int maxsplit) {
  std::vector<std::string> out;
  size_t i = 0;
  auto space_at = [&](size_t k, size_t* next) {
    size_t j = k;
    bool space = is_py_whitespace(next_code_point(s, j));
    *next = j;
    return space;
  };
  size_t next = 0;
  for (int n = 0; maxsplit < 0 || n < maxsplit; ++n) {
    while (i < s.size() && space_at(i, &next)) i = next;
    if (i == s.size()) return out;
    size_t start = i;
    while (i < s.size() && !space_at(i, &next)) i = next;
    out.emplace_back(s.substr(start, i - start));
  }
  while (i < s.size() && space_at(i, &next)) i = next;
  if (i < s.size()) out.emplace_back(s.substr(i));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
  // An empty separator would match without moving forward, and an unlimited split would never end.
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string> out;
  size_t start = 0;
  for (int n = 0; maxsplit < 0 || n < maxsplit; ++n) {
    size_t hit = s.find(sep, start);
    if (hit == std::string_view::npos) break;
    out.emplace_back(s.substr(start, hit - start));
    start = hit + sep.size();
  }
  // The remainder is added even when empty, so "a," gives "a" and "", and an empty text gives one
  // empty piece.
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    size_t j = i;
    char32_t cp = next_code_point(s, j);
    bool brk = cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || (cp >= 0x1C && cp <= 0x1E) ||
               cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!brk) {
      i = j;
      continue;
    }
    // A carriage return followed by a line feed is one break, not two.
    if (cp == '\r' && j < s.size() && s[j] == '\n') ++j;
    // At this point i is where the break begins and j is just past it, so keepends decides which
    // one closes the line.
    out.emplace_back(s.substr(start, (keepends ? j : i) - start));
    start = i = j;
  }
  // A break at the very end starts no further line: "a\n" gives only "a".
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

namespace {

enum class CaseOp { kUpper, kLower, kFold };

std::string map_case_known(const UCaseMap* map, CaseOp op, std::string_view s) {
  // Mapping can lengthen text: U+0390 takes two bytes, and its upper case takes six.
  std::string out(s.size() * 3 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    auto* dst = out.data();
    auto cap = static_cast<int32_t>(out.size());
    auto len = static_cast<int32_t>(s.size());
    switch (op) {
      case CaseOp::kUpper:
        n = ucasemap_utf8ToUpper(map, dst, cap, s.data(), len, &err);
        break;
      case CaseOp::kLower:
        n = ucasemap_utf8ToLower(map, dst, cap, s.data(), len, &err);
        break;
      case CaseOp::kFold:
        n = ucasemap_utf8FoldCase(map, dst, cap, s.data(), len, &err);
        break;
    }
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the length it needs, so the second attempt has room.
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) throw ValueError(std::string("case mapping failed: ") + u_errorName(err));
    out.resize(static_cast<size_t>(n));
    return out;
  }
  throw ValueError("case mapping failed");
}

std::string map_case(CaseOp op, std::string_view s) {
  // Opened once on first use and shared by later calls, which only read it.
  static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
    UErrorCode err = U_ZERO_ERROR;  // root locale: no Turkish or Lithuanian rules
    return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(ucasemap_open("", 0, &err), ucasemap_close);
  }();
  // Characters Python does not know yet keep their case; map the runs
  // between them.
  std::string out;
  size_t run = 0;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (known_to_python(cp)) continue;
    // Maps the run before the unknown character, then copies that character unchanged and starts
    // the next run after it.
    out += map_case_known(map.get(), op, s.substr(run, at - run));
    out.append(s.substr(at, i - at));
    run = i;
  }
  // No unknown character was met, so the whole text is mapped in one call.
  if (run == 0) return map_case_known(map.get(), op, s);
  out += map_case_known(map.get(), op, s.substr(run));
  return out;
}

// The Uppercase property is wider than the letter category: the Roman numeral U+2167 has it
// without being a letter.
bool char_is_upper(char32_t cp) { return known_to_python(cp) && u_hasBinaryProperty(cp, UCHAR_UPPERCASE); }
bool char_is_lower(char32_t cp) {
  // Unicode 15.0 made these modifier letters lowercase; Python 3.11 does not
  // count them.
  if (cp == 0x10FC || (cp >= 0xA7F2 && cp <= 0xA7F4) || cp == 0xAB69) return false;
  return known_to_python(cp) && u_hasBinaryProperty(cp, UCHAR_LOWERCASE);
}
bool char_is_title(char32_t cp) { return known_to_python(cp) && u_charType(cp) == U_TITLECASE_LETTER; }

template <class Pred>
bool all_chars(std::string_view s, Pred pred) {
  // Python's tests of this kind are false for an empty string.
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();)
    if (!pred(next_code_point(s, i))) return false;
  return true;
}

}  // namespace

std::string to_upper(std::string_view s) { return map_case(CaseOp::kUpper, s); }
std::string to_lower(std::string_view s) { return map_case(CaseOp::kLower, s); }
std::string casefold(std::string_view s) { return map_case(CaseOp::kFold, s); }

namespace {

// str.isupper() / islower(): at least one character of the wanted case and
// none of the opposite case or title case.
bool cased_as(std::string_view s, bool (*wanted)(char32_t), bool (*opposite)(char32_t)) {
  bool cased = false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    // Uncased characters are passed over, so "A1" is upper case, while "1" alone is neither upper
    // nor lower.
    if (opposite(cp) || char_is_title(cp)) return false;
    cased = cased || wanted(cp);
  }
  return cased;
}

}  // namespace

bool is_upper(std::string_view s) { return cased_as(s, char_is_upper, char_is_lower); }
bool is_lower(std::string_view s) { return cased_as(s, char_is_lower, char_is_upper); }

bool is_digit(std::string_view s) {
  return all_chars(s, [](char32_t cp) {
    if (!known_to_python(cp)) return false;
    int type = u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE);
    // Superscript two is a digit here, but is_decimal refuses it.
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
  });
}

bool is_decimal(std::string_view s) {
  return all_chars(s, [](char32_t cp) {
    return known_to_python(cp) && u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
  });
}

bool is_space(std::string_view s) { return all_chars(s, is_py_whitespace); }

bool is_alpha(std::string_view s) {
  return all_chars(s, [](char32_t cp) {
    if (!known_to_python(cp)) return false;
    switch (u_charType(cp)) {
      case U_UPPERCASE_LETTER:
      case U_LOWERCASE_LETTER:
      case U_TITLECASE_LETTER:
      case U_MODIFIER_LETTER:
      case U_OTHER_LETTER:
        return true;
      default:
        return false;
    }
  });
}

std::string base64_encode(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Rounds up to whole groups of four and fills them with padding, so a short tail only overwrites
  // what it needs. The single byte "M" gives "TQ==".
  std::string out((in.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  // Unsigned bytes keep values from 0x80 up from being sign-extended in the shifts.
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  for (; i + 3 <= in.size(); i += 3, o += 4) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (i < in.size()) {  // one or two bytes left; the padding is in place
    const uint32_t v = (p[i] << 16) | (i + 1 < in.size() ? p[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (i + 1 < in.size()) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// CPython's binascii.a2b_base64 in its lenient mode, step for step.
void Base64Decoder::feed(std::string_view text, std::string& out) {
  // The whole piece is checked before any of it is decoded, so a refused piece changes neither the
  // output nor the state.
  for (unsigned char c : text) {
    if (c >= 0x80) throw ValueError("string argument should contain only ASCII characters");
  }
  if (ended_) return;
  static const auto kTable = [] {
    std::array<uint8_t, 256> t{};
    // 64 marks a byte outside the alphabet, since real values stop at 63.
    t.fill(64);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  out.reserve(out.size() + text.size() / 4 * 3 + 3);
  for (unsigned char c : text) {
    if (c == '=') {
      // Padding counts only after two or more characters of a group. After two it takes two signs
      // to end the data, after three it takes one; earlier signs are skipped.
      if (quad_pos_ >= 2 && quad_pos_ + ++pads_ >= 4) {
        ended_ = true;
        return;
      }
      continue;
    }
    unsigned v = kTable[c];
    if (v >= 64) continue;
    // A data character after an incomplete padding run cancels it and the group carries on.
    pads_ = 0;
    ++data_chars_;
    switch (quad_pos_) {
      case 0:
        // Holds the bits not yet written, also across calls, so text may be cut anywhere. For
        // "TWFu", T is 19 and W is 22: 19 shifted by two, plus the top bits of W, is 77, or "M",
        // and 6 is left over.
        left_ = v;
        quad_pos_ = 1;
        break;
      case 1:
        out.push_back(static_cast<char>((left_ << 2) | (v >> 4)));
        left_ = v & 0x0f;
        quad_pos_ = 2;
        break;
      case 2:
        out.push_back(static_cast<char>((left_ << 4) | (v >> 2)));
        left_ = v & 0x03;
        quad_pos_ = 3;
        break;
      default:
        out.push_back(static_cast<char>((left_ << 6) | v));
        quad_pos_ = 0;
        break;
    }
  }
}

void Base64Decoder::finish() const {
  if (ended_) return;
  // One character carries six bits, too few for a byte, so no padding could complete the group.
  if (quad_pos_ == 1) {
    throw ValueError("Invalid base64-encoded string: number of data characters (" +
                     std::to_string(data_chars_) + ") cannot be 1 more than a multiple of 4");
  }
  // Two or three characters remain without the padding that would close them.
  if (quad_pos_ != 0) throw ValueError("Incorrect padding");
}

std::string base64_decode(std::string_view text) {
  Base64Decoder decoder;
  std::string out;
  decoder.feed(text, out);
  decoder.finish();
  return out;
}

}  // namespace vorn_tessary
