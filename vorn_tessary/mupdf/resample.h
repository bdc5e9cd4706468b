// Pixels redrawn through an affine map, bicubic: whole, or one row at a
// time for a caller that encodes as the rows come.
//   Pixels out = affine_resample(src, 90, 60, {0.5, 0, 0, 0, 0.5, 0});
// Functions keep no state; values may cross threads.
#pragma once
#include <cstdint>
#include <functional>

#include "vorn_tessary/mupdf/pixels.h"

namespace vorn_tessary::loader::pdf {

// Output pixel (X, Y) takes the bicubic sample of the source at
// (c[0]·X + c[1]·Y + c[2], c[3]·X + c[4]·Y + c[5]), pixel centres sampled;
// outside the source every channel is 0. Raises ImageTooLargeError over the
// budget.
Pixels affine_resample(const Pixels& src, int out_width, int out_height, const double (&c)[6]);
// The same pixels handed to `row` one output row at a time, top to bottom
// (out_width * src.n bytes, valid during the call).
void affine_resample_rows(const Pixels& src, int out_width, int out_height, const double (&c)[6],
                          const std::function<void(const uint8_t*)>& row);

}  // namespace vorn_tessary::loader::pdf
