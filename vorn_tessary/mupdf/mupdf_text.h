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
  int c = 0;          // Unicode code point
  fz_point origin{};
  fz_rect bbox{};
};

struct TextSpan {
  std::string text;   // UTF-8
  fz_rect bbox{};
  fz_point origin{};
  float size = 0;
  int flags = 0;
  std::string font;
  int color = 0;      // sRGB 0xRRGGBB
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
  float width = 0;   // the page's unrotated size in points
  float height = 0;
  std::vector<TextBlock> blocks;
};

struct TextOptions {
  bool with_images = true;  // image blocks with their bytes
  bool with_chars = false;  // per-character boxes in each span
};

// Raises MuPDFError when MuPDF cannot interpret the page.
TextPageDict extract_text_dict(const Page& page, const TextOptions& options = {});

}  // namespace vorn_tessary::loader::pdf
