#include "vorn_tessary/mupdf/page_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/java2d_coverage.h"
#include "vorn_tessary/mupdf/pixels.h"
#include "vorn_tessary/mupdf/png_writer.h"

namespace vorn_tessary::loader::pdf {

namespace {

// About how many bytes of the picture MuPDF's PNG writer is given at a time.
constexpr int kPngBandBytes = 256 << 10;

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
  bool java2d;  // paths placed on the pixels as Java2D places them
  // The picture the target paints, when java2d strokes may be blended
  // straight into it (none: always through the target), and how many
  // clips, masks, groups and tiles are open on the target: only with none
  // does a paint land on the picture itself.
  fz_pixmap* dest;
  int nested;
  fz_default_colorspaces* defaults;  // those the target was given
  // The bytes a stroke paints where it covers a pixel whole, by colour.
  struct Shade {
    fz_colorspace* cs;
    float color[FZ_MAX_COLORS];
    fz_color_params cp;
    unsigned char bytes[FZ_MAX_COLORS];
  } shades[8];
  int shade_count, next_shade;
};

PaintCounter* counter_of(fz_device* dev) { return reinterpret_cast<PaintCounter*>(dev); }

// The pixels of the page that `r` (points) covers.
double covered(const PaintCounter* c, fz_rect r) {
  r = fz_intersect_rect(r, c->page);
  if (fz_is_empty_rect(r)) return 0;
  return (static_cast<double>(r.x1) - r.x0) * (static_cast<double>(r.y1) - r.y0) * c->zoom * c->zoom;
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

double stroke_cover(const PaintCounter* c, fz_rect bounds, const fz_stroke_state* stroke, fz_matrix ctm) {
  const fz_rect r = fz_intersect_rect(bounds, c->page);
  if (fz_is_empty_rect(r)) return 0;
  const double width =
      (stroke ? stroke->linewidth : 1) * std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c)) * c->zoom;
  const double length = ((static_cast<double>(r.x1) - r.x0) + (static_cast<double>(r.y1) - r.y0)) * c->zoom;
  return std::min(covered(c, bounds), length * (width + 2));
}

void pc_close(fz_context* ctx, fz_device* dev) { fz_close_device(ctx, target_of(ctx, dev)); }

// Java2D's placement of paths on pixels, as PDFBox's renderer meets it.
// A rectangle filled at least a point wide both ways is drawn without
// antialiasing: its corners go to the nearest quarter pixel and a pixel is
// painted whose centre lies inside, so it covers whole pixels. A stroke is
// antialiased with its points moved to the nearest pixel centre (a thin
// rule lands on one row of pixels, not across two), PDFBox drawing it a
// quarter point wide at least, and its outline covers the pixels as
// Java2D's renderer samples them (java2d_coverage.h). The crisp path is in
// the space of the pixels divided by `zoom` (to be drawn with the identity
// matrix).
struct Java2dPath {
  std::vector<fz_point> points;  // in page space
  std::vector<char> ops;         // 'm', 'l', 'h'
  bool curved = false;
};

Java2dPath walk_lines(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
  Java2dPath out;
  fz_path_walker walker{};
  walker.moveto = [](fz_context*, void* arg, float x, float y) {
    static_cast<Java2dPath*>(arg)->points.push_back({x, y});
    static_cast<Java2dPath*>(arg)->ops.push_back('m');
  };
  walker.lineto = [](fz_context*, void* arg, float x, float y) {
    static_cast<Java2dPath*>(arg)->points.push_back({x, y});
    static_cast<Java2dPath*>(arg)->ops.push_back('l');
  };
  walker.curveto = [](fz_context*, void* arg, float, float, float, float, float, float) {
    static_cast<Java2dPath*>(arg)->curved = true;
  };
  walker.closepath = [](fz_context*, void* arg) { static_cast<Java2dPath*>(arg)->ops.push_back('h'); };
  walker.quadto = [](fz_context*, void* arg, float, float, float, float) {
    static_cast<Java2dPath*>(arg)->curved = true;
  };
  walker.rectto = [](fz_context*, void* arg, float x0, float y0, float x1, float y1) {
    auto* p = static_cast<Java2dPath*>(arg);
    p->points.insert(p->points.end(), {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    p->ops.insert(p->ops.end(), {'m', 'l', 'l', 'l', 'h'});
  };
  fz_walk_path(ctx, path, &walker, &out);
  for (fz_point& p : out.points) p = fz_transform_point(p, ctm);
  return out;
}

fz_path* crisp_path(fz_context* ctx, const Java2dPath& lines, double zoom) {
  fz_path* out = fz_new_path(ctx);
  size_t at = 0;
  for (char op : lines.ops) {
    if (op == 'h') {
      fz_closepath(ctx, out);
      continue;
    }
    const fz_point p = lines.points[at++];
    const double x = std::floor(p.x * zoom + 0.25), y = std::floor(p.y * zoom + 0.25);
    const auto fx = static_cast<float>(x / zoom), fy = static_cast<float>(y / zoom);
    if (op == 'm')
      fz_moveto(ctx, out, fx, fy);
    else
      fz_lineto(ctx, out, fx, fy);
  }
  return out;
}

// Whether PDFBox fills the path without antialiasing: one figure of four
// corners, two of which share a whole x or y, at least a point wide and
// high.
bool java2d_crisp_fill(const Java2dPath& lines) {
  if (lines.curved || lines.points.size() != 4) return false;
  for (size_t i = 0; i < lines.ops.size(); ++i)
    if ((lines.ops[i] == 'm') != (i == 0) && lines.ops[i] != 'h') return false;
  fz_rect r = fz_empty_rect;
  for (const fz_point& p : lines.points) r = fz_include_point_in_rect(r, p);
  if (!(r.x1 - r.x0 > 1 && r.y1 - r.y0 > 1)) return false;
  const auto& q = lines.points;
  auto fl = [](float v) { return std::floor(v); };
  return fl(q[0].x) == fl(q[1].x) || fl(q[0].x) == fl(q[2].x) || fl(q[0].y) == fl(q[1].y) ||
         fl(q[0].y) == fl(q[3].y);
}

void pc_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                  fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_path(ctx, path, nullptr, ctm)));
  if (c->java2d) {
    const Java2dPath lines = walk_lines(ctx, path, ctm);
    if (java2d_crisp_fill(lines)) {
      fz_path* crisp = crisp_path(ctx, lines, c->zoom);
      fz_try(ctx) fz_fill_path(ctx, t, crisp, even_odd, fz_identity, cs, color, alpha, cp);
      fz_always(ctx) fz_drop_path(ctx, crisp);
      fz_catch(ctx) fz_rethrow(ctx);
      return;
    }
  }
  fz_fill_path(ctx, t, path, even_odd, ctm, cs, color, alpha, cp);
}

// The figures of a path of straight lines, in the picture's pixels, each
// point moved to its pixel's centre.
std::vector<Java2dFigure> centred_figures(const Java2dPath& lines, double zoom) {
  std::vector<Java2dFigure> out;
  size_t at = 0;
  for (char op : lines.ops) {
    if (op == 'h') {
      if (!out.empty()) out.back().closed = true;
      continue;
    }
    const fz_point p = lines.points[at++];
    const Java2dPoint q{std::floor(p.x * zoom) + 0.5, std::floor(p.y * zoom) + 0.5};
    if (op == 'm' || out.empty()) {
      out.push_back({{q}, false});
    } else if (out.back().closed) {
      // A line after a close starts from the figure's first point.
      out.push_back({{out.back().points.front(), q}, false});
    } else {
      out.back().points.push_back(q);
    }
  }
  return out;
}

// Java2D blends by alpha / 255, MuPDF by a mask value v as v + v / 128
// parts of 256: each alpha goes to the least value that covers as much.
const std::array<uint8_t, 256> kMuPdfValue = [] {
  std::array<uint8_t, 256> out{};
  for (int a = 0, v = 0; a < 256; ++a) {
    while ((v + (v >> 7)) * 255 < a * 256) ++v;
    out[a] = static_cast<uint8_t>(v);
  }
  return out;
}();

// The bytes MuPDF's draw device paints where a mask covers a pixel whole
// in `color`: asked of a pixel of its own, drawn with the target's default
// colour spaces, once per colour. False where MuPDF fails on it.
bool shade_of(fz_context* ctx, PaintCounter* c, fz_colorspace* cs, const float* color, fz_color_params cp,
              const unsigned char** bytes) {
  const int n = fz_colorspace_n(ctx, cs);
  if (n < 1 || n > FZ_MAX_COLORS) return false;
  for (int i = 0; i < c->shade_count; ++i) {
    const PaintCounter::Shade& s = c->shades[i];
    if (s.cs == cs && std::equal(color, color + n, s.color) && s.cp.ri == cp.ri && s.cp.bp == cp.bp &&
        s.cp.op == cp.op && s.cp.opm == cp.opm) {
      *bytes = s.bytes;
      return true;
    }
  }
  PaintCounter::Shade s{};
  s.cs = cs;
  std::copy(color, color + n, s.color);
  s.cp = cp;
  fz_pixmap *one = nullptr, *full = nullptr;
  fz_image* image = nullptr;
  fz_device* draw = nullptr;
  bool ok = true;
  fz_var(one);
  fz_var(full);
  fz_var(image);
  fz_var(draw);
  fz_try(ctx) {
    one = fz_new_pixmap(ctx, c->dest->colorspace, 1, 1, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, one, 0xFF);
    full = fz_new_pixmap(ctx, nullptr, 1, 1, nullptr, 1);
    full->samples[0] = 0xFF;
    image = fz_new_image_from_pixmap(ctx, full, nullptr);
    draw = fz_new_draw_device(ctx, fz_identity, one);
    if (c->defaults) fz_set_default_colorspaces(ctx, draw, c->defaults);
    fz_fill_image_mask(ctx, draw, image, fz_identity, cs, color, 1, cp);
    fz_close_device(ctx, draw);
    std::copy_n(one->samples, c->dest->n, s.bytes);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, draw);
    fz_drop_image(ctx, image);
    fz_drop_pixmap(ctx, full);
    fz_drop_pixmap(ctx, one);
  }
  fz_catch(ctx) ok = false;
  if (!ok) return false;
  // The table keeps the last few colours.
  PaintCounter::Shade* slot = nullptr;
  if (c->shade_count < 8) {
    slot = &c->shades[c->shade_count++];
  } else {
    slot = &c->shades[c->next_shade++ & 7];
    fz_drop_colorspace(ctx, slot->cs);
  }
  s.cs = fz_keep_colorspace(ctx, cs);
  *slot = s;
  *bytes = slot->bytes;
  return true;
}

// Paints the coverage of an opaque stroke straight into the picture where
// nothing stands between the target and its picture (no clip, mask,
// group or tile open), with the arithmetic MuPDF's draw device gives a
// mask painted there: a mask value v over a byte d in colour byte k gives
// d + (k - d) * w / 256 rounded down, w = (v + v / 128) * 255 / 256
// rounded down. False where the stroke must go through the target.
bool blend_straight(fz_context* ctx, PaintCounter* c, const CoverageMask& mask, fz_colorspace* cs,
                    const float* color, float alpha, fz_color_params cp) {
  fz_pixmap* px = c->dest;
  if (!px || c->nested != 0 || alpha != 1 || !cs || px->alpha || px->s != 0 || px->n > FZ_MAX_COLORS)
    return false;
  const unsigned char* bytes = nullptr;
  if (!shade_of(ctx, c, cs, color, cp, &bytes)) return false;
  static const std::array<uint8_t, 256> kWeight = [] {
    std::array<uint8_t, 256> out{};
    for (int a = 0; a < 256; ++a) {
      const int v = kMuPdfValue[a];
      out[a] = static_cast<uint8_t>(((v + (v >> 7)) * 255) >> 8);
    }
    return out;
  }();
  const int n = px->n;
  for (const CoverageRun& r : mask.runs) {
    if (r.y < px->y || r.y >= px->y + px->h) continue;
    const int from = std::max(r.x, px->x), to = std::min(r.x + r.length, px->x + px->w);
    unsigned char* out = px->samples + static_cast<ptrdiff_t>(r.y - px->y) * px->stride +
                         static_cast<ptrdiff_t>(from - px->x) * n;
    const uint8_t* a = mask.alpha.data() + r.at + (from - r.x);
    for (int x = from; x < to; ++x, ++a, out += n) {
      const int wt = kWeight[*a];
      for (int k = 0; k < n; ++k)
        out[k] = static_cast<unsigned char>(((bytes[k] - out[k]) * wt + (out[k] << 8)) >> 8);
    }
  }
  return true;
}

// Strokes a path of straight lines onto the picture with the coverage
// Java2D's antialiasing gives the stroke's outline.
void stroke_java2d(fz_context* ctx, fz_device* t, PaintCounter* c, const Java2dPath& lines,
                   const fz_stroke_state* stroke, double width, fz_colorspace* cs, const float* color,
                   float alpha, fz_color_params cp) {
  Java2dStroke style;
  style.width = width * c->zoom;
  style.cap = stroke->start_cap == FZ_LINECAP_ROUND    ? Java2dCap::kRound
              : stroke->start_cap == FZ_LINECAP_SQUARE ? Java2dCap::kSquare
                                                       : Java2dCap::kButt;
  style.join = stroke->linejoin == FZ_LINEJOIN_ROUND   ? Java2dJoin::kRound
               : stroke->linejoin == FZ_LINEJOIN_BEVEL ? Java2dJoin::kBevel
                                                       : Java2dJoin::kMiter;
  style.miter_limit = std::max(1.0f, stroke->miterlimit);
  const auto figs = centred_figures(lines, c->zoom);
  const auto outline = java2d_stroke_outline(figs, style);
  double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
  for (const auto& poly : outline)
    for (const Java2dPoint& p : poly) {
      lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    }
  // Only the pixels of the page.
  lo_x = std::max(lo_x, std::floor(c->page.x0 * c->zoom));
  lo_y = std::max(lo_y, std::floor(c->page.y0 * c->zoom));
  hi_x = std::min(hi_x, std::ceil(c->page.x1 * c->zoom));
  hi_y = std::min(hi_y, std::ceil(c->page.y1 * c->zoom));
  if (!(lo_x < hi_x && lo_y < hi_y)) return;
  const int x0 = static_cast<int>(std::floor(lo_x)), y0 = static_cast<int>(std::floor(lo_y));
  const int w = static_cast<int>(std::ceil(hi_x)) - x0, h = static_cast<int>(std::ceil(hi_y)) - y0;
  const CoverageMask mask = java2d_coverage(outline, x0, y0, w, h);
  if (blend_straight(ctx, c, mask, cs, color, alpha, cp)) return;
  // The runs are painted in blocks of rows, each a mask over the box of
  // its runs (a value of 0 paints nothing): a run joins the block that
  // reached the row above while the box stays mostly covered, so a
  // stroked frame is painted as its four sides, not as the area inside.
  struct Block {
    int x0, x1, y0, y1;  // pixels, ends exclusive
    int64_t covered;
    std::vector<const CoverageRun*> runs;
  };
  std::vector<Block> blocks;
  size_t open = 0;  // blocks before this one reach no further
  for (const CoverageRun& r : mask.runs) {
    while (open < blocks.size() && blocks[open].y1 < r.y) ++open;
    Block* join = nullptr;
    for (size_t i = open; i < blocks.size() && !join; ++i) {
      Block& b = blocks[i];
      if (b.y1 < r.y) continue;
      const int64_t bx0 = std::min(b.x0, r.x), bx1 = std::max(b.x1, r.x + r.length);
      if ((bx1 - bx0) * (r.y + 1 - b.y0) <= 2 * (b.covered + r.length) + 64) join = &b;
    }
    if (!join) {
      blocks.push_back({r.x, r.x + r.length, r.y, r.y + 1, 0, {}});
      join = &blocks.back();
    }
    join->x0 = std::min(join->x0, r.x);
    join->x1 = std::max(join->x1, r.x + r.length);
    join->y1 = r.y + 1;
    join->covered += r.length;
    join->runs.push_back(&r);
  }
  const auto z = static_cast<float>(c->zoom);
  for (const Block& b : blocks) {
    const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    fz_pixmap* pix = nullptr;
    fz_image* image = nullptr;
    fz_var(pix);
    fz_var(image);
    fz_try(ctx) {
      pix = fz_new_pixmap(ctx, nullptr, bw, bh, nullptr, 1);
      fz_clear_pixmap(ctx, pix);
      for (const CoverageRun* r : b.runs) {
        unsigned char* out = pix->samples + static_cast<ptrdiff_t>(r->y - b.y0) * pix->stride + (r->x - b.x0);
        for (int i = 0; i < r->length; ++i) out[i] = kMuPdfValue[mask.alpha[r->at + i]];
      }
      image = fz_new_image_from_pixmap(ctx, pix, nullptr);
      const fz_matrix place{
          static_cast<float>(bw) / z,  0, 0, static_cast<float>(bh) / z, static_cast<float>(b.x0) / z,
          static_cast<float>(b.y0) / z};
      fz_fill_image_mask(ctx, t, image, place, cs, color, alpha, cp);
    }
    fz_always(ctx) {
      fz_drop_image(ctx, image);
      fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) fz_rethrow(ctx);
  }
}

void pc_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                    fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, stroke_cover(c, fz_bound_path(ctx, path, stroke, ctm), stroke, ctm));
  if (c->java2d && stroke && stroke->dash_len == 0) {
    const Java2dPath lines = walk_lines(ctx, path, ctm);
    if (!lines.curved) {
      // PDFBox's width of the stroke on the page in single precision, a
      // quarter point at least.
      const float x = ctm.a + ctm.c, y = ctm.b + ctm.d;
      const float width =
          std::max(0.25f, stroke->linewidth *
                              static_cast<float>(std::sqrt(static_cast<double>((x * x + y * y) * 0.5f))));
      stroke_java2d(ctx, t, c, lines, stroke, width, cs, color, alpha, cp);
      return;
    }
  }
  fz_stroke_path(ctx, t, path, stroke, ctm, cs, color, alpha, cp);
}

void pc_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                  fz_rect scissor) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_path(ctx, path, nullptr, ctm)));
  ++c->nested;
  fz_clip_path(ctx, t, path, even_odd, ctm, scissor);
}

void pc_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                         fz_matrix ctm, fz_rect scissor) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_path(ctx, path, stroke, ctm)));
  ++c->nested;
  fz_clip_stroke_path(ctx, t, path, stroke, ctm, scissor);
}

void pc_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                  const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, nullptr, ctm)));
  fz_fill_text(ctx, t, text, ctm, cs, color, alpha, cp);
}

void pc_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                    fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, stroke, ctm)));
  fz_stroke_text(ctx, t, text, stroke, ctm, cs, color, alpha, cp);
}

void pc_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, nullptr, ctm)));
  ++c->nested;
  fz_clip_text(ctx, t, text, ctm, scissor);
}

void pc_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                         fz_matrix ctm, fz_rect scissor) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_bound_text(ctx, text, stroke, ctm)));
  ++c->nested;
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

void pc_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                        const float* color, float alpha, fz_color_params cp) {
  const PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_transform_rect(fz_unit_rect, ctm)));
  fz_fill_image_mask(ctx, t, image, ctm, cs, color, alpha, cp);
}

void pc_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, fz_transform_rect(fz_unit_rect, ctm)));
  ++c->nested;
  fz_clip_image_mask(ctx, t, image, ctm, scissor);
}

// A mask, once ended, is a clip the target pops.
void pc_pop_clip(fz_context* ctx, fz_device* dev) {
  fz_device* t = target_of(ctx, dev);
  --counter_of(dev)->nested;
  fz_pop_clip(ctx, t);
}

void pc_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
                   const float* bc, fz_color_params cp) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, area));
  ++c->nested;
  fz_begin_mask(ctx, t, area, luminosity, cs, bc, cp);
}

void pc_end_mask(fz_context* ctx, fz_device* dev) { fz_end_mask(ctx, target_of(ctx, dev)); }

void pc_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated,
                    int knockout, int blendmode, float alpha) {
  PaintCounter* c = counter_of(dev);
  fz_device* t = paint(ctx, dev, covered(c, area));
  ++c->nested;
  fz_begin_group(ctx, t, area, cs, isolated, knockout, blendmode, alpha);
}

void pc_end_group(fz_context* ctx, fz_device* dev) {
  fz_device* t = target_of(ctx, dev);
  --counter_of(dev)->nested;
  fz_end_group(ctx, t);
}

// The draw device paints a cell (`view`) of the pattern at every step over
// the part of `area` on the page: each cell counts at least one pixel.
int pc_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep,
                  fz_matrix ctm, int id) {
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
  ++counter_of(dev)->nested;
  return fz_begin_tile_id(ctx, t, area, view, xstep, ystep, ctm, id);
}

void pc_end_tile(fz_context* ctx, fz_device* dev) {
  fz_device* t = target_of(ctx, dev);
  --counter_of(dev)->nested;
  fz_end_tile(ctx, t);
}

void pc_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, target_of(ctx, dev), set, clear);
}

void pc_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* dcs) {
  fz_device* t = target_of(ctx, dev);
  PaintCounter* c = counter_of(dev);
  fz_drop_default_colorspaces(ctx, c->defaults);
  c->defaults = fz_keep_default_colorspaces(ctx, dcs);
  // Colours met before were converted with the spaces before.
  for (int i = 0; i < c->shade_count; ++i) fz_drop_colorspace(ctx, c->shades[i].cs);
  c->shade_count = c->next_shade = 0;
  fz_set_default_colorspaces(ctx, t, dcs);
}

void pc_drop(fz_context* ctx, fz_device* dev) {
  PaintCounter* c = counter_of(dev);
  fz_drop_default_colorspaces(ctx, c->defaults);
  for (int i = 0; i < c->shade_count; ++i) fz_drop_colorspace(ctx, c->shades[i].cs);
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
  c->super.drop_device = pc_drop;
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
  c->java2d = false;
  c->dest = nullptr;
  c->nested = 0;
  c->defaults = nullptr;
  c->shade_count = c->next_shade = 0;
  return &c->super;
}

// The pixels of the part `area` (shown-page points) of the page scaled by
// `zoom`.
fz_irect area_pixels(double zoom, fz_rect area) {
  const fz_matrix m = fz_scale(static_cast<float>(zoom), static_cast<float>(zoom));
  return fz_round_rect(fz_transform_rect(area, m));
}

// A device that notes whether it is asked to paint, and paints nothing.
struct PaintSeen {
  fz_device super;
  bool seen;
};

void ps_seen(fz_device* dev) { reinterpret_cast<PaintSeen*>(dev)->seen = true; }
void ps_fill_path(fz_context*, fz_device* dev, const fz_path*, int, fz_matrix, fz_colorspace*, const float*,
                  float, fz_color_params) {
  ps_seen(dev);
}
void ps_stroke_path(fz_context*, fz_device* dev, const fz_path*, const fz_stroke_state*, fz_matrix,
                    fz_colorspace*, const float*, float, fz_color_params) {
  ps_seen(dev);
}
void ps_fill_text(fz_context*, fz_device* dev, const fz_text*, fz_matrix, fz_colorspace*, const float*, float,
                  fz_color_params) {
  ps_seen(dev);
}
void ps_stroke_text(fz_context*, fz_device* dev, const fz_text*, const fz_stroke_state*, fz_matrix,
                    fz_colorspace*, const float*, float, fz_color_params) {
  ps_seen(dev);
}
void ps_fill_shade(fz_context*, fz_device* dev, fz_shade*, fz_matrix, float, fz_color_params) {
  ps_seen(dev);
}
void ps_fill_image(fz_context*, fz_device* dev, fz_image*, fz_matrix, float, fz_color_params) {
  ps_seen(dev);
}
void ps_fill_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix, fz_colorspace*, const float*,
                        float, fz_color_params) {
  ps_seen(dev);
}
void ps_begin_mask(fz_context*, fz_device* dev, fz_rect, int, fz_colorspace*, const float*, fz_color_params) {
  ps_seen(dev);
}
void ps_begin_group(fz_context*, fz_device* dev, fz_rect, fz_colorspace*, int, int, int, float) {
  ps_seen(dev);
}
int ps_begin_tile(fz_context*, fz_device* dev, fz_rect, fz_rect, float, float, fz_matrix, int) {
  ps_seen(dev);
  return 1;  // the cell is not run
}

// How a picture is drawn: its colours, whether text shows and whether a
// MuPDF failure partway keeps what was drawn before it.
struct DrawStyle {
  bool gray = false;
  bool text = true;
  bool keep_partial = false;
  bool link_borders = false;
  bool java2d_paths = false;  // fills and strokes placed as Java2D places them
};

// Strokes the border of every shown link annotation without an appearance
// of its own, as PDFBox draws one: the rectangle inset by half the border
// width (its /BS width, else the third number of /Border, else 1), in the
// colour /C names (black when there is none, nothing for an empty one); an
// underline style draws the bottom edge alone.
void stroke_link_borders(fz_context* ctx, fz_device* dev, fz_page* page) {
  struct Border {
    fz_rect rect;
    float width;
    fz_colorspace* cs;
    float color[4];
    bool underline;
  };
  std::vector<Border> borders;
  fz_matrix page_ctm = fz_identity;
  mupdf_guard(ctx, [&] {
    pdf_page* pp = pdf_page_from_fz_page(ctx, page);
    if (!pp) return;
    pdf_page_transform(ctx, pp, nullptr, &page_ctm);
    pdf_obj* annots = pdf_dict_get(ctx, pp->obj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
      pdf_obj* a = pdf_array_get(ctx, annots, i);
      if (!pdf_name_eq(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)), PDF_NAME(Link))) continue;
      if (pdf_dict_getp(ctx, a, "AP/N")) continue;
      if (pdf_dict_get_int(ctx, a, PDF_NAME(F)) & (2 | 32)) continue;  // hidden, or not viewed
      pdf_obj* rect = pdf_dict_get(ctx, a, PDF_NAME(Rect));
      if (pdf_array_len(ctx, rect) < 4) continue;
      Border b{pdf_to_rect(ctx, rect), 1, fz_device_gray(ctx), {0, 0, 0, 0}, false};
      pdf_obj* bs = pdf_dict_get(ctx, a, PDF_NAME(BS));
      pdf_obj* border = pdf_dict_get(ctx, a, PDF_NAME(Border));
      if (pdf_is_dict(ctx, bs)) {
        pdf_obj* w = pdf_dict_get(ctx, bs, PDF_NAME(W));
        if (w) b.width = pdf_to_real(ctx, w);
        b.underline = pdf_name_eq(ctx, pdf_dict_get(ctx, bs, PDF_NAME(S)), PDF_NAME(U));
      } else if (pdf_array_len(ctx, border) >= 3) {
        b.width = pdf_to_real(ctx, pdf_array_get(ctx, border, 2));
      }
      if (!(b.width >= 1e-6f)) continue;
      pdf_obj* c = pdf_dict_get(ctx, a, PDF_NAME(C));
      if (pdf_is_array(ctx, c)) {
        const int k = pdf_array_len(ctx, c);
        if (k == 3)
          b.cs = fz_device_rgb(ctx);
        else if (k == 4)
          b.cs = fz_device_cmyk(ctx);
        else if (k != 1)
          continue;
        for (int j = 0; j < k; ++j) b.color[j] = pdf_to_real(ctx, pdf_array_get(ctx, c, j));
      }
      borders.push_back(b);
    }
  });
  for (const Border& b : borders) {
    struct Owned {
      fz_context* ctx;
      fz_path* path = nullptr;
      fz_stroke_state* stroke = nullptr;
      ~Owned() {
        fz_drop_stroke_state(ctx, stroke);
        fz_drop_path(ctx, path);
      }
    } o{ctx};
    const float h = b.width / 2;
    const float x0 = b.rect.x0 + h, y0 = b.rect.y0 + h, x1 = b.rect.x1 - h, y1 = b.rect.y1 - h;
    mupdf_guard(ctx, [&] {
      o.path = fz_new_path(ctx);
      fz_moveto(ctx, o.path, x0, y0);
      fz_lineto(ctx, o.path, x1, y0);
      if (!b.underline) {
        fz_lineto(ctx, o.path, x1, y1);
        fz_lineto(ctx, o.path, x0, y1);
        fz_closepath(ctx, o.path);
      }
      o.stroke = fz_new_stroke_state(ctx);
      o.stroke->linewidth = b.width;
      fz_stroke_path(ctx, dev, o.path, o.stroke, page_ctm, b.cs, b.color, 1, fz_default_color_params);
    });
  }
}

// Memory for the samples of pictures, two blocks of which a thread keeps
// for its next pictures while it walks pages (KeptPictureMemory): a fresh
// block of a few megabytes costs a page fault per 4 KB the first time it is
// written, about as long as drawing a page of text, and a page's detection
// draws two pictures. A block serves a picture of half its size or more;
// blocks past 32 MB are not kept. Outside a walk nothing is kept: a pool
// thread that drew a picture once would hold its memory for good.
constexpr size_t kKeptSampleBytes = size_t{32} << 20;
struct SpareSamples {
  struct Block {
    unsigned char* data = nullptr;
    size_t size = 0;
  } blocks[2];
  int walks = 0;  // KeptPictureMemory scopes open on the thread
  void free_blocks() {
    for (Block& b : blocks) delete[] std::exchange(b.data, nullptr);
  }
  ~SpareSamples();
};
thread_local bool spare_samples_gone = false;
thread_local SpareSamples spare_samples;
SpareSamples::~SpareSamples() {
  free_blocks();
  spare_samples_gone = true;
}

std::shared_ptr<void> take_samples(size_t size) {
  unsigned char* data = nullptr;
  size_t have = size;
  if (!spare_samples_gone) {
    for (SpareSamples::Block& b : spare_samples.blocks) {
      if (b.data && b.size >= size && b.size / 2 <= size) {
        data = std::exchange(b.data, nullptr);
        have = b.size;
        break;
      }
    }
  }
  if (!data) data = new unsigned char[size];
  return std::shared_ptr<void>(data, [have](void* p) {
    auto* block = static_cast<unsigned char*>(p);
    if (!spare_samples_gone && spare_samples.walks > 0 && have <= kKeptSampleBytes) {
      for (SpareSamples::Block& b : spare_samples.blocks) {
        if (!b.data) {
          b = {block, have};
          return;
        }
      }
    }
    delete[] block;
  });
}

// The pixels `ir` of the page scaled by `zoom`, drawn.
PagePicture render_area(const Page& page, double zoom, fz_irect ir, DrawStyle style = {}) {
  fz_context* ctx = mupdf_context();
  const fz_matrix m = fz_scale(static_cast<float>(zoom), static_cast<float>(zoom));
  const double width = static_cast<double>(ir.x1) - ir.x0, height = static_cast<double>(ir.y1) - ir.y0;
  check_pixel_budget(width, height, "rendered page");
  auto reservation = std::make_unique<PixelReservation>(static_cast<int64_t>(width * height));
  fz_page* p = page.get();
  PixmapHandle pix;
  const int n = style.gray ? 1 : 3;
  std::shared_ptr<void> samples = take_samples(static_cast<size_t>(width * height) * n);
  {
    fz_pixmap* px = nullptr;
    mupdf_guard(ctx, [&] {
      px = fz_new_pixmap_with_bbox_and_data(ctx, style.gray ? fz_device_gray(ctx) : fz_device_rgb(ctx), ir,
                                            nullptr, 0, static_cast<unsigned char*>(samples.get()));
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
    counter_of(c)->java2d = style.java2d_paths;
    if (style.java2d_paths) counter_of(c)->dest = px;
    if (!style.text) {
      // Text shown through any operator draws nothing; text clips stay, so
      // the clip stack keeps its balance.
      c->fill_text = nullptr;
      c->stroke_text = nullptr;
      c->ignore_text = nullptr;
    }
    std::exception_ptr failed;
    try {
      mupdf_guard(ctx, [&] { fz_run_page(ctx, p, c, fz_identity, nullptr); });
      if (style.link_borders) stroke_link_borders(ctx, c, p);
      mupdf_guard(ctx, [&] { fz_close_device(ctx, c); });
    } catch (const MuPDFError&) {
      failed = std::current_exception();
    }
    if (counter_of(c)->exceeded) {
      throw PdfLimitError("page " + std::to_string(page.index() + 1) + " paints more than " +
                          std::to_string(counter_of(c)->limit) + " pixels");
    }
    if (failed && !style.keep_partial) std::rethrow_exception(failed);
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
  return PagePicture(std::move(pix), std::move(reservation), std::move(samples));
}

}  // namespace

KeptPictureMemory::KeptPictureMemory() {
  if (!spare_samples_gone) ++spare_samples.walks;
}

KeptPictureMemory::~KeptPictureMemory() {
  if (!spare_samples_gone && --spare_samples.walks == 0) spare_samples.free_blocks();
}

size_t KeptPictureMemory::kept_bytes() {
  size_t n = 0;
  if (!spare_samples_gone) {
    for (const SpareSamples::Block& b : spare_samples.blocks) n += b.data ? b.size : 0;
  }
  return n;
}

PagePicture::PagePicture(PixmapHandle pixmap, std::unique_ptr<PixelReservation> reservation,
                         std::shared_ptr<void> samples)
    : samples_(std::move(samples)), pixmap_(std::move(pixmap)), reservation_(std::move(reservation)) {}
PagePicture::PagePicture(PagePicture&&) noexcept = default;
PagePicture::~PagePicture() = default;

int PagePicture::width() const { return pixmap_.get()->w; }
int PagePicture::height() const { return pixmap_.get()->h; }

std::string_view PagePicture::samples() const {
  const fz_pixmap* px = pixmap_.get();
  return {reinterpret_cast<const char*>(px->samples),
          static_cast<size_t>(px->stride) * static_cast<size_t>(px->h)};
}

std::string PagePicture::png() const {
  fz_pixmap* px = pixmap_.get();
  // MuPDF's writer holds the rows of a band filtered and the room for them
  // compressed: handed the whole picture as one band, two more copies of
  // it. Handed a few rows at a time, it keeps a band's worth and ends an
  // IDAT chunk after each; the compressed stream is the same, so the file
  // with those chunks joined is byte for byte the one-band file.
  const int band =
      static_cast<int>(std::max<ptrdiff_t>(1, kPngBandBytes / std::max<ptrdiff_t>(1, px->stride)));
  return join_idat_chunks(mupdf_png_bytes(px->w, px->h, px->n, px->alpha, px->xres, px->yres, px->colorspace,
                                          px->seps, px->samples, px->stride, band));
}

PagePicture render_page_picture(const Page& page, double zoom) {
  if (!(zoom * 72 >= 1)) throw ValueError("a page is rendered at 1 dpi or more");
  return render_area(page, zoom, area_pixels(zoom, page.rect()));
}

PagePicture render_page_gray(const Page& page, double zoom, bool with_text) {
  if (!(zoom * 72 >= 1)) throw ValueError("a page is rendered at 1 dpi or more");
  const fz_rect r = page.rect();
  const int x0 = static_cast<int>(std::floor(r.x0 * zoom)), y0 = static_cast<int>(std::floor(r.y0 * zoom));
  const fz_irect ir{x0, y0, x0 + static_cast<int>(std::max(1.0, std::floor((r.x1 - r.x0) * zoom))),
                    y0 + static_cast<int>(std::max(1.0, std::floor((r.y1 - r.y0) * zoom)))};
  return render_area(
      page, zoom, ir,
      {.gray = true, .text = with_text, .keep_partial = true, .link_borders = true, .java2d_paths = true});
}

std::pair<int, int> page_picture_size(const Page& page, double zoom) {
  const fz_irect ir = area_pixels(zoom, page.rect());
  return {ir.x1 - ir.x0, ir.y1 - ir.y0};
}

bool page_paints_nothing(const Page& page) {
  fz_context* ctx = mupdf_context();
  PaintSeen* d = nullptr;
  mupdf_guard(ctx, [&] {
    d = fz_new_derived_device(ctx, PaintSeen);
    d->super.fill_path = ps_fill_path;
    d->super.stroke_path = ps_stroke_path;
    d->super.fill_text = ps_fill_text;
    d->super.stroke_text = ps_stroke_text;
    d->super.fill_shade = ps_fill_shade;
    d->super.fill_image = ps_fill_image;
    d->super.fill_image_mask = ps_fill_image_mask;
    d->super.begin_mask = ps_begin_mask;
    d->super.begin_group = ps_begin_group;
    d->super.begin_tile = ps_begin_tile;
    d->seen = false;
  });
  DeviceHandle owned(&d->super);
  take_content_given_up();
  try {
    mupdf_guard(ctx, [&] {
      fz_run_page(ctx, page.get(), &d->super, fz_identity, nullptr);
      fz_close_device(ctx, &d->super);
    });
  } catch (const MuPDFError&) {
    return false;
  }
  return !take_content_given_up() && !d->seen;
}

std::string render_page_png(const Page& page, double zoom) { return render_page_picture(page, zoom).png(); }

std::string render_page_clip_png(const Page& page, const fz_rect& clip) {
  for (float v : {clip.x0, clip.y0, clip.x1, clip.y1}) {
    if (!std::isfinite(v)) throw ValueError("a clip rectangle needs finite numbers");
  }
  const fz_rect area = fz_intersect_rect(page.rect(), clip);
  const fz_irect ir = fz_round_rect(area);
  if (fz_is_empty_rect(area) || ir.x1 <= ir.x0 || ir.y1 <= ir.y0) {
    throw ValueError("the clip rectangle lies outside page " + std::to_string(page.index() + 1));
  }
  return render_area(page, 1.0, ir).png();
}

}  // namespace vorn_tessary::loader::pdf
