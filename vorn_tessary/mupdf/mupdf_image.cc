#include "vorn_tessary/mupdf/mupdf_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::pdf {
namespace {

const char* image_extension(int type) {
  switch (type) {
    case FZ_IMAGE_FAX: return "fax";
    case FZ_IMAGE_RAW: return "raw";
    case FZ_IMAGE_FLATE: return "flate";
    case FZ_IMAGE_LZW: return "lzw";
    case FZ_IMAGE_RLD: return "rld";
    case FZ_IMAGE_BMP: return "bmp";
    case FZ_IMAGE_GIF: return "gif";
    case FZ_IMAGE_JBIG2: return "jb2";
    case FZ_IMAGE_JPEG: return "jpeg";
    case FZ_IMAGE_JPX: return "jpx";
    case FZ_IMAGE_JXR: return "jxr";
    case FZ_IMAGE_PNG: return "png";
    case FZ_IMAGE_PNM: return "pnm";
    case FZ_IMAGE_TIFF: return "tiff";
    default: return "n/a";
  }
}

std::string buffer_bytes(fz_context* ctx, fz_buffer* buf) {
  unsigned char* data = nullptr;
  size_t len = fz_buffer_storage(ctx, buf, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

// Copies a pixmap's samples into Pixels, rows packed.
Pixels to_pixels(fz_context* ctx, fz_pixmap* pix) {
  Pixels out;
  out.width = fz_pixmap_width(ctx, pix);
  out.height = fz_pixmap_height(ctx, pix);
  out.n = fz_pixmap_components(ctx, pix);
  out.alpha = fz_pixmap_alpha(ctx, pix) != 0;
  const size_t row = static_cast<size_t>(out.width) * out.n;
  out.samples.resize(row * out.height);
  const unsigned char* src = fz_pixmap_samples(ctx, pix);
  const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.samples.data() + row * y, src + stride * y, row);
  }
  return out;
}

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
    const double xs = turned ? c[0] * 0.5 + c[1] * (a + 0.5) + c[2]
                             : c[0] * (a + 0.5) + c[1] * 0.5 + c[2];
    x_in[a] = xs >= 0 && xs < w;
    if (x_in[a]) xtaps[a] = taps(xs, w);
  }
  for (int b = 0; b < across; ++b) {
    const double ys = turned ? c[3] * (b + 0.5) + c[4] * 0.5 + c[5]
                             : c[3] * 0.5 + c[4] * (b + 0.5) + c[5];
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
  auto finish = [&](const Taps& tx, const Taps& ty, const MergedTaps& my,
                    const double* const (&parts)[4], uint8_t* o) {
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
    uint8_t* o = line.data();
    for (int X = 0; X < out.width; ++X, o += n) {
      if (!y_in[X]) continue;
      const MergedTaps& my = ymerged[X];
      const double* const parts[4] = {
          column.data() + static_cast<size_t>(my.at[0]) * n,
          my.count > 1 ? column.data() + static_cast<size_t>(my.at[1]) * n : nullptr,
          my.count > 2 ? column.data() + static_cast<size_t>(my.at[2]) * n : nullptr,
          my.count > 3 ? column.data() + static_cast<size_t>(my.at[3]) * n : nullptr};
      finish(tx, ytaps[X], my, parts, o);
    }
    reusable = !exact_taken;
    previous.swap(column);
    column.resize(previous.size());
    emit(line.data());
  }
}

}  // namespace


std::pair<std::string, int> strip_png_ztxt_chunks(std::string_view d) {
  std::string out(PNG_SIGNATURE);
  int count = 0;
  const size_t L = d.size();
  size_t p = 8;
  while (p + 12 <= L) {
    const auto* u = reinterpret_cast<const unsigned char*>(d.data() + p);
    const uint64_t length = (uint64_t{u[0]} << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
    const std::string_view type = d.substr(p + 4, 4);
    const uint64_t end = p + 8 + length + 4;
    if (end > L) {
      out.append(d.substr(p));
      break;
    }
    if (type == "zTXt") {
      ++count;
    } else {
      out.append(d.substr(p, end - p));
    }
    p = end;
    if (type == "IEND") {
      if (end < L) out.append(d.substr(end));
      break;
    }
  }
  return {std::move(out), count};
}

ImageData image_block_data(fz_image* image, fz_matrix transform) {
  fz_context* ctx = mupdf_context();
  ImageData data;
  data.width = image->w;
  data.height = image->h;
  data.colorspace_n = image->colorspace ? fz_colorspace_n(ctx, image->colorspace) : 0;
  data.xres = image->xres;
  data.yres = image->xres;  // the binding reports the x resolution twice
  data.bpc = image->bpc;
  data.transform = transform;
  fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, image);
  int type = cbuf ? cbuf->params.type : FZ_IMAGE_UNKNOWN;
  if (type < FZ_IMAGE_BMP || type == FZ_IMAGE_JBIG2) type = FZ_IMAGE_UNKNOWN;
  if (cbuf && type != FZ_IMAGE_UNKNOWN) {
    data.ext = image_extension(type);
    data.bytes = buffer_bytes(ctx, cbuf->buffer);
    return data;
  }
  data.ext = "png";
  data.source = std::make_shared<ImageHandle>(fz_keep_image(ctx, image));
  return data;
}

std::string image_file_bytes(const ImageData& data) {
  if (!data.source) return data.bytes;
  fz_context* ctx = mupdf_context();
  fz_image* image = data.source->get();
  check_pixel_budget(image->w, image->h, "embedded image");
  fz_buffer* buf = nullptr;
  try {
    mupdf_guard(ctx, [&] {
      buf = fz_new_buffer_from_image_as_png(ctx, image, fz_default_color_params);
    });
  } catch (const MuPDFError&) {
    return {};  // an image MuPDF cannot decode has no bytes
  }
  BufferHandle owned(buf);
  return buffer_bytes(ctx, buf);
}

Pixels image_pixels(const ImageData& data) {
  if (!data.source) {
    try {
      return decode_image(data.bytes);
    } catch (const UnidentifiedImageError&) {
      // Some decoders refuse a PNG for its compressed text chunks alone.
      if (!std::string_view(data.bytes).starts_with(PNG_SIGNATURE)) throw;
      auto [stripped, count] = strip_png_ztxt_chunks(data.bytes);
      if (count == 0) throw;
      return decode_image(stripped);
    }
  }
  fz_context* ctx = mupdf_context();
  fz_image* image = data.source->get();
  check_pixel_budget(image->w, image->h, "embedded image");
  fz_pixmap* px = nullptr;
  mupdf_guard(ctx, [&] { px = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr); });
  PixmapHandle pix(px);
  // Gray or RGB without alpha is what its PNG holds, sample for sample;
  // anything else goes the way of the file (colours converted, alpha
  // unmultiplied and multiplied again).
  fz_colorspace* cs = fz_pixmap_colorspace(ctx, px);
  const int n = fz_pixmap_components(ctx, px);
  const bool plain = !fz_pixmap_alpha(ctx, px) && ((cs == fz_device_gray(ctx) && n == 1) ||
                                                   (cs == fz_device_rgb(ctx) && n == 3));
  if (plain) return to_pixels(ctx, px);
  pix.reset();
  const std::string file = image_file_bytes(data);
  if (file.empty()) throw MuPDFError(FZ_ERROR_GENERIC, "cannot decode the image");
  return decode_image(file);
}

PixelReservation::PixelReservation(int64_t pixels) : pixels_(std::min(pixels, kMaxImagePixels)) {
  std::unique_lock lock(mutex());
  // A picture waits while others hold the budget; one alone always starts.
  auto has_room = [&] { return in_use() == 0 || in_use() + pixels_ <= kMaxImagePixels; };
  if (!has_room()) {
    ++waiting_count();
    cv().wait(lock, has_room);
    --waiting_count();
  }
  in_use() += pixels_;
}

PixelReservation::~PixelReservation() {
  {
    std::lock_guard lock(mutex());
    in_use() -= pixels_;
  }
  cv().notify_all();
}

int64_t PixelReservation::reserved() {
  std::lock_guard lock(mutex());
  return in_use();
}

int PixelReservation::waiting() {
  std::lock_guard lock(mutex());
  return waiting_count();
}

std::mutex& PixelReservation::mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& PixelReservation::cv() {
  static std::condition_variable c;
  return c;
}
int64_t& PixelReservation::in_use() {
  static int64_t n = 0;
  return n;
}
int& PixelReservation::waiting_count() {
  static int n = 0;
  return n;
}

namespace {

// Passes every drawing call on to the draw device after counting what it
// will paint: the pixels of the page that its bounds cover (a stroke no
// more than its length times its width), a pattern's cells once each. The
// call that would paint past pdf_limits().max_page_paint_pixels fails, and
// so does every call after it (MuPDF goes on past errors inside patterns
// and forms); render_page_png then refuses the page.
struct PaintCounter {
  fz_device super;
  fz_device* target;
  fz_rect page;  // the page in the space of the calls (points)
  double zoom;   // pixels per point
  int64_t painted;
  int64_t limit;
  bool exceeded;
};

PaintCounter* counter_of(fz_device* dev) { return reinterpret_cast<PaintCounter*>(dev); }

// The pixels of the page that `r` (points) covers.
double covered(const PaintCounter* c, fz_rect r) {
  r = fz_intersect_rect(r, c->page);
  if (fz_is_empty_rect(r)) return 0;
  return (static_cast<double>(r.x1) - r.x0) * (static_cast<double>(r.y1) - r.y0) * c->zoom *
         c->zoom;
}

// Counts `pixels` and answers the device to pass the call on to.
fz_device* paint(fz_context* ctx, fz_device* dev, double pixels) {
  PaintCounter* c = counter_of(dev);
  const double total = static_cast<double>(c->painted) + pixels;
  if (c->exceeded || !(total <= static_cast<double>(c->limit))) {
    c->exceeded = true;
    fz_throw(ctx, FZ_ERROR_ABORT, "page paints past its bound");
  }
  c->painted = static_cast<int64_t>(total);
  return c->target;
}

// Container ends pass on unless the bound was crossed (their beginning may
// not have been passed on).
fz_device* target_of(fz_context* ctx, fz_device* dev) { return paint(ctx, dev, 0); }

double stroke_cover(const PaintCounter* c, fz_rect bounds, const fz_stroke_state* stroke,
                    fz_matrix ctm) {
  const fz_rect r = fz_intersect_rect(bounds, c->page);
  if (fz_is_empty_rect(r)) return 0;
  const double width = (stroke ? stroke->linewidth : 1) *
                       std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c)) * c->zoom;
  const double length = ((static_cast<double>(r.x1) - r.x0) + (static_cast<double>(r.y1) - r.y0)) * c->zoom;
  return std::min(covered(c, bounds), length * (width + 2));
}

void pc_close(fz_context* ctx, fz_device* dev) { fz_close_device(ctx, target_of(ctx, dev)); }

void pc_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd,
                  fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha,
                  fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_path(ctx, path, nullptr, ctm)));
  fz_fill_path(ctx, t, path, even_odd, ctm, cs, color, alpha, cp);
}

void pc_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                    const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, stroke_cover(c, fz_bound_path(ctx, path, stroke, ctm), stroke, ctm));
  fz_stroke_path(ctx, t, path, stroke, ctm, cs, color, alpha, cp);
}

void pc_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd,
                  fz_matrix ctm, fz_rect scissor) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_path(ctx, path, nullptr, ctm)));
  fz_clip_path(ctx, t, path, even_odd, ctm, scissor);
}

void pc_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path,
                         const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_path(ctx, path, stroke, ctm)));
  fz_clip_stroke_path(ctx, t, path, stroke, ctm, scissor);
}

void pc_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                  fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, nullptr, ctm)));
  fz_fill_text(ctx, t, text, ctm, cs, color, alpha, cp);
}

void pc_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                    const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                    const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, stroke, ctm)));
  fz_stroke_text(ctx, t, text, stroke, ctm, cs, color, alpha, cp);
}

void pc_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                  fz_rect scissor) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, nullptr, ctm)));
  fz_clip_text(ctx, t, text, ctm, scissor);
}

void pc_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                         const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, stroke, ctm)));
  fz_clip_stroke_text(ctx, t, text, stroke, ctm, scissor);
}

void pc_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  fz_ignore_text(ctx, target_of(ctx, dev), text, ctm);
}

void pc_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                   fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_shade(ctx, shade, ctm)));
  fz_fill_shade(ctx, t, shade, ctm, alpha, cp);
}

void pc_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                   fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_transform_rect(fz_unit_rect, ctm)));
  fz_fill_image(ctx, t, image, ctm, alpha, cp);
}

void pc_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                        fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_transform_rect(fz_unit_rect, ctm)));
  fz_fill_image_mask(ctx, t, image, ctm, cs, color, alpha, cp);
}

void pc_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                        fz_rect scissor) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_transform_rect(fz_unit_rect, ctm)));
  fz_clip_image_mask(ctx, t, image, ctm, scissor);
}

void pc_pop_clip(fz_context* ctx, fz_device* dev) { fz_pop_clip(ctx, target_of(ctx, dev)); }

void pc_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity,
                   fz_colorspace* cs, const float* bc, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, area));
  fz_begin_mask(ctx, t, area, luminosity, cs, bc, cp);
}

void pc_end_mask(fz_context* ctx, fz_device* dev) { fz_end_mask(ctx, target_of(ctx, dev)); }

void pc_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs,
                    int isolated, int knockout, int blendmode, float alpha) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, area));
  fz_begin_group(ctx, t, area, cs, isolated, knockout, blendmode, alpha);
}

void pc_end_group(fz_context* ctx, fz_device* dev) { fz_end_group(ctx, target_of(ctx, dev)); }

// The draw device paints a cell (`view`) of the pattern at every step over
// the part of `area` on the page: each cell counts at least one pixel.
int pc_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep,
                  float ystep, fz_matrix ctm, int id) {
  const PaintCounter* c = counter_of(dev);
  double cells = 0, cell = 0;
  const fz_rect shown = fz_intersect_rect(fz_transform_rect(area, ctm), c->page);
  if (!fz_is_empty_rect(shown)) {
    const fz_rect inside = fz_transform_rect(shown, fz_invert_matrix(ctm));
    const double w = static_cast<double>(inside.x1) - inside.x0;
    const double h = static_cast<double>(inside.y1) - inside.y0;
    const double xs = std::fabs(static_cast<double>(xstep));
    const double ys = std::fabs(static_cast<double>(ystep));
    cells = (xs > 0 ? std::ceil(w / xs) + 1 : 1) * (ys > 0 ? std::ceil(h / ys) + 1 : 1);
    cell = std::max(1.0, covered(c, fz_transform_rect(view, ctm)));
  }
  fz_device* t = paint(ctx, dev, cells * cell);
  return fz_begin_tile_id(ctx, t, area, view, xstep, ystep, ctm, id);
}

void pc_end_tile(fz_context* ctx, fz_device* dev) { fz_end_tile(ctx, target_of(ctx, dev)); }

void pc_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, target_of(ctx, dev), set, clear);
}

void pc_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* dcs) {
  fz_set_default_colorspaces(ctx, target_of(ctx, dev), dcs);
}

void pc_begin_layer(fz_context* ctx, fz_device* dev, const char* name) {
  fz_begin_layer(ctx, target_of(ctx, dev), name);
}

void pc_end_layer(fz_context* ctx, fz_device* dev) { fz_end_layer(ctx, target_of(ctx, dev)); }

// A device counting what it passes on to `target`, which it does not own;
// `page` is the page in points, drawn at `zoom` pixels per point.
fz_device* new_paint_counter(fz_context* ctx, fz_device* target, fz_rect page, double zoom) {
  PaintCounter* c = fz_new_derived_device(ctx, PaintCounter);
  c->super.hints = target->hints;
  c->super.flags = target->flags;
  c->super.close_device = pc_close;
  c->super.fill_path = pc_fill_path;
  c->super.stroke_path = pc_stroke_path;
  c->super.clip_path = pc_clip_path;
  c->super.clip_stroke_path = pc_clip_stroke_path;
  c->super.fill_text = pc_fill_text;
  c->super.stroke_text = pc_stroke_text;
  c->super.clip_text = pc_clip_text;
  c->super.clip_stroke_text = pc_clip_stroke_text;
  c->super.ignore_text = pc_ignore_text;
  c->super.fill_shade = pc_fill_shade;
  c->super.fill_image = pc_fill_image;
  c->super.fill_image_mask = pc_fill_image_mask;
  c->super.clip_image_mask = pc_clip_image_mask;
  c->super.pop_clip = pc_pop_clip;
  c->super.begin_mask = pc_begin_mask;
  c->super.end_mask = pc_end_mask;
  c->super.begin_group = pc_begin_group;
  c->super.end_group = pc_end_group;
  c->super.begin_tile = pc_begin_tile;
  c->super.end_tile = pc_end_tile;
  c->super.render_flags = pc_render_flags;
  c->super.set_default_colorspaces = pc_set_default_colorspaces;
  c->super.begin_layer = pc_begin_layer;
  c->super.end_layer = pc_end_layer;
  c->target = target;
  c->page = page;
  c->zoom = zoom;
  c->painted = 0;
  c->limit = pdf_limits().max_page_paint_pixels;
  c->exceeded = false;
  return &c->super;
}

// The PNG of the part `area` (shown-page points) of the page scaled by `zoom`.
std::string render_area_png(const Page& page, double zoom, fz_rect area) {
  fz_context* ctx = mupdf_context();
  const fz_matrix m = fz_scale(static_cast<float>(zoom), static_cast<float>(zoom));
  const fz_irect ir = fz_round_rect(fz_transform_rect(area, m));
  const double width = static_cast<double>(ir.x1) - ir.x0, height = static_cast<double>(ir.y1) - ir.y0;
  check_pixel_budget(width, height, "rendered page");
  PixelReservation reservation(static_cast<int64_t>(width * height));
  fz_page* p = page.get();
  PixmapHandle pix;
  {
    fz_pixmap* px = nullptr;
    mupdf_guard(ctx, [&] {
      px = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), ir, nullptr, 0);
    });
    pix = PixmapHandle(px);
  }
  fz_pixmap* px = pix.get();
  // Draws the page afresh through a counter of what it paints.
  auto draw = [&] {
    fz_device* d = nullptr;
    mupdf_guard(ctx, [&] {
      fz_clear_pixmap_with_value(ctx, px, 0xFF);
      d = fz_new_draw_device(ctx, m, px);
    });
    DeviceHandle target(d);
    fz_device* c = nullptr;
    mupdf_guard(ctx, [&] { c = new_paint_counter(ctx, d, page.rect(), zoom); });
    DeviceHandle counter(c);
    std::exception_ptr failed;
    try {
      mupdf_guard(ctx, [&] {
        fz_run_page(ctx, p, c, fz_identity, nullptr);
        fz_close_device(ctx, c);
      });
    } catch (const MuPDFError&) {
      failed = std::current_exception();
    }
    if (counter_of(c)->exceeded) {
      throw PdfLimitError("page " + std::to_string(page.index() + 1) + " paints more than " +
                          std::to_string(counter_of(c)->limit) + " pixels");
    }
    if (failed) std::rethrow_exception(failed);
  };
  take_content_given_up();
  draw();
  if (take_content_given_up()) {
    // MuPDF stopped at the page's unknown operators: draw it again with
    // them skipped.
    skip_unknown_operators(page);
    draw();
    take_content_given_up();
  }
  fz_buffer* png = nullptr;
  mupdf_guard(ctx, [&] { png = fz_new_buffer_from_pixmap_as_png(ctx, px, fz_default_color_params); });
  BufferHandle owned_png(png);
  return buffer_bytes(ctx, png);
}

}  // namespace

std::string render_page_png(const Page& page, double zoom) {
  if (!(zoom * 72 >= 1)) throw ValueError("a page is rendered at 1 dpi or more");
  return render_area_png(page, zoom, page.rect());
}

std::string render_page_clip_png(const Page& page, const fz_rect& clip) {
  for (float v : {clip.x0, clip.y0, clip.x1, clip.y1}) {
    if (!std::isfinite(v)) throw ValueError("a clip rectangle needs finite numbers");
  }
  const fz_rect area = fz_intersect_rect(page.rect(), clip);
  const fz_irect ir = fz_round_rect(area);
  if (fz_is_empty_rect(area) || ir.x1 <= ir.x0 || ir.y1 <= ir.y0) {
    throw ValueError("the clip rectangle lies outside page " + std::to_string(page.index() + 1));
  }
  return render_area_png(page, 1.0, area);
}

Pixels decode_image(std::string_view bytes) {
  fz_context* ctx = mupdf_context();
  unsigned char head[8] = {0};
  std::memcpy(head, bytes.data(), std::min<size_t>(bytes.size(), 8));
  if (bytes.empty() || fz_recognize_image_format(ctx, head) == FZ_IMAGE_UNKNOWN) {
    throw UnidentifiedImageError("cannot identify image file");
  }
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  fz_buffer* buf = nullptr;
  mupdf_guard(ctx, [&] { buf = fz_new_buffer_from_copied_data(ctx, data, len); });
  BufferHandle owned_buf(buf);
  fz_image* img = nullptr;
  mupdf_guard(ctx, [&] { img = fz_new_image_from_buffer(ctx, buf); });
  ImageHandle image(img);
  check_pixel_budget(img->w, img->h, "image");
  fz_pixmap* pix = nullptr;
  mupdf_guard(ctx, [&] { pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr); });
  PixmapHandle owned_pix(pix);
  fz_colorspace* cs = fz_pixmap_colorspace(ctx, pix);
  if (cs && fz_colorspace_is_cmyk(ctx, cs)) {
    fz_pixmap* rgb = nullptr;
    mupdf_guard(ctx, [&] {
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr,
                              fz_default_color_params, 1);
    });
    owned_pix = PixmapHandle(rgb);
    pix = rgb;
  } else if (cs && !fz_colorspace_is_gray(ctx, cs) && !fz_colorspace_is_rgb(ctx, cs)) {
    fz_pixmap* rgb = nullptr;  // Lab, ICC-based and the like: as RGB
    mupdf_guard(ctx, [&] {
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr,
                              fz_default_color_params, 1);
    });
    owned_pix = PixmapHandle(rgb);
    pix = rgb;
  }
  return to_pixels(ctx, pix);
}

std::string encode_png(const Pixels& px) {
  const int colors = px.n - (px.alpha ? 1 : 0);
  if (colors != 1 && colors != 3) throw ValueError("cannot write mode as PNG");
  if (!px.alpha) {
    PngRows png(px.width, px.height, px.n);
    const size_t row = static_cast<size_t>(px.width) * px.n;
    for (int y = 0; y < px.height; ++y) png.add(px.samples.data() + row * y);
    return png.finish();
  }
  // Samples with alpha are premultiplied, as MuPDF keeps them: its writer
  // undoes that.
  fz_context* ctx = mupdf_context();
  fz_colorspace* cs = colors == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
  unsigned char* samples = const_cast<unsigned char*>(px.samples.data());
  const int stride = px.width * px.n;
  const int w = px.width, h = px.height;
  fz_pixmap* pix = nullptr;
  mupdf_guard(ctx, [&] {
    pix = fz_new_pixmap_with_data(ctx, cs, w, h, nullptr, 1, stride, samples);
  });
  PixmapHandle owned_pix(pix);
  fz_buffer* png = nullptr;
  mupdf_guard(ctx, [&] { png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params); });
  BufferHandle owned_png(png);
  return buffer_bytes(ctx, png);
}

struct PngRows::State {
  int width, height, n;
  std::string file;  // signature and header chunks, then the IDAT chunk
  size_t idat = 0;   // where the IDAT chunk starts in `file`
  z_stream z{};
  bool open = false;
  std::vector<uint8_t> line;  // filter byte, then the filtered row
  std::vector<uint8_t> prev;  // the row before, unfiltered
  int rows = 0;

  ~State() {
    if (open) deflateEnd(&z);
  }

  // Compresses what `z` holds in, appending to `file`.
  void pump(int flush) {
    unsigned char out[1 << 16];
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw MuPDFError(FZ_ERROR_GENERIC, "cannot compress PNG rows");
      file.append(reinterpret_cast<const char*>(out), sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
};

namespace {

void put32(std::string& s, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  s.append(b, 4);
}

// Appends the CRC of the chunk that starts at `at` (its length field).
void close_chunk(std::string& s, size_t at) {
  const auto* type = reinterpret_cast<const unsigned char*>(s.data() + at + 4);
  put32(s, static_cast<uint32_t>(crc32(0, type, static_cast<uInt>(s.size() - at - 4))));
}

// How far a filtered row is from all zeros: the sum of its bytes read as
// signed, the usual guess at what compresses best.
inline uint64_t filtered_cost(const uint8_t* d, size_t size) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += d[i] < 128 ? d[i] : 256 - d[i];
  return sum;
}

}  // namespace

PngRows::PngRows(int width, int height, int n) : state_(std::make_unique<State>()) {
  if (n != 1 && n != 3) throw ValueError("cannot write mode as PNG");
  const int colors = n;
  State& st = *state_;
  st.width = width;
  st.height = height;
  st.n = n;
  st.line.assign(static_cast<size_t>(width) * n + 1, 0);
  // The signature and header chunks as MuPDF's PNG writer makes them.
  fz_context* ctx = mupdf_context();
  fz_colorspace* cs = colors == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
  fz_buffer* head = nullptr;
  mupdf_guard(ctx, [&] { head = fz_new_buffer(ctx, 64); });
  BufferHandle owned_head(head);
  mupdf_guard(ctx, [&] {
    fz_output* out = fz_new_output_with_buffer(ctx, head);
    fz_band_writer* writer = nullptr;
    fz_var(writer);
    fz_try(ctx) {
      writer = fz_new_png_band_writer(ctx, out);
      fz_write_header(ctx, writer, width, height, n, 0, 96, 96, 0, cs, nullptr);
      fz_close_output(ctx, out);
    }
    fz_always(ctx) {
      fz_drop_band_writer(ctx, writer);
      fz_drop_output(ctx, out);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  st.file = buffer_bytes(ctx, head);
  st.idat = st.file.size();
  put32(st.file, 0);  // the length, set by finish()
  st.file += "IDAT";
  // Filtered rows are mostly runs (an image drawn larger than it is stored
  // repeats its rows and pixels): run-length matching compresses them about
  // as small as the default search does, several times faster.
  if (deflateInit2(&st.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
    throw MuPDFError(FZ_ERROR_MEMORY, "cannot start PNG compression");
  st.open = true;
}

PngRows::~PngRows() = default;

void PngRows::add(const uint8_t* row) {
  State& st = *state_;
  const size_t size = st.line.size() - 1;
  const size_t bpp = static_cast<size_t>(st.n);
  uint8_t* out = st.line.data() + 1;
  const bool has_prev = st.rows > 0;
  if (has_prev && std::memcmp(row, st.prev.data(), size) == 0) {
    // The row again: "up" leaves nothing but zeros.
    st.line[0] = 2;
    std::memset(out, 0, size);
  } else {
    // Of "none", "sub" (minus the pixel to the left) and "up" (minus the
    // pixel above), the filter that leaves the row nearest to zeros.
    uint64_t best = filtered_cost(row, size);
    uint8_t kind = 0;
    uint64_t sub = 0;
    for (size_t i = 0; i < size; ++i) {
      const uint8_t d = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      sub += d < 128 ? d : 256 - d;
    }
    if (sub < best) best = sub, kind = 1;
    if (has_prev) {
      uint64_t up = 0;
      for (size_t i = 0; i < size; ++i) {
        const uint8_t d = static_cast<uint8_t>(row[i] - st.prev[i]);
        up += d < 128 ? d : 256 - d;
      }
      if (up < best) best = up, kind = 2;
    }
    st.line[0] = kind;
    if (kind == 0) {
      std::memcpy(out, row, size);
    } else if (kind == 1) {
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
    } else {
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - st.prev[i]);
    }
    st.prev.assign(row, row + size);
  }
  st.z.next_in = st.line.data();
  st.z.avail_in = static_cast<uInt>(st.line.size());
  st.pump(Z_NO_FLUSH);
  ++st.rows;
}

std::string PngRows::finish() {
  State& st = *state_;
  if (st.rows != st.height) throw ValueError("a PNG is given fewer or more rows than it holds");
  st.z.next_in = nullptr;
  st.z.avail_in = 0;
  st.pump(Z_FINISH);
  const size_t length = st.file.size() - st.idat - 8;
  for (int k = 0; k < 4; ++k)
    st.file[st.idat + k] = static_cast<char>(static_cast<uint32_t>(length) >> (24 - 8 * k));
  close_chunk(st.file, st.idat);
  const size_t end = st.file.size();
  put32(st.file, 0);
  st.file += "IEND";
  close_chunk(st.file, end);
  return std::move(st.file);
}

void affine_resample_rows(const Pixels& src, int out_width, int out_height,
                          const double (&c)[6], const std::function<void(const uint8_t*)>& row) {
  check_pixel_budget(out_width, out_height, "repaired image");
  if ((c[1] == 0 && c[3] == 0) || (c[0] == 0 && c[4] == 0)) {
    // Each output axis samples one source axis: taps are worked out once
    // per column and row, and the sum is taken in two shared passes.
    switch (src.n) {
      case 1: resample_separable<1>(src, out_width, out_height, c, row); break;
      case 3: resample_separable<3>(src, out_width, out_height, c, row); break;
      case 4: resample_separable<4>(src, out_width, out_height, c, row); break;
      default: resample_separable<0>(src, out_width, out_height, c, row); break;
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

Pixels affine_resample(const Pixels& src, int out_width, int out_height,
                       const double (&c)[6]) {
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
