/*
 * Reads a PDF font dictionary through MuPDF and answers three questions about its strings: which
 * character ids the bytes hold, what text an id stands for, and how wide or displaced its glyph
 * is. The helpers in obj wrap the MuPDF calls and return a null, empty or zero result for an
 * absent object or one of the wrong type. PdfminerFont::load picks a path by Subtype and fills the
 * maps, defaults and scales; the lookups then combine them by precedence. For single-byte fonts
 * the answers for codes 0 to 255 are worked out once at the end of load, so whatever they depend
 * on must be set before that.
 */
#include "vorn_tessary/mupdf/pdfminer_font.h"

#include <array>
#include <charconv>
#include <cmath>

#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf::pdfminer {

// Prints the float as the shortest decimal that reads back as the same float, then parses that
// text as a double. A plain cast of the float 0.1 gives 0.10000000149011612, while this gives 0.1,
// the value a reader working in doubles gets from the file. Infinities and NaN come back
// unchanged.
double exact_decimal(float f) {
  if (!std::isfinite(f)) return f;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  if (ec != std::errc()) return f;
  double d = f;
  std::from_chars(buf, end, d);
  return d;
}

// Bytes that are valid UTF-8 pass through as they are; otherwise the name becomes the printable
// form from repr_bytes, so the result can be handled as text either way.
std::string pdf_name_text(std::string_view bytes) {
  if (invalid_utf8_at(bytes) == std::string_view::npos) return std::string(bytes);
  return repr_bytes(bytes);
}

namespace obj {

// The result is borrowed from the dictionary, so callers must not drop it. A null dict, an object
// that is no dictionary, a missing key and an explicit PDF null all give nullptr, which lets calls
// be chained without checks in between.
pdf_obj* get(fz_context* ctx, pdf_obj* dict, const char* key) {
  pdf_obj* out = nullptr;
  if (!dict) return nullptr;
  mupdf_guard(ctx, [&] {
    if (pdf_is_dict(ctx, dict)) out = pdf_dict_gets(ctx, dict, key);
    if (out && pdf_is_null(ctx, out)) out = nullptr;
  });
  return out;
}

bool has(fz_context* ctx, pdf_obj* dict, const char* key) { return get(ctx, dict, key) != nullptr; }

// Integers are read as 64-bit values and converted directly, since going through a float would
// round those above 16777216. Reals come from MuPDF as floats and go through exact_decimal to
// regain their short decimal.
std::optional<double> number(fz_context* ctx, pdf_obj* o) {
  bool ok = false, real = false;
  double v = 0;
  if (!o) return std::nullopt;
  mupdf_guard(ctx, [&] {
    if (pdf_is_number(ctx, o)) {
      ok = true;
      v = pdf_is_int(ctx, o) ? static_cast<double>(pdf_to_int64(ctx, o)) : pdf_to_real(ctx, o);
      real = !pdf_is_int(ctx, o);
    }
  });
  if (!ok) return std::nullopt;
  return real ? exact_decimal(static_cast<float>(v)) : v;
}

// Strict about type: a real such as 65.0 gives nullopt here, though number() accepts it.
std::optional<int64_t> integer(fz_context* ctx, pdf_obj* o) {
  bool ok = false;
  int64_t v = 0;
  if (!o) return std::nullopt;
  mupdf_guard(ctx, [&] {
    if (pdf_is_int(ctx, o)) {
      ok = true;
      v = pdf_to_int64(ctx, o);
    }
  });
  if (!ok) return std::nullopt;
  return v;
}

std::optional<std::string> name(fz_context* ctx, pdf_obj* o) {
  const char* s = nullptr;
  if (!o) return std::nullopt;
  mupdf_guard(ctx, [&] {
    if (pdf_is_name(ctx, o)) s = pdf_to_name(ctx, o);
  });
  if (!s) return std::nullopt;
  return std::string(s);
}

// The length is taken from MuPDF rather than from a terminator, so zero bytes inside a PDF string
// are kept.
std::optional<std::string> string(fz_context* ctx, pdf_obj* o) {
  const char* s = nullptr;
  size_t len = 0;
  if (!o) return std::nullopt;
  mupdf_guard(ctx, [&] {
    if (pdf_is_string(ctx, o)) s = pdf_to_string(ctx, o, &len);
  });
  if (!s) return std::nullopt;
  return std::string(s, len);
}

namespace {
bool test(fz_context* ctx, pdf_obj* o, int (*pred)(fz_context*, pdf_obj*)) {
  int r = 0;
  if (o) mupdf_guard(ctx, [&] { r = pred(ctx, o); });
  return r != 0;
}
}  // namespace

bool is_dict(fz_context* ctx, pdf_obj* o) { return test(ctx, o, pdf_is_dict); }
bool is_array(fz_context* ctx, pdf_obj* o) { return test(ctx, o, pdf_is_array); }
bool is_stream(fz_context* ctx, pdf_obj* o) { return test(ctx, o, pdf_is_stream); }

// MuPDF reports length 0 for anything that is not an array, so a check such as length >= 4 also
// serves as a type check.
int length(fz_context* ctx, pdf_obj* array) {
  int n = 0;
  if (array) mupdf_guard(ctx, [&] { n = pdf_array_len(ctx, array); });
  return n;
}

pdf_obj* at(fz_context* ctx, pdf_obj* array, int i) {
  pdf_obj* out = nullptr;
  mupdf_guard(ctx, [&] { out = pdf_array_get(ctx, array, i); });
  return out;
}

// A stream that can't be loaded or decoded gives an empty string instead of an exception, so a
// damaged font program or CMap doesn't stop the font from loading. Other MuPDF failures in these
// helpers are not caught here and reach the caller.
std::string stream_data(fz_context* ctx, pdf_obj* stream) {
  fz_buffer* buf = nullptr;
  try {
    mupdf_guard(ctx, [&] { buf = pdf_load_stream(ctx, stream); });
  } catch (const MuPDFError&) {
    return {};
  }
  // pdf_load_stream hands over a reference of its own, unlike the borrowed objects above, so it
  // needs an owner while the bytes are copied out.
  BufferHandle owned(buf);
  return buffer_bytes(ctx, buf);
}

// Gives 0 for a direct object, which has no number of its own.
int object_number(fz_context* ctx, pdf_obj* o) {
  int n = 0;
  if (o) mupdf_guard(ctx, [&] { n = pdf_is_indirect(ctx, o) ? pdf_to_num(ctx, o) : 0; });
  return n;
}

}  // namespace obj

namespace {

// The largest character id: fonts read one or two bytes per character.
constexpr double kMaxCid = 0xFFFF;

// pdfminer's get_widths / get_widths2: "c [w1 w2 ...]" and "c1 c2 w" runs
// (with vx vy after each width for vertical fonts).
// Python's str.strip() of a string read as Latin-1.
std::string latin1_strip(const std::string& s) {
  // Taking the argument as unsigned char matters: with a signed char, the bytes 0x85 and 0xA0
  // would be negative and fail these comparisons.
  auto space = [](unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0;
  };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Collects numbers in run until either an array or a full range completes an entry, then calls set
// for the ids covered. With per_glyph 1, "10 [500 600] 20 22 700" sets 10 to 500, 11 to 600, and
// 20, 21 and 22 to 700. Items that are neither number nor array are skipped without clearing run.
// A later entry for the same id is passed to set again, so with the callers' maps the last one
// wins.
template <class F>
void read_width_runs(fz_context* ctx, pdf_obj* array, int per_glyph, F&& set) {
  std::vector<double> run;
  int n = obj::length(ctx, array);
  // First id, last id and the values for one glyph: 3 numbers for W, 5 for W2.
  size_t range_len = 2 + per_glyph;
  for (int i = 0; i < n; ++i) {
    pdf_obj* v = obj::at(ctx, array, i);
    if (obj::is_array(ctx, v)) {
      if (!run.empty()) {
        // The number just before the array is the first id, so "5 7 [500]" sets id 7 and drops the
        // 5. An id outside 0 to 65535 becomes -1, which skips the array; the range test comes
        // before the cast because converting an out-of-range double to an integer is undefined.
        const double back = std::trunc(run.back());
        const int64_t first = back >= 0 && back <= kMaxCid ? static_cast<int64_t>(back) : -1;
        int m = obj::length(ctx, v);
        // k steps over whole groups, and k / per_glyph is the offset from the first id: with
        // per_glyph 3 and first 10, k = 3 is the group for id 11. An incomplete group at the end
        // is ignored.
        for (int k = 0; first >= 0 && k + per_glyph <= m && first + k / per_glyph <= kMaxCid;
             k += per_glyph) {
          std::array<double, 3> vals{0, 0, 0};
          bool ok = true;
          for (int j = 0; j < per_glyph; ++j) {
            auto num = obj::number(ctx, obj::at(ctx, v, k + j));
            // One non-number discards its whole group, yet the group still uses up an id, so the
            // glyphs after it keep their places.
            ok = ok && num.has_value();
            vals[j] = num.value_or(0);
          }
          if (ok) set(static_cast<int>(first + k / per_glyph), vals);
        }
        run.clear();
      }
    } else if (auto num = obj::number(ctx, v)) {
      run.push_back(*num);
      if (run.size() == range_len) {
        std::array<double, 3> vals{run[2], per_glyph > 1 ? run[3] : 0, per_glyph > 1 ? run[4] : 0};
        // Only ids a string can name get a width: a run over two billion
        // codes costs no more than one over all two-byte codes.
        const double lo = std::max(std::trunc(run[0]), 0.0);
        const double hi = std::min(std::trunc(run[1]), kMaxCid);
        if (lo <= hi)
          for (int64_t c = static_cast<int64_t>(lo); c <= static_cast<int64_t>(hi); ++c)
            set(static_cast<int>(c), vals);
        run.clear();
      }
    }
  }
}

// A name is made into text by pdf_name_text, while a string's bytes are returned as they are.
// Absent objects and other types give the fallback.
std::string name_or(fz_context* ctx, pdf_obj* o, const std::string& fallback) {
  if (auto n = obj::name(ctx, o)) return pdf_name_text(*n);
  if (auto s = obj::string(ctx, o)) return *s;
  return fallback;
}

}  // namespace

// depth is 0 for a font from the document and 1 for the descendant of a Type0 font. A descendant
// that calls itself Type0 is read as Type1, which ends the recursion even when a font names itself
// as its descendant.
std::shared_ptr<const PdfminerFont> PdfminerFont::load(fz_context* ctx, pdf_obj* font_dict, int depth) {
  auto font = std::make_shared<PdfminerFont>();
  font->object_number_ = obj::object_number(ctx, font_dict);
  std::string subtype = name_or(ctx, obj::get(ctx, font_dict, "Subtype"), "Type1");
  if (subtype == "Type0" && depth > 0) subtype = "Type1";
  if (subtype == "CIDFontType0" || subtype == "CIDFontType2") {
    font->load_cid(ctx, font_dict);
  } else if (subtype == "Type0") {
    // The descendant font with the Type0 font's Encoding and ToUnicode.
    pdf_obj* descendants = obj::get(ctx, font_dict, "DescendantFonts");
    // A missing or malformed descendant becomes an empty dictionary, so the recursive load takes
    // the Type1 path with its defaults instead of failing.
    pdf_obj* desc = obj::length(ctx, descendants) > 0 ? obj::at(ctx, descendants, 0) : nullptr;
    pdf_obj* merged = nullptr;
    mupdf_guard(ctx, [&] {
      // The entries below are put into a copy, because the descendant belongs to the document and
      // may be shared by other fonts.
      merged = desc && pdf_is_dict(ctx, desc) ? pdf_copy_dict(ctx, desc) : pdf_new_dict(ctx, nullptr, 4);
    });
    struct Drop {
      fz_context* ctx;
      pdf_obj* o;
      ~Drop() { pdf_drop_obj(ctx, o); }
    } drop{ctx, merged};
    // A key absent from the Type0 font leaves the descendant's own entry, if it has one, in place.
    for (const char* key : {"Encoding", "ToUnicode"}) {
      pdf_obj* v = obj::get(ctx, font_dict, key);
      if (v) mupdf_guard(ctx, [&] { pdf_dict_puts(ctx, merged, key, v); });
    }
    // load returns a pointer to const, so the font is copied to change it. The merged dictionary
    // is a direct object and would report number 0; the Type0 font's number is restored here.
    auto loaded = std::make_shared<PdfminerFont>(*load(ctx, merged, depth + 1));
    loaded->object_number_ = font->object_number_;
    return loaded;
  } else if (subtype == "Type3") {
    font->simple_ = true;
    pdf_obj* descriptor = obj::get(ctx, font_dict, "FontDescriptor");
    font->load_widths(ctx, font_dict);
    font->load_encoding(ctx, font_dict, "StandardEncoding");
    font->load_descriptor(ctx, descriptor);
    // Type 3 metrics come from the font box and the font matrix.
    std::array<double, 4> bbox{0, 0, 0, 0};
    // The font's own FontBBox is consulted only when there is no descriptor; a descriptor without
    // one leaves the box at zeros.
    pdf_obj* box = descriptor ? obj::get(ctx, descriptor, "FontBBox") : obj::get(ctx, font_dict, "FontBBox");
    for (int i = 0; i < 4 && i < obj::length(ctx, box); ++i)
      bbox[i] = obj::number(ctx, obj::at(ctx, box, i)).value_or(0);
    // Has to follow load_descriptor, which sets descent_ from the Descent entry.
    font->descent_ = bbox[1];
    std::array<double, 4> m{0.001, 0, 0, 0.001};
    pdf_obj* fm = obj::get(ctx, font_dict, "FontMatrix");
    if (obj::length(ctx, fm) >= 4)
      for (int i = 0; i < 4; ++i) m[i] = obj::number(ctx, obj::at(ctx, fm, i)).value_or(0);
    // These sums are the matrix applied to the vector (1, 1). A matrix starting 0.01 0 0 0.01
    // gives 0.01 for both scales, so a width of 50 becomes 0.5.
    font->hscale_ = m[0] + m[2];
    font->vscale_ = m[1] + m[3];
  } else {
    font->simple_ = true;
    std::string basefont = name_or(ctx, obj::get(ctx, font_dict, "BaseFont"), "unknown");
    font->standard_ = find_standard_font(basefont);
    pdf_obj* descriptor = nullptr;
    if (font->standard_) {
      font->fontname_ = font->standard_->font_name;
      // Codes may be measured by the built-in table only if the font overrides neither widths nor
      // encoding; single_width relies on this flag.
      font->builtin_dingbats_ = font->fontname_ == "ZapfDingbats" && !obj::has(ctx, font_dict, "Widths") &&
                                !obj::has(ctx, font_dict, "Encoding");
      font->descent_ = font->standard_->descent;
    } else {
      descriptor = obj::get(ctx, font_dict, "FontDescriptor");
      font->load_descriptor(ctx, descriptor);
    }
    // A standard font's Widths entry is not read: widths_ stays empty and lookup_width goes to the
    // built-in metrics.
    if (!font->standard_) font->load_widths(ctx, font_dict);
    // A TrueType font without an Encoding entry reads its codes as WinAnsi.
    font->load_encoding(ctx, font_dict, subtype == "TrueType" ? "WinAnsiEncoding" : "StandardEncoding");
    // A Type 1 font without an Encoding entry uses the encoding its own
    // program declares.
    pdf_obj* fontfile = obj::get(ctx, descriptor, "FontFile");
    if (!obj::has(ctx, font_dict, "Encoding") && fontfile) {
      std::string data = obj::stream_data(ctx, fontfile);
      // Length1 is the length of the program's clear-text part, where the encoding is declared. A
      // negative value, or one not below the data size, leaves the data whole.
      if (auto len1 = obj::integer(ctx, obj::get(ctx, fontfile, "Length1")))
        if (*len1 >= 0 && static_cast<size_t>(*len1) < data.size()) data.resize(*len1);
      // Replaces the whole map that load_encoding filled, so it must come after that call.
      font->cid2unicode_ = parse_type1_encoding(data);
    }
  }
  // Must stay last, since the entries freeze the result of the maps, default width and scale set
  // above. It calls the lookup_ methods because to_unichr and char_width would read the table
  // being filled.
  if (font->simple_) {
    font->glyphs_.resize(256);
    for (int code = 0; code < 256; ++code)
      font->glyphs_[code] = {font->lookup_unichr(code), font->lookup_width(code)};
  }
  return font;
}

// A null descriptor is allowed and gives the name "unknown" with zero descent and default width.
// It overwrites all three fields, so callers with better values must assign them afterwards.
void PdfminerFont::load_descriptor(fz_context* ctx, pdf_obj* d) {
  fontname_ = name_or(ctx, obj::get(ctx, d, "FontName"), "unknown");
  descent_ = obj::number(ctx, obj::get(ctx, d, "Descent")).value_or(0);
  // A positive descent (some producers write one) counts as negative.
  if (descent_ > 0) descent_ = -descent_;
  default_width_ = obj::number(ctx, obj::get(ctx, d, "MissingWidth")).value_or(0);
}

// Builds cid2unicode_ in layers: the base encoding first, then Differences on top. ToUnicode is
// kept apart in unicode_map_, which lookup_unichr asks first.
void PdfminerFont::load_encoding(fz_context* ctx, pdf_obj* font_dict, const char* default_encoding) {
  pdf_obj* enc = obj::get(ctx, font_dict, "Encoding");
  std::string base = default_encoding;
  pdf_obj* diff = nullptr;
  if (obj::is_dict(ctx, enc)) {
    base = name_or(ctx, obj::get(ctx, enc, "BaseEncoding"), default_encoding);
    diff = obj::get(ctx, enc, "Differences");
  } else if (auto n = obj::name(ctx, enc)) {
    base = *n;
  }
  const char* const* table = latin_encoding(base);
  for (int code = 0; code < 256; ++code)
    if (table[code]) cid2unicode_[code] = table[code];
  if (diff) {
    int n = obj::length(ctx, diff);
    // A number sets the current code and each name after it takes the next one: [65 /B /C 97 /a]
    // maps 65 to B, 66 to C and 97 to a. Names before any number start at code 0.
    int64_t cid = 0;
    for (int i = 0; i < n; ++i) {
      pdf_obj* item = obj::at(ctx, diff, i);
      if (auto c = obj::integer(ctx, item)) {
        cid = *c;
      } else if (auto glyph = obj::name(ctx, item)) {
        // A glyph name with no known text keeps the base encoding's entry but still uses up its
        // code; otherwise the names after it would shift.
        if (auto text = name2unicode(*glyph)) cid2unicode_[static_cast<int>(cid)] = *text;
        ++cid;
      }
    }
  }
  pdf_obj* to_unicode = obj::get(ctx, font_dict, "ToUnicode");
  if (obj::is_stream(ctx, to_unicode))
    unicode_map_ = std::make_shared<UnicodeMap>(parse_to_unicode_cmap(obj::stream_data(ctx, to_unicode)));
}

void PdfminerFont::load_widths(fz_context* ctx, pdf_obj* font_dict) {
  int64_t first = obj::integer(ctx, obj::get(ctx, font_dict, "FirstChar")).value_or(0);
  pdf_obj* widths = obj::get(ctx, font_dict, "Widths");
  if (!widths) {
    // Explicit zeros, not gaps: lookup_width finds them and so doesn't fall back to MissingWidth
    // for these codes.
    for (int i = 0; i < 256; ++i) widths_[static_cast<int>(first + i)] = 0;
    return;
  }
  // The entry at index i belongs to code first + i: with FirstChar 32, index 2 is the width of
  // code 34. A non-number leaves its code without an entry, so the default width applies.
  int n = obj::length(ctx, widths);
  for (int i = 0; i < n; ++i)
    if (auto w = obj::number(ctx, obj::at(ctx, widths, i))) widths_[static_cast<int>(first + i)] = *w;
}

// Settles the decoding and writing direction first, since both the choice of Unicode map and the
// choice between W and W2 depend on vertical_.
void PdfminerFont::load_cid(fz_context* ctx, pdf_obj* font_dict) {
  multibyte_ = true;
  pdf_obj* info = obj::get(ctx, font_dict, "CIDSystemInfo");
  std::string registry = obj::string(ctx, obj::get(ctx, info, "Registry")).value_or("unknown");
  std::string ordering = obj::string(ctx, obj::get(ctx, info, "Ordering")).value_or("unknown");
  // The key for the collection map, such as "Adobe-Japan1"; stray spaces around either part would
  // make the comparisons below miss.
  std::string cidcoding = latin1_strip(registry) + "-" + latin1_strip(ordering);

  pdf_obj* enc = obj::get(ctx, font_dict, "Encoding");
  std::string cmap_name = "unknown";
  // Encoding is either the name of a CMap or an embedded CMap stream, which is identified by its
  // CMapName alone; its own mappings are not read.
  if (auto n = obj::name(ctx, enc))
    cmap_name = *n;
  else if (enc)
    cmap_name = name_or(ctx, obj::get(ctx, enc, "CMapName"), "unknown");
  if (cmap_name == "DLIdent-H") cmap_name = "Identity-H";
  if (cmap_name == "DLIdent-V") cmap_name = "Identity-V";
  // The identity CMaps, then pdfminer's predefined ones; the strings of a
  // font whose CMap is neither decode to no character.
  if (cmap_name == "Identity-H" || cmap_name == "Identity-V") {
    decoding_ = Decoding::kTwoBytes;
    vertical_ = cmap_name == "Identity-V";
  } else if (cmap_name == "OneByteIdentityH" || cmap_name == "OneByteIdentityV") {
    decoding_ = Decoding::kBytes;
    vertical_ = cmap_name == "OneByteIdentityV";
  } else if ((cmap_ = predefined_cmap(cmap_name))) {
    decoding_ = Decoding::kPredefined;
    vertical_ = cmap_->is_vertical();
  } else {
    decoding_ = Decoding::kNothing;
  }

  pdf_obj* descriptor = obj::get(ctx, font_dict, "FontDescriptor");
  pdf_obj* to_unicode = obj::get(ctx, font_dict, "ToUnicode");
  // Any ToUnicode entry, even one that is not a stream, rules out the two fallbacks below. A
  // non-stream entry counts only if it, the ordering or the encoding mentions "Identity", and then
  // ids are taken as code points.
  if (to_unicode) {
    if (obj::is_stream(ctx, to_unicode)) {
      unicode_map_ = std::make_shared<UnicodeMap>(parse_to_unicode_cmap(obj::stream_data(ctx, to_unicode)));
    } else {
      std::string tu_name = name_or(ctx, to_unicode, "");
      std::string enc_name = name_or(ctx, enc, "");
      if (ordering.find("Identity") != std::string::npos || tu_name.find("Identity") != std::string::npos ||
          enc_name.find("Identity") != std::string::npos)
        identity_unicode_ = true;
    }
  } else if (cidcoding == "Adobe-Identity" || cidcoding == "Adobe-UCS") {
    // With an identity collection the ids say nothing about characters, so the text has to come
    // from the embedded TrueType program.
    pdf_obj* ff2 = obj::get(ctx, descriptor, "FontFile2");
    if (ff2)
      if (auto map = truetype_unicode_map(obj::stream_data(ctx, ff2)))
        unicode_map_ = std::make_shared<UnicodeMap>(std::move(*map));
  } else {
    unicode_map_ = collection_unicode_map(cidcoding, vertical_);
  }

  if (vertical_) {
    // W2 groups hold the vertical advance, then the x and y of the displacement, so widths_ holds
    // vertical advances for such a font.
    read_width_runs(ctx, obj::get(ctx, font_dict, "W2"), 3, [&](int cid, const std::array<double, 3>& v) {
      widths_[cid] = v[0];
      disps_[cid] = {true, v[1], v[2]};
    });
    // Used when DW2 is absent or too short. DW2 lists the y displacement first and the advance
    // second, as in [880 -1000].
    double vy = 880, w = -1000;
    pdf_obj* dw2 = obj::get(ctx, font_dict, "DW2");
    if (obj::length(ctx, dw2) >= 2) {
      vy = obj::number(ctx, obj::at(ctx, dw2, 0)).value_or(vy);
      w = obj::number(ctx, obj::at(ctx, dw2, 1)).value_or(w);
    }
    // The leading false tells this default apart from W2 entries, which carry true and an x value
    // of their own.
    default_disp_ = {false, 0, vy};
    load_descriptor(ctx, descriptor);
    // Assigned after load_descriptor, which would otherwise replace it with MissingWidth. The
    // horizontal branch keeps the same order for DW.
    default_width_ = w;
  } else {
    read_width_runs(ctx, obj::get(ctx, font_dict, "W"), 1,
                    [&](int cid, const std::array<double, 3>& v) { widths_[cid] = v[0]; });
    load_descriptor(ctx, descriptor);
    default_width_ = obj::number(ctx, obj::get(ctx, font_dict, "DW")).value_or(1000);
  }
}

// Appends to cids without clearing it, so a caller reusing the vector must empty it first.
void PdfminerFont::decode(std::string_view bytes, std::vector<int>& cids) const {
  switch (decoding_) {
    case Decoding::kBytes:
      for (unsigned char b : bytes) cids.push_back(b);
      break;
    case Decoding::kTwoBytes:
      // Big-endian pairs: the bytes 0x01 0x02 give id 258. An odd byte at the end is dropped.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        cids.push_back((static_cast<unsigned char>(bytes[i]) << 8) |
                       static_cast<unsigned char>(bytes[i + 1]));
      break;
    case Decoding::kPredefined:
      cmap_->decode(bytes, cids);
      break;
    case Decoding::kNothing:
      break;
  }
}

// The table answers for codes 0 to 255 of single-byte fonts; for other fonts it is empty and the
// maps are searched.
std::optional<std::string> PdfminerFont::to_unichr(int cid) const {
  if (cid >= 0 && static_cast<size_t>(cid) < glyphs_.size()) return glyphs_[cid].text;
  return lookup_unichr(cid);
}

namespace {

// Zapf Dingbats' widths by code through its built-in encoding (0: no glyph).
constexpr uint16_t kDingbatsWidths[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   278, 974, 961,  974, 980, 719, 789, 790,
    791, 690, 960, 939, 549, 855, 911, 933, 911, 945, 974, 755, 846, 762, 761,  571, 677, 763, 760, 759,
    754, 494, 552, 537, 577, 692, 786, 788, 788, 790, 793, 794, 816, 823, 789,  841, 823, 833, 816, 831,
    923, 744, 723, 749, 790, 792, 695, 776, 768, 792, 759, 707, 708, 682, 701,  826, 815, 789, 789, 707,
    687, 696, 689, 786, 787, 713, 791, 785, 791, 873, 761, 762, 762, 759, 759,  892, 892, 788, 784, 438,
    138, 277, 415, 392, 392, 668, 668, 0,   390, 390, 317, 317, 276, 276, 509,  509, 410, 410, 234, 234,
    334, 334, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,   0,   0,
    0,   732, 544, 544, 910, 667, 760, 760, 776, 595, 694, 626, 788, 788, 788,  788, 788, 788, 788, 788,
    788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788,  788, 788, 788, 788, 788,
    788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 788, 894, 838, 1016, 458, 748, 924, 748, 918,
    927, 928, 928, 834, 873, 828, 924, 924, 917, 930, 931, 463, 883, 836, 836,  867, 867, 696, 696, 874,
    0,   874, 760, 946, 771, 865, 771, 888, 967, 888, 831, 873, 927, 970, 918,  0,
};

}  // namespace

// The built-in table is in thousandths, so code 32 gives 278 * 0.001 = 0.278. Codes with a zero
// entry fall back to char_width, which does not consult this table itself.
double PdfminerFont::single_width(int cid) const {
  if (builtin_dingbats_ && cid >= 0 && cid < 256 && kDingbatsWidths[cid] != 0)
    return kDingbatsWidths[cid] * 0.001;
  return char_width(cid);
}

double PdfminerFont::char_width(int cid) const {
  if (cid >= 0 && static_cast<size_t>(cid) < glyphs_.size()) return glyphs_[cid].width;
  return lookup_width(cid);
}

// An entry in unicode_map_ wins, and an id missing from it falls through to the next source. With
// identity_unicode_ set the id always gets an answer, so nothing after it is reached. nullopt
// means that no text is known for the id.
std::optional<std::string> PdfminerFont::lookup_unichr(int cid) const {
  if (unicode_map_) {
    auto it = unicode_map_->find(cid);
    if (it != unicode_map_->end()) return it->second;
  }
  if (identity_unicode_) {
    std::string s;
    append_utf8(static_cast<char32_t>(cid), s);
    return s;
  }
  if (simple_) {
    auto it = cid2unicode_.find(cid);
    if (it != cid2unicode_.end()) return it->second;
  }
  return std::nullopt;
}

// An explicit width comes first, even if it is zero. A standard font is measured by the
// character's text rather than its code, so a Differences entry that changes the character changes
// the width with it. Each result is multiplied by hscale_, including the default.
double PdfminerFont::lookup_width(int cid) const {
  auto it = widths_.find(cid);
  if (it != widths_.end()) return it->second * hscale_;
  if (standard_) {
    if (auto text = lookup_unichr(cid))
      if (auto w = standard_width(*standard_, *text)) return *w * hscale_;
  }
  return default_width_ * hscale_;
}

// Ids without a W2 entry share the default, which load_cid sets for vertical fonts.
VerticalDisplacement PdfminerFont::char_disp(int cid) const {
  auto it = disps_.find(cid);
  return it != disps_.end() ? it->second : default_disp_;
}

}  // namespace vorn_tessary::loader::pdf::pdfminer
