// What tabula reads of a page beyond the capture: the metrics PDFBox
// measures glyph heights and spaces with, and the page's pictures at
// 144 dpi (the detection's edges), read through MuPDF.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string_view>

#include <unicode/unistr.h>

#include "vorn_tessary/loader/pdf/internal/tabula_extractor.h"
#include "vorn_tessary/loader/pdf/internal/truetype_program.h"
#include "vorn_tessary/loader/pdf/internal/type1_program.h"
#include "vorn_tessary/mupdf/page_render.h"
#include "vorn_tessary/mupdf/pdfminer_cmap.h"
#include "vorn_tessary/mupdf/pdfminer_font.h"

namespace vorn_tessary::loader::pdf::tabula {
namespace {

namespace obj = pdfminer::obj;

// The standard fonts' metrics as their AFM files give them (cap height,
// ascender, descender, font box height, space width).
struct Standard {
  std::string_view prefix;
  double cap, ascent, descent, box, space;
};
constexpr Standard kStandard[] = {
    {"Helvetica", 718, 718, -207, 1156, 278}, {"Arial", 718, 718, -207, 1156, 278},
    {"Times", 662, 683, -217, 1116, 250},     {"Courier", 562, 629, -157, 1055, 600},
    {"Symbol", 0, 0, 0, 1303, 250},           {"ZapfDingbats", 0, 0, 0, 963, 278},
};

const Standard* standard_of(const std::string& name) {
  for (const Standard& s : kStandard)
    if (name.rfind(s.prefix, 0) == 0) return &s;
  return nullptr;
}

double glyph_height(double box, double cap, double ascent, double descent) {
  double h = box / 2;
  if (cap != 0 && (cap < h || h == 0)) h = cap;
  if (ascent > 0 && descent < 0 && ((ascent - descent) / 2 < h || h == 0)) h = (ascent - descent) / 2;
  return h;
}

std::optional<double> box_height(fz_context* ctx, pdf_obj* box) {
  if (obj::length(ctx, box) < 4) return std::nullopt;
  double v[4];
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    v[i] = obj::number(ctx, obj::at(ctx, box, i)).value_or(0);
    any = any || v[i] != 0;
  }
  if (!any) return std::nullopt;
  return std::abs(v[3] - v[1]);
}

std::string name_of(fz_context* ctx, pdf_obj* o) { return obj::name(ctx, o).value_or(""); }

// The glyph names an encoding dictionary's Differences give codes 0 to
// 255, a later entry for a code replacing an earlier one.
std::unordered_map<int, std::string> differences(fz_context* ctx, pdf_obj* encoding) {
  std::unordered_map<int, std::string> out;
  pdf_obj* diff = obj::get(ctx, encoding, "Differences");
  int64_t code = 0;
  for (int i = 0, n = obj::length(ctx, diff); i < n; ++i) {
    pdf_obj* item = obj::at(ctx, diff, i);
    if (auto c = obj::integer(ctx, item)) {
      code = *c;
    } else if (auto glyph = obj::name(ctx, item)) {
      if (code >= 0 && code < 256) out[static_cast<int>(code)] = *glyph;
      ++code;
    }
  }
  return out;
}

struct ExtraGlyphName {
  std::string_view name, text;
};
#include "vorn_tessary/loader/pdf/internal/pdfbox_glyph_names.inc"

// The text PDFBox's additional glyph list gives a name, or the name
// before its first dot; none for the names it lacks.
const std::string_view* extra_glyph_text(std::string_view name) {
  while (true) {
    auto it = std::lower_bound(std::begin(kExtraGlyphNames), std::end(kExtraGlyphNames), name,
                               [](const ExtraGlyphName& e, std::string_view n) { return e.name < n; });
    if (it != std::end(kExtraGlyphNames) && it->name == name) return &it->text;
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos) return nullptr;
    name = name.substr(0, dot);
  }
}

// The codes of a simple font whose glyph names (its Differences, or
// without an Encoding the embedded Type 1 program's own) only the
// additional list knows, with their texts. Zapf Dingbats reads names
// through a list of its own.
std::unordered_map<int, std::string> extra_glyph_texts(fz_context* ctx, pdf_obj* font,
                                                       const std::string& subtype,
                                                       const std::string& basefont, pdf_obj* descriptor) {
  std::unordered_map<int, std::string> out;
  if (subtype == "Type0" || basefont.find("ZapfDingbats") != std::string::npos) return out;
  std::unordered_map<int, std::string> names;
  pdf_obj* enc = obj::get(ctx, font, "Encoding");
  if (!enc) {
    pdf_obj* file = obj::get(ctx, descriptor, "FontFile");
    if (subtype != "Type1" || !obj::is_stream(ctx, file)) return out;
    const int64_t length1 = obj::integer(ctx, obj::get(ctx, file, "Length1")).value_or(0);
    names = read_type1_header(obj::stream_data(ctx, file), static_cast<size_t>(std::max<int64_t>(0, length1)))
                .encoding;
  }
  for (auto& [c, name] : differences(ctx, enc)) names[c] = std::move(name);
  for (const auto& [c, name] : names)
    if (const std::string_view* text = extra_glyph_text(name)) out.emplace(c, std::string(*text));
  return out;
}

// The glyph box a Type 3 glyph's procedure declares with d1 as its first
// operator (llx lly urx ury); none when it starts otherwise.
std::optional<std::array<double, 4>> glyph_box(std::string_view proc) {
  std::vector<double> args;
  size_t i = 0;
  while (i < proc.size()) {
    const char c = proc[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < proc.size() && proc[i] != '\r' && proc[i] != '\n') ++i;
      continue;
    }
    size_t j = i;
    while (j < proc.size() && !std::strchr(" \t\r\n\f%()<>[]{}/", proc[j]) && proc[j] != '\0') ++j;
    if (j == i) return std::nullopt;  // a string, array, name or dictionary operand
    const std::string token(proc.substr(i, j - i));
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end && *end == '\0' &&
        (std::isdigit(static_cast<unsigned char>(token.back())) || token.back() == '.')) {
      args.push_back(v);
    } else {
      if (token != "d1" || args.size() != 6) return std::nullopt;
      return std::array<double, 4>{std::min(args[2], args[4]), std::min(args[3], args[5]),
                                   std::max(args[2], args[4]), std::max(args[3], args[5])};
    }
    i = j;
  }
  return std::nullopt;
}

// The height of a Type 3 font's box: its FontBBox, or where that is all
// zeros the union of its glyphs' boxes and the origin.
double type3_box_height(fz_context* ctx, pdf_obj* font) {
  pdf_obj* box = obj::get(ctx, font, "FontBBox");
  std::array<double, 4> v{0, 0, 0, 0};
  for (int i = 0; i < 4 && i < obj::length(ctx, box); ++i)
    v[i] = obj::number(ctx, obj::at(ctx, box, i)).value_or(0);
  if (v[0] != 0 || v[1] != 0 || v[2] != 0 || v[3] != 0) return std::abs(v[3] - v[1]);
  pdf_obj* procs = obj::get(ctx, font, "CharProcs");
  int n = 0;
  mupdf_guard(ctx, [&] { n = procs && pdf_is_dict(ctx, procs) ? pdf_dict_len(ctx, procs) : 0; });
  double low = 0, high = 0;
  for (int i = 0; i < n; ++i) {
    pdf_obj* proc = nullptr;
    mupdf_guard(ctx, [&] { proc = pdf_dict_get_val(ctx, procs, i); });
    if (!obj::is_stream(ctx, proc)) continue;
    if (auto g = glyph_box(obj::stream_data(ctx, proc))) {
      low = std::min(low, (*g)[1]);
      high = std::max(high, (*g)[3]);
    }
  }
  return high - low;
}

// A ToUnicode map's tokens as PDFBox's map parser reads them: hex
// strings as bytes, numbers, names, brackets and operators.
struct CMapToken {
  enum Kind : char { kHex, kNumber, kName, kOpen, kClose, kOperator, kOther } kind = kOther;
  std::string text;  // the bytes of a hex string, the word of an operator or number
};

std::vector<CMapToken> cmap_tokens(std::string_view data) {
  std::vector<CMapToken> out;
  auto white = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
  };
  auto delimiter = [&](char c) { return white(c) || std::strchr("()<>[]{}/%", c) != nullptr; };
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (white(c)) {
      ++i;
    } else if (c == '%') {
      while (i < data.size() && data[i] != '\r' && data[i] != '\n') ++i;
    } else if (c == '<' && i + 1 < data.size() && data[i + 1] == '<') {
      out.push_back({CMapToken::kOther, {}});
      i += 2;
    } else if (c == '<') {
      CMapToken t{CMapToken::kHex, {}};
      int high = -1;
      for (++i; i < data.size() && data[i] != '>'; ++i) {
        const int v = hex(data[i]);
        if (v < 0) continue;
        if (high < 0) {
          high = v;
        } else {
          t.text.push_back(static_cast<char>(high * 16 + v));
          high = -1;
        }
      }
      ++i;
      out.push_back(std::move(t));
    } else if (c == '(') {
      int depth = 1;
      for (++i; i < data.size() && depth > 0; ++i) {
        if (data[i] == '\\')
          ++i;
        else if (data[i] == '(')
          ++depth;
        else if (data[i] == ')')
          --depth;
      }
      out.push_back({CMapToken::kOther, {}});
    } else if (c == '[' || c == ']') {
      out.push_back({c == '[' ? CMapToken::kOpen : CMapToken::kClose, {}});
      ++i;
    } else if (c == '/' || !delimiter(c)) {
      const size_t start = c == '/' ? i + 1 : i;
      size_t j = start;
      while (j < data.size() && !delimiter(data[j])) ++j;
      const std::string_view word = data.substr(start, j - start);
      const bool number =
          !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-');
      out.push_back({c == '/' ? CMapToken::kName
                     : number ? CMapToken::kNumber
                              : CMapToken::kOperator,
                     std::string(word)});
      i = std::max(j, i + 1);
    } else {
      out.push_back({CMapToken::kOther, {}});  // '>' '{' '}' ')' out of place
      ++i;
    }
  }
  return out;
}

// Whether a map's destination bytes read as one space: one byte as
// Latin-1, more as UTF-16BE.
bool space_text(const std::string& bytes) { return bytes == " " || bytes == std::string_view("\0 ", 2); }

// Adds one to a big-endian byte string, carrying into the bytes before;
// false where `strict` and the last byte would overflow.
bool increment(std::string& bytes, bool strict) {
  for (size_t at = bytes.size(); at-- > 0;) {
    if (at > 0 && static_cast<unsigned char>(bytes[at]) == 255) {
      if (strict) return false;
      bytes[at] = 0;
      continue;
    }
    bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) + 1);
    return true;
  }
  return true;
}

int code_of(const std::string& bytes) {
  int code = 0;
  for (const char b : bytes) code = (code << 8) | static_cast<unsigned char>(b);
  return code;
}

// The code a ToUnicode map maps to a single space, the last one its
// bfchar and bfrange entries map so, in the order PDFBox reads them;
// none where none does.
std::optional<int> space_mapping(fz_context* ctx, pdf_obj* to_unicode) {
  std::optional<int> code;
  if (!obj::is_stream(ctx, to_unicode)) return code;
  const std::vector<CMapToken> tokens = cmap_tokens(obj::stream_data(ctx, to_unicode));
  const size_t n = tokens.size();
  for (size_t i = 1; i < n; ++i) {
    const CMapToken& t = tokens[i];
    if (t.kind != CMapToken::kOperator || tokens[i - 1].kind != CMapToken::kNumber) continue;
    const long count = std::strtol(tokens[i - 1].text.c_str(), nullptr, 10);
    if (t.text == "beginbfchar") {
      for (long j = 0; j < count && i + 1 < n && tokens[i + 1].kind == CMapToken::kHex; ++j, i += 2) {
        if (i + 2 >= n) break;
        if (tokens[i + 2].kind == CMapToken::kHex && space_text(tokens[i + 2].text))
          code = code_of(tokens[i + 1].text);
      }
    } else if (t.text == "beginbfrange") {
      for (long j = 0; j < count && i + 3 < n && tokens[i + 1].kind == CMapToken::kHex; ++j) {
        std::string start = tokens[i + 1].text;
        if (tokens[i + 2].kind != CMapToken::kHex) break;
        const int first = code_of(start), last = code_of(tokens[i + 2].text);
        if (last < first) break;
        i += 3;
        if (tokens[i].kind == CMapToken::kOpen) {
          size_t k = i + 1;
          while (k < n && tokens[k].kind == CMapToken::kHex) ++k;
          if (k > i + 1 && static_cast<int>(k - i - 1) >= last - first) {
            for (size_t v = i + 1; v < k; ++v) {
              if (space_text(tokens[v].text)) code = code_of(start);
              increment(start, false);
            }
          }
          i = k;  // at the closing bracket
        } else if (tokens[i].kind == CMapToken::kHex && !tokens[i].text.empty()) {
          std::string text = tokens[i].text;
          for (int v = 0; v <= last - first; ++v) {
            if (space_text(text)) code = code_of(start);
            if (!increment(text, true)) break;
            increment(start, false);
          }
        }
      }
    }
  }
  return code;
}

// The glyph name a simple font's encoding gives code 32, read from its
// embedded Type 1 program where the font names no encoding of its own.
std::string code_32_glyph(fz_context* ctx, pdf_obj* font, pdf_obj* descriptor, const FontProgram& program) {
  pdf_obj* enc = obj::get(ctx, font, "Encoding");
  auto known = [](const std::string& n) {
    return n == "StandardEncoding" || n == "WinAnsiEncoding" || n == "MacRomanEncoding" ||
           n == "MacExpertEncoding";
  };
  if (auto n = obj::name(ctx, enc)) return known(*n) ? "space" : program.code_32_name;
  if (!obj::is_dict(ctx, enc)) return program.code_32_name;
  const auto named = differences(ctx, enc);
  if (auto it = named.find(32); it != named.end()) return it->second;
  if (known(name_of(ctx, obj::get(ctx, enc, "BaseEncoding")))) return "space";
  const int64_t flags = obj::integer(ctx, obj::get(ctx, descriptor, "Flags")).value_or(0);
  return (flags & 4) ? program.code_32_name : "space";
}

// A CID font's width of a CID: its W entry, else DW (1000 by default).
double cid_width(fz_context* ctx, pdf_obj* cid_font, int cid) {
  pdf_obj* w = obj::get(ctx, cid_font, "W");
  for (int i = 0, n = obj::length(ctx, w); i + 1 < n;) {
    const auto first = obj::integer(ctx, obj::at(ctx, w, i));
    pdf_obj* next = obj::at(ctx, w, i + 1);
    if (!first) break;
    if (obj::is_array(ctx, next)) {
      const int count = obj::length(ctx, next);
      if (cid >= *first && cid < *first + count)
        return obj::number(ctx, obj::at(ctx, next, static_cast<int>(cid - *first))).value_or(0);
      i += 2;
    } else {
      const auto last = obj::integer(ctx, next);
      if (!last || i + 2 >= n) break;
      if (cid >= *first && cid <= *last) return obj::number(ctx, obj::at(ctx, w, i + 2)).value_or(0);
      i += 3;
    }
  }
  return obj::number(ctx, obj::get(ctx, cid_font, "DW")).value_or(1000);
}

// A CID font's mean width: of its W entries above zero, else DW.
double cid_mean_width(fz_context* ctx, pdf_obj* cid_font) {
  pdf_obj* w = obj::get(ctx, cid_font, "W");
  double total = 0;
  int64_t count = 0;
  for (int i = 0, n = obj::length(ctx, w); i + 1 < n;) {
    pdf_obj* next = obj::at(ctx, w, i + 1);
    if (obj::is_array(ctx, next)) {
      for (int k = 0, m = obj::length(ctx, next); k < m; ++k) {
        const double v = obj::number(ctx, obj::at(ctx, next, k)).value_or(0);
        if (v > 0) {
          total += v;
          ++count;
        }
      }
      i += 2;
    } else {
      const auto first = obj::integer(ctx, obj::at(ctx, w, i));
      const auto last = obj::integer(ctx, next);
      if (!first || !last || i + 2 >= n) break;
      const double v = obj::number(ctx, obj::at(ctx, w, i + 2)).value_or(0);
      if (v > 0 && *last >= *first) {
        total += v * static_cast<double>(*last - *first + 1);
        count += *last - *first + 1;
      }
      i += 3;
    }
  }
  if (count > 0 && total > 0) return total / static_cast<double>(count);
  return obj::number(ctx, obj::get(ctx, cid_font, "DW")).value_or(1000);
}

// The width PDFBox's embedded TrueType program gives code 32, in glyph
// space; 0 without a program. A simple font finds the glyph through the
// name its encoding gives the code (non-symbolic) or the code itself
// (symbolic) in the program's character maps; a CID font (`cid_font`)
// through its CIDToGIDMap or the CID itself, its width then cut to whole
// units as PDFBox's integer sum does. Encodings other than Identity are
// not followed.
double truetype_width_32(fz_context* ctx, pdf_obj* font, pdf_obj* descriptor, pdf_obj* cid_font) {
  pdf_obj* file = obj::get(ctx, descriptor, "FontFile2");
  if (!obj::is_stream(ctx, file)) return 0;
  const std::optional<TrueTypeProgram> program = read_truetype_program(obj::stream_data(ctx, file));
  if (!program || program->units_per_em <= 0) return 0;
  const TrueTypeProgram& p = *program;
  const float scale = 1000.0f / static_cast<float>(p.units_per_em);
  if (cid_font) {
    const std::string enc = name_of(ctx, obj::get(ctx, font, "Encoding"));
    if (enc != "Identity-H" && enc != "Identity-V") return 0;
    constexpr int kCid = 32;
    int gid = kCid < p.glyph_count ? kCid : 0;
    pdf_obj* map = obj::get(ctx, cid_font, "CIDToGIDMap");
    if (obj::is_stream(ctx, map)) {
      const std::string bytes = obj::stream_data(ctx, map);
      gid = 2 * kCid + 1 < static_cast<int>(bytes.size())
                ? (static_cast<unsigned char>(bytes[2 * kCid]) << 8) |
                      static_cast<unsigned char>(bytes[2 * kCid + 1])
                : 0;
    }
    const int width = p.advance(gid);
    return p.units_per_em == 1000 ? width : static_cast<int>(static_cast<float>(width) * scale);
  }
  const int64_t flags = obj::integer(ctx, obj::get(ctx, descriptor, "Flags")).value_or(0);
  int gid = 0;
  if (!(flags & 4)) {
    const auto named = differences(ctx, obj::get(ctx, font, "Encoding"));
    const std::string name = named.count(32) ? named.at(32) : "space";
    if (name == ".notdef") return static_cast<float>(p.advance(0)) * (p.units_per_em == 1000 ? 1.0f : scale);
    if (const auto text = pdfminer::name2unicode(name); text && !text->empty()) {
      const icu::UnicodeString u = icu::UnicodeString::fromUTF8(*text);
      gid = p.glyph(p.win_unicode, static_cast<uint32_t>(u.char32At(0)));
      if (gid == 0 && p.mac_roman) {
        const char* const* mac = pdfminer::latin_encoding("MacRomanEncoding");
        for (int c = 0; c < 256 && gid == 0; ++c)
          if (mac[c] && *text == mac[c]) gid = p.glyph(p.mac_roman, static_cast<uint32_t>(c));
      }
    }
  } else {
    gid = p.glyph(p.win_unicode, 32);
    if (p.win_symbol) {
      gid = p.glyph(p.win_symbol, 32);
      for (uint32_t base : {0xF000u, 0xF100u, 0xF200u})
        if (gid == 0) gid = p.glyph(p.win_symbol, base + 32);
    }
    if (gid == 0 && p.mac_roman) gid = p.glyph(p.mac_roman, 32);
  }
  return static_cast<float>(p.advance(gid)) * (p.units_per_em == 1000 ? 1.0f : scale);
}

// PDFBox's width of a space, in glyph space: the width of the code that
// the font's ToUnicode map maps to a space (no code where none does), or
// without such a map code 32's; where that is none or zero, the width the
// embedded Type 1, compact or TrueType program gives code 32's glyph; else
// the mean of the widths.
double space_width(fz_context* ctx, pdf_obj* font, const std::string& subtype, pdf_obj* cid_font,
                   pdf_obj* descriptor, const Standard* standard) {
  std::optional<int> code = 32;
  if (obj::has(ctx, font, "ToUnicode")) code = space_mapping(ctx, obj::get(ctx, font, "ToUnicode"));
  if (subtype == "Type0") {
    double w = code ? cid_width(ctx, cid_font, *code) : 0;
    if (w <= 0 && name_of(ctx, obj::get(ctx, cid_font, "Subtype")) == "CIDFontType2")
      w = truetype_width_32(ctx, font, descriptor, cid_font);
    return w > 0 ? w : cid_mean_width(ctx, cid_font);
  }
  pdf_obj* widths = obj::get(ctx, font, "Widths");
  const int n = obj::length(ctx, widths);
  double w = 0;
  if (code) {
    const int first = static_cast<int>(obj::integer(ctx, obj::get(ctx, font, "FirstChar")).value_or(-1));
    const int last = static_cast<int>(obj::integer(ctx, obj::get(ctx, font, "LastChar")).value_or(-1));
    // Widths, or a MissingWidth key in the font itself, override the program.
    const bool listed = widths || obj::has(ctx, font, "MissingWidth");
    if (listed && n > 0 && *code >= first && *code <= last && *code - first < n)
      w = obj::number(ctx, obj::at(ctx, widths, *code - first)).value_or(0);
    else if (listed && descriptor)
      w = obj::number(ctx, obj::get(ctx, descriptor, "MissingWidth")).value_or(0);
    else if (standard && *code == 32)
      w = standard->space;
  }
  if (w <= 0 && subtype == "Type1") {
    pdf_obj* file = obj::get(ctx, descriptor, "FontFile");
    pdf_obj* compact = obj::get(ctx, descriptor, "FontFile3");
    std::optional<FontProgram> program;
    if (obj::is_stream(ctx, file)) {
      const int64_t length1 = obj::integer(ctx, obj::get(ctx, file, "Length1")).value_or(0);
      program =
          read_type1_program(obj::stream_data(ctx, file), static_cast<size_t>(std::max<int64_t>(0, length1)));
    } else if (obj::is_stream(ctx, compact) && name_of(ctx, obj::get(ctx, compact, "Subtype")) == "Type1C") {
      program = read_cff_program(obj::stream_data(ctx, compact));
    }
    if (program) w = program->width(code_32_glyph(ctx, font, descriptor, *program));
  } else if (w <= 0 && subtype == "TrueType") {
    w = truetype_width_32(ctx, font, descriptor, nullptr);
  }
  if (w <= 0 && standard) w = standard->space;
  if (w <= 0) {
    double total = 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
      const double v = obj::number(ctx, obj::at(ctx, widths, i)).value_or(0);
      if (v > 0) {
        total += v;
        ++count;
      }
    }
    if (count > 0) w = total / count;
  }
  return w;
}

void add_font(fz_context* ctx, pdf_obj* font, FontTable& out, FontTable* known) {
  const int number = obj::object_number(ctx, font);
  if (known && number > 0) {
    auto it = known->by_object.find(number);
    if (it != known->by_object.end()) {
      out.by_object.emplace(number, it->second);
      return;
    }
  }
  const std::string subtype = name_of(ctx, obj::get(ctx, font, "Subtype"));
  const std::string basefont = name_of(ctx, obj::get(ctx, font, "BaseFont"));
  pdf_obj* widths_holder = font;
  pdf_obj* descriptor = obj::get(ctx, font, "FontDescriptor");
  if (subtype == "Type0") {
    pdf_obj* descendants = obj::get(ctx, font, "DescendantFonts");
    pdf_obj* d = obj::length(ctx, descendants) > 0 ? obj::at(ctx, descendants, 0) : nullptr;
    descriptor = obj::get(ctx, d, "FontDescriptor");
    widths_holder = d;
  }
  FontMetrics m;
  const Standard* standard = standard_of(basefont);
  double cap = 0, ascent = 0, descent = 0;
  std::optional<double> box;
  if (descriptor) {
    cap = obj::number(ctx, obj::get(ctx, descriptor, "CapHeight")).value_or(0);
    ascent = obj::number(ctx, obj::get(ctx, descriptor, "Ascent")).value_or(0);
    descent = obj::number(ctx, obj::get(ctx, descriptor, "Descent")).value_or(0);
    box = box_height(ctx, obj::get(ctx, descriptor, "FontBBox"));
  } else if (standard) {
    cap = standard->cap;
    ascent = standard->ascent;
    descent = standard->descent;
  }
  if (subtype == "Type3") {
    // The height goes from glyph space to text space through the font
    // matrix, its translation included.
    pdf_obj* fm = obj::get(ctx, font, "FontMatrix");
    double d = 0.001, f = 0;
    if (obj::length(ctx, fm) >= 6) {
      d = obj::number(ctx, obj::at(ctx, fm, 3)).value_or(0);
      f = obj::number(ctx, obj::at(ctx, fm, 5)).value_or(0);
    }
    m.glyph_height = glyph_height(type3_box_height(ctx, font), cap, ascent, descent) * d + f;
  } else {
    if (!box && standard) box = standard->box;
    m.glyph_height = glyph_height(box.value_or(0), cap, ascent, descent) / 1000;
  }
  const double space = space_width(ctx, font, subtype, widths_holder, descriptor, standard);
  if (subtype == "Type3") {
    pdf_obj* fm = obj::get(ctx, font, "FontMatrix");
    const double a =
        obj::length(ctx, fm) >= 4 ? obj::number(ctx, obj::at(ctx, fm, 0)).value_or(0.001) : 0.001;
    m.space_width = space * a;
    m.space_text = static_cast<float>(space) * static_cast<float>(a);
  } else {
    m.space_width = space / 1000;
    m.space_text = static_cast<float>(space) * (1 / 1000.0f);
  }
  m.glyph_texts = extra_glyph_texts(ctx, font, subtype, basefont, descriptor);
  if (pdf_obj* to_unicode = obj::get(ctx, font, "ToUnicode"); obj::is_stream(ctx, to_unicode))
    m.single_byte_texts = pdfminer::single_byte_to_unicode(obj::stream_data(ctx, to_unicode));
  if (number > 0) out.by_object.emplace(number, m);
  if (known && number > 0) known->by_object.emplace(number, m);
  // The capture names a font by its descriptor's FontName, a standard font
  // by its own name.
  if (descriptor) out.by_name.emplace(name_of(ctx, obj::get(ctx, descriptor, "FontName")), m);
  out.by_name.emplace(basefont, m);
  if (standard) out.by_name.emplace(std::string(standard->prefix), m);
  if (!descriptor && !standard) out.by_name.emplace("unknown", m);
}

void walk_resources(fz_context* ctx, pdf_obj* resources, FontTable& out, FontTable* known,
                    std::set<pdf_obj*>& seen, int depth) {
  if (!resources || depth > 16 || !seen.insert(resources).second) return;
  pdf_obj* fonts = obj::get(ctx, resources, "Font");
  int n = 0;
  mupdf_guard(ctx, [&] { n = fonts && pdf_is_dict(ctx, fonts) ? pdf_dict_len(ctx, fonts) : 0; });
  for (int i = 0; i < n; ++i) {
    pdf_obj* f = nullptr;
    mupdf_guard(ctx, [&] { f = pdf_dict_get_val(ctx, fonts, i); });
    if (f && obj::is_dict(ctx, f)) add_font(ctx, f, out, known);
  }
  pdf_obj* xobjects = obj::get(ctx, resources, "XObject");
  mupdf_guard(ctx, [&] { n = xobjects && pdf_is_dict(ctx, xobjects) ? pdf_dict_len(ctx, xobjects) : 0; });
  for (int i = 0; i < n; ++i) {
    pdf_obj* x = nullptr;
    mupdf_guard(ctx, [&] { x = pdf_dict_get_val(ctx, xobjects, i); });
    if (!x || name_of(ctx, obj::get(ctx, x, "Subtype")) != "Form") continue;
    walk_resources(ctx, obj::get(ctx, x, "Resources"), out, known, seen, depth + 1);
  }
}

// The page drawn as PDFBox draws it for the detection, grey at 144 dpi.
Raster draw(const pdf::Page& page, bool with_text) {
  auto picture = std::make_shared<const PagePicture>(render_page_gray(page, 2.0, with_text));
  Raster out;
  out.width = picture->width();
  out.height = picture->height();
  const std::string_view samples = picture->samples();
  out.stride = out.height ? samples.size() / static_cast<size_t>(out.height) : 0;
  out.pixels = reinterpret_cast<const unsigned char*>(samples.data());
  out.picture = std::move(picture);
  return out;
}

// The page's turn, media box (US Letter where it is not four numbers, as
// the capture takes it) and crop box (the media box where it has none, else
// cut to the media box, as PDFBox takes it).
PageFrame page_frame(fz_context* ctx, const pdf::Page& page) {
  PageFrame f;
  pdf_obj *media = nullptr, *crop = nullptr, *rotate = nullptr;
  mupdf_guard(ctx, [&] {
    if (pdf_page* pp = pdf_page_from_fz_page(ctx, page.get())) {
      media = pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(MediaBox));
      crop = pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(CropBox));
      rotate = pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Rotate));
    }
  });
  const double letter[4] = {0, 0, 612, 792};
  std::copy_n(letter, 4, f.media);
  if (obj::length(ctx, media) == 4)
    for (int i = 0; i < 4; ++i) f.media[i] = obj::number(ctx, obj::at(ctx, media, i)).value_or(0);
  std::copy_n(f.media, 4, f.crop);
  if (obj::length(ctx, crop) == 4) {
    double c[4];
    for (int i = 0; i < 4; ++i) c[i] = obj::number(ctx, obj::at(ctx, crop, i)).value_or(0);
    const double lo_x = std::min(f.media[0], f.media[2]), hi_x = std::max(f.media[0], f.media[2]);
    const double lo_y = std::min(f.media[1], f.media[3]), hi_y = std::max(f.media[1], f.media[3]);
    f.crop[0] = std::max(lo_x, std::min(c[0], c[2]));
    f.crop[1] = std::max(lo_y, std::min(c[1], c[3]));
    f.crop[2] = std::min(hi_x, std::max(c[0], c[2]));
    f.crop[3] = std::min(hi_y, std::max(c[1], c[3]));
  }
  f.rotation = static_cast<int>(((obj::integer(ctx, rotate).value_or(0) + 360) % 360 + 360) % 360);
  return f;
}

}  // namespace

PageExtras read_page_extras(const Document& doc, int index, FontTable* known) {
  PageExtras extras;
  auto shown = std::make_shared<const pdf::Page>(doc.load_page(index));
  const pdf::Page& page = *shown;
  fz_context* ctx = mupdf_context();
  pdf_obj* resources = nullptr;
  mupdf_guard(ctx, [&] {
    if (pdf_page* pp = pdf_page_from_fz_page(ctx, page.get())) resources = pdf_page_resources(ctx, pp);
  });
  extras.frame = page_frame(ctx, page);
  std::set<pdf_obj*> seen;
  walk_resources(ctx, resources, extras.fonts, known, seen, 0);
  extras.draw_pictures = [shown](Raster& with_text, Raster& without_text) {
    with_text = draw(*shown, true);
    without_text = draw(*shown, false);
  };
  return extras;
}

}  // namespace vorn_tessary::loader::pdf::tabula
