// pdfminer.six's character geometry and its layout analysis with the default
// parameters (line overlap 0.5, character margin 2.0, line margin 0.5, word
// margin 0.1, no vertical detection, no analysis inside figures): characters
// in content order become horizontal text lines with inserted word spaces,
// neighbouring lines become text boxes, each line ends in a line break.
//   PageLayout layout = analyze_layout(page_box, chars);
//   for (const TextContainer& c : layout.containers) use(c.text(chars));
// Pure functions over values; safe on any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::loader::pdf::pdfminer {

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

// A PDF matrix (a b c d e f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m1 applied first, then m0 (pdfminer's mult_matrix(m1, m0)).
Matrix mult_matrix(const Matrix& m1, const Matrix& m0);
Matrix translate_matrix(const Matrix& m, double x, double y);

// What the layout analysis reads of one character: its box and its text.
struct LayoutChar {
  Rect box;
  std::string text;
};

// The box, size, advance and uprightness of one character as pdfminer makes
// them from the text rendering matrix (text matrix x CTM, translated to the
// glyph origin), the font size, horizontal scaling (1.0 = 100%), rise, the
// glyph width and vertical displacement in glyph units (1/1000), and the
// font's descent in text space units per unit of font size. The box holds
// all four mapped corners of the glyph box.
struct CharGeometry {
  Rect box;
  double size = 0;  // box height (width for vertical fonts)
  double adv = 0;   // advance in text space units
  bool upright = true;
};
struct VerticalDisplacement {
  bool has_vx = false;  // vx missing means half the font size
  double vx = 0, vy = 0;
};
CharGeometry char_geometry(const Matrix& matrix, double fontsize, double scaling, double rise,
                           double textwidth, double descent, const VerticalDisplacement* vertical);

// A line: character indices in order, with -1 where a word space was
// inserted; every line's text ends with one inserted line break.
struct TextLine {
  Rect box;
  std::vector<int> items;
};

// A top-level text container of a page. Usually a text box made of lines;
// a line that pdfminer found empty (no width or height, or only white space)
// stands on its own, and then its characters are its direct children.
struct TextContainer {
  Rect box;
  bool is_line = false;
  std::vector<TextLine> lines;  // exactly one for a line container

  // The container's text: each line's characters and inserted spaces,
  // followed by a line break.
  std::string text(const std::vector<LayoutChar>& chars) const;
};

struct PageLayout {
  // Text boxes first, then the empty lines, as pdfminer lists a page's
  // children (figures, images and paths lie between them and are not text).
  // Text boxes come in the order their first line was met; pdfminer orders
  // them by a grouping tree whose ties depend on memory addresses.
  std::vector<TextContainer> containers;
};

// Groups a page's top-level characters (content order, figures excluded)
// into lines and boxes. `page` is the page box (0, 0, width, height).
PageLayout analyze_layout(const Rect& page, const std::vector<LayoutChar>& chars);

// Python's str.isspace(): not empty and white space throughout.
bool is_space_text(std::string_view text);

}  // namespace vorn_tessary::loader::pdf::pdfminer
