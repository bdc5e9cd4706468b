/*
 * Turns the naming data of PDF fonts into maps from character codes or glyph numbers to UTF-8
 * text, following pdfminer's reading. ToUnicode CMaps and Type 1 encodings go through PsParser,
 * which gathers operands on a stack and hands keywords to a callback; the callback takes its
 * operands back from the same parser and fills the map. TrueType fonts are read from their binary
 * cmap table instead, first as runs of codes, then settled code by code. Glyph names and UTF-16BE
 * strings met on the way are decoded by name2unicode and utf16be_to_utf8. The glyph, encoding and
 * width lookups search constant tables and keep no state.
 */
#include "vorn_tessary/mupdf/pdfminer_cmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

// One row of the glyph name table. kGlyphNames must stay sorted by name in byte order, because
// name2unicode finds rows by binary search.
struct GlyphName {
  const char* name;
  const char* text;
};

#include "vorn_tessary/mupdf/pdfminer_tables.inc"

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters is_hex accepts. Setting bit 0x20 folds upper case to lower: 'B'
// becomes 'b' and gives 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}
bool is_ps_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ---- PostScript tokens and the parser's operand stack ---------------------

struct PsObject;
using PsArray = std::vector<PsObject>;
// Name and Keyword wrap the same string type so that the variant can tell /A, the bare word A and
// the string (A) apart.
struct Name {
  std::string value;
};
struct Keyword {
  std::string value;
};
// One operand. The accessors return null when another alternative is held, so a caller tests the
// type and fetches the value in one step; the pointer is good only while this object lives and is
// not moved. Copies of an array operand share the one array.
struct PsObject {
  std::variant<std::monostate, int64_t, double, std::string, Name, Keyword, std::shared_ptr<PsArray>> v;
  const std::string* bytes() const { return std::get_if<std::string>(&v); }
  const int64_t* integer() const { return std::get_if<int64_t>(&v); }
  const Name* name() const { return std::get_if<Name>(&v); }
};

// Splits PostScript source into tokens the way pdfminer's PSBaseParser does
// and keeps its operand stack, with nested arrays and procedures.
class PsParser {
 public:
  // Only a view is kept, so the source must outlive the parser.
  explicit PsParser(std::string_view s) : s_(s) {}

  // Calls on_keyword(name) for every keyword; returns at the end.
  template <class F>
  void run(F&& on_keyword) {
    // Every branch consumes at least one character, which is what makes the loop end on any input.
    // The callback may push and pop while the loop runs; it then works on the frame that is
    // innermost at that moment.
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (is_ps_space(c) || c == '\0') {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < s_.size() && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
      } else if (c == '/') {
        ++pos_;
        push({Name{read_name()}});
      } else if (c == '-' || c == '+' || (c >= '0' && c <= '9') || c == '.') {
        read_number();
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        // Stops at delimiters as well as spaces, so "def/A" gives the keyword def and then the
        // name A. The words true and false become the integers 1 and 0 and are not reported as
        // keywords.
        size_t start = pos_;
        while (pos_ < s_.size() && !ends_keyword(s_[pos_])) ++pos_;
        std::string word(s_.substr(start, pos_ - start));
        if (word == "true")
          push({int64_t{1}});
        else if (word == "false")
          push({int64_t{0}});
        else
          on_keyword(word);
      } else if (c == '(') {
        ++pos_;
        push({read_string()});
      } else if (c == '<') {
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '<') {
          ++pos_;
          // A dictionary is kept as a plain array of keys and values in turn, since << opens the
          // same kind of frame as [ does.
          open_frame();
        } else {
          push({read_hex()});
        }
      } else if (c == '>') {
        ++pos_;
        // A lone > has no effect: only the pair closes a frame.
        if (pos_ < s_.size() && s_[pos_] == '>') {
          ++pos_;
          close_frame();
        }
      } else if (c == '[' || c == '{') {
        ++pos_;
        // Procedures are treated like arrays: keywords between the braces are still reported, and
        // their operands are those of the inner frame. The kind of bracket is not recorded, so a }
        // also closes a [.
        open_frame();
      } else if (c == ']' || c == '}') {
        ++pos_;
        close_frame();
      } else {
        ++pos_;
        // Any other character, a quote for instance, counts as a keyword of its own.
        on_keyword(std::string(1, c));
      }
    }
  }

  // The objects of the innermost open frame, which is emptied.
  std::vector<PsObject> pop_all() { return std::exchange(frames_.back(), {}); }
  // The last n objects of the innermost frame; fewer when it holds fewer.
  std::vector<PsObject> pop(size_t n) {
    auto& f = frames_.back();
    size_t k = std::min(n, f.size());
    std::vector<PsObject> out(f.end() - k, f.end());
    f.resize(f.size() - k);
    return out;
  }
  void push(PsObject o) { frames_.back().push_back(std::move(o)); }

 private:
  // strchr also finds the terminating NUL of its list, so a NUL byte ends a keyword too; run()
  // then skips it. read_name relies on the same effect.
  static bool ends_keyword(char c) { return is_ps_space(c) || std::strchr("#/%[]()<>{}", c) != nullptr; }

  // The outermost frame counts towards frames_.size(): with a limit of 3, three brackets may be
  // open at once and the fourth throws.
  void open_frame() {
    // Frames are nested arrays once closed, freed recursively: the depth is
    // bounded before it could exhaust the stack.
    if (static_cast<int>(frames_.size()) > pdf_limits().max_nesting)
      throw PdfLimitError("font data nests deeper than " + std::to_string(pdf_limits().max_nesting) +
                          " levels");
    frames_.emplace_back();
  }
  // Moves the innermost frame into an array and pushes that onto the frame around it. A closing
  // bracket without an opening one is ignored, so the outermost frame stays and frames_.back() is
  // valid at all times. A frame still open at the end of the data never reaches its parent.
  void close_frame() {
    if (frames_.size() == 1) return;
    auto arr = std::make_shared<PsArray>(std::move(frames_.back()));
    frames_.pop_back();
    push({arr});
  }

  // Starts after the slash. "#41" stands for the byte 0x41, a single digit as in "#4" for the byte
  // 0x04, and a # with no digit after it vanishes. The result may be empty.
  std::string read_name() {
    std::string out;
    while (pos_ < s_.size() && !(is_ps_space(s_[pos_]) || std::strchr("/%[]()<>{}", s_[pos_]))) {
      if (s_[pos_] == '#') {
        ++pos_;
        std::string hex;
        while (pos_ < s_.size() && hex.size() < 2 && is_hex(s_[pos_])) hex += s_[pos_++];
        if (!hex.empty()) out += static_cast<char>(std::stoi(hex, nullptr, 16));
        continue;
      }
      out += s_[pos_++];
    }
    return out;
  }

  // Takes an optional sign, digits and at most one point, and leaves the rest for the next token:
  // "1-2" gives 1 and -2, "1e5" gives 1 and the keyword e5. The first character is taken
  // unchecked, as run() has already matched it.
  void read_number() {
    size_t start = pos_;
    bool is_float = s_[pos_] == '.';
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (!is_float && pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    std::string tok(s_.substr(start, pos_ - start));
    // stoll and stod also throw for numbers out of range, so an integer beyond 64 bits is dropped
    // like a lone sign and leaves no operand behind.
    try {
      size_t used = 0;
      if (is_float) {
        double d = std::stod(tok, &used);
        if (used == tok.size()) push({d});
      } else {
        long long v = std::stoll(tok, &used);
        if (used == tok.size()) push({static_cast<int64_t>(v)});
      }
    } catch (const std::exception&) {
      // "-", "+" or "." alone: pdfminer drops the token.
    }
  }

  // Starts after the opening parenthesis. Balanced inner parentheses belong to the text, so
  // "(a(b)c)" gives a(b)c; a string that is never closed runs to the end of the data.
  std::string read_string() {
    std::string out;
    int depth = 1;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ >= s_.size()) break;
        char e = s_[pos_];
        if (e >= '0' && e <= '7') {
          // Up to three octal digits make one byte, so "\101" is A and "\1012" is A followed by 2.
          // Only the low eight bits are kept: "\777" gives 0xFF.
          int v = 0, n = 0;
          while (n < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7') {
            v = v * 8 + (s_[pos_++] - '0');
            ++n;
          }
          out += static_cast<char>(v & 0xff);
          continue;
        }
        ++pos_;
        switch (e) {
          case 'b':
            out += '\b';
            break;
          case 't':
            out += '\t';
            break;
          case 'n':
            out += '\n';
            break;
          case 'f':
            out += '\f';
            break;
          case 'r':
            out += '\r';
            break;
          case '(':
            out += '(';
            break;
          case ')':
            out += ')';
            break;
          case '\\':
            out += '\\';
            break;
          case '\r':
            // A backslash before a line end joins the lines; CR LF counts as one line end, so both
            // bytes go.
            if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
            break;
          case '\n':
            break;
          default:
            // For an unknown escape only the backslash is dropped.
            out += e;
            break;
        }
      } else if (c == '(') {
        ++depth;
        out += c;
      } else if (c == ')') {
        if (--depth == 0) break;
        out += c;
      } else {
        out += c;
      }
    }
    return out;
  }

  // Hex digits in pairs; a lone trailing digit stays as its own character,
  // as pdfminer leaves it.
  std::string read_hex() {
    // Spaces between digits do not count: "<41 4>" collects 414 and yields A followed by the
    // character 4. Any other character ends the string, and what follows it is read as ordinary
    // tokens.
    std::string digits;
    while (pos_ < s_.size() && (is_hex(s_[pos_]) || is_ps_space(s_[pos_]))) {
      if (is_hex(s_[pos_])) digits += s_[pos_];
      ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '>') ++pos_;
    std::string out;
    size_t i = 0;
    for (; i + 1 < digits.size(); i += 2)
      out += static_cast<char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1]));
    if (i < digits.size()) out += digits[i];
    return out;
  }

  std::string_view s_;
  size_t pos_ = 0;
  // Begins with one empty frame, the outermost, which holds the operands outside any bracket.
  std::vector<std::vector<PsObject>> frames_{1};
};

// The largest character id a string can name: the fonts read one or two
// bytes per character, so entries for larger codes are never looked up and a
// range over the whole 4-byte space is worked through only as far as this.
constexpr uint64_t kMaxCode = 0xFFFF;

// Big-endian value of 0 to 4 (or 8) bytes; none for other lengths.
std::optional<uint64_t> nunpack(std::string_view b) {
  if (b.size() > 4 && b.size() != 8) return std::nullopt;
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// prefix + the last `vlen` bytes of the 4-byte big-endian value (all four
// when vlen is 0, as Python's [-0:] slice gives).
std::string with_suffix(std::string_view prefix, uint64_t value, size_t vlen) {
  // The value 0x0041 with vlen 2 gives the bytes 00 41. A carry out of the kept bytes is lost:
  // 0x0100 with vlen 1 gives 00. vlen must not exceed 4, which callers ensure by cutting longer
  // strings to their last four bytes.
  char packed[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                    static_cast<char>(value >> 8), static_cast<char>(value)};
  size_t n = vlen == 0 ? 4 : vlen;
  return std::string(prefix) + std::string(packed + 4 - n, n);
}

void set_unicode(UnicodeMap& map, int cid, std::string text) {
  // A no-break space never replaces a plain space already mapped to the id.
  if (text == "\u00a0") {
    auto it = map.find(cid);
    if (it != map.end() && it->second == " ") return;
  }
  // Otherwise the last setting of an id wins, so the order of calls shows in the map.
  map[cid] = std::move(text);
}

// How a ToUnicode destination reads: pdfminer's way, or only the one-byte
// ones as Latin-1.
enum class Destinations { kPdfminer, kSingleBytes };

// Adds one destination for cid, which callers have already bounded by kMaxCode, so the casts to
// int lose nothing. Names that name2unicode does not know, and operands of other types, leave the
// id as it was.
void add_unicode(UnicodeMap& map, int64_t cid, const PsObject& code, Destinations how) {
  if (how == Destinations::kSingleBytes) {
    const std::string* b = code.bytes();
    // In the pdfminer reading a one-byte destination holds no whole UTF-16 unit and maps to empty
    // text; this mode picks out just those and reads 0xE9 as é. It writes to the map directly, so
    // here a no-break space does replace a space.
    if (b && b->size() == 1) {
      std::string s;
      append_utf8(static_cast<unsigned char>((*b)[0]), s);
      map[static_cast<int>(cid)] = std::move(s);
    }
    return;
  }
  if (const std::string* b = code.bytes()) {
    set_unicode(map, static_cast<int>(cid), utf16be_to_utf8(*b));
  } else if (const Name* n = code.name()) {
    if (auto t = name2unicode(n->value)) set_unicode(map, static_cast<int>(cid), *t);
  } else if (const int64_t* i = code.integer()) {
    std::string s;
    append_utf8(static_cast<char32_t>(*i), s);
    set_unicode(map, static_cast<int>(cid), std::move(s));
  }
}

// The caller must know that at + 1 is within f, as the view is not checked. The casts to unsigned
// keep bytes from 0x80 up from being sign-extended into the high half.
uint16_t be16(std::string_view f, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(f[at]) << 8) |
                               static_cast<unsigned char>(f[at + 1]));
}
uint32_t be32(std::string_view f, size_t at) {
  return (static_cast<uint32_t>(be16(f, at)) << 16) | be16(f, at + 2);
}

}  // namespace

// Text for a glyph name: first the part before a dot ("a.alt" reads as "a"), then the parts of an
// underscore name joined, then the table, and last the hexadecimal forms uniXXXX and uXXXX to
// uXXXXXX. None when no step applies.
std::optional<std::string> name2unicode(std::string_view name) {
  name = name.substr(0, name.find('.'));
  if (name.find('_') != std::string_view::npos) {
    std::string out;
    size_t start = 0;
    while (true) {
      size_t end = name.find('_', start);
      auto part = name2unicode(name.substr(start, end - start));
      // One unknown part rejects the whole name. The parts contain no underscore, so the recursion
      // goes only one level deep.
      if (!part) return std::nullopt;
      out += *part;
      if (end == std::string_view::npos) return out;
      start = end + 1;
    }
  }
  auto it = std::lower_bound(std::begin(kGlyphNames), std::end(kGlyphNames), name,
                             [](const GlyphName& g, std::string_view n) { return g.name < n; });
  if (it != std::end(kGlyphNames) && it->name == name) return std::string(it->text);
  // name.strip("uni") / strip("u"): those letters go from both ends.
  auto strip_chars = [](std::string_view s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return std::string_view();
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
  };
  auto hex_prefix_ok = [](std::string_view s) { return !s.empty() && is_hex(s[0]); };
  auto parse_hex = [](std::string_view s, uint32_t& out) {
    out = 0;
    for (char c : s) {
      if (!is_hex(c)) return false;
      out = out * 16 + hex_value(c);
    }
    return true;
  };
  if (name.rfind("uni", 0) == 0) {
    std::string_view digits = strip_chars(name, "uni");
    // The digits go in groups of four, one code point each: "uni00410042" gives AB. A length that
    // is not a multiple of four gives none, and the shorter u form is not tried for such a name.
    if (hex_prefix_ok(digits) && digits.size() % 4 == 0) {
      std::string out;
      for (size_t i = 0; i < digits.size(); i += 4) {
        uint32_t cp;
        // 55295 and 57344 are the code points on either side of the surrogates, which have no
        // UTF-8 form of their own.
        if (!parse_hex(digits.substr(i, 4), cp) || (cp > 55295 && cp < 57344)) return std::nullopt;
        append_utf8(cp, out);
      }
      return out;
    }
  } else if (name.rfind('u', 0) == 0) {
    std::string_view digits = strip_chars(name, "u");
    // Here all the digits form one code point, so "u1F600" is U+1F600; six digits can exceed
    // Unicode's range, hence the extra test below.
    if (hex_prefix_ok(digits) && digits.size() >= 4 && digits.size() <= 6) {
      uint32_t cp;
      if (!parse_hex(digits, cp) || (cp > 55295 && cp < 57344) || cp > 0x10FFFF) return std::nullopt;
      std::string out;
      append_utf8(cp, out);
      return out;
    }
  }
  return std::nullopt;
}

// An unknown or missing name falls back to the standard encoding, so the result is never null.
const char* const* latin_encoding(std::string_view name) {
  if (name == "MacRomanEncoding") return kMacRomanEncoding;
  if (name == "WinAnsiEncoding") return kWinAnsiEncoding;
  if (name == "PDFDocEncoding") return kPDFDocEncoding;
  return kStandardEncoding;
}

// Matches the whole name exactly, case included. The result points into the constant table and is
// not to be freed.
const StandardFont* find_standard_font(std::string_view base_font) {
  for (const StandardFont& f : kStandardFonts)
    if (base_font == f.base_name) return &f;
  return nullptr;
}

// Text must be exactly one code point; empty text, longer text and characters the font's table
// lacks give none. The binary search needs the widths sorted by code point.
std::optional<double> standard_width(const StandardFont& font, std::string_view text) {
  size_t i = 0;
  if (text.empty()) return std::nullopt;
  char32_t cp = next_code_point(text, i);
  if (i != text.size()) return std::nullopt;
  const StandardWidth* end = font.widths + font.width_count;
  const StandardWidth* it = std::lower_bound(
      font.widths, end, cp, [](const StandardWidth& w, char32_t c) { return w.code_point < c; });
  if (it == end || it->code_point != cp) return std::nullopt;
  return it->width;
}

// Lone surrogates and an odd last byte are dropped without an error, so the output can be shorter
// than the input suggests, or empty.
std::string utf16be_to_utf8(std::string_view b) {
  std::string out;
  size_t n = b.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = be16(b, 2 * i);
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 < n) {
        uint32_t lo = be16(b, 2 * i + 2);
        if (lo >= 0xDC00 && lo < 0xE000) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The index then moves past
          // the low half, which would otherwise be looked at again.
          append_utf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), out);
          ++i;
        }
      }
      // Only the unpaired high half is skipped; the unit after it is read on its own in the next
      // round.
      continue;
    }
    if (u >= 0xDC00 && u < 0xE000) continue;
    append_utf8(u, out);
  }
  return out;
}

namespace {

// Shared reader for both public ToUnicode functions: each closing keyword takes the operands
// gathered since its opening one and adds entries, `how` deciding which destinations count.
UnicodeMap read_to_unicode(std::string_view data, Destinations how) {
  UnicodeMap map;
  PsParser p(data);
  // Starts true so that data without a begincmap is read as well.
  bool in_cmap = true;
  p.run([&](const std::string& kw) {
    if (kw == "begincmap") {
      in_cmap = true;
      p.pop_all();
      return;
    }
    if (kw == "endcmap") {
      in_cmap = false;
      return;
    }
    if (!in_cmap) return;
    if (kw == "def") {
      p.pop(2);
    } else if (kw == "usecmap") {
      p.pop(1);
    } else if (kw == "begincodespacerange" || kw == "endcodespacerange" || kw == "begincidrange" ||
               kw == "begincidchar" || kw == "beginbfrange" || kw == "beginbfchar" ||
               kw == "beginnotdefrange" || kw == "endnotdefrange") {
      // Drops what came before, such as the count in "2 beginbfchar", so that the closing keyword
      // finds nothing but its entries; a leftover operand would shift every group of two or three.
      p.pop_all();
    } else if (kw == "endcidrange") {
      // Here the id is the operand and the source codes supply the text: <0041> <0043> 5 maps ids
      // 5, 6 and 7 to A, B and C.
      auto objs = p.pop_all();
      for (size_t i = 0; i + 2 < objs.size(); i += 3) {
        const std::string* s = objs[i].bytes();
        const std::string* e = objs[i + 1].bytes();
        const int64_t* cid = objs[i + 2].integer();
        if (!s || !e || !cid || s->size() != e->size()) continue;
        // Only the last four bytes count upwards; whatever precedes them must be equal at both
        // ends of the range.
        size_t cut = s->size() > 4 ? s->size() - 4 : 0;
        if (s->substr(0, cut) != e->substr(0, cut)) continue;
        auto start = nunpack(std::string_view(*s).substr(cut));
        auto end = nunpack(std::string_view(*e).substr(cut));
        if (!start || !end) continue;
        size_t vlen = s->size() - cut;
        if (*cid < 0 || static_cast<uint64_t>(*cid) > kMaxCode || *end < *start) continue;
        // Bounds the work by the ids still available rather than by the size of the range: with id
        // 65530 at most six entries are made, however far apart the ends lie.
        const uint64_t last = std::min<uint64_t>(*end - *start, kMaxCode - static_cast<uint64_t>(*cid));
        for (uint64_t k = 0; k <= last; ++k) {
          PsObject code{with_suffix(std::string_view(*s).substr(0, cut), *start + k, vlen)};
          if (how == Destinations::kPdfminer) add_unicode(map, *cid + static_cast<int64_t>(k), code, how);
        }
      }
    } else if (kw == "endcidchar") {
      auto objs = p.pop_all();
      for (size_t i = 0; i + 1 < objs.size(); i += 2) {
        const int64_t* cid = objs[i].integer();
        if (cid && *cid >= 0 && static_cast<uint64_t>(*cid) <= kMaxCode && objs[i + 1].bytes())
          if (how == Destinations::kPdfminer) add_unicode(map, *cid, objs[i + 1], how);
      }
    } else if (kw == "endbfrange") {
      auto objs = p.pop_all();
      for (size_t i = 0; i + 2 < objs.size(); i += 3) {
        const std::string* s = objs[i].bytes();
        const std::string* e = objs[i + 1].bytes();
        if (!s || !e || s->size() != e->size()) continue;
        auto start = nunpack(*s), end = nunpack(*e);
        if (!start || !end || *end < *start || *start > kMaxCode) continue;
        *end = std::min<uint64_t>(*end, kMaxCode);
        const PsObject& code = objs[i + 2];
        if (auto* arr = std::get_if<std::shared_ptr<PsArray>>(&code.v)) {
          // The array names each destination separately; the shorter of array and range decides
          // where it stops.
          for (uint64_t k = 0; k < (*arr)->size() && *start + k <= *end; ++k)
            add_unicode(map, static_cast<int64_t>(*start + k), (**arr)[k], how);
        } else if (const std::string* dst = code.bytes()) {
          // The range counts up in the last four bytes of the destination, the bytes before them
          // staying fixed: <20> <22> <0041> maps 0x20, 0x21 and 0x22 to A, B and C.
          size_t cut = dst->size() > 4 ? dst->size() - 4 : 0;
          auto base = nunpack(std::string_view(*dst).substr(cut));
          if (!base) continue;
          size_t vlen = dst->size() - cut;
          for (uint64_t k = 0; *start + k <= *end; ++k) {
            // Past this the value no longer fits the four bytes with_suffix writes.
            if (*base + k > 0xFFFFFFFFull) break;
            PsObject value{with_suffix(std::string_view(*dst).substr(0, cut), *base + k, vlen)};
            add_unicode(map, static_cast<int64_t>(*start + k), value, how);
          }
        }
      }
    } else if (kw == "endbfchar") {
      auto objs = p.pop_all();
      for (size_t i = 0; i + 1 < objs.size(); i += 2) {
        const std::string* src = objs[i].bytes();
        // Both sides must be strings in this section, so a glyph name as the destination is passed
        // over.
        if (!src || !objs[i + 1].bytes()) continue;
        auto cid = nunpack(*src);
        if (cid && *cid <= kMaxCode) add_unicode(map, static_cast<int64_t>(*cid), objs[i + 1], how);
      }
    } else {
      // Other words stay on the stack as operands, so they take part in the counts that def and
      // usecmap pop.
      p.push({Keyword{kw}});
    }
  });
  return map;
}

}  // namespace

UnicodeMap parse_to_unicode_cmap(std::string_view data) {
  return read_to_unicode(data, Destinations::kPdfminer);
}

UnicodeMap single_byte_to_unicode(std::string_view data) {
  return read_to_unicode(data, Destinations::kSingleBytes);
}

// Reads entries such as "dup 65 /A put", which maps code 65 to A. Only put acts; other words leave
// the stack alone, so its two operands are the last ones pushed. A later put for the same code
// replaces the earlier one.
UnicodeMap parse_type1_encoding(std::string_view clear_text) {
  UnicodeMap map;
  PsParser p(clear_text);
  p.run([&](const std::string& kw) {
    if (kw != "put") return;
    auto objs = p.pop(2);
    if (objs.size() != 2) return;
    const int64_t* code = objs[0].integer();
    const Name* name = objs[1].name();
    if (!code || !name) return;
    if (auto text = name2unicode(name->value)) map[static_cast<int>(*code)] = *text;
  });
  return map;
}

// Maps glyph numbers, not codes, to text. None means the file is too short or lists no cmap table;
// a table without usable subtables gives an empty map, which callers can tell apart.
std::optional<UnicodeMap> truetype_unicode_map(std::string_view f) {
  if (f.size() < 12) return std::nullopt;
  size_t ntables = be16(f, 4);
  size_t cmap_at = 0;
  bool found = false;
  for (size_t t = 0; t < ntables && 12 + 16 * (t + 1) <= f.size(); ++t) {
    size_t rec = 12 + 16 * t;
    if (f.substr(rec, 4) == "cmap") {
      cmap_at = be32(f, rec + 8);
      found = true;
    }
  }
  if (!found) return std::nullopt;
  // The subtables set code -> glyph pairs in order, into a dict: a code
  // keeps the place where it was first set and the glyph it was set to last.
  // Each subtable is read as runs of consecutive codes, and the outcome is
  // worked out per code rather than per setting, since runs may overlap
  // without bound (a crafted table lists 32,767 segments that each cover
  // all 65,536 codes; another lists 2,000 subtables of such segments).
  struct Run {
    uint32_t first, last;  // codes first..last
    int kind;              // 0: byte table, 2: glyph array plus delta, 4: delta, 5: glyph array,
                           // 6: consecutive glyphs from `delta` on
    size_t at;             // where the run's glyphs start (kinds 0, 2 and 5)
    int delta;
    uint32_t range_start;  // first code of a format 4 segment (kind 5)
  };
  std::vector<Run> runs;
  // Whether len bytes from `at` on lie within the file; each read below relies on such a test or
  // on a count clamped to the file's size.
  auto ok = [&](size_t at, size_t len) { return at + len <= f.size(); };
  if (!ok(cmap_at, 4)) return UnicodeMap{};
  size_t nsub = be16(f, cmap_at + 2);
  // Code points past Unicode's last one are never set.
  constexpr uint32_t kLastCode = 0x10FFFF;
  for (size_t s = 0; s < nsub && ok(cmap_at + 4 + 8 * s, 8); ++s) {
    // Only the Unicode subtables count.
    const int platform = be16(f, cmap_at + 4 + 8 * s), encoding = be16(f, cmap_at + 6 + 8 * s);
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    size_t st = cmap_at + be32(f, cmap_at + 4 + 8 * s + 4);
    if (!ok(st, 6)) continue;
    int fmt = be16(f, st);
    size_t p = st + 6;
    if (fmt == 6 || fmt == 10) {
      // A glyph array over consecutive codes.
      const size_t head = fmt == 6 ? p : st + 12;
      if (!ok(head, fmt == 6 ? 4 : 8)) continue;
      const uint32_t first = fmt == 6 ? be16(f, head) : be32(f, head);
      const uint64_t count = fmt == 6 ? be16(f, head + 2) : be32(f, head + 4);
      const size_t glyphs = head + (fmt == 6 ? 4 : 8);
      // The count comes from the file and may be far too large, so it is cut to the two-byte glyph
      // numbers that are really there.
      const uint64_t fits = std::min<uint64_t>(count, (f.size() - std::min(f.size(), glyphs)) / 2);
      if (fits == 0 || first > kLastCode) continue;
      const uint64_t last = std::min<uint64_t>(first + fits - 1, kLastCode);
      runs.push_back({first, static_cast<uint32_t>(last), 5, glyphs, 0, first});
    } else if (fmt == 12) {
      if (!ok(st + 12, 4)) continue;
      const uint32_t groups = be32(f, st + 12);
      for (uint32_t g = 0; g < groups && ok(st + 16 + 12 * static_cast<size_t>(g), 12); ++g) {
        const size_t at = st + 16 + 12 * static_cast<size_t>(g);
        const uint32_t sc = be32(f, at), ec = std::min(be32(f, at + 4), kLastCode);
        // Stored as one run whatever its length. The first glyph number travels in `delta`, and
        // glyph() casts it back to unsigned.
        if (sc <= ec) runs.push_back({sc, ec, 6, 0, static_cast<int>(be32(f, at + 8)), sc});
      }
    } else if (fmt == 0) {
      if (!ok(p, 256)) continue;
      runs.push_back({0, 255, 0, p, 0, 0});
    } else if (fmt == 2) {
      if (!ok(p, 512)) continue;
      // Keys are 16-bit values divided by 8, so 8192 slots cover every possible index.
      std::vector<int> firstbytes(8192, 0);
      int maxkey = 0;
      for (int i = 0; i < 256; ++i) {
        int k = be16(f, p + 2 * i);
        firstbytes[k / 8] = i;
        maxkey = std::max(maxkey, k);
      }
      size_t h = p + 512;
      int nhdrs = maxkey / 8 + 1;
      for (int i = 0; i < nhdrs && ok(h + 8 * i, 8); ++i) {
        size_t hp = h + 8 * i;
        uint32_t firstcode = be16(f, hp), entcount = be16(f, hp + 2);
        int16_t delta = static_cast<int16_t>(be16(f, hp + 4));
        // The offset counts from the position of its own field, six bytes into the subheader.
        size_t pos = hp + 6 + be16(f, hp + 6);
        if (!entcount || !ok(pos, 2)) continue;
        // Entries past the end of the file are not read.
        entcount = static_cast<uint32_t>(std::min<size_t>(entcount, (f.size() - pos) / 2));
        uint32_t first = firstcode + (static_cast<uint32_t>(firstbytes[i]) << 8);
        runs.push_back({first, first + entcount - 1, 2, pos, delta, 0});
      }
    } else if (fmt == 4) {
      if (!ok(p, 8)) continue;
      size_t segcount = be16(f, p) / 2;
      size_t ecs = p + 8, scs = ecs + 2 * segcount + 2, idds = scs + 2 * segcount, idrs = idds + 2 * segcount;
      if (!ok(idrs, 2 * segcount)) continue;
      // Segment k sets codes sc..ec in order; a segment whose glyph index
      // array runs past the file stops there.
      for (size_t k = 0; k < segcount; ++k) {
        uint32_t sc = be16(f, scs + 2 * k), ec = be16(f, ecs + 2 * k);
        const int idd = static_cast<int16_t>(be16(f, idds + 2 * k));
        const uint32_t idr = be16(f, idrs + 2 * k);
        if (idr) {
          const size_t glyphs = idrs + idr;
          if (glyphs + 2 > f.size()) continue;
          // The last code is cut to the last glyph number that fits whole: with 10 bytes left from
          // `glyphs` on, (10 - 2) / 2 = 4, so sc to sc + 4 remain.
          ec = static_cast<uint32_t>(std::min<size_t>(ec, sc + (f.size() - glyphs - 2) / 2));
          if (sc <= ec) runs.push_back({sc, ec, 5, glyphs, idd, sc});
        } else if (sc <= ec) {
          runs.push_back({sc, ec, 4, 0, idd, sc});
        }
      }
    }
  }
  // The glyph run r gives to code c, which must lie within the run; the limits set when the run
  // was made keep these reads inside the file.
  auto glyph = [&](const Run& r, uint32_t c) -> uint32_t {
    switch (r.kind) {
      case 0:
        return static_cast<unsigned char>(f[r.at + c]);
      case 2: {
        int gid = be16(f, r.at + 2 * (c - r.first));
        if (gid) gid += r.delta;
        return static_cast<uint32_t>(gid);
      }
      case 4:
        // Glyph numbers wrap at 16 bits, and the delta may be negative: code 65 with delta -29
        // gives glyph 36.
        return (c + r.delta) & 0xFFFF;
      case 6:
        return static_cast<uint32_t>(r.delta) + (c - r.first);
      default:
        return (be16(f, r.at + 2 * (c - r.range_start)) + r.delta) & 0xFFFF;
    }
  };
  uint32_t top = 0;
  for (const Run& r : runs) top = std::max(top, r.last);
  // next[c]: the first code from c on that no run has reached yet.
  std::vector<uint32_t> next(static_cast<size_t>(top) + 2);
  // Follows the links to the first free code, then points each entry it passed straight at it.
  // That shortening is what keeps heavily overlapping runs cheap, as taken codes are jumped over
  // and not walked again.
  auto find = [&](uint32_t c) {
    uint32_t r = c;
    while (next[r] != r) r = next[r];
    while (next[c] != r) c = std::exchange(next[c], r);
    return r;
  };
  auto reset = [&] {
    for (uint32_t c = 0; c < next.size(); ++c) next[c] = c;
  };
  // First pass, runs in file order: each code is listed once, where it is first reached. Runs 1..3
  // and 2..5 give 1, 2, 3, 4, 5.
  std::vector<uint32_t> order;
  reset();
  for (const Run& r : runs)
    for (uint32_t c = find(r.first); c <= r.last; c = find(c)) {
      order.push_back(c);
      next[c] = c + 1;
    }
  std::vector<uint32_t> final_gid(static_cast<size_t>(top) + 1);
  reset();
  // Second pass, runs from last to first: the first run to reach a code here is the last that set
  // it, so its glyph stands. In the same example codes 2 to 5 take their glyphs from the second
  // run and code 1 from the first.
  for (size_t j = runs.size(); j-- > 0;) {
    const Run& r = runs[j];
    for (uint32_t c = find(r.first); c <= r.last; c = find(c)) {
      final_gid[c] = glyph(r, c);
      next[c] = c + 1;
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> char2gid;
  char2gid.reserve(order.size());
  for (uint32_t c : order) char2gid.emplace_back(c, final_gid[c]);
  UnicodeMap map;
  // Several codes may share a glyph, and then the last one in this order gives the text, save for
  // set_unicode's rule on spaces. That is why the order of first setting had to be kept.
  for (auto [code, gid] : char2gid) {
    std::string s;
    append_utf8(code, s);
    set_unicode(map, static_cast<int>(gid), std::move(s));
  }
  return map;
}

}  // namespace vorn_tessary::loader::pdf::pdfminer
