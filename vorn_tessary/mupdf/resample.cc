#include "vorn_tessary/mupdf/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn_tessary::loader::pdf {
namespace {

// Catmull-Rom style cubic with a = -0.5, as common bicubic resamplers use.
inline double cubic(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
  return 0;
}

// The four source positions (clamped to the edge) and bicubic weights that
// sample position `s` (pixel centres at .5) of an axis of `size` pixels.
struct Taps {
  int at[4];
  double weight[4];
};

inline Taps taps(double s, int size) {
  const double f = s - 0.5;
  const int first = static_cast<int>(std::floor(f));
  Taps t;
  for (int k = 0; k < 4; ++k) {
    t.weight[k] = cubic(f - (first - 1 + k));
    t.at[k] = std::clamp(first - 1 + k, 0, size - 1);
  }
  return t;
}

// A sample rounded half away from zero into 0..255, as std::lround and a
// clamp give it.
inline uint8_t to_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  const int f = static_cast<int>(v);  // the floor, v being positive
  return static_cast<uint8_t>(f + (v - f >= 0.5 ? 1 : 0));
}

// The bicubic sample at source taps (tx, ty): the per-pixel sum, rows
// outer, columns inner, each tap weighted by the product of its weights.
inline void exact_sample(const Pixels& src, const Taps& tx, const Taps& ty, uint8_t* o) {
  const int n = src.n;
  const size_t row = static_cast<size_t>(src.width) * n;
  double acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    const uint8_t* line = src.samples.data() + row * ty.at[j];
    for (int i = 0; i < 4; ++i) {
      const double wgt = tx.weight[i] * ty.weight[j];
      const uint8_t* p = line + static_cast<size_t>(tx.at[i]) * n;
      for (int k = 0; k < n; ++k) acc[k] += wgt * p[k];
    }
  }
  for (int k = 0; k < n; ++k) o[k] = to_byte(acc[k]);
}

// Whether `v` lies so near a half (where to_byte rounds up) that sums of the
// same terms in another order might round to the other side. The sums
// differ by less than 1e-11 (a few roundings of values below 512).
inline bool near_half(double v) {
  // At or below 0 and at or past 255 the byte is the same whatever the sum.
  if (!(v > 0) || v >= 255) return false;
  const double f = v - static_cast<int>(v);
  return std::fabs(f - 0.5) < 1e-6;
}

// Taps with the source positions that clamping made equal taken together:
// near an edge, and everywhere on an axis of one or two pixels, several
// taps read the same pixel. Four taps on one pixel weigh exactly 1 (the
// kernel's weights sum to 1), so such a sample is that pixel's value.
struct MergedTaps {
  int count = 0;
  int at[4];
  double weight[4];
  bool operator==(const MergedTaps& o) const {
    if (count != o.count) return false;
    for (int k = 0; k < count; ++k) {
      if (at[k] != o.at[k] || weight[k] != o.weight[k]) return false;
    }
    return true;
  }
};

inline MergedTaps merged(const Taps& t) {
  MergedTaps m;
  for (int i = 0; i < 4; ++i) {
    int k = 0;
    while (k < m.count && m.at[k] != t.at[i]) ++k;
    if (k == m.count) {
      m.at[m.count] = t.at[i];
      m.weight[m.count++] = t.weight[i];
    } else {
      m.weight[k] += t.weight[i];
    }
  }
  if (m.count == 1) m.weight[0] = 1;
  return m;
}

// affine_resample for a map where each output axis samples one source axis
// (no skew): c[1] and c[3] zero (upright), or c[0] and c[4] zero (a quarter
// turn). The sum is taken in two passes, four taps along the source's x,
// then four along its y (those on one pixel taken together), each pass
// shared by the output pixels that need it; a pixel whose two-pass sum lies
// near a rounding edge takes the per-pixel sum instead, so every pixel is
// the one the per-pixel sums give. An output row whose two-pass sums are
// those of the row before (the same source values through the same taps)
// is that row again, unless a pixel of it took the per-pixel sum: an image
// drawn far larger than it is stored repeats most of its rows.
// N is the samples per pixel, 0 for any count.
template <int N>
void resample_separable(const Pixels& src, int out_width, int out_height, const double (&c)[6],
                        const std::function<void(const uint8_t*)>& emit) {
  const int n = N ? N : src.n;
  struct {
    int width, height;
  } out{out_width, out_height};
  // The output row being made.
  std::vector<uint8_t> line(static_cast<size_t>(out_width) * n);
  const int w = src.width, h = src.height;
  const bool turned = c[1] != 0 || c[3] != 0;
  // The source x of output column X (row Y when turned) and the source y of
  // output row Y (column X when turned).
  const int along = turned ? out.height : out.width;  // output steps that move source x
  const int across = turned ? out.width : out.height;
  std::vector<Taps> xtaps(static_cast<size_t>(along)), ytaps(static_cast<size_t>(across));
  std::vector<MergedTaps> ymerged(ytaps.size());
  std::vector<char> x_in(xtaps.size()), y_in(ytaps.size());
  for (int a = 0; a < along; ++a) {
    const double xs = turned ? c[0] * 0.5 + c[1] * (a + 0.5) + c[2] : c[0] * (a + 0.5) + c[1] * 0.5 + c[2];
    x_in[a] = xs >= 0 && xs < w;
    if (x_in[a]) xtaps[a] = taps(xs, w);
  }
  for (int b = 0; b < across; ++b) {
    const double ys = turned ? c[3] * (b + 0.5) + c[4] * 0.5 + c[5] : c[3] * 0.5 + c[4] * (b + 0.5) + c[5];
    y_in[b] = ys >= 0 && ys < h;
    if (y_in[b]) {
      ytaps[b] = taps(ys, h);
      ymerged[b] = merged(ytaps[b]);
    }
  }
  const size_t row = static_cast<size_t>(w) * n;
  // Source row r filtered along x at every step a: pass[r][a * n + k].
  auto filter_row = [&](int r, int a, double* dst) {
    const Taps& tx = xtaps[a];
    const uint8_t* line = src.samples.data() + row * r;
    double acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const uint8_t* p = line + static_cast<size_t>(tx.at[i]) * n;
      for (int k = 0; k < n; ++k) acc[k] += tx.weight[i] * p[k];
    }
    for (int k = 0; k < n; ++k) dst[k] = acc[k];
  };
  // Whether a pixel of the row being made took the per-pixel sum.
  bool exact_taken = false;
  auto finish = [&](const Taps& tx, const Taps& ty, const MergedTaps& my, const double* const(&parts)[4],
                    uint8_t* o) {
    double v[8];
    bool edge = false;
    for (int k = 0; k < n; ++k) {
      double sum = my.weight[0] * parts[0][k];
      for (int j = 1; j < my.count; ++j) sum += my.weight[j] * parts[j][k];
      v[k] = sum;
      edge |= near_half(v[k]);
    }
    if (edge) {
      exact_sample(src, tx, ty, o);
      exact_taken = true;
    } else {
      for (int k = 0; k < n; ++k) o[k] = to_byte(v[k]);
    }
  };
  // Whether `line` holds the last row made from two-pass sums alone.
  bool reusable = false;
  if (!turned) {
    // Output row Y reads up to four source rows, each filtered along x for
    // every column once and kept while the next output rows read it.
    struct Line {
      int source = -1;
      std::vector<double> values;
    };
    Line cache[8];
    auto line_of = [&](int r) -> const double* {
      Line& l = cache[r & 7];
      if (l.source != r) {
        l.values.resize(static_cast<size_t>(along) * n);
        for (int a = 0; a < along; ++a) {
          if (x_in[a]) filter_row(r, a, l.values.data() + static_cast<size_t>(a) * n);
        }
        l.source = r;
      }
      return l.values.data();
    };
    for (int Y = 0; Y < out.height; ++Y) {
      if (!y_in[Y]) {
        std::fill(line.begin(), line.end(), 0);
        reusable = false;
        emit(line.data());
        continue;
      }
      const MergedTaps& my = ymerged[Y];
      if (reusable && Y > 0 && y_in[Y - 1] && my == ymerged[Y - 1]) {
        emit(line.data());
        continue;
      }
      std::fill(line.begin(), line.end(), 0);
      exact_taken = false;
      const Taps& ty = ytaps[Y];
      const double* lines[4];
      for (int j = 0; j < my.count; ++j) lines[j] = line_of(my.at[j]);
      uint8_t* o = line.data();
      for (int X = 0; X < out.width; ++X, o += n) {
        if (!x_in[X]) continue;
        const size_t at = static_cast<size_t>(X) * n;
        const double* const parts[4] = {lines[0] + at, my.count > 1 ? lines[1] + at : nullptr,
                                        my.count > 2 ? lines[2] + at : nullptr,
                                        my.count > 3 ? lines[3] + at : nullptr};
        finish(xtaps[X], ty, my, parts, o);
      }
      reusable = !exact_taken;
      emit(line.data());
    }
    return;
  }
  // Turned: output row Y samples one source x; every source row filtered
  // there once, then each column X takes its rows.
  std::vector<double> column(static_cast<size_t>(h) * n), previous;
  // Whether every column inside the source takes the same rows with the same
  // weights (a source of one row, drawn as a band): the two-pass sum is then
  // the same all along an output row.
  int first_in = -1;
  bool uniform = true;
  for (int X = 0; X < out.width && uniform; ++X) {
    if (!y_in[X]) continue;
    if (first_in < 0) {
      first_in = X;
    } else {
      uniform = ymerged[X] == ymerged[first_in];
    }
  }
  for (int Y = 0; Y < out.height; ++Y) {
    if (!x_in[Y]) {
      std::fill(line.begin(), line.end(), 0);
      reusable = false;
      emit(line.data());
      continue;
    }
    for (int r = 0; r < h; ++r) filter_row(r, Y, column.data() + static_cast<size_t>(r) * n);
    if (reusable && column == previous) {
      emit(line.data());
      continue;
    }
    std::fill(line.begin(), line.end(), 0);
    exact_taken = false;
    const Taps& tx = xtaps[Y];
    // Column X's pixel, from the filtered source rows it takes.
    auto take = [&](int X, uint8_t* o) {
      const MergedTaps& my = ymerged[X];
      const double* const parts[4] = {
          column.data() + static_cast<size_t>(my.at[0]) * n,
          my.count > 1 ? column.data() + static_cast<size_t>(my.at[1]) * n : nullptr,
          my.count > 2 ? column.data() + static_cast<size_t>(my.at[2]) * n : nullptr,
          my.count > 3 ? column.data() + static_cast<size_t>(my.at[3]) * n : nullptr};
      finish(tx, ytaps[X], my, parts, o);
    };
    if (uniform && first_in >= 0) {
      uint8_t* first = line.data() + static_cast<size_t>(first_in) * n;
      take(first_in, first);
      if (!exact_taken) {
        // No sum near a rounding edge: every column's pixel is this one.
        for (int X = first_in + 1; X < out.width; ++X) {
          if (y_in[X]) std::memcpy(line.data() + static_cast<size_t>(X) * n, first, static_cast<size_t>(n));
        }
        reusable = true;
        previous.swap(column);
        column.resize(previous.size());
        emit(line.data());
        continue;
      }
      exact_taken = false;
    }
    uint8_t* o = line.data();
    for (int X = 0; X < out.width; ++X, o += n) {
      if (y_in[X]) take(X, o);
    }
    reusable = !exact_taken;
    previous.swap(column);
    column.resize(previous.size());
    emit(line.data());
  }
}

}  // namespace

void affine_resample_rows(const Pixels& src, int out_width, int out_height, const double (&c)[6],
                          const std::function<void(const uint8_t*)>& row) {
  check_pixel_budget(out_width, out_height, "repaired image");
  if ((c[1] == 0 && c[3] == 0) || (c[0] == 0 && c[4] == 0)) {
    // Each output axis samples one source axis: taps are worked out once
    // per column and row, and the sum is taken in two shared passes.
    switch (src.n) {
      case 1:
        resample_separable<1>(src, out_width, out_height, c, row);
        break;
      case 3:
        resample_separable<3>(src, out_width, out_height, c, row);
        break;
      case 4:
        resample_separable<4>(src, out_width, out_height, c, row);
        break;
      default:
        resample_separable<0>(src, out_width, out_height, c, row);
        break;
    }
    return;
  }
  std::vector<uint8_t> line(static_cast<size_t>(out_width) * src.n);
  for (int Y = 0; Y < out_height; ++Y) {
    std::fill(line.begin(), line.end(), 0);
    for (int X = 0; X < out_width; ++X) {
      const double xc = X + 0.5, yc = Y + 0.5;
      const double xs = c[0] * xc + c[1] * yc + c[2];
      const double ys = c[3] * xc + c[4] * yc + c[5];
      if (!(xs >= 0 && xs < src.width && ys >= 0 && ys < src.height)) continue;
      exact_sample(src, taps(xs, src.width), taps(ys, src.height),
                   line.data() + static_cast<size_t>(X) * src.n);
    }
    row(line.data());
  }
}

Pixels affine_resample(const Pixels& src, int out_width, int out_height, const double (&c)[6]) {
  check_pixel_budget(out_width, out_height, "repaired image");
  Pixels out;
  out.width = out_width;
  out.height = out_height;
  out.n = src.n;
  out.alpha = src.alpha;
  const size_t row = static_cast<size_t>(out_width) * src.n;
  out.samples.resize(row * out_height);
  uint8_t* at = out.samples.data();
  affine_resample_rows(src, out_width, out_height, c, [&](const uint8_t* line) {
    std::memcpy(at, line, row);
    at += row;
  });
  return out;
}

}  // namespace vorn_tessary::loader::pdf
