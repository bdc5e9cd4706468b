// The geometry tabula-java reads a page with, in its own arithmetic:
// rectangles kept as single-precision (x, y, width, height) from the page's
// top-left corner, ruling lines, text elements and their chunks and rows,
// and the orders and sorts tabula puts them in (its ill-defined reading
// order is sorted by tabula's own quicksort, whose result depends on that).
// Plain values; pure functions; safe on any thread.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vorn_tessary::loader::pdf::tabula {

constexpr float kEpsilon = 0.01f;
inline bool feq(double a, double b) { return std::abs(a - b) < kEpsilon; }
// Half up at two decimals, as tabula rounds positions.
float round2(double v);

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  Rect() = default;
  static Rect tlwh(double top, double left, double width, double height) {
    Rect r;
    r.set(left, top, width, height);
    return r;
  }
  void set(double x_, double y_, double w_, double h_) {
    x = static_cast<float>(x_);
    y = static_cast<float>(y_);
    w = static_cast<float>(w_);
    h = static_cast<float>(h_);
  }
  float top() const { return y; }
  float left() const { return x; }
  float bottom() const { return static_cast<float>(static_cast<double>(y) + h); }
  float right() const { return static_cast<float>(static_cast<double>(x) + w); }
  double max_x() const { return static_cast<double>(x) + w; }
  double max_y() const { return static_cast<double>(y) + h; }
  float area() const { return w * h; }
  bool empty() const { return w <= 0 || h <= 0; }
  void set_top(float t) {
    const float dh = t - y;
    set(x, t, w, h - dh);
  }
  void set_left(float l) {
    const float dw = l - x;
    set(l, y, w - dw, h);
  }
  void set_bottom(float b) { set(x, y, w, static_cast<double>(b) - y); }
  void set_right(float r) { set(x, y, static_cast<double>(r) - x, h); }
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
  // The union, as Rectangle2D computes it.
  void merge(const Rect& o) {
    const double x1 = std::min<double>(x, o.x), y1 = std::min<double>(y, o.y);
    const double x2 = std::max(max_x(), o.max_x()), y2 = std::max(max_y(), o.max_y());
    set(x1, y1, x2 - x1, y2 - y1);
  }
  bool contains(const Rect& o) const {
    if (empty() || o.w <= 0 || o.h <= 0) return false;
    return o.x >= x && o.y >= y && o.max_x() <= max_x() && o.max_y() <= max_y();
  }
  bool contains_point(double px, double py) const {
    return px >= x && py >= y && px < max_x() && py < max_y();
  }
  bool intersects(const Rect& o) const {
    if (empty() || o.w <= 0 || o.h <= 0) return false;
    return o.max_x() > x && o.max_y() > y && o.x < max_x() && o.y < max_y();
  }
  bool intersects_line(double x1, double y1, double x2, double y2) const;
  float vertical_overlap(const Rect& o) const {
    return std::max(0.0f, std::min(bottom(), o.bottom()) - std::max(top(), o.top()));
  }
  float horizontal_overlap(const Rect& o) const {
    return std::max(0.0f, std::min(right(), o.right()) - std::max(left(), o.left()));
  }
  float vertical_overlap_ratio(const Rect& o) const;
  float overlap_ratio(const Rect& o) const;
};

// Whether two segments meet (ends included), as Line2D decides.
bool lines_intersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4);

struct Ruling {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Ruling() = default;
  // Made from two points and straightened where it leans less than a
  // degree from an axis.
  Ruling(float ax, float ay, float bx, float by) : x1(ax), y1(ay), x2(bx), y2(by) { normalize(); }
  void normalize();
  double length() const { return std::sqrt(std::pow(x1 - x2, 2) + std::pow(y1 - y2, 2)); }
  bool vertical() const { return length() > 0 && feq(x1, x2); }
  bool horizontal() const { return length() > 0 && feq(y1, y2); }
  bool oblique() const { return !(vertical() || horizontal()); }
  float top() const { return y1; }
  float left() const { return x1; }
  float bottom() const { return y2; }
  float right() const { return x2; }
  float position() const { return vertical() ? left() : top(); }
  float start() const { return vertical() ? top() : left(); }
  float end() const { return vertical() ? bottom() : right(); }
  void set_start(float v) { (vertical() ? y1 : x1) = v; }
  void set_end(float v) { (vertical() ? y2 : x2) = v; }
  Ruling expand(float amount) const {
    Ruling r = *this;
    const float s = start() - amount, e = end() + amount;
    r.set_start(s);
    r.set_end(e);
    return r;
  }
  bool intersects_line(const Ruling& o) const {
    return lines_intersect(x1, y1, x2, y2, o.x1, o.y1, o.x2, o.y2);
  }
  bool intersects(const Rect& r) const { return r.intersects_line(x1, y1, x2, y2); }
  bool operator==(const Ruling& o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};

// Rulings of one orientation sorted by position and start, those that
// continue each other (within `expand`) joined.
std::vector<Ruling> collapse_oriented(std::vector<Ruling>& lines, float expand = 1);
// End points within the thresholds of each other moved to their mean.
void snap_points(std::vector<Ruling*>& rulings, float x_threshold, float y_threshold);
// The part of the ruling inside the rectangle.
Ruling crop(const Ruling& r, const Rect& area);

struct TextElement : Rect {
  std::string text;
  const void* font = nullptr;  // compared by address only
  float font_size = 0;
  float width_of_space = 0;
};

struct TextChunk : Rect {
  std::vector<const TextElement*> elements;
  TextChunk() = default;
  explicit TextChunk(const TextElement* e) {
    set(e->x, e->y, e->w, e->h);
    add(e);
  }
  void add(const TextElement* e) {
    elements.push_back(e);
    merge(*e);
  }
  // The elements' texts joined, compatibility-composed and trimmed.
  std::string text() const;
  // 1 when left-to-right letters are the more, -1 right-to-left, 0 even.
  int ltr_dominant() const;
};

struct TextLine : Rect {
  std::vector<TextChunk> chunks;
  void add(const TextChunk& c) {
    if (chunks.empty())
      set(c.x, c.y, c.w, c.h);
    else
      merge(c);
    chunks.push_back(c);
  }
};

// tabula's reading order: left to right where two boxes overlap vertically
// by more than 0.4 point (right to left when both read right to left),
// else by bottom. `ltr` gives a box's direction (0 for plain boxes).
int ill_defined_compare(const Rect& a, int a_ltr, const Rect& b, int b_ltr);

// tabula's own quicksort (the one it sorts with on every Java it runs on).
template <class T, class Cmp>
void quick_sort(std::vector<T>& v, Cmp cmp) {
  std::vector<std::pair<int, int>> stack{{0, static_cast<int>(v.size())}};
  while (!stack.empty()) {
    auto [left, right] = stack.back();
    stack.pop_back();
    if (right - left < 2) continue;
    int p = left + (right - left) / 2;
    int l = left, h = right - 2;
    T piv = v[p];
    std::swap(v[p], v[right - 1]);
    while (l < h) {
      if (cmp(v[l], piv) <= 0)
        ++l;
      else if (cmp(piv, v[h]) <= 0)
        --h;
      else
        std::swap(v[l], v[h]);
    }
    int idx = h;
    if (cmp(v[h], piv) < 0) ++idx;
    std::swap(v[right - 1], v[idx]);
    p = idx;
    // Popped in the order tabula pops them: the left part first.
    stack.push_back({p + 1, right});
    stack.push_back({left, p});
  }
}

// A stable merge sort that stays well-defined for a comparator that is not
// a strict order (Java's list sort over tabula's reading order).
template <class T, class Cmp>
void merge_sort(std::vector<T>& v, Cmp cmp) {
  if (v.size() < 2) return;
  std::vector<T> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = cmp(v[j], v[i]) < 0 ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    v.swap(tmp);
  }
}

// The text of a string as Java's String.trim leaves it.
std::string java_trim(const std::string& s);
// UTF-16 length of UTF-8 text.
size_t utf16_length(const std::string& s);

}  // namespace vorn_tessary::loader::pdf::tabula
