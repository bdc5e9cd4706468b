// Antialiased coverage as Java2D's renderer computes it, for pictures that
// must match the pixels PDFBox draws: a stroke of straight segments turned
// into its outline (caps, joins and miter limit as Java's stroker builds
// them), and the coverage of polygons sampled on a grid of 256 columns by 8
// rows per pixel, each row sampled at its centre, a sample column counted
// when its centre lies right of a crossing, turned into alpha by rounding
// coverage * 255 / 2048 up from a quarter.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn_tessary::loader::pdf {

struct Java2dPoint {
  double x, y;
};

// One figure of a path: its points, and whether it closes.
struct Java2dFigure {
  std::vector<Java2dPoint> points;
  bool closed = false;
};

enum class Java2dCap { kButt, kRound, kSquare };
enum class Java2dJoin { kMiter, kRound, kBevel };

struct Java2dStroke {
  double width = 1;
  Java2dCap cap = Java2dCap::kButt;
  Java2dJoin join = Java2dJoin::kMiter;
  double miter_limit = 10;
};

// The polygons whose union (non-zero winding) a stroke of `figures` covers,
// in the space of the figures.
std::vector<std::vector<Java2dPoint>> java2d_stroke_outline(const std::vector<Java2dFigure>& figures,
                                                            const Java2dStroke& stroke);

// The alpha (0 to 255) of the pixels of a `width` by `height` area whose
// top-left pixel is (`x0`, `y0`) that the union of `polygons` (pixel space,
// non-zero winding) reaches, as runs along the rows: only the pixels the
// outline's spans touch are computed, so a thin stroke round a large box
// costs its length, not its box. Pixels outside the runs have alpha 0.
struct CoverageRun {
  int y, x, length;  // pixels x to x + length - 1 of row y
  size_t at;         // their alphas start here in CoverageMask::alpha
};
struct CoverageMask {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<CoverageRun> runs;  // by row, then left to right, apart
  std::vector<uint8_t> alpha;
};
CoverageMask java2d_coverage(const std::vector<std::vector<Java2dPoint>>& polygons, int x0, int y0, int width,
                             int height);

}  // namespace vorn_tessary::loader::pdf
