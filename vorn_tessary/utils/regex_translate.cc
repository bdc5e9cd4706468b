/*
 * Turns a regular expression in Python's syntax into PCRE2 pattern text, or throws ValueError. The
 * work is one left-to-right pass: run() looks at the character under the cursor i_, hands escapes,
 * sets, groups and braces to their own methods, and these append to out_ and move i_ past what
 * they read. A few flags carry what the next token must know, such as whether a repeat has just
 * ended, and a stack holds the state to restore at a ')'. Some errors, such as unbalanced
 * parentheses or reversed repeat bounds, are copied through for PCRE2 to refuse.
 */
#include "vorn_tessary/utils/regex_translate.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pcre2.h>
#include <unicode/uchar.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary::re {

void bad_pattern(std::string_view what, std::string_view pattern) {
  std::string shown(pattern.substr(0, 200));
  throw ValueError(fmt::format("{} in regular expression {}", what, repr_str(shown)));
}

namespace {

// The characters Python treats as one letter when ignoring case: first as bare items to append to
// a set, then as a whole set that replaces a single character.
constexpr std::string_view kIVariantItems = "iI\\x{130}\\x{131}";
constexpr std::string_view kIVariants = "[iI\\x{130}\\x{131}]";

// Python's \s is str.isspace(): it adds U+001C..U+001F to PCRE2's \s and
// leaves out U+180E, so it is spelled out.
constexpr std::string_view kSpaceItems =
    "\\t\\n\\x{b}\\f\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Doubled braces are how fmt prints a brace, so U+002A gives \x{2a}. In this form a code point is
// not taken for syntax: Python's \x2a is a literal star and stays one.
std::string code_point_escape(char32_t cp) { return fmt::format("\\x{{{:x}}}", static_cast<uint32_t>(cp)); }

// Rewrites a pattern in Python's syntax into PCRE2's: verbose whitespace and
// comments removed, Python-only escapes (\Z, \v, \uXXXX, \N{...}, \s over
// U+001C..U+001F) spelled out, `{,n}` given its lower bound, and syntax that
// Python rejects refused so that both engines accept the same patterns.
class Translator {
 public:
  // Good for one run(): the cursor, the output and the group tables start empty and are not reset.
  // The pattern is held as a view, so its text must outlive the object.
  Translator(std::string_view pattern, bool verbose, bool caseless)
      : p_(pattern), verbose_(verbose), caseless_(caseless) {}

  std::string run() {
    while (i_ < p_.size()) {
      char c = p_[i_];
      if (verbose_ && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
        ++i_;
        // Remembered because the output no longer shows the gap, and "a* ?" would look like "a*?"
        // there.
        gap_ = true;
        continue;
      }
      if (verbose_ && c == '#') {
        while (i_ < p_.size() && p_[i_] != '\n') ++i_;
        gap_ = true;
        continue;
      }
      // This and the next value describe the token before the current one, so they are read before
      // item() resets them.
      const size_t capture_start = last_capture_start_;
      const bool repeatable_gap = gap_ && after_quantifier_;
      gap_ = false;
      switch (c) {
        case '\\':
          item();
          escape_outside();
          break;
        case '[':
          item();
          char_class();
          break;
        case '(':
          open_group();
          break;
        case ')':
          item();
          if (!stack_.empty()) {
            const Open& open = stack_.back();
            // Flags changed inside the group, as by (?i:...), end with it.
            verbose_ = open.verbose;
            caseless_ = open.caseless;
            if (open.group > 0) {
              // From here on the group may be referred to, and the offset lets a "*+" right after
              // it wrap the whole group.
              closed_.insert(open.group);
              last_capture_start_ = open.out_start;
            }
            stack_.pop_back();
          }
          // An unmatched ')' is copied too, and PCRE2 rejects it.
          out_ += c;
          ++i_;
          break;
        case '{':
          // In verbose mode "a* {2}" would come out as "a*{2}". A brace that is only literal, as
          // in "a* {x", passes.
          if (repeatable_gap && is_repeat_brace()) fail("multiple repeat");
          item();
          brace();
          break;
        case '*':
        case '+':
        case '?':
          // In verbose mode `a* ?` is two repeats in a row, not `a*?`.
          if (repeatable_gap) fail("multiple repeat");
          item();
          if (c == '*' && i_ + 1 < p_.size() && p_[i_ + 1] == '+' && capture_start != std::string::npos) {
            // PCRE2's JIT keeps stale captures of a possessively repeated
            // capturing group; a non-capturing wrapper avoids that.
            out_.insert(capture_start, "(?:");
            out_ += ")*+";
            i_ += 2;
          } else {
            out_ += c;
            ++i_;
          }
          after_quantifier_ = true;
          break;
        default:
          item();
          copy_char();
      }
    }
    // An unclosed group leaves its '(' in the output, which PCRE2 then refuses to compile.
    return out_;
  }

 private:
  [[noreturn]] void fail(std::string_view what) const { bad_pattern(what, p_); }

  // Marks a token that stands in the pattern itself. Comments and global flag groups do not call
  // it, so first_ stays true across them and "(?i)(?m)a" is accepted.
  void item() {
    first_ = false;
    after_quantifier_ = false;
    last_capture_start_ = std::string::npos;
  }

  // Looks ahead without moving i_, by the same grammar as brace(): {2}, {2,}, {,3}, {2,3} and {,}
  // are repeats, {} and {x} are not.
  bool is_repeat_brace() const {
    size_t j = i_ + 1;
    while (j < p_.size() && is_digit(p_[j])) ++j;
    bool lo = j > i_ + 1;
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      while (j < p_.size() && is_digit(p_[j])) ++j;
      return j < p_.size() && p_[j] == '}';
    }
    return lo && j < p_.size() && p_[j] == '}';
  }

  // Python folds i, I, U+0130 and U+0131 together when ignoring case; PCRE2
  // keeps the Turkish pair apart.
  static bool is_i_variant(char32_t cp) { return cp == 'i' || cp == 'I' || cp == 0x130 || cp == 0x131; }

  // A literal character, written as an escape.
  void literal(char32_t cp) {
    // Inside a set nothing is widened here; char_class() adds the variants once, after the last
    // item.
    if (!in_class_ && caseless_ && is_i_variant(cp)) {
      out_ += kIVariants;
    } else {
      out_ += code_point_escape(cp);
    }
  }

  void copy_char() {
    size_t j = i_;
    // A whole code point is taken, so a multi-byte character is tested and copied as one.
    char32_t cp = next_code_point(p_, j);
    if (!in_class_ && caseless_ && is_i_variant(cp)) {
      out_ += kIVariants;
    } else {
      out_.append(p_.substr(i_, j - i_));
    }
    i_ = j;
  }

  uint32_t read_hex(size_t count) {
    // Exactly "count" digits are required, so \x4 is refused. Eight digits still fit the 32-bit
    // result.
    if (i_ + count > p_.size()) fail("incomplete escape");
    uint32_t v = 0;
    for (size_t k = 0; k < count; ++k) {
      char h = p_[i_ + k];
      if (!is_hex(h)) fail("incomplete escape");
      // Setting bit 0x20 makes a letter lower case: 'F' gives 'f' - 'a' + 10 = 15.
      v = v * 16 + (is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    i_ += count;
    return v;
  }

  // A character escape shared by classes and the rest: \a \f \n \r \t \v
  // \xhh \uhhhh \Uhhhhhhhh \N{name} \\ and escaped punctuation. `i_` points
  // just past the letter. Returns false when `c` is no such escape.
  bool char_escape(char c) {
    switch (c) {
      case 'a':
        out_ += "\\x{7}";
        return true;
      case 'f':
        out_ += "\\f";
        return true;
      case 'n':
        out_ += "\\n";
        return true;
      case 'r':
        out_ += "\\r";
        return true;
      case 't':
        out_ += "\\t";
        return true;
      case 'v':
        // PCRE2's own \v is a class of vertical white space, so the single character is given by
        // number.
        out_ += "\\x{b}";
        return true;
      case 'x':
        literal(read_hex(2));
        return true;
      case 'u':
        literal(read_hex(4));
        return true;
      case 'U': {
        uint32_t v = read_hex(8);
        if (v > 0x10FFFF) fail("bad escape \\U");
        literal(v);
        return true;
      }
      case 'N': {
        if (i_ >= p_.size() || p_[i_] != '{') fail("missing {");
        size_t close = p_.find('}', i_);
        if (close == std::string_view::npos || close == i_ + 1) fail("missing character name");
        std::string name(p_.substr(i_ + 1, close - i_ - 1));
        UErrorCode err = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &err);
        if (U_FAILURE(err)) {
          // ICU functions return at once when handed a failed status, so it is cleared before the
          // second lookup, which tries the alias names.
          err = U_ZERO_ERROR;
          cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &err);
        }
        if (U_FAILURE(err)) fail("undefined character name '" + name + "'");
        literal(static_cast<char32_t>(cp));
        i_ = close + 1;
        return true;
      }
      case '\\':
        out_ += "\\\\";
        return true;
      default:
        break;
    }
    // Other letters and digits are refused instead of passed on, since PCRE2 gives some of them a
    // meaning that Python lacks, such as \Q.
    if (is_ascii_letter(c) || is_digit(c)) return false;
    // Escaped punctuation or any non-ASCII character stands for itself.
    if (static_cast<unsigned char>(c) < 0x80) {
      // The backslash stays, as "\*" without it would become a repeat.
      out_ += '\\';
      out_ += c;
    } else {
      // i_ is one byte into the character, so step back to its lead byte and copy all of it.
      --i_;
      copy_char();
    }
    return true;
  }

  void escape_outside() {
    ++i_;  // the backslash
    if (i_ >= p_.size()) fail("bad escape (end of pattern)");
    char c = p_[i_++];
    switch (c) {
      case 'A':
      case 'b':
      case 'd':
      case 'D':
      case 'w':
      case 'W':
        out_ += '\\';
        out_ += c;
        return;
      case 'B':  // Python's \B never matches in an empty text
        out_ += "(?!\\A\\z)\\B";
        return;
      case 'Z':
        // PCRE2's \Z also matches before a final newline; \z matches only at the very end, which
        // is what Python means by \Z.
        out_ += "\\z";
        return;
      case 's':
        out_ += "[" + std::string(kSpaceItems) + "]";
        return;
      case 'S':
        out_ += "[^" + std::string(kSpaceItems) + "]";
        return;
      case '0': {
        uint32_t v = 0;
        // At most two more octal digits belong to the escape: \012 is U+000A, while \08 is U+0000
        // followed by the character 8.
        for (int k = 0; k < 2 && i_ < p_.size() && is_octal(p_[i_]); ++k) v = v * 8 + (p_[i_++] - '0');
        literal(v);
        return;
      }
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      // Python: three octal digits are a character, else a group reference
      // of one or two digits.
      if (i_ + 1 < p_.size() && is_octal(c) && is_octal(p_[i_]) && is_octal(p_[i_ + 1])) {
        // \101 gives 1*64 + 0*8 + 1 = 65, the letter A; \400 gives 256 and is refused.
        uint32_t v = (c - '0') * 64 + (p_[i_] - '0') * 8 + (p_[i_ + 1] - '0');
        if (v > 0377) fail("octal escape value outside of range 0-0o377");
        i_ += 2;
        literal(v);
        return;
      }
      int group = c - '0';
      // A second digit is taken whether or not so many groups exist; check_reference() then
      // refuses a number that is too high.
      if (i_ < p_.size() && is_digit(p_[i_])) group = group * 10 + (p_[i_++] - '0');
      check_reference(group);
      // The braces keep the number apart from a digit after it: in verbose mode "(a)\1 0" gives
      // "(a)\g{1}0".
      out_ += fmt::format("\\g{{{}}}", group);
      return;
    }
    if (!char_escape(c)) fail(std::string("bad escape \\") + c);
  }

  // The items are gathered in an emptied out_, so that copy_char() and char_escape() serve here as
  // well; the finished body is then wrapped and added to the saved output. \S amounts to a negated
  // set and cannot be spelled as one item among others, so it is only noted and worked in at the
  // end.
  void char_class() {
    ++i_;  // [
    bool negated = false;
    if (i_ < p_.size() && p_[i_] == '^') {
      negated = true;
      ++i_;
    }
    std::string saved = std::move(out_);
    out_.clear();
    in_class_ = true;
    bool not_space = false;  // \S inside the class
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) fail("unterminated character set");
      char c = p_[i_];
      // A ']' right after the opening, or after its '^', is an ordinary item: "[]a]" holds ']' and
      // 'a'.
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      if (c == '\\') {
        ++i_;
        if (i_ >= p_.size()) fail("bad escape (end of pattern)");
        char e = p_[i_++];
        switch (e) {
          case 'd':
          case 'D':
          case 'w':
          case 'W':
            out_ += '\\';
            out_ += e;
            continue;
          case 's':
            out_ += kSpaceItems;
            continue;
          case 'S':
            not_space = true;
            continue;
          case 'b':
            // In a set \b is the backspace character, not a word boundary.
            out_ += "\\x{8}";
            continue;
          default:
            break;
        }
        // A set has no group references, so \1 is U+0001 here and up to three octal digits are
        // read. 8 and 9 go on to char_escape(), which turns them down.
        if (is_octal(e)) {
          uint32_t v = e - '0';
          for (int k = 0; k < 2 && i_ < p_.size() && is_octal(p_[i_]); ++k) v = v * 8 + (p_[i_++] - '0');
          if (v > 0377) fail("octal escape value outside of range 0-0o377");
          out_ += code_point_escape(v);
          continue;
        }
        if (!char_escape(e)) fail(std::string("bad escape \\") + e);
        continue;
      }
      // A '-' that opens or closes the class is literal; escaped, it stays
      // literal when more items are added.
      bool literal_dash = c == '-' && (out_.empty() || (i_ + 1 < p_.size() && p_[i_ + 1] == ']'));
      // Unescaped, "[:alpha:]" inside a set would be read as a POSIX class, and a '^' could end up
      // first, and so negate the set, once a \S before it is left out.
      if (c == '[' || c == ']' || c == '^' || literal_dash) {
        out_ += '\\';
        out_ += c;
        ++i_;
        continue;
      }
      copy_char();
    }
    in_class_ = false;
    std::string body = std::move(out_);
    out_ = std::move(saved);
    // The body is tested without its negation. Adding the variants to a negated set therefore
    // excludes all of them together.
    if (caseless_ && !body.empty() && class_has_i_variant(body)) body += kIVariantItems;
    const std::string space = "[" + std::string(kSpaceItems) + "]";
    const std::string non_space = "[^" + std::string(kSpaceItems) + "]";
    if (!not_space) {
      out_ += negated ? "[^" : "[";
      out_ += body;
      out_ += ']';
    } else if (body.empty()) {
      // "[\S]" is simply the set of non-spaces, and "[^\S]" the set of spaces.
      out_ += negated ? space : non_space;
    } else if (!negated) {
      // A union: a character of the body or a non-space. The group makes a following repeat apply
      // to both branches.
      out_ += "(?:[" + body + "]|" + non_space + ")";
    } else {
      // The complement: white space that the body does not match. The lookahead takes no text, so
      // one character is consumed.
      out_ += "(?:(?![" + body + "])" + space + ")";
    }
  }

  void brace() {
    // Python: {m}, {m,}, {,n}, {m,n} are repeats; anything else is literal.
    size_t j = i_ + 1;
    size_t lo_start = j;
    while (j < p_.size() && is_digit(p_[j])) ++j;
    std::string_view lo = p_.substr(lo_start, j - lo_start);
    bool comma = false;
    std::string_view hi;
    if (j < p_.size() && p_[j] == ',') {
      comma = true;
      size_t hi_start = ++j;
      while (j < p_.size() && is_digit(p_[j])) ++j;
      hi = p_.substr(hi_start, j - hi_start);
    }
    if (j >= p_.size() || p_[j] != '}' || (!comma && lo.empty())) {
      // Only the brace itself is escaped; what follows it is read again as ordinary pattern text.
      out_ += "\\{";
      ++i_;
      return;
    }
    out_ += '{';
    // {,2} gives {0,2} and {,} gives {0,}. The bounds are not compared: {2,1} goes on to PCRE2,
    // which rejects it.
    out_ += lo.empty() ? std::string_view("0") : lo;
    if (comma) {
      out_ += ',';
      out_ += hi;
    }
    out_ += '}';
    i_ = j + 1;
    // Set last because item() cleared it before this call; a gap and another repeat after the
    // brace are then noticed.
    after_quantifier_ = true;
  }

  // True when the class [body] matches one of the i variants ignoring case.
  static bool class_has_i_variant(const std::string& body) {
    // PCRE2 itself is asked, because a range or escape such as "a-z" or \w can match an i without
    // spelling it.
    std::string cls = "[" + body + "]";
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(cls.data()), cls.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &offset, nullptr);
    if (!code) return false;  // the whole pattern reports the error
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    bool found = false;
    for (std::string_view probe : {"i", "I", "\u0130", "\u0131"}) {
      // A result below zero means no match or an error; either way the probe does not count.
      if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(probe.data()), probe.size(), 0, 0, md, nullptr) >=
          0) {
        found = true;
        break;
      }
    }
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    return found;
  }

  // Python refers back only to groups that are already closed.
  void check_reference(int group) {
    // groups_ counts the capturing groups opened so far, so a higher number names one that has not
    // begun. A number not in closed_ is still open, as in "(a\1)".
    if (group > groups_) fail(fmt::format("invalid group reference {}", group));
    if (!closed_.count(group)) fail("cannot refer to an open group");
  }

  // Must run before the group's '(' is written and before its own flags take effect, since it
  // stores the output offset and the state outside the group.
  void push(int group) { stack_.push_back({verbose_, caseless_, group, out_.size()}); }

  std::string_view read_name(char close) {
    size_t end = p_.find(close, i_);
    if (end == std::string_view::npos) fail("missing group name terminator");
    std::string_view name = p_.substr(i_, end - i_);
    if (name.empty()) fail("missing group name");
    // The view returned points into the pattern, and the cursor is left past the closing
    // character.
    i_ = end + 1;
    return name;
  }

  void open_group() {
    ++i_;  // (
    // PCRE2 would read "(*UTF)" as an instruction to itself; to Python it is a repeat with nothing
    // before it.
    if (i_ < p_.size() && p_[i_] == '*') fail("nothing to repeat");
    if (i_ >= p_.size() || p_[i_] != '?') {
      item();
      // Groups are numbered by their opening parenthesis, named and unnamed in one sequence.
      push(++groups_);
      out_ += '(';
      return;
    }
    ++i_;  // ?
    if (i_ >= p_.size()) fail("unexpected end of pattern");
    char c = p_[i_];
    if (c == '#') {  // comment
      size_t close = p_.find(')', i_);
      if (close == std::string_view::npos) fail("missing ), unterminated comment");
      // item() has not been called, so global flags may still follow a comment at the start.
      i_ = close + 1;
      return;
    }
    if (c == 'i' || c == 'm' || c == 's' || c == 'x' || c == 'a' || c == 'u' || c == 'L' || c == '-') {
      flag_group();
      return;
    }
    item();
    if (c == ':' || c == '=' || c == '!' || c == '>') {
      // Number 0 keeps the group out of closed_ and out of the "*+" wrapping.
      push(0);
      out_ += "(?";
      out_ += c;
      ++i_;
      return;
    }
    if (c == '(') {  // (?(group)yes|no)
      ++i_;
      std::string_view ref = read_name(')');
      // A name must belong to a group opened earlier; a reference made of digits is copied as it
      // stands.
      if (!std::all_of(ref.begin(), ref.end(), is_digit) && !names_.count(std::string(ref)))
        fail("unknown group name " + repr_str(ref));
      push(0);
      out_ += "(?(" + std::string(ref) + ")";
      return;
    }
    // Lookbehinds only. "(?<n>a)", a named group to PCRE2 but not to Python, matches neither this
    // test nor the next and ends in the error below.
    if (c == '<' && i_ + 1 < p_.size() && (p_[i_ + 1] == '=' || p_[i_ + 1] == '!')) {
      push(0);
      out_ += "(?";
      out_ += p_.substr(i_, 2);
      i_ += 2;
      return;
    }
    if (c == 'P' && i_ + 1 < p_.size() && p_[i_ + 1] == '<') {
      i_ += 2;
      std::string name(read_name('>'));
      if (names_.count(name)) fail("redefinition of group name " + repr_str(name));
      // Entered when the group opens, so a reference from inside it is found by name and then
      // refused as still open.
      names_[name] = ++groups_;
      push(groups_);
      out_ += "(?P<" + name + ">";
      return;
    }
    if (c == 'P' && i_ + 1 < p_.size() && p_[i_ + 1] == '=') {
      i_ += 2;
      std::string name(read_name(')'));
      auto it = names_.find(name);
      if (it == names_.end()) fail("unknown group name " + repr_str(name));
      check_reference(it->second);
      out_ += fmt::format("\\g{{{}}}", it->second);
      return;
    }
    fail(std::string("unknown extension ?") + c);
  }

  // (?imsx-imsx:...) or a global (?imsx) at the start of the pattern.
  void flag_group() {
    std::string on, off;
    bool minus = false;
    bool verbose_on = false, verbose_off = false;
    while (i_ < p_.size() && p_[i_] != ')' && p_[i_] != ':') {
      char f = p_[i_++];
      if (f == '-') {
        if (minus) fail("bad inline flags");
        minus = true;
        continue;
      }
      switch (f) {
        case 'i':
        case 'm':
        case 's':
          (minus ? off : on) += f;
          break;
        // x is not written out: the translator drops white space and comments itself while
        // verbose_ is set.
        case 'x':
          (minus ? verbose_off : verbose_on) = true;
          break;
        case 'u':
          if (minus) fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'");
          break;
        case 'a':
        case 'L':
          fail("the ASCII and LOCALE flags are not supported");
        default:
          fail("unknown flag");
      }
    }
    if (i_ >= p_.size()) fail("missing -, : or )");
    if (p_[i_] == ')') {
      ++i_;
      if (minus) fail("missing :");
      // Refuses "a(?i)b", and flags inside a group even when nothing else precedes them there.
      if (!first_ || !stack_.empty()) fail("global flags not at the start of the expression");
      if (verbose_on) verbose_ = true;
      // Tracked here as well as written out, since the i variants are widened by the translator
      // and not by PCRE2.
      if (on.find('i') != std::string::npos) caseless_ = true;
      // "(?x)" or "(?u)" alone leaves nothing to write.
      if (!on.empty()) out_ += "(?" + on + ")";
      return;
    }
    ++i_;  // :
    item();
    // The outer state is stored first; the flags set below then hold until the matching ')'.
    push(0);
    if (verbose_on) verbose_ = true;
    if (verbose_off) verbose_ = false;
    if (on.find('i') != std::string::npos) caseless_ = true;
    if (off.find('i') != std::string::npos) caseless_ = false;
    // "(?ix-s:" becomes "(?i-s:" and "(?x:" becomes "(?:".
    out_ += "(?" + on;
    if (!off.empty()) out_ += "-" + off;
    out_ += ':';
  }

  std::string_view p_;
  size_t i_ = 0;
  std::string out_;
  bool verbose_;
  bool caseless_;
  bool in_class_ = false;
  bool first_ = true;  // nothing but global flags seen so far
  bool gap_ = false;   // verbose white space or a comment just skipped
  bool after_quantifier_ = false;
  size_t last_capture_start_ = std::string::npos;  // of the group just closed
  struct Open {
    bool verbose;  // verbose and caseless state outside the group
    bool caseless;
    int group;         // its number, 0 when it captures nothing
    size_t out_start;  // where its '(' is in the output
  };
  // The groups not yet closed, innermost last.
  std::vector<Open> stack_;
  int groups_ = 0;
  std::set<int> closed_;
  std::map<std::string, int> names_;
};

}  // namespace

std::string translate_pattern(std::string_view pattern, bool verbose, bool ignorecase) {
  return Translator(pattern, verbose, ignorecase).run();
}

}  // namespace vorn_tessary::re
