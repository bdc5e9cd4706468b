// The parser behind `loads`, generic over what it builds, so that callers
// (the Python boundary) can build their own values without an intermediate
// Json tree. A Builder offers `Value` and null(), boolean(b), integer(i),
// unsigned_integer(u), big_integer(std::string_view digits) (beyond 64
// bits), floating(d), string(std::string_view), array(),
// push(Value& array, Value&&), object(), set(Value& object, std::string&& key,
// Value&&) (a repeated key keeps its first place, takes the last value).
//   MyBuilder b;  auto v = JsonReader<MyBuilder>(text, b).parse_document();
#pragma once
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary {

// Recursive-descent parser that turns JSON text into whatever values the Builder makes.
// parse_document starts the descent: parse_value picks a branch from the first character, and
// arrays and objects call back into it one level deeper. The parse methods share the cursor pos_,
// which each leaves just past what it consumed, and text positions in errors are byte offsets that
// fail turns into Python's line, column and character. The reader holds only a view of the text
// and a reference to the builder, so both must outlive it. The cursor is not rewound after a
// parse, so use one reader per document.
template <class Builder>
class JsonReader {
 public:
  JsonReader(std::string_view text, Builder& builder) : s_(text), b_(builder) {}
  using Value = typename Builder::Value;

  // Only whitespace may follow the top-level value: "[1] x" parses the array, then fails at the x.
  // The byte-order mark is tested first because parse_value would otherwise report it as a plain
  // "Expecting value".
  Value parse_document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    }
    skip_ws();
    Value v = parse_value(0);
    skip_ws();
    if (pos_ != s_.size()) fail("Extra data", pos_);
    return v;
  }

 private:
  std::string_view s_;
  Builder& b_;
  size_t pos_ = 0;
  // Holds the decoded text of strings with escapes. Each such string overwrites it, so a view into
  // it must be used or copied before the next string is parsed.
  std::string scratch_;

  // Rescans the text from the start, which costs time only on the error path. Columns count code
  // points, not bytes: in ["é", nope] the n is at byte 7, but é takes two bytes, so the message
  // says column 7 (char 6).
  [[noreturn]] void fail(const std::string& msg, size_t byte_pos) {
    // Python reports line, column and character offset in code points.
    size_t line = 1, col = 1, chars = 0;
    for (size_t i = 0; i < byte_pos && i < s_.size();) {
      char32_t cp = next_code_point(s_, i);
      ++chars;
      if (cp == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw JSONDecodeError(msg + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                          " (char " + std::to_string(chars) + ")");
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Moves the cursor only on a full match, so a failed try leaves pos_ at the start of the value
  // for the error message. It does not look at what follows: "nullx" matches null here and the x
  // is refused by the caller.
  bool consume(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  // Expects the caller to have skipped whitespace. `depth` is the number of containers already
  // open, so a container is parsed at depth + 1. Words that don't match break out of the switch
  // and end at "Expecting value", reported at their first character.
  Value parse_value(int depth) {
    if (pos_ >= s_.size()) fail("Expecting value", pos_);
    char c = s_[pos_];
    switch (c) {
      case '"':
        return b_.string(parse_string());
      case '{':
        return parse_object(depth + 1);
      case '[':
        return parse_array(depth + 1);
      case 'n':
        if (consume("null")) return b_.null();
        break;
      case 't':
        if (consume("true")) return b_.boolean(true);
        break;
      case 'f':
        if (consume("false")) return b_.boolean(false);
        break;
      case 'N':
        if (consume("NaN")) return b_.floating(std::nan(""));
        break;
      case 'I':
        if (consume("Infinity")) return b_.floating(HUGE_VAL);
        break;
      // "-Infinity" has to be tried before the number branch, which would find no digit after the
      // minus. Any other text starting with a minus falls through to parse_number.
      case '-':
        if (consume("-Infinity")) return b_.floating(-HUGE_VAL);
        break;
      default:
        break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto n = parse_number()) return std::move(*n);
    }
    fail("Expecting value", pos_);
  }

  // Takes the longest prefix that is a JSON number and leaves the rest to the caller. Returns
  // nullopt, with the cursor unmoved, when no digit follows the optional minus.
  std::optional<Value> parse_number() {
    size_t start = pos_, p = pos_;
    if (p < s_.size() && s_[p] == '-') ++p;
    if (p >= s_.size() || !(s_[p] >= '0' && s_[p] <= '9')) return std::nullopt;
    // A leading zero ends the integer part, so "01" reads as 0 and the 1 is left over for the
    // caller to refuse.
    if (s_[p] == '0') {
      ++p;
    } else {
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
    }
    bool is_float = false;
    // The point belongs to the number only if a digit follows: for "1.x" the integer 1 is returned
    // and the cursor stays on the point.
    if (p + 1 < s_.size() && s_[p] == '.' && s_[p + 1] >= '0' && s_[p + 1] <= '9') {
      is_float = true;
      p += 2;
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
    }
    if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
      // A second index looks ahead, so that an exponent without digits, as in "1e+", leaves p
      // before the e and the value stays an integer.
      size_t q = p + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') {
        is_float = true;
        while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') ++q;
        p = q;
      }
    }
    pos_ = p;
    const char* b = s_.data() + start;
    const char* e = s_.data() + p;
    if (!is_float) {
      int64_t i;
      // Tries the narrowest type first. 9223372036854775807 fits int64; 9223372036854775808
      // overflows it and fits uint64. The unsigned from_chars accepts no minus sign, so a negative
      // number below the int64 range goes straight to big_integer with its digits.
      if (auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) {
        return b_.integer(i);
      }
      uint64_t u;
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) {
        return b_.unsigned_integer(u);
      }
      return b_.big_integer(std::string_view(b, static_cast<size_t>(e - b)));
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    // from_chars leaves d unchanged when the value is out of range, so strtod supplies the result
    // instead. It needs a terminated string, hence the copy.
    if (r.ec == std::errc::result_out_of_range) {
      // Python's float() gives an infinity or zero here.
      d = std::strtod(std::string(b, e).c_str(), nullptr);
    }
    return b_.floating(d);
  }

  // `at` is the index of the first hex digit, so errors at at - 1 point to the u of the escape.
  // The length is checked before any digit is read.
  unsigned parse_hex4(size_t at) {
    if (at + 4 > s_.size()) fail("Invalid \\uXXXX escape", at - 1);
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = s_[at + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        fail("Invalid \\uXXXX escape", at - 1);
    }
    return v;
  }

  // The string's text: a view of the input when it holds no escape, else of
  // a scratch buffer that the next call reuses.
  std::string_view parse_string() {
    size_t begin = pos_;
    ++pos_;
    size_t run = pos_;
    // Fast path: if the closing quote comes before any backslash or control character, the input
    // slice is returned without copying. Otherwise pos_ is still just after the opening quote, and
    // the loop below starts over from there.
    while (run < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    if (run < s_.size() && s_[run] == '"') {
      std::string_view plain = s_.substr(pos_, run - pos_);
      pos_ = run + 1;
      return plain;
    }
    std::string& out = scratch_;
    out.clear();
    while (true) {
      run = pos_;
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run;
      }
      // Copies the whole run of ordinary bytes at once. Multi-byte UTF-8 passes through unchanged,
      // since its bytes are all 0x80 or above and never match a stop character.
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= s_.size()) fail("Unterminated string starting at", begin);
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') fail("Invalid control character at", pos_);
      if (pos_ + 1 >= s_.size()) fail("Unterminated string starting at", begin);
      char esc = s_[pos_ + 1];
      switch (esc) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned unit = parse_hex4(pos_ + 2);
          char32_t cp = unit;
          size_t used = 6;
          if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 7 < s_.size() && s_[pos_ + 6] == '\\' &&
              s_[pos_ + 7] == 'u') {
            unsigned low = parse_hex4(pos_ + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
              used = 12;
            }
          }
          append_utf8(cp, out);
          pos_ += used;
          continue;
        }
        default:
          fail("Invalid \\escape", pos_);
      }
      pos_ += 2;
    }
  }

  // Called before a container's contents are parsed, so the native call stack stays bounded
  // however deep the input nests. Level 1000 is accepted and level 1001 throws.
  void check_depth(int depth) {
    if (depth > kMaxJsonDepth) {
      throw RecursionError("maximum recursion depth exceeded while decoding a JSON document");
    }
  }

  Value parse_array(int depth) {
    check_depth(depth);
    ++pos_;
    Value arr = b_.array();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    // Only an empty array may close before a value. After a comma the loop goes back to
    // parse_value, so "[1,]" fails at the bracket.
    while (true) {
      skip_ws();
      b_.push(arr, parse_value(depth));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
    }
  }

  Value parse_object(int depth) {
    check_depth(depth);
    ++pos_;
    Value obj = b_.object();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    while (true) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        fail("Expecting property name enclosed in double quotes", pos_);
      }
      // The key must be copied: parse_string may return a view of scratch_, which a string inside
      // the member's value could overwrite before set is called.
      std::string key(parse_string());
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
      ++pos_;
      skip_ws();
      // A repeated key keeps its first place and takes the last value.
      b_.set(obj, std::move(key), parse_value(depth));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
    }
  }
};

}  // namespace vorn_tessary
