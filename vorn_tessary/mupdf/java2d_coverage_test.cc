#include "vorn_tessary/mupdf/java2d_coverage.h"

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vorn_tessary::loader::pdf {
namespace {

int alpha_at(const CoverageMask& m, int x, int y) {
  for (const CoverageRun& r : m.runs)
    if (r.y == y && x >= r.x && x < r.x + r.length) return m.alpha[r.at + (x - r.x)];
  return 0;
}

// A rectangle stroked 1.148 pixels wide on pixel centres with round joins,
// as a statistics plot's box is drawn at 144 dpi: the alphas are the ones
// Java2D gives its pixels (read back from its picture).
TEST(Java2dCoverage, StrokedBoxCoversThePixelsAsJava2dDoes) {
  const Java2dFigure box{{{228.5, 529.5}, {424.5, 529.5}, {424.5, 385.5}, {228.5, 385.5}}, true};
  const Java2dStroke stroke{1.14844596, Java2dCap::kRound, Java2dJoin::kRound, 10};
  const CoverageMask m = java2d_coverage(java2d_stroke_outline({box}, stroke), 220, 380, 220, 160);
  struct Case {
    int x, y, alpha;
  };
  const Case cases[] = {
      {227, 450, 19}, {228, 450, 255}, {229, 450, 19}, {230, 450, 0},  // a side: 19 of 256 columns beyond
      {300, 384, 32}, {300, 385, 255}, {300, 386, 32}, {300, 450, 0},  // the top: one row of eight beyond
      {228, 384, 17}, {227, 385, 11},                                  // beside the round corner
  };
  for (const Case& c : cases) EXPECT_EQ(alpha_at(m, c.x, c.y), c.alpha) << c.x << "," << c.y;
  // Only the sides are computed: a row through the box holds a run at
  // each side, three pixels long.
  std::vector<std::pair<int, int>> row;
  for (const CoverageRun& r : m.runs)
    if (r.y == 450) row.emplace_back(r.x, r.length);
  EXPECT_EQ(row, (std::vector<std::pair<int, int>>{{227, 3}, {423, 3}}));
}

TEST(Java2dCoverage, DegenerateInputCoversNothing) {
  const Java2dStroke stroke;
  EXPECT_TRUE(java2d_stroke_outline({{{{5, 5}}, false}}, stroke).empty());  // a lone point
  const double nan = std::nan("");
  const CoverageMask m = java2d_coverage({{{nan, 0}, {nan, 4}, {2, nan}}}, 0, 0, 4, 4);
  for (uint8_t a : m.alpha) EXPECT_EQ(a, 0);
  EXPECT_TRUE(java2d_coverage({{{0, 0}, {4, 0}, {4, 4}}}, 0, 0, 0, 4).alpha.empty());
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
