// Polyphase resampling as SciPy's `resample_poly` does it with its default
// filter (a Kaiser window of beta 5, 10 zero crossings per side at the
// lower of the two rates) and zero padding: the same filter taps, the same
// alignment and the same output length, computed in double precision.
//   std::vector<float> y = resample_poly(x, 16000, 44100);
// Pure functions; threads may share them.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace vorn_tessary::loader::video {

// The low-pass filter resample_poly applies for the reduced pair, scaled by
// `up`, before its zero padding.
std::vector<double> resample_poly_filter(int64_t up, int64_t down);

// ceil(n * up / down) samples of `x` resampled by up/down. Throws ValueError
// when `up` or `down` is below 1. Calls check_interrupt() between blocks.
std::vector<float> resample_poly(std::span<const float> x, int64_t up, int64_t down);

}  // namespace vorn_tessary::loader::video
