// A page as tabula-java holds it: its text elements (one per shown
// character, in tabula's reading order), its ruling lines and the smallest
// character size, and the areas of it that tabula reads on their own. The
// word merging, row grouping and column finding that its extraction
// algorithms share sit here too.
//   Page page = make_page(capture, fonts);
//   Page area = page.area(Rect::tlwh(top, left, width, height));
// Plain values over the capture; safe on any thread.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn_tessary/loader/pdf/internal/tabula_geometry.h"
#include "vorn_tessary/mupdf/char_capture.h"
#include "vorn_tessary/mupdf/page_render.h"

namespace vorn_tessary::loader::pdf::tabula {

// What PDFBox reads of a font beyond what the capture keeps: the glyph
// height per unit of font size (half the font box, or less where the cap
// height or ascent and descent say so), the width of a space and the text
// of glyph names beyond the Adobe list.
struct FontMetrics {
  double glyph_height = 0.5;
  double space_width = 0;  // per unit of font size; 0 when the font names none
  float space_text = 0;    // the same in text space, in PDFBox's single precision
  // A simple font's codes whose glyph names only PDFBox's additional glyph
  // list knows (TeX's sized delimiters, say), with the text it gives them.
  std::unordered_map<int, std::string> glyph_texts;
  // The codes whose ToUnicode text is a single byte, with the Latin-1
  // character PDFBox reads it as.
  std::unordered_map<int, std::string> single_byte_texts;
};
// The metrics of a page's fonts, found by the font dictionary's object
// number, or by the font's name as the capture gives it where the
// dictionary is a direct one.
struct FontTable {
  std::unordered_map<int, FontMetrics> by_object;
  std::unordered_map<std::string, FontMetrics> by_name;
  const FontMetrics* find(const pdfminer::PdfminerFont& font) const;
};

// A grey picture of the page at 144 dpi, one byte per pixel, the rows
// `stride` bytes apart; the picture holds the pixels.
struct Raster {
  int width = 0, height = 0;
  size_t stride = 0;
  const unsigned char* pixels = nullptr;
  std::shared_ptr<const PagePicture> picture;
  int at(int x, int y) const { return pixels[static_cast<size_t>(y) * stride + x]; }
};

// What a page's extraction reads besides its capture: font metrics and
// a way to draw the page with and without its text (tabula's detection
// looks at the pictures, on the pages it reads in stream mode); any part
// may be missing.
// Where the page lies in PDF space: its /Rotate (0, 90, 180 or 270), its
// media box (the capture's origin) and its crop box (tabula's page).
struct PageFrame {
  int rotation = 0;
  double media[4] = {0, 0, 0, 0};
  double crop[4] = {0, 0, 0, 0};
};

struct PageExtras {
  PageFrame frame;
  FontTable fonts;
  std::function<void(Raster& with_text, Raster& without_text)> draw_pictures;
};

struct PageText {
  std::deque<TextElement> elements;        // stable storage
  std::vector<const TextElement*> sorted;  // tabula's reading order
  std::vector<size_t> by_top;              // indices into `sorted`, by top
  // Per index into `sorted`: where tabula's spatial index (an STR tree of
  // the texts in the order they were shown) hands the text out.
  std::vector<size_t> index_rank;
  float min_width = 7, min_height = 7;
  int64_t* text_tests = nullptr;  // counts the texts tested against a box
};

class Page {
 public:
  Rect box;
  std::shared_ptr<const PageText> text;
  std::vector<const TextElement*> texts;  // those of this page or area
  std::vector<Ruling> rulings;            // as found, before cleaning
  float min_char_width = 7, min_char_height = 7;

  // The texts wholly inside the area (of the whole page), in reading order.
  std::vector<const TextElement*> text_in(const Rect& area) const;
  // The area as a page of its own: its texts, its rulings cropped to it and
  // its four edges as rulings.
  Page area(const Rect& area) const;
  // Rulings snapped within the smallest character size, the vertical ones
  // then the horizontal ones, each joined where they continue each other.
  const std::vector<Ruling>& clean_rulings();
  const std::vector<Ruling>& horizontal_rulings() {
    clean_rulings();
    return horizontals_;
  }
  const std::vector<Ruling>& vertical_rulings() {
    clean_rulings();
    return verticals_;
  }

 private:
  bool cleaned_ = false;
  std::vector<Ruling> clean_, horizontals_, verticals_;
};

// The page of a capture: its characters as tabula's text elements (boxes
// as PDFBox measures them, `extras` giving the font metrics) and the
// straight segments of its painted paths, cropped to their clipping
// areas, as rulings; all on the page's crop box, the rulings turned with
// the page as tabula turns them and the texts not (`frame` none: an
// unturned page of the capture's size).
Page make_page(const CapturedPage& capture, const FontTable& fonts, const PageFrame* frame = nullptr);

// Characters joined into words and runs of words, as tabula merges them.
std::vector<TextChunk> merge_words(const std::vector<const TextElement*>& elements,
                                   std::deque<TextElement>& spaces);
// Chunks grouped into text rows; rows of one repeated character across
// the page dropped, runs of three spaces or more split.
std::vector<TextLine> group_by_lines(std::vector<TextChunk> chunks);

// Whether a chunk holds nothing but white space.
inline bool blank(const TextChunk& c) { return c.text().empty(); }

}  // namespace vorn_tessary::loader::pdf::tabula
