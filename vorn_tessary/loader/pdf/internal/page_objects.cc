#include "vorn_tessary/loader/pdf/internal/page_objects.h"

#include <algorithm>
#include <cmath>

namespace vorn_tessary::loader::pdf::plumber {
namespace {

struct RawPoint {
  double x, y;
  bool operator==(const RawPoint&) const = default;
};

// One subpath: an "m" and the operators after it up to the next "m".
void classify(const PaintedPath& path, size_t begin, size_t end, double height, PageObjects& out) {
  std::string shape = path.ops.substr(begin, end - begin);
  std::vector<RawPoint> pts;
  pts.reserve(shape.size());
  for (size_t i = begin; i < end; ++i) {
    const auto& p = path.points[path.ops[i] == 'h' ? begin : i];
    if (p.empty()) return;  // a malformed operator names no point
    pts.push_back({p.back().x, p.back().y});
  }
  if (shape.size() > 3 && shape.ends_with("lh") && pts[pts.size() - 2] == pts[0]) {
    shape = shape.substr(0, shape.size() - 2) + "h";
    pts.erase(pts.end() - 2);
  }
  PathObject obj;
  obj.stroke = path.stroke;
  obj.fill = path.fill;
  obj.linewidth = path.linewidth;
  std::vector<RawPoint> used = pts;
  if (shape == "ml" || shape == "mlh") {
    obj.kind = ObjectKind::kLine;
    used.assign(pts.begin(), pts.begin() + 2);
  } else if (shape == "mlllh" || shape == "mllll") {
    const auto [x0, y0] = pts[0];
    const auto [x1, y1] = pts[1];
    const auto [x2, y2] = pts[2];
    const auto [x3, y3] = pts[3];
    const bool closed = pts[0] == pts[4];
    const bool square =
        (x0 == x1 && y1 == y2 && x2 == x3 && y3 == y0) || (y0 == y1 && x1 == x2 && y2 == y3 && x3 == x0);
    if (closed && square) {
      obj.kind = ObjectKind::kRect;
      used = {{x0, y0}, {x2, y0}, {x2, y2}, {x0, y2}};
    } else {
      obj.kind = ObjectKind::kCurve;
    }
  } else {
    obj.kind = ObjectKind::kCurve;
  }
  double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
  for (const RawPoint& p : used) {
    bx0 = std::min(bx0, p.x);
    by0 = std::min(by0, p.y);
    bx1 = std::max(bx1, p.x);
    by1 = std::max(by1, p.y);
  }
  obj.x0 = bx0;
  obj.x1 = bx1;
  obj.width = bx1 - bx0;
  obj.height = by1 - by0;
  obj.top = height - by1;
  obj.bottom = height - by0;
  for (const RawPoint& p : used) obj.pts.push_back({p.x, height - p.y});
  switch (obj.kind) {
    case ObjectKind::kLine:
      out.lines.push_back(std::move(obj));
      break;
    case ObjectKind::kRect:
      out.rects.push_back(std::move(obj));
      break;
    case ObjectKind::kCurve:
      out.curves.push_back(std::move(obj));
      break;
  }
}

}  // namespace

PageObjects page_objects(const CapturedPage& page) {
  PageObjects out;
  out.width = page.box.width();
  out.height = page.box.height();
  const double h = out.height;
  out.chars.reserve(page.chars.size());
  for (const CapturedChar& c : page.chars) {
    const pdfminer::Rect& b = c.geometry.box;
    out.chars.push_back({b.x0, b.x1, h - b.y1, h - b.y0, c.geometry.size, c.geometry.upright, c.text});
  }
  for (const PaintedPath& path : page.paths) {
    if (path.ops.empty() || path.ops[0] != 'm') continue;  // pdfminer drops these
    const size_t n = path.ops.size();
    if (std::count(path.ops.begin(), path.ops.end(), 'm') == 1) {
      classify(path, 0, n, h, out);
      continue;
    }
    for (size_t begin = 0; begin < n;) {
      size_t end = path.ops.find('m', begin + 1);
      if (end == std::string::npos) end = n;
      if (end - begin > 1) classify(path, begin, end, h, out);
      begin = end;
    }
  }
  return out;
}

std::vector<Edge> PageObjects::edges() const {
  std::vector<Edge> out;
  out.reserve(rects.size() * 4 + curves.size() * 4 + lines.size());
  for (const PathObject& r : rects) {
    const Edge base{0, r.x0, r.x1, r.top, r.bottom, r.width, r.height, ObjectKind::kRect};
    Edge top = base, bottom = base, left = base, right = base;
    top.orientation = 'h';
    top.height = 0;
    top.bottom = r.top;
    bottom.orientation = 'h';
    bottom.height = 0;
    bottom.top = r.top + r.height;
    left.orientation = 'v';
    left.width = 0;
    left.x1 = r.x0;
    right.orientation = 'v';
    right.width = 0;
    right.x0 = r.x1;
    out.insert(out.end(), {top, bottom, left, right});
  }
  for (const PathObject& c : curves) {
    for (size_t i = 0; i + 1 < c.pts.size(); ++i) {
      const Point& p0 = c.pts[i];
      const Point& p1 = c.pts[i + 1];
      Edge e;
      e.source = ObjectKind::kCurve;
      e.x0 = std::min(p0.x, p1.x);
      e.x1 = std::max(p0.x, p1.x);
      e.top = std::min(p0.top, p1.top);
      e.bottom = std::max(p0.top, p1.top);
      e.width = std::abs(p0.x - p1.x);
      e.height = std::abs(p0.top - p1.top);
      e.orientation = p0.x == p1.x ? 'v' : (p0.top == p1.top ? 'h' : 0);
      out.push_back(e);
    }
  }
  for (const PathObject& l : lines) {
    out.push_back(
        {l.top == l.bottom ? 'h' : 'v', l.x0, l.x1, l.top, l.bottom, l.width, l.height, ObjectKind::kLine});
  }
  return out;
}

}  // namespace vorn_tessary::loader::pdf::plumber
