// A page's text in dictionary form: blocks of lines of spans (runs of one
// font, size, flags and colour) and image blocks with their bytes, built by
// the rules of the "dict" extraction of MuPDF's Python binding: the page is
// read unrotated, clipped to its rectangle, ligatures and white space kept;
// character boxes get the binding's ascender/descender repair; subset
// prefixes are cut from font names.
//   TextPageDict dict = extract_text_dict(doc.load_page(0));
//   for (const TextBlock& b : dict.blocks) ...
// Values are plain data: they may be moved to and read by any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_image.h"

namespace vorn_tessary::loader::pdf {

// Font flags of a span, as the binding reports them.
inline constexpr int kFontSuperscript = 1;
inline constexpr int kFontItalic = 2;
inline constexpr int kFontSerifed = 4;
inline constexpr int kFontMonospaced = 8;
inline constexpr int kFontBold = 16;

struct TextChar {
  int c = 0;  // Unicode code point
  fz_point origin{};
  fz_rect bbox{};
};

struct TextSpan {
  std::string text;  // UTF-8
  fz_rect bbox{};
  fz_point origin{};
  float size = 0;
  int flags = 0;
  std::string font;
  int color = 0;  // sRGB 0xRRGGBB
  float ascender = 0;
  float descender = 0;
  std::vector<TextChar> chars;  // filled only with TextOptions::with_chars
};

struct TextLine {
  fz_rect bbox{};
  int wmode = 0;
  fz_point dir{};
  std::vector<TextSpan> spans;
};

struct TextBlock {
  enum Type { kText = 0, kImage = 1 };
  int number = 0;  // position among MuPDF's blocks, skipped ones counted
  Type type = kText;
  fz_rect bbox{};
  std::vector<TextLine> lines;  // text blocks
  ImageData image;              // image blocks
};

struct TextPageDict {
  float width = 0;  // the page's unrotated size in points
  float height = 0;
  std::vector<TextBlock> blocks;
};

struct TextOptions {
  bool with_images = true;  // image blocks with their bytes
  bool with_chars = false;  // per-character boxes in each span
};

// Whether the page's plain text ("text" extraction: ligatures and white
// space kept, clipped to the media box) holds a character other than
// Python's white space. Stops at the first such character. Raises
// MuPDFError when MuPDF cannot interpret the page.
bool page_has_text(const Page& page);

// Raises MuPDFError when MuPDF cannot interpret the page.
TextPageDict extract_text_dict(const Page& page, const TextOptions& options = {});

// A font name as MuPDF's Python binding reports it, always UTF-8: each byte
// read as the code point of its value, "\\uXXXX" and "\\UXXXXXXXX" as the
// code point they spell (a name that is not UTF-8, such as a GBK-encoded
// Chinese one, reads as Latin-1 letters, never fails).
std::string shown_font_name(std::string_view name);

namespace detail {

// fz_transform_quad, fz_rect_from_quad, fz_contains_rect and fz_union_rect
// as the loop over a page's characters calls them, inline: the same
// arithmetic and comparisons on the same operands in the same order as
// MuPDF's own, so every box, signed zeros and invalid or infinite
// rectangles included, is the one MuPDF gives.
inline float min_of(float a, float b) { return a < b ? a : b; }
inline float max_of(float a, float b) { return a > b ? a : b; }
inline bool valid_rect(const fz_rect& r) { return r.x0 <= r.x1 && r.y0 <= r.y1; }

inline fz_point transform_point(fz_point p, const fz_matrix& m) {
  return {p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f};
}

inline fz_quad transform_quad(const fz_quad& q, const fz_matrix& m) {
  return {transform_point(q.ul, m), transform_point(q.ur, m), transform_point(q.ll, m),
          transform_point(q.lr, m)};
}

inline fz_rect rect_from_quad(const fz_quad& q) {
  return {min_of(min_of(q.ll.x, q.lr.x), min_of(q.ul.x, q.ur.x)),
          min_of(min_of(q.ll.y, q.lr.y), min_of(q.ul.y, q.ur.y)),
          max_of(max_of(q.ll.x, q.lr.x), max_of(q.ul.x, q.ur.x)),
          max_of(max_of(q.ll.y, q.lr.y), max_of(q.ul.y, q.ur.y))};
}

inline bool contains_rect(const fz_rect& a, const fz_rect& b) {
  if (!valid_rect(a)) return false;
  if (!valid_rect(b)) return true;
  return !(b.x0 < a.x0) && !(b.y0 < a.y0) && !(a.x1 < b.x1) && a.y1 >= b.y1;
}

inline fz_rect union_rect(fz_rect a, const fz_rect& b) {
  if (!valid_rect(b)) return a;
  if (!valid_rect(a)) return b;
  if (fz_is_infinite_rect(a)) return a;
  if (fz_is_infinite_rect(b)) return b;
  a.x0 = b.x0 < a.x0 ? b.x0 : a.x0;
  a.y0 = b.y0 < a.y0 ? b.y0 : a.y0;
  a.x1 = b.x1 > a.x1 ? b.x1 : a.x1;
  a.y1 = b.y1 > a.y1 ? b.y1 : a.y1;
  return a;
}

}  // namespace detail

}  // namespace vorn_tessary::loader::pdf
