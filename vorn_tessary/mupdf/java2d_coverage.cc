#include "vorn_tessary/mupdf/java2d_coverage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorn_tessary::loader::pdf {
namespace {

using Polygon = std::vector<Java2dPoint>;

constexpr int kColumnsLog2 = 8;  // sample columns per pixel: 256
constexpr int kRowsLog2 = 3;     // sample rows per pixel: 8
constexpr int kColumns = 1 << kColumnsLog2;
constexpr int kRows = 1 << kRowsLog2;
constexpr int kMaxCoverage = kColumns * kRows;
Java2dPoint add(Java2dPoint p, double dx, double dy) { return {p.x + dx, p.y + dy}; }

// The offset from a segment's points to its stroke's left edge.
Java2dPoint offset_of(double dx, double dy, double half) {
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len == 0) return {0, 0};
  return {dy * half / len, -(dx * half) / len};
}

// Appends the cubic curve from `p0` through controls `p1`, `p2` to `p3`
// broken into lines as Java2D's renderer breaks it: forward differences in
// sample space, four steps to begin with, halved while the second
// difference is past an eighth of a pixel and doubled while it is below a
// fortieth. The points after `p0` are appended.
void cubic(Polygon& out, Java2dPoint p0, Java2dPoint p1, Java2dPoint p2, Java2dPoint p3) {
  auto sx = [](double v) { return v * kColumns; };
  auto sy = [](double v) { return v * kRows; };
  const double x1 = sx(p0.x), y1 = sy(p0.y), x2 = sx(p1.x), y2 = sy(p1.y);
  const double x3 = sx(p2.x), y3 = sy(p2.y), x4 = sx(p3.x), y4 = sy(p3.y);
  const double dx32 = 3 * (x3 - x2), dy32 = 3 * (y3 - y2), dx21 = 3 * (x2 - x1), dy21 = 3 * (y2 - y1);
  const double ax = (x4 - x1) - dx32, ay = (y4 - y1) - dy32, bx = dx32 - dx21, by = dy32 - dy21;
  const double cx = dx21, cy = dy21;
  constexpr double kDecBound = 8.0 * (kColumns / 8.0), kIncBound = 8.0 * 0.2 * (kColumns / 8.0);
  constexpr double kScaleY = static_cast<double>(kColumns) / kRows;
  int count = 4;
  const double ic = 0.25, ic2 = ic * ic, ic3 = ic2 * ic;
  double dddx = 2 * (3 * ax) * ic3, dddy = 2 * (3 * ay) * ic3;
  double ddx = dddx + 2 * bx * ic2, ddy = dddy + 2 * by * ic2;
  double dx = ax * ic3 + bx * ic2 + cx * ic, dy = ay * ic3 + by * ic2 + cy * ic;
  double x = x1, y = y1;
  while (count > 0) {
    while (count % 2 == 0 && std::fabs(ddx) + std::fabs(ddy) * kScaleY <= kIncBound) {
      dx = 2 * dx + ddx;
      dy = 2 * dy + ddy;
      ddx = 4 * (ddx + dddx);
      ddy = 4 * (ddy + dddy);
      dddx *= 8;
      dddy *= 8;
      count >>= 1;
    }
    while (std::fabs(ddx) + std::fabs(ddy) * kScaleY >= kDecBound) {
      dddx /= 8;
      dddy /= 8;
      ddx = ddx / 4 - dddx;
      ddy = ddy / 4 - dddy;
      dx = (dx - ddx) / 2;
      dy = (dy - ddy) / 2;
      count <<= 1;
    }
    if (--count == 0) break;
    x += dx;
    y += dy;
    dx += ddx;
    dy += ddy;
    ddx += dddx;
    ddy += dddy;
    out.push_back({x / kColumns, y / kRows});
  }
  out.push_back(p3);
}

// The arc about `c` from offset `om` to offset `m` (of the half width
// `half`, at most a quarter turn apart) as Java's stroker approximates it
// with one cubic; `rev` where it turns clockwise.
void arc(Polygon& out, Java2dPoint c, Java2dPoint om, Java2dPoint m, double half, bool rev) {
  const double cosext2 = (om.x * m.x + om.y * m.y) / (2 * half * half);
  if (cosext2 >= 0.5) return;
  double cv = (4.0 / 3.0) * std::sqrt(0.5 - cosext2) / (1.0 + std::sqrt(cosext2 + 0.5));
  if (rev) cv = -cv;
  const Java2dPoint a = add(c, om.x, om.y), d = add(c, m.x, m.y);
  cubic(out, a, add(a, -cv * om.y, cv * om.x), add(d, cv * m.y, -cv * m.x), d);
}

// The cap at `c` of a stroke going on in direction `forward` (scaled to the
// half width) from its left offset `m`: it reaches out on the side
// `forward` points to.
void cap(std::vector<Polygon>& out, Java2dCap style, Java2dPoint c, Java2dPoint m, Java2dPoint forward) {
  if (style == Java2dCap::kSquare) {
    out.push_back({add(c, m.x, m.y), add(c, m.x + forward.x, m.y + forward.y),
                   add(c, -m.x + forward.x, -m.y + forward.y), add(c, -m.x, -m.y)});
  } else if (style == Java2dCap::kRound) {
    // Two cubics of a quarter turn each, as Java's stroker draws the cap.
    const double k = 4 * (std::sqrt(2.0) - 1) / 3;
    Polygon p{add(c, m.x, m.y)};
    const Java2dPoint f = add(c, forward.x, forward.y);
    cubic(p, p[0], add(p[0], k * forward.x, k * forward.y), add(f, k * m.x, k * m.y), f);
    cubic(p, f, add(f, -k * m.x, -k * m.y), add(c, -m.x + k * forward.x, -m.y + k * forward.y),
          add(c, -m.x, -m.y));
    out.push_back(std::move(p));
  }
}

// The join at `c` between a segment of direction (pdx, pdy) and left
// offset `om` and the next of direction (dx, dy) and offset `m`: on the
// outer side a bevel, with the miter point where it stays within the limit,
// or an arc.
void join(std::vector<Polygon>& out, const Java2dStroke& s, Java2dPoint c, double pdx, double pdy,
          Java2dPoint om, double dx, double dy, Java2dPoint m) {
  if (om.x == m.x && om.y == m.y) return;
  // Clockwise turns have their outer side on the right.
  const bool cw = pdx * dy <= pdy * dx;
  if (cw) {
    om = {-om.x, -om.y};
    m = {-m.x, -m.y};
  }
  Polygon p{c, add(c, om.x, om.y)};
  if (s.join == Java2dJoin::kMiter) {
    // Where the outer edges of the two segments meet.
    const double x0 = c.x - pdx + om.x, y0 = c.y - pdy + om.y, x1 = c.x + om.x, y1 = c.y + om.y;
    const double x0p = c.x + dx + m.x, y0p = c.y + dy + m.y, x1p = c.x + m.x, y1p = c.y + m.y;
    const double x10 = x1 - x0, y10 = y1 - y0, x10p = x1p - x0p, y10p = y1p - y0p;
    const double t = (x10p * (y0 - y0p) - y10p * (x0 - x0p)) / (x10 * y10p - x10p * y10);
    const double mx = x0 + t * x10, my = y0 + t * y10;
    const double limit = s.miter_limit * s.width / 2;
    const double len_sq = (mx - c.x) * (mx - c.x) + (my - c.y) * (my - c.y);
    if (len_sq < limit * limit) p.push_back({mx, my});
  } else if (s.join == Java2dJoin::kRound) {
    const double ddx = om.x - m.x, ddy = om.y - m.y;
    constexpr double kThreshold = 1.0 / kRows / kRows;  // joins shorter than an eighth pixel are bevelled
    if (ddx * ddx + ddy * ddy >= kThreshold) {
      const double half = s.width / 2;
      if (om.x * m.x + om.y * m.y >= 0) {
        arc(p, c, om, m, half, cw);
      } else {
        // Past a quarter turn, two arcs meeting halfway.
        const double nx = m.y - om.y, ny = om.x - m.x, scale = half / std::sqrt(nx * nx + ny * ny);
        Java2dPoint mid{nx * scale, ny * scale};
        if (cw) mid = {-mid.x, -mid.y};
        arc(p, c, om, mid, half, cw);
        arc(p, c, mid, m, half, cw);
      }
    }
  }
  p.push_back(add(c, m.x, m.y));
  out.push_back(std::move(p));
}

// Turns a polygon to run the way a stroke's segments run, so that where
// the pieces of an outline overlap their windings add up.
void orient(Polygon& p) {
  double area = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Java2dPoint a = p[i], b = p[(i + 1) % p.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(p.begin(), p.end());
}

}  // namespace

std::vector<std::vector<Java2dPoint>> java2d_stroke_outline(const std::vector<Java2dFigure>& figures,
                                                            const Java2dStroke& stroke) {
  std::vector<Polygon> out;
  const double half = stroke.width / 2;
  for (const Java2dFigure& f : figures) {
    // A repeated point adds nothing, but a figure of one point repeated is
    // a segment of no length heading along x.
    Polygon pts;
    for (const Java2dPoint& p : f.points)
      if (pts.empty() || p.x != pts.back().x || p.y != pts.back().y) pts.push_back(p);
    const bool dot = pts.size() == 1 && f.points.size() > 1;
    if (pts.size() < 2 && !dot) continue;
    if (f.closed && pts.size() > 2 && pts.front().x == pts.back().x && pts.front().y == pts.back().y)
      pts.pop_back();
    const bool closed = f.closed && pts.size() > 1;
    struct Segment {
      Java2dPoint a, b;
      double dx, dy;
      Java2dPoint m;
    };
    std::vector<Segment> segs;
    const size_t n = pts.size();
    const size_t count = dot ? 1 : closed ? n : n - 1;
    for (size_t i = 0; i < count; ++i) {
      const Java2dPoint a = pts[i], b = dot ? pts[0] : pts[(i + 1) % n];
      double dx = b.x - a.x, dy = b.y - a.y;
      if (dx == 0 && dy == 0) dx = 1;
      segs.push_back({a, b, dx, dy, offset_of(dx, dy, half)});
    }
    for (const Segment& s : segs)
      out.push_back({add(s.a, s.m.x, s.m.y), add(s.b, s.m.x, s.m.y), add(s.b, -s.m.x, -s.m.y),
                     add(s.a, -s.m.x, -s.m.y)});
    for (size_t i = 1; i < segs.size(); ++i)
      join(out, stroke, segs[i].a, segs[i - 1].dx, segs[i - 1].dy, segs[i - 1].m, segs[i].dx, segs[i].dy,
           segs[i].m);
    if (closed && segs.size() > 1) {
      const Segment &last = segs.back(), &first = segs.front();
      join(out, stroke, first.a, last.dx, last.dy, last.m, first.dx, first.dy, first.m);
    } else if (!closed) {
      const Segment &first = segs.front(), &last = segs.back();
      const double fl = std::hypot(first.dx, first.dy), ll = std::hypot(last.dx, last.dy);
      cap(out, stroke.cap, first.a, first.m, {-first.dx * half / fl, -first.dy * half / fl});
      cap(out, stroke.cap, last.b, last.m, {last.dx * half / ll, last.dy * half / ll});
    }
  }
  for (Polygon& p : out) orient(p);
  return out;
}

CoverageMask java2d_coverage(const std::vector<std::vector<Java2dPoint>>& polygons, int x0, int y0, int width,
                             int height) {
  CoverageMask mask;
  mask.x0 = x0;
  mask.y0 = y0;
  mask.width = std::max(0, width);
  mask.height = std::max(0, height);
  if (mask.width == 0 || mask.height == 0) return mask;
  // An edge crosses each sample row from `first` up to `last` (exclusive);
  // its crossing moves by `step` a row, both in sample columns with 31 bits
  // of fraction, the crossing biased so that its whole part is the first
  // column whose centre lies right of it.
  struct Edge {
    int first, last;
    int64_t x, step;
    int up;  // 1 where the edge runs down the picture, 0 up it
  };
  std::vector<Edge> edges;
  const int rows = mask.height * kRows;
  constexpr double kFixed = 4294967296.0;  // 2^32
  auto fixed = [&](double v) {
    const double f = std::clamp(kFixed * v, -9.2e18, 9.2e18);
    return static_cast<int64_t>(f);
  };
  for (const Polygon& poly : polygons) {
    for (size_t i = 0; i < poly.size(); ++i) {
      const Java2dPoint p = poly[i], q = poly[(i + 1) % poly.size()];
      // Sample space, rows shifted up by half a row so that the row at
      // or below a point is its ceiling.
      double xa = (p.x - x0) * kColumns, ya = (p.y - y0) * kRows - 0.5;
      double xb = (q.x - x0) * kColumns, yb = (q.y - y0) * kRows - 0.5;
      int up = 1;
      if (yb < ya) {
        std::swap(xa, xb);
        std::swap(ya, yb);
        up = 0;
      }
      if (!(ya == ya) || !(yb == yb) || !std::isfinite(xa) || !std::isfinite(xb)) continue;
      const int first = static_cast<int>(std::max(0.0, std::min<double>(rows, std::ceil(ya))));
      const int last = static_cast<int>(std::max(0.0, std::min<double>(rows, std::ceil(yb))));
      if (first >= last) continue;
      const double slope = (xa - xb) / (ya - yb);
      const double x_at = xa + (first - ya) * slope;
      edges.push_back({first, last, (fixed(x_at) + 0x7FFFFFFFLL) >> 1, fixed(slope) >> 1, up});
    }
  }
  if (edges.empty()) return mask;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.first < b.first; });
  const int64_t right = static_cast<int64_t>(mask.width) * kColumns;
  // The coverage of the pixels a span ends in, and the spans that cover
  // a pixel whole counted as a difference: +1 where they begin, -1 where
  // they end.
  std::vector<int> cover(static_cast<size_t>(mask.width) + 1, 0);
  std::vector<int> whole(static_cast<size_t>(mask.width) + 1, 0);
  // The pixels (first, last) of the current pixel row that spans reached.
  std::vector<std::pair<int64_t, int64_t>> touched;
  int pixel_row = -1;
  // Turns the touched pixels of the row into runs of alphas, clearing
  // their coverage.
  auto flush = [&] {
    std::sort(touched.begin(), touched.end());
    for (size_t i = 0; i < touched.size();) {
      const int64_t a = touched[i].first;
      int64_t b = touched[i].second;
      for (++i; i < touched.size() && touched[i].first <= b + 1; ++i) b = std::max(b, touched[i].second);
      const size_t at = mask.alpha.size();
      mask.runs.push_back({y0 + pixel_row, x0 + static_cast<int>(a), static_cast<int>(b - a + 1), at});
      mask.alpha.resize(at + static_cast<size_t>(b - a + 1));
      // Every span's difference begins and ends inside the run.
      int spans = 0;
      for (int64_t px = a; px <= b; ++px) {
        spans += whole[px];
        const int v = std::min(cover[px] + spans * kColumns, kMaxCoverage);
        mask.alpha[at + static_cast<size_t>(px - a)] =
            static_cast<uint8_t>((v * 255 + kMaxCoverage / 4) / kMaxCoverage);
        cover[px] = 0;
        whole[px] = 0;
      }
    }
    touched.clear();
  };
  std::vector<Edge*> active;
  std::vector<int64_t> crossings;
  size_t next = 0;
  for (int row = edges.front().first;; ++row) {
    std::erase_if(active, [&](const Edge* e) { return e->last <= row; });
    if (active.empty()) {
      // Rows no edge crosses are passed over.
      if (next == edges.size()) break;
      row = std::max(row, edges[next].first);
    }
    while (next < edges.size() && edges[next].first == row) active.push_back(&edges[next++]);
    if (row >> kRowsLog2 != pixel_row) {
      flush();
      pixel_row = row >> kRowsLog2;
    }
    crossings.clear();
    bool upright = true;
    for (Edge* e : active) {
      crossings.push_back(((e->x >> 31) << 1) | e->up);
      e->x += e->step;
      upright = upright && e->step == 0;
    }
    // Where no edge slants, the rows up to the next pixel row, or to where
    // an edge begins or ends, cross at the same columns: their spans are
    // counted at once.
    int repeat = 1;
    if (upright) {
      int until = (pixel_row + 1) << kRowsLog2;
      if (next < edges.size()) until = std::min(until, edges[next].first);
      for (const Edge* e : active) until = std::min(until, e->last);
      repeat = until - row;
    }
    std::sort(crossings.begin(), crossings.end());
    // Non-zero winding: a span runs from the leftmost crossing that left
    // the winding number at zero to the one that brings it back.
    int sum = 0;
    int64_t start = INT64_MAX;
    for (const int64_t c : crossings) {
      const int64_t x = c >> 1;
      start = std::min(start, x);
      sum += (c & 1) ? 1 : -1;
      if (sum != 0) continue;
      const int64_t a = std::max<int64_t>(start, 0), b = std::min<int64_t>(x, right);
      start = INT64_MAX;
      if (a >= b) continue;
      const int64_t pa = a >> kColumnsLog2, pb = (b - 1) >> kColumnsLog2;
      if (pa == pb) {
        cover[pa] += repeat * static_cast<int>(b - a);
      } else {
        cover[pa] += repeat * static_cast<int>(kColumns - (a & (kColumns - 1)));
        if (pa + 1 < pb) {
          whole[pa + 1] += repeat;
          whole[pb] -= repeat;
        }
        cover[pb] += repeat * static_cast<int>(b - (pb << kColumnsLog2));
      }
      touched.emplace_back(pa, pb);
    }
    row += repeat - 1;
  }
  flush();
  return mask;
}

}  // namespace vorn_tessary::loader::pdf
