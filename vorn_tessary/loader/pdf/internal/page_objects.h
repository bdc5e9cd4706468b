// A captured page seen as pdfplumber sees it: characters, lines, rectangles
// and curves as pdfminer.six classifies painted paths, in top-down page
// coordinates (top and bottom measured from the page's top edge), and the
// edges pdfplumber's table finder works on.
//   PageObjects objects = page_objects(capture.capture_page(0));
//   std::vector<Edge> edges = objects.edges();
// Plain values: safe to share between threads once built.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/mupdf/char_capture.h"

namespace vorn_tessary::loader::pdf::plumber {

struct Point {
  double x = 0, top = 0;
  bool operator==(const Point&) const = default;
};

struct Char {
  double x0 = 0, x1 = 0, top = 0, bottom = 0;
  double size = 0;
  bool upright = true;
  std::string text;
};

enum class ObjectKind { kLine, kRect, kCurve };

// A line, rectangle or curve. width and height are pdfminer's (x1 - x0,
// y1 - y0); pts are the path's points in page order, top-down.
struct PathObject {
  ObjectKind kind = ObjectKind::kCurve;
  double x0 = 0, x1 = 0, top = 0, bottom = 0, width = 0, height = 0;
  std::vector<Point> pts;
  bool stroke = false, fill = false;
  double linewidth = 0;
};

// An edge: 'h' horizontal, 'v' vertical, 0 for a slanted curve segment.
struct Edge {
  char orientation = 0;
  double x0 = 0, x1 = 0, top = 0, bottom = 0, width = 0, height = 0;
  ObjectKind source = ObjectKind::kLine;
};

struct PageObjects {
  double width = 0, height = 0;
  std::vector<Char> chars;                       // content order, form contents included
  std::vector<PathObject> lines, rects, curves;  // each in content order

  // Rectangle sides (top, bottom, left, right of each rectangle), then
  // curve segments, then lines, as pdfplumber lists them.
  std::vector<Edge> edges() const;
};

// Every painted path split at its "m" operators; each piece with at least
// one segment becomes a line ("ml", "mlh"), a rectangle (a closed,
// axis-aligned "mlllh" or "mllll") or a curve (anything else); a trailing
// "l" back to the start before "h" counts as the "h".
PageObjects page_objects(const CapturedPage& page);

}  // namespace vorn_tessary::loader::pdf::plumber
