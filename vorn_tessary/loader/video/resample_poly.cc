#include "vorn_tessary/loader/video/resample_poly.h"

#include <cmath>
#include <numeric>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::loader::video {
namespace {

double sinc(double x) {
  if (x == 0) return 1.0;
  const double y = M_PI * x;
  return std::sin(y) / y;
}

// Output length of upfirdn for a filter of `taps` over `n` inputs.
int64_t upfirdn_length(int64_t taps, int64_t n, int64_t up, int64_t down) {
  return ((n - 1) * up + taps - 1) / down + 1;
}

}  // namespace

std::vector<double> resample_poly_filter(int64_t up, int64_t down) {
  const int64_t max_rate = std::max(up, down);
  const double cutoff = 1.0 / double(max_rate);
  const int64_t half_len = 10 * max_rate;
  const int64_t taps = 2 * half_len + 1;
  // firwin(taps, cutoff, window=("kaiser", 5.0)): windowed sinc, scaled to
  // unit gain at DC.
  const double alpha = 0.5 * double(taps - 1);
  const double beta = 5.0;
  const double i0_beta = std::cyl_bessel_i(0.0, beta);
  std::vector<double> h(taps);
  double sum = 0;
  for (int64_t i = 0; i < taps; ++i) {
    const double m = double(i) - alpha;
    const double r = (double(i) - alpha) / alpha;
    const double window = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / i0_beta;
    h[i] = cutoff * sinc(cutoff * m) * window;
    sum += h[i];
  }
  for (double& v : h) v = v / sum * double(up);
  return h;
}

std::vector<float> resample_poly(std::span<const float> x, int64_t up, int64_t down) {
  if (up < 1 || down < 1) throw ValueError("up and down must be >= 1");
  const int64_t g = std::gcd(up, down);
  up /= g;
  down /= g;
  const int64_t n_in = static_cast<int64_t>(x.size());
  if (up == 1 && down == 1) return std::vector<float>(x.begin(), x.end());
  const int64_t n_out = (n_in * up) / down + ((n_in * up) % down ? 1 : 0);
  std::vector<double> filter = resample_poly_filter(up, down);
  const int64_t half_len = 10 * std::max(up, down);
  // Zero padding that puts the output samples at the filter's centre.
  const int64_t n_pre_pad = down - half_len % down;
  const int64_t n_pre_remove = (half_len + n_pre_pad) / down;
  int64_t n_post_pad = 0;
  while (upfirdn_length(static_cast<int64_t>(filter.size()) + n_pre_pad + n_post_pad, n_in, up, down) <
         n_out + n_pre_remove) {
    ++n_post_pad;
  }
  std::vector<double> h(n_pre_pad, 0.0);
  h.insert(h.end(), filter.begin(), filter.end());
  h.resize(h.size() + n_post_pad, 0.0);
  const int64_t taps = static_cast<int64_t>(h.size());
  // Polyphase: output i reads the upsampled signal at t = i * down; taps of
  // phase t % up meet the inputs x[t / up - k].
  const int64_t per_phase = (taps + up - 1) / up;
  std::vector<double> phases(up * per_phase, 0.0);
  for (int64_t p = 0; p < up; ++p) {
    for (int64_t k = 0; k < per_phase && p + k * up < taps; ++k) phases[p * per_phase + k] = h[p + k * up];
  }
  std::vector<float> y(n_out);
  constexpr int64_t kBlock = 1 << 16;
  for (int64_t start = 0; start < n_out; start += kBlock) {
    check_interrupt();
    const int64_t end = std::min(n_out, start + kBlock);
    for (int64_t i = start; i < end; ++i) {
      const int64_t t = (i + n_pre_remove) * down;
      const int64_t phase = t % up;
      const int64_t base = t / up;
      const double* coeffs = &phases[phase * per_phase];
      // Inputs x[base - k] for k in [0, per_phase), within [0, n_in).
      const int64_t k_lo = std::max<int64_t>(0, base - (n_in - 1));
      const int64_t k_hi = std::min<int64_t>(per_phase, base + 1);
      double acc = 0;
      for (int64_t k = k_lo; k < k_hi; ++k) acc += coeffs[k] * double(x[base - k]);
      y[i] = static_cast<float>(acc);
    }
  }
  return y;
}

}  // namespace vorn_tessary::loader::video
