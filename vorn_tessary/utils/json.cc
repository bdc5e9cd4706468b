/*
 * Writes Json values as text and parses text back, following the behaviour and error messages of
 * Python's json module. dumps drives a Writer that recurses through the value and appends to one
 * output string. loads drives a Reader, a recursive-descent parser that moves a single byte cursor
 * over the input and reports problems through fail, which throws. Both sides bound nesting by
 * kMaxJsonDepth, so deep data raises RecursionError before it can exhaust the stack.
 */
#include "vorn_tessary/utils/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "vorn_tessary/utils/py_errors.h"
#include "vorn_tessary/utils/py_repr.h"
#include "vorn_tessary/utils/text.h"

namespace vorn_tessary {
namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(unsigned unit, std::string& out) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

void write_string(std::string_view s, bool ensure_ascii, std::string& out) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy runs of plain ASCII at once.
    size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      // The run also stops at 0x7F and above, since how those bytes are written depends on
      // ensure_ascii.
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x7F && !ensure_ascii) {
      out += '\x7f';
      ++i;
      continue;
    }
    if (c >= 0x80 && !ensure_ascii) {
      // next_code_point is called just to move i past the character; the source bytes are then
      // copied as they stand.
      size_t start = i;
      next_code_point(s, i);
      out.append(s.data() + start, i - start);
      continue;
    }
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp >= 0x10000) {
          unsigned v = cp - 0x10000;
          append_u_escape(0xD800 | (v >> 10), out);
          append_u_escape(0xDC00 | (v & 0x3FF), out);
        } else {
          append_u_escape(cp, out);
        }
    }
  }
  out += '"';
}

// Holds the state of one dumps call. opt is a reference, so the options must outlive the Writer.
// The write methods append to out, and level counts the containers around the current value.
struct Writer {
  const DumpOptions& opt;
  std::string item_sep;
  std::string key_sep;
  std::string out;

  void newline(int level) {
    // Call this only when opt.indent is set, as it is dereferenced unchecked. An indent of 2 at
    // level 3 writes six spaces; an indent of 0 still breaks the line.
    out += '\n';
    out.append(static_cast<size_t>(*opt.indent) * level, ' ');
  }

  void write_float(double v) {
    if (std::isnan(v) || std::isinf(v)) {
      if (!opt.allow_nan) {
        throw ValueError("Out of range float values are not JSON compliant");
      }
      // NaN is tested before the sign because any comparison with it is false. These three words
      // are not standard JSON, but Reader accepts them.
      out += std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
      return;
    }
    out += float_repr(v);
  }

  void write(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null: out += "null"; break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
      // Unsigned values have their own case so that numbers above the int64_t maximum keep their
      // value.
      case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
      case Json::value_t::number_float: write_float(v.get<double>()); break;
      case Json::value_t::string:
        write_string(v.get_ref<const std::string&>(), opt.ensure_ascii, out);
        break;
      case Json::value_t::array: write_array(v, level); break;
      case Json::value_t::object: write_object(v, level); break;
      // Value kinds without a JSON form, binary and discarded, are written as null.
      default: out += "null";
    }
  }

  void check_depth(int level) {
    // The outermost container has level 0, so exactly kMaxJsonDepth nested non-empty containers
    // pass. Empty ones return before this check.
    if (level >= kMaxJsonDepth) {
      throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
    }
  }

  void write_array(const Json& v, int level) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    check_depth(level);
    out += '[';
    bool first = true;
    for (const Json& item : v) {
      if (!first) out += item_sep;
      first = false;
      if (opt.indent) newline(level + 1);
      write(item, level + 1);
    }
    // The closing bracket goes back to the container's own level, one step left of its items.
    if (opt.indent) newline(level);
    out += ']';
  }

  void write_object(const Json& v, int level) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    check_depth(level);
    out += '{';
    // Sorting rearranges iterators, so the members themselves are not copied and v stays
    // untouched. Without sort_keys the object's own iteration order is used.
    std::vector<Json::const_iterator> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
    if (opt.sort_keys) {
      std::stable_sort(members.begin(), members.end(), [](auto a, auto b) {
        return decode_utf8(a.key()) < decode_utf8(b.key());
      });
    }
    bool first = true;
    for (auto it : members) {
      if (!first) out += item_sep;
      first = false;
      if (opt.indent) newline(level + 1);
      write_string(it.key(), opt.ensure_ascii, out);
      out += key_sep;
      write(it.value(), level + 1);
    }
    if (opt.indent) newline(level);
    out += '}';
  }
};

// Parses one document from a view, so the text must outlive the Reader. Each parse method expects
// pos_ on the first byte of its construct and leaves it just past the last one. White space is
// skipped by the callers of parse_value, not by parse_value itself.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Json parse_document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    }
    skip_ws();
    Json v = parse_value(0);
    skip_ws();
    // Anything but white space after the value is an error: "1 2" fails with "Extra data" at char
    // 2.
    if (pos_ != s_.size()) fail("Extra data", pos_);
    return v;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;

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
    throw JSONDecodeError(msg + ": line " + std::to_string(line) + " column " +
                          std::to_string(col) + " (char " +
                          std::to_string(chars) + ")");
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // Only the four JSON white space characters count; a form feed or a no-break space ends the
      // skipping.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool consume(std::string_view word) {
    // The cursor moves on a full match alone, so a cut-off word such as "nul" is reported at its
    // first letter.
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  Json parse_value(int depth) {
    if (pos_ >= s_.size()) fail("Expecting value", pos_);
    char c = s_[pos_];
    switch (c) {
      case '"': return Json(parse_string());
      // Depth grows only when a container is entered, so the outermost array or object has depth
      // 1.
      case '{': return parse_object(depth + 1);
      case '[': return parse_array(depth + 1);
      case 'n': if (consume("null")) return Json(nullptr); break;
      case 't': if (consume("true")) return Json(true); break;
      case 'f': if (consume("false")) return Json(false); break;
      case 'N': if (consume("NaN")) return Json(std::nan("")); break;
      case 'I': if (consume("Infinity")) return Json(HUGE_VAL); break;
      case '-':
        // A minus sign opens both this word and a number, so the word is tried first and the break
        // leads on to parse_number.
        if (consume("-Infinity")) return Json(-HUGE_VAL);
        break;
      default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto n = parse_number()) return *n;
    }
    fail("Expecting value", pos_);
  }

  std::optional<Json> parse_number() {
    size_t start = pos_, p = pos_;
    if (p < s_.size() && s_[p] == '-') ++p;
    // A sign without a digit returns before pos_ has moved, so parse_value reports the error at
    // the sign.
    if (p >= s_.size() || !(s_[p] >= '0' && s_[p] <= '9')) return std::nullopt;
    // A leading zero is a whole integer part: "012" reads as 0 and leaves "12" for the caller to
    // reject.
    if (s_[p] == '0') {
      ++p;
    } else {
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
    }
    bool is_float = false;
    // The point is taken only with a digit behind it, so "1." reads as 1 and leaves the point
    // unread.
    if (p + 1 < s_.size() && s_[p] == '.' && s_[p + 1] >= '0' && s_[p + 1] <= '9') {
      is_float = true;
      p += 2;
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
    }
    if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
      // q looks ahead while p stays before the "e", so an exponent without digits, as in "1e+", is
      // left unread.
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
      // Integers try int64_t, then uint64_t, then double. 18446744073709551615 fits only the
      // unsigned type; a larger one becomes a double and may lose digits.
      int64_t i;
      if (auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) {
        return Json(i);
      }
      uint64_t u;
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) {
        return Json(u);
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Python's float() gives an infinity or zero here.
      d = std::strtod(std::string(b, e).c_str(), nullptr);
    }
    return Json(d);
  }

  unsigned parse_hex4(size_t at) {
    // at is the index of the first hex digit, so at - 1 places the error on the "u".
    if (at + 4 > s_.size()) fail("Invalid \\uXXXX escape", at - 1);
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = s_[at + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else fail("Invalid \\uXXXX escape", at - 1);
    }
    return v;
  }

  std::string parse_string() {
    // Remembers the opening quote, because an unterminated string is reported where it starts
    // rather than where the input ends.
    size_t begin = pos_;
    ++pos_;
    std::string out;
    while (true) {
      size_t run = pos_;
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        // Bytes of 0x80 and above do not stop the run, so UTF-8 text is copied through unchanged.
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= s_.size()) fail("Unterminated string starting at", begin);
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Only a backslash or a control character can be left at this point, so a raw line break
      // inside a string is refused.
      if (c != '\\') fail("Invalid control character at", pos_);
      if (pos_ + 1 >= s_.size()) fail("Unterminated string starting at", begin);
      char esc = s_[pos_ + 1];
      switch (esc) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned unit = parse_hex4(pos_ + 2);
          char32_t cp = unit;
          size_t used = 6;
          if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 7 < s_.size() &&
              s_[pos_ + 6] == '\\' && s_[pos_ + 7] == 'u') {
            unsigned low = parse_hex4(pos_ + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
              used = 12;
            }
          }
          append_utf8(cp, out);
          pos_ += used;
          // The cursor has already moved past the escape, so the shared step of two bytes below
          // must be skipped.
          continue;
        }
        default:
          fail("Invalid \\escape", pos_);
      }
      pos_ += 2;
    }
  }

  void check_depth(int depth) {
    // Depth starts at 1 here, not 0 as in Writer, so ">" sets the same limit of kMaxJsonDepth
    // containers. Empty containers are counted too.
    if (depth > kMaxJsonDepth) {
      throw RecursionError("maximum recursion depth exceeded while decoding a JSON document");
    }
  }

  Json parse_array(int depth) {
    check_depth(depth);
    ++pos_;
    Json arr = Json::array();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    while (true) {
      skip_ws();
      // A value is required after each comma, so "[1,]" fails with "Expecting value" at the
      // bracket.
      arr.push_back(parse_value(depth));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
    }
  }

  Json parse_object(int depth) {
    check_depth(depth);
    ++pos_;
    Json obj = Json::object();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    while (true) {
      skip_ws();
      // A trailing comma ends up here as well: {"a":1,} is reported at the closing brace, char 7.
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        fail("Expecting property name enclosed in double quotes", pos_);
      }
      std::string key = parse_string();
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
      ++pos_;
      skip_ws();
      // A repeated key keeps its first place and takes the last value.
      obj[key] = parse_value(depth);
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

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
  // With an indent the default item separator loses its space, since a line break follows it and
  // the space would trail. Separators given by the caller are used as they are.
  Writer w{options,
           options.item_separator.value_or(options.indent ? "," : ", "),
           options.key_separator.value_or(": "),
           {}};
  w.write(value, 0);
  // out is a member, so returning it without std::move would copy the whole text.
  return std::move(w.out);
}

// The Reader lives only for this call, and the returned value owns its strings, so text may be
// released afterwards.
Json loads(std::string_view text) { return Reader(text).parse_document(); }

}  // namespace vorn_tessary
