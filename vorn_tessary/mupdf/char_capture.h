// The capture device: runs a PDF page's content streams as pdfminer.six's
// interpreter runs them (its parser, its double-precision numbers, its
// operand stack; images are never decoded) and records what it would hand its
// layout analysis: every shown character (text matrix, font, size, spacing,
// character id, Unicode text and its box) and every painted path (segments,
// stroke, fill, line width, colours, the bounds of its clipping area) and
// every path ended unpainted, with the form XObjects and images they sit in.
// Coordinates are in pdfminer's page space: origin at the lower left of the
// rotated media box, y up.
//   CharCapture capture(Document::open_pdf("a.pdf"));
//   CapturedPage page = capture.capture_page(0);
// A CharCapture, its pages and their fonts belong to the thread that made
// them.
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/pdfminer_font.h"
#include "vorn_tessary/mupdf/pdfminer_layout.h"

namespace vorn_tessary::loader::pdf {

struct CapturedChar {
  pdfminer::Matrix matrix;  // text matrix x CTM, moved to the glyph origin
  double fontsize = 0;
  double scaling = 1;  // horizontal scaling, 1.0 = 100%
  double rise = 0;
  int cid = 0;
  std::string text;  // Unicode text, or "(cid:N)" when the font has none
  bool has_unicode = false;
  const pdfminer::PdfminerFont* font = nullptr;  // owned by the page
  double textwidth = 0;                          // advance per unit font size
  pdfminer::CharGeometry geometry;               // box, size, advance
  int render_mode = 0;
  // The glyph origin as PDFBox's single-precision text state reaches it
  // (its text rendering matrix's translation), the matrix's horizontal
  // scale and the glyph's advance along the baseline as PDFBox's text
  // stripper measures them; NaN in vertical writing.
  float single_x = NAN, single_y = NAN, single_scale_x = NAN, single_advance = NAN;
  // Indices into CapturedPage::colors, -1 while none was set.
  int stroking_color = -1, non_stroking_color = -1;
  int figure = -1;  // index into CapturedPage::figures, -1 on the page
};

struct PathPoint {
  double x = 0, y = 0;
};

// One painted path: its construction operators ('m', 'l', 'c', 'v', 'y',
// 'h'; a rectangle is "mlllh") with every point they name, mapped to page
// space ('h' names none).
// A clipping area that clips nothing.
inline constexpr pdfminer::Rect kNoClip{-1e300, -1e300, 1e300, 1e300};

struct PaintedPath {
  std::string ops;
  std::vector<std::vector<PathPoint>> points;  // one entry per operator
  bool stroke = false, fill = false, evenodd = false;
  double linewidth = 0;
  int stroking_color = -1, non_stroking_color = -1;  // into CapturedPage::colors
  int figure = -1;
  // The bounds of the clipping area the path was painted in: the clipping
  // paths set before it (each path's bounds, applied at the painting
  // operator that ends it) and the boxes of the forms it sits in; no
  // bounds at all (x1 < x0) when they do not overlap.
  pdfminer::Rect clip = kNoClip;
};

// A path ended without painting (by "n", as clipping paths are), before
// the painted path `before` indexes.
struct UnpaintedPath {
  size_t before = 0;
  std::string ops;
  std::vector<std::vector<PathPoint>> points;
};

// A form XObject or an image, as the box it covers on the page.
struct CapturedFigure {
  std::string name;
  pdfminer::Rect box;
  bool image = false;
  int parent = -1;
};

struct CapturedPage {
  pdfminer::Rect box;  // (0, 0, width, height) of the rotated media box
  std::vector<CapturedChar> chars;
  std::vector<PaintedPath> paths;
  std::vector<UnpaintedPath> unpainted;
  std::vector<CapturedFigure> figures;
  // Colour operands as set (gray, RGB, CMYK or a colour space's components).
  std::vector<std::vector<float>> colors;
  std::vector<std::shared_ptr<const pdfminer::PdfminerFont>> fonts;

  // The characters that lie on the page itself (outside every figure), in
  // content order, as the layout analysis takes them; `index` maps each
  // back to `chars`. Both vectors are cleared first.
  void layout_chars(std::vector<pdfminer::LayoutChar>& out, std::vector<int>& index) const;
};

class CharCapture {
 public:
  explicit CharCapture(Document doc) : doc_(std::move(doc)) {}

  // Each page object once, at its first listing in the page tree.
  int page_count() const { return doc_.distinct_page_count(); }
  // Raises MuPDFError when MuPDF cannot read the page.
  CapturedPage capture_page(int index) {
    CapturedPage page;
    capture_page(index, page);
    return page;
  }
  // The same into `page`, whose storage is reused: walking a document with
  // one page object keeps memory from being allocated afresh per page.
  void capture_page(int index, CapturedPage& page);

 private:
  friend struct CaptureRun;
  Document doc_;
  std::unordered_map<int, std::shared_ptr<const pdfminer::PdfminerFont>> fonts_;
};

}  // namespace vorn_tessary::loader::pdf
