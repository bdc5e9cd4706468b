#include "vorn_tessary/mupdf/resample.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace vorn_tessary::loader::pdf {
namespace {

// A map without skew (upright, or a quarter turn) works out its taps once
// per column and row and sums in two passes; the pixels are those of the
// per-pixel sums (a skew of 1e-300 takes that way), rounding edges included.
TEST(AffineResample, MapsWithoutSkewGiveThePerPixelSums) {
  uint32_t x = 12345;
  auto noise = [&](int w, int h, int n) {
    Pixels p{w, h, n, false, {}};
    for (int i = 0; i < w * h * n; ++i) p.samples.push_back(uint8_t((x = x * 1103515245 + 12345) >> 24));
    return p;
  };
  // Sampled at (2, 0.055896), its per-pixel sum is 123.49999999999997 and
  // its two-pass sum 123.5: the pixel is 123.
  const Pixels edge{4, 1, 1, false, {251, 99, 165, 149}};
  // Strips of runs of equal pixels, drawn far taller (or wider) than
  // stored, repeat most of their rows.
  auto runs = [&](int w, int h, int n) {
    Pixels p = noise(w, h, n);
    for (int i = 0; i < w * h; ++i) {
      for (int k = 0; k < n; ++k) p.samples[i * n + k] = p.samples[(i / 8 * 8) * n + k];
    }
    return p;
  };
  const Pixels images[] = {noise(37, 23, 3), noise(37, 23, 1), noise(19, 11, 4), noise(257, 1, 3), edge,
                           runs(64, 1, 3),   runs(64, 2, 1),   runs(64, 1, 4)};
  const double maps[][6] = {{0.31, 0, 0, 0, 0.47, 0},
                            {0.31, 0, 0.2, 0, -0.47, 23},
                            {2.5, 0, -3, 0, 1.7, 0.4},
                            {0, 0.31, 0, 0.47, 0, 0},
                            {0, -0.25, 23, 0.5, 0, 0.1},
                            {0, 0.2, 0, 0.011, 0, 0},
                            {0.25, 0, 0, 0, 0.25, 0},
                            {1, 0, 1.5, 0, 1, -0.444104},
                            {0.5, 0, 0, 0, 1.0 / 60, 0},
                            {1, 0, 1.5, 0, 1.0 / 61, -0.444104},
                            {0, 1, 0, 1.0 / 90, 0, 0},
                            {0, -1, 60, 1.0 / 45, 0, 0.01},
                            // a quarter turn whose first row samples `edge` at x = 2
                            {0, 1, 1.5, 0.1, 0, 0.005896}};
  for (const Pixels& image : images) {
    for (const auto& m : maps) {
      SCOPED_TRACE(::testing::Message() << image.width << "x" << image.height << "x" << image.n << " map "
                                        << m[0] << " " << m[1] << " " << m[3] << " " << m[4]);
      const double skewed[6] = {m[0] == 0 ? 1e-300 : m[0], m[1] == 0 ? 1e-300 : m[1], m[2],
                                m[3] == 0 ? 1e-300 : m[3], m[4] == 0 ? 1e-300 : m[4], m[5]};
      EXPECT_EQ(affine_resample(image, 90, 60, m).samples, affine_resample(image, 90, 60, skewed).samples);
    }
  }
  EXPECT_EQ(affine_resample(edge, 1, 1, maps[7]).samples, std::vector<uint8_t>{123});
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
