#include "vorn_tessary/mupdf/pdfminer_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

// pdfminer's "infinity" is a finite integer; boxes start from it.
constexpr double kInf = 2147483647.0;
constexpr double kLineOverlap = 0.5;
constexpr double kCharMargin = 2.0;
constexpr double kLineMargin = 0.5;
constexpr double kWordMargin = 0.1;
constexpr int kGridSize = 50;
// MuPDF reads content stream numbers as 32-bit floats, so positions carry
// errors of about 1e-5 point. Monospaced columns set exactly two character
// widths apart sit right on the line-break threshold, which pdfminer (exact
// to 1e-12) decides as a break; a gap this close to it counts as equal.
constexpr double kTieMargin = 1e-4;

Rect empty_box() { return {kInf, kInf, -kInf, -kInf}; }

void expand(Rect& box, const Rect& r) {
  box = {std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1), std::max(box.y1, r.y1)};
}

bool is_empty_box(const Rect& r) { return r.width() <= 0 || r.height() <= 0; }

bool is_voverlap(const Rect& a, const Rect& b) { return b.y0 <= a.y1 && a.y0 <= b.y1; }
bool is_hoverlap(const Rect& a, const Rect& b) { return b.x0 <= a.x1 && a.x0 <= b.x1; }

double voverlap(const Rect& a, const Rect& b) {
  return is_voverlap(a, b) ? std::min(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0)) : 0;
}
double hdistance(const Rect& a, const Rect& b) {
  return is_hoverlap(a, b) ? 0 : std::min(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0));
}

// A horizontal line being built: its items, box and last right edge.
struct LineBuilder {
  TextLine line{empty_box(), {}};
  double last_x1 = kInf;

  void add(const std::vector<LayoutChar>& chars, int i) {
    const Rect& b = chars[i].box;
    double margin = kWordMargin * std::max(b.width(), b.height());
    if (last_x1 < b.x0 - margin) line.items.push_back(-1);
    last_x1 = b.x1;
    line.items.push_back(i);
    expand(line.box, b);
  }
};

std::string line_text(const TextLine& line, const std::vector<LayoutChar>& chars) {
  std::string out;
  for (int i : line.items) out += i < 0 ? std::string_view(" ") : std::string_view(chars[i].text);
  return out;
}

// Characters to lines, in content order: a character joins the line of the
// one before it when they overlap vertically by more than half the smaller
// height and lie closer than twice the wider width.
std::vector<TextLine> group_objects(const std::vector<LayoutChar>& chars) {
  std::vector<TextLine> lines;
  if (chars.empty()) return lines;
  LineBuilder line;
  bool in_line = false;
  int obj0 = -1;
  for (int obj1 = 0; obj1 < static_cast<int>(chars.size()); ++obj1) {
    if (obj0 >= 0) {
      const Rect& a = chars[obj0].box;
      const Rect& b = chars[obj1].box;
      bool halign = is_voverlap(a, b) && std::min(a.height(), b.height()) * kLineOverlap < voverlap(a, b) &&
                    hdistance(a, b) < std::max(a.width(), b.width()) * kCharMargin;
      if (halign && in_line) {
        line.add(chars, obj1);
      } else if (in_line) {
        lines.push_back(std::move(line.line));
        in_line = false;
      } else if (halign) {
        line = LineBuilder();
        in_line = true;
        line.add(chars, obj0);
        line.add(chars, obj1);
      } else {
        LineBuilder single;
        single.add(chars, obj0);
        lines.push_back(std::move(single.line));
      }
    }
    obj0 = obj1;
  }
  if (!in_line) {
    line = LineBuilder();
    line.add(chars, obj0);
  }
  lines.push_back(std::move(line.line));
  return lines;
}

// pdfminer's Plane: objects indexed by the 50-point grid cells they cover,
// found in cell order and, within a cell, in the order they were added.
class Plane {
 public:
  static constexpr int64_t kMaxCells = int64_t{1} << 22;

  explicit Plane(const Rect& bbox) : bbox_(bbox) {}

  void add(int id, const Rect& r) {
    for_range(r, [&](int64_t key) { grid_[key].push_back(id); });
  }

  template <class F>
  void find(const Rect& q, const std::vector<Rect>& boxes, std::vector<char>& done, F&& yield) const {
    std::vector<int> seen;
    for_range(q, [&](int64_t key) {
      auto it = grid_.find(key);
      if (it == grid_.end()) return;
      for (int id : it->second) {
        if (done[id]) continue;
        done[id] = 1;
        seen.push_back(id);
        const Rect& o = boxes[id];
        if (o.x1 <= q.x0 || q.x1 <= o.x0 || o.y1 <= q.y0 || q.y1 <= o.y0) continue;
        yield(id);
      }
    });
    for (int id : seen) done[id] = 0;
  }

 private:
  static int64_t drange_start(double v) {
    return static_cast<int64_t>(std::floor(std::trunc(v) / kGridSize));
  }
  static int64_t drange_stop(double v) {
    return static_cast<int64_t>(std::floor(std::trunc(v + kGridSize) / kGridSize));
  }

  template <class F>
  void for_range(const Rect& r, F&& visit) const {
    if (!(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1))) return;
    if (r.x1 <= bbox_.x0 || bbox_.x1 <= r.x0 || r.y1 <= bbox_.y0 || bbox_.y1 <= r.y0) return;
    double x0 = std::max(bbox_.x0, r.x0), y0 = std::max(bbox_.y0, r.y0);
    double x1 = std::min(bbox_.x1, r.x1), y1 = std::min(bbox_.y1, r.y1);
    // A box the size of a country (a crafted page and font size) would
    // cover billions of cells.
    const double cells = (static_cast<double>(drange_stop(y1)) - drange_start(y0)) *
                         (static_cast<double>(drange_stop(x1)) - drange_start(x0));
    if (cells > kMaxCells)
      throw PdfLimitError("a text box covers more than " + std::to_string(kMaxCells) + " layout cells");
    for (int64_t gy = drange_start(y0); gy < drange_stop(y1); ++gy)
      for (int64_t gx = drange_start(x0); gx < drange_stop(x1); ++gx) visit((gy << 32) ^ (gx & 0xffffffff));
  }

  Rect bbox_;
  std::unordered_map<int64_t, std::vector<int>> grid_;
};

// Lines to boxes: a line joins the boxes of its neighbours, the lines within
// half its height above or below it that have about its height and share its
// left edge, right edge or centre.
std::vector<TextContainer> group_textlines(const Rect& page, std::vector<TextLine>& lines) {
  const int n = static_cast<int>(lines.size());
  std::vector<Rect> boxes_of_lines(n);
  Plane plane(page);
  for (int i = 0; i < n; ++i) {
    boxes_of_lines[i] = lines[i].box;
    plane.add(i, lines[i].box);
  }
  std::vector<std::vector<int>> box_lines;
  std::vector<int> box_of(n, -1);
  std::vector<char> done(n, 0);
  std::vector<int> stamp(n, -1);
  std::vector<int> members;
  for (int i = 0; i < n; ++i) {
    const Rect& self = lines[i].box;
    double d = kLineMargin * self.height();
    members.assign(1, i);
    plane.find({self.x0, self.y0 - d, self.x1, self.y1 + d}, boxes_of_lines, done, [&](int j) {
      const Rect& o = lines[j].box;
      bool same_height = std::abs(o.height() - self.height()) <= d;
      bool aligned = std::abs(o.x0 - self.x0) <= d || std::abs(o.x1 - self.x1) <= d ||
                     std::abs((o.x0 + o.x1) / 2 - (self.x0 + self.x1) / 2) <= d;
      if (!(same_height && aligned)) return;
      members.push_back(j);
      if (box_of[j] >= 0) {
        int b = box_of[j];
        box_of[j] = -1;
        members.insert(members.end(), box_lines[b].begin(), box_lines[b].end());
      }
    });
    int box = static_cast<int>(box_lines.size());
    box_lines.emplace_back();
    for (int m : members) {
      if (stamp[m] == i) continue;
      stamp[m] = i;
      box_lines[box].push_back(m);
      box_of[m] = box;
    }
  }
  std::vector<TextContainer> out;
  std::vector<char> emitted(box_lines.size(), 0);
  for (int i = 0; i < n; ++i) {
    int b = box_of[i];
    if (b < 0 || emitted[b]) continue;
    emitted[b] = 1;
    TextContainer box{empty_box(), false, {}};
    for (int l : box_lines[b]) expand(box.box, lines[l].box);
    if (is_empty_box(box.box)) continue;
    for (int l : box_lines[b]) box.lines.push_back(lines[l]);
    std::stable_sort(box.lines.begin(), box.lines.end(),
                     [](const TextLine& a, const TextLine& b) { return -a.box.y1 < -b.box.y1; });
    out.push_back(std::move(box));
  }
  return out;
}

}  // namespace

Matrix mult_matrix(const Matrix& m1, const Matrix& m0) {
  return {m0.a * m1.a + m0.c * m1.b, m0.b * m1.a + m0.d * m1.b,        m0.a * m1.c + m0.c * m1.d,
          m0.b * m1.c + m0.d * m1.d, m0.a * m1.e + m0.c * m1.f + m0.e, m0.b * m1.e + m0.d * m1.f + m0.f};
}

Matrix translate_matrix(const Matrix& m, double x, double y) {
  return {m.a, m.b, m.c, m.d, x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f};
}

CharGeometry char_geometry(const Matrix& m, double fontsize, double scaling, double rise, double textwidth,
                           double descent, const VerticalDisplacement* vertical) {
  CharGeometry g;
  g.adv = textwidth * fontsize * scaling;
  double llx, lly, urx, ury;
  if (vertical) {
    double vx = vertical->has_vx ? vertical->vx * fontsize * 0.001 : fontsize * 0.5;
    double vy = (1000 - vertical->vy) * fontsize * 0.001;
    llx = -vx, lly = vy + rise + g.adv;
    urx = -vx + fontsize, ury = vy + rise;
  } else {
    double desc = descent * fontsize;
    llx = 0, lly = desc + rise;
    urx = g.adv, ury = desc + rise + fontsize;
  }
  g.upright = 0 < m.a * m.d * scaling && m.b * m.c <= 0;
  // All four corners are mapped and the box is the rectangle around them,
  // so a glyph turned by any angle keeps its whole extent.
  const double xs[4] = {llx, urx, urx, llx}, ys[4] = {lly, lly, ury, ury};
  double px[4], py[4];
  for (int i = 0; i < 4; ++i) {
    px[i] = m.a * xs[i] + m.c * ys[i] + m.e;
    py[i] = m.b * xs[i] + m.d * ys[i] + m.f;
  }
  g.box = {std::min({px[0], px[1], px[2], px[3]}), std::min({py[0], py[1], py[2], py[3]}),
           std::max({px[0], px[1], px[2], px[3]}), std::max({py[0], py[1], py[2], py[3]})};
  g.size = vertical ? g.box.width() : g.box.height();
  return g;
}

bool is_space_text(std::string_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_py_whitespace(next_code_point(text, i))) return false;
  }
  return true;
}

std::string TextContainer::text(const std::vector<LayoutChar>& chars) const {
  std::string out;
  for (const TextLine& line : lines) {
    out += line_text(line, chars);
    out += '\n';
  }
  return out;
}

PageLayout analyze_layout(const Rect& page, const std::vector<LayoutChar>& chars) {
  PageLayout layout;
  std::vector<TextLine> lines = group_objects(chars);
  std::vector<TextLine> kept, empties;
  for (TextLine& line : lines) {
    if (is_empty_box(line.box) || is_space_text(line_text(line, chars)))
      empties.push_back(std::move(line));
    else
      kept.push_back(std::move(line));
  }
  layout.containers = group_textlines(page, kept);
  for (TextLine& line : empties) {
    TextContainer c{line.box, true, {}};
    c.lines.push_back(std::move(line));
    layout.containers.push_back(std::move(c));
  }
  return layout;
}

}  // namespace vorn_tessary::loader::pdf::pdfminer
