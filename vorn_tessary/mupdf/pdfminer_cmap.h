// What pdfminer.six knows about character codes: Adobe glyph names, the four
// Latin encodings, the metrics of the standard fonts, ToUnicode CMaps, the
// encoding table in the clear-text part of a Type 1 font and the character
// map of a TrueType font. Each function reads bytes the way pdfminer's parsers
// do, so characters get the same texts; malformed input yields fewer entries,
// never an error.
//   UnicodeMap map = parse_to_unicode_cmap(stream_bytes);
// Pure functions; safe on any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn_tessary::loader::pdf::pdfminer {

// Code or CID -> Unicode text (UTF-8; may be empty or several characters).
using UnicodeMap = std::unordered_map<int, std::string>;

// The text of an Adobe glyph name ("A", "fi", "uni00E9", "u1F600",
// "f_f_i", "a.sc"); none for a name without one.
std::optional<std::string> name2unicode(std::string_view name);

// The code -> text table of "StandardEncoding", "MacRomanEncoding",
// "WinAnsiEncoding" or "PDFDocEncoding"; any other name gives
// StandardEncoding. Entries are UTF-8 or null.
const char* const* latin_encoding(std::string_view name);

// A standard font's metrics, looked up by its base font name (the 14
// standard names and the Arial, CourierNew and TimesNewRoman aliases).
struct StandardWidth {
  char32_t code_point;
  double width;
};
struct StandardFont {
  const char* base_name;
  const char* font_name;
  double descent, ascent;
  double bbox[4];
  const StandardWidth* widths;  // sorted by code point
  int width_count;
};
const StandardFont* find_standard_font(std::string_view base_font);
// The width of the glyph whose text is `text`; none unless `text` is one
// character the font has.
std::optional<double> standard_width(const StandardFont& font, std::string_view text);

// UTF-16BE bytes to UTF-8, dropping an odd last byte and lone surrogates.
std::string utf16be_to_utf8(std::string_view bytes);

// A ToUnicode CMap stream's bfchar, bfrange and cidrange entries, keyed by
// the code read as a big-endian number.
UnicodeMap parse_to_unicode_cmap(std::string_view data);
// Only the entries whose text is a single byte, as PDFBox reads them: the
// byte's ISO-8859-1 character (pdfminer reads UTF-16BE and drops the odd
// byte).
UnicodeMap single_byte_to_unicode(std::string_view data);

// The "dup <code> /<name> put" entries of a Type 1 font's clear-text part,
// as code -> text for the names that have one.
UnicodeMap parse_type1_encoding(std::string_view clear_text);

// Glyph id -> text from the Unicode subtables of a TrueType font's cmap
// table (formats 0, 2, 4, 6, 10 and 12);
// none when the font has no cmap table.
std::optional<UnicodeMap> truetype_unicode_map(std::string_view font);

// A predefined CMap of the CJK encodings ("UniGB-UCS2-H", "90ms-RKSJ-H",
// ...): how string bytes become CIDs, as pdfminer walks its code tree. A
// byte that continues no code drops the code begun and is itself dropped.
class PredefinedCMap {
 public:
  explicit PredefinedCMap(bool vertical) : vertical_(vertical) {}
  bool is_vertical() const { return vertical_; }
  void decode(std::string_view bytes, std::vector<int>& cids) const;
  // Builds the map: `code` (1 to 4 bytes) names `cid`.
  void add(std::string_view code, int cid);

 private:
  bool vertical_;
  // Key: code length << 32 | code value. Value: the CID, or -1 where the
  // code is the beginning of longer ones.
  std::unordered_map<uint64_t, int> nodes_;
};

// The predefined CMap of that name, none when pdfminer ships none (the
// identity CMaps are not among them). Loaded once, shared by all threads.
std::shared_ptr<const PredefinedCMap> predefined_cmap(std::string_view name);

// The CID -> Unicode table of a character collection ("Adobe-Japan1",
// "Adobe-GB1", "Adobe-CNS1", "Adobe-Korea1"), in its horizontal or vertical
// form; none for any other collection.
std::shared_ptr<const UnicodeMap> collection_unicode_map(std::string_view collection, bool vertical);

}  // namespace vorn_tessary::loader::pdf::pdfminer
