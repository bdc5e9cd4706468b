#include "vorn_tessary/loader/pdf/internal/tabula_extractor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/mupdf/pdfminer_layout.h"

namespace vorn_tessary::loader::pdf::tabula {
namespace {

// tabula works in single precision; positions compare within 0.01.
constexpr float kEpsilon = 0.01f;
constexpr float kPerpendicularExpand = 2;
constexpr float kColinearExpand = 1;
// PDFBox measures a glyph as half its font box high; the capture keeps no
// font box, so the standard fonts' proportion stands in for it.
constexpr float kGlyphHeight = 0.578f;
// Likewise the width of a space, in ems.
constexpr float kSpaceWidth = 0.278f;

bool feq(double a, double b) { return std::abs(a - b) < kEpsilon; }
float round2(double v) { return static_cast<float>(std::round(v * 100) / 100); }

struct Text {
  float top, left, width, height;
  float space;  // width of a space in this font and size
  std::string text;
  float right() const { return left + width; }
  float bottom() const { return top + height; }
};

struct Ruling {
  float x1, y1, x2, y2;
  bool vertical() const { return length() > 0 && feq(x1, x2); }
  bool horizontal() const { return length() > 0 && feq(y1, y2); }
  float length() const { return std::hypot(x2 - x1, y2 - y1); }
  float position() const { return vertical() ? x1 : y1; }
  float start() const { return vertical() ? y1 : x1; }
  float end() const { return vertical() ? y2 : x2; }
  void set_start_end(float s, float e) {
    if (vertical()) {
      y1 = s;
      y2 = e;
    } else {
      x1 = s;
      x2 = e;
    }
  }
  float top() const { return std::min(y1, y2); }
  float bottom() const { return std::max(y1, y2); }
  float left() const { return std::min(x1, x2); }
  float right() const { return std::max(x1, x2); }
  // The ruling lengthened by `amount` at both ends.
  Ruling expand(float amount) const {
    Ruling r = *this;
    if (vertical()) {
      r.y1 = top() - amount;
      r.y2 = bottom() + amount;
    } else {
      r.x1 = left() - amount;
      r.x2 = right() + amount;
    }
    return r;
  }
};

// Straight segments of painted paths without curves, top-down, axis-aligned
// where they lean less than a degree.
std::vector<Ruling> rulings_of(const CapturedPage& page) {
  const double h = page.box.height();
  std::vector<Ruling> out;
  for (const PaintedPath& path : page.paths) {
    if (path.ops.empty() || path.ops[0] != 'm') continue;
    if (path.ops.find_first_not_of("mlh") != std::string::npos) continue;
    struct Pt {
      bool set = false;
      float x = 0, y = 0;
    } start, move;
    for (size_t i = 0; i < path.ops.size(); ++i) {
      const char op = path.ops[i];
      Pt end;
      if (op == 'h') {
        end = move;
      } else if (!path.points[i].empty()) {
        const PathPoint& p = path.points[i].back();
        end = {true, static_cast<float>(p.x), static_cast<float>(h - p.y)};
      }
      if (op == 'm') {
        move = end;
        start = end;
        continue;
      }
      if (start.set && end.set) {
        Ruling r{start.x, start.y, end.x, end.y};
        if (std::pair(r.y1, r.x1) > std::pair(r.y2, r.x2)) r = {r.x2, r.y2, r.x1, r.y1};
        const double angle = std::fmod(std::atan2(r.y2 - r.y1, r.x2 - r.x1) * 180 / M_PI + 360, 360);
        auto within = [&](double a) { return std::abs(angle - a) <= 1; };
        if (within(0) || within(180) || within(360)) r.y2 = r.y1;
        else if (within(90) || within(270)) r.x2 = r.x1;
        if (r.length() > 0.01f && std::isfinite(r.length())) out.push_back(r);
      }
      start = end;
    }
  }
  return out;
}

// Ruling end points within the smallest character width (height) of each
// other move to their mean, as tabula snaps them.
void snap_points(std::vector<Ruling>& rulings, float x_threshold, float y_threshold) {
  if (rulings.empty()) return;
  std::vector<float*> xs, ys;
  for (Ruling& r : rulings) {
    xs.push_back(&r.x1);
    xs.push_back(&r.x2);
    ys.push_back(&r.y1);
    ys.push_back(&r.y2);
  }
  auto snap = [](std::vector<float*>& values, float threshold) {
    std::stable_sort(values.begin(), values.end(), [](float* a, float* b) { return *a < *b; });
    std::vector<std::vector<float*>> groups{{values[0]}};
    // tabula leaves the last point out of the grouping.
    for (size_t i = 1; i + 1 < values.size(); ++i) {
      if (std::abs(*values[i] - *groups.back()[0]) < threshold)
        groups.back().push_back(values[i]);
      else
        groups.push_back({values[i]});
    }
    for (auto& g : groups) {
      float avg = 0;
      for (float* v : g) avg += *v;
      avg /= static_cast<float>(g.size());
      for (float* v : g) *v = avg;
    }
  };
  snap(xs, x_threshold);
  snap(ys, y_threshold);
}

std::vector<Ruling> collapse(std::vector<Ruling> lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const Ruling& a, const Ruling& b) {
    const float diff = a.position() - b.position();
    return (diff == 0 ? a.start() - b.start() : diff) < 0;
  });
  std::vector<Ruling> out;
  for (const Ruling& next : lines) {
    if (!out.empty()) {
      Ruling& last = out.back();
      const Ruling a = last.expand(kColinearExpand), b = next.expand(kColinearExpand);
      const bool touching = a.start() <= b.end() && b.start() <= a.end();
      if (feq(next.position(), last.position()) && touching) {
        last.set_start_end(std::min(next.start(), last.start()), std::max(next.end(), last.end()));
        continue;
      }
    }
    if (next.length() == 0) continue;
    out.push_back(next);
  }
  return out;
}

struct Cell {
  float top, left, bottom, right;
};

using Point = std::pair<float, float>;  // (y, x): tabula orders points by y, then x

std::vector<Cell> find_cells(const std::vector<Ruling>& horizontals,
                             const std::vector<Ruling>& verticals) {
  // Crossings, each with the rulings that make it; horizontals by top so
  // that each vertical meets only those within its reach.
  std::vector<int> by_top(horizontals.size());
  for (size_t i = 0; i < by_top.size(); ++i) by_top[i] = static_cast<int>(i);
  std::stable_sort(by_top.begin(), by_top.end(),
                   [&](int a, int b) { return horizontals[a].top() < horizontals[b].top(); });
  std::map<Point, std::pair<int, int>> crossings;
  for (int v = 0; v < static_cast<int>(verticals.size()); ++v) {
    const Ruling ve = verticals[v].expand(kPerpendicularExpand);
    auto first = std::lower_bound(by_top.begin(), by_top.end(), ve.top(), [&](int h, float y) {
      return horizontals[h].top() < y;
    });
    for (auto it = first; it != by_top.end() && horizontals[*it].top() <= ve.bottom(); ++it) {
      const Ruling he = horizontals[*it].expand(kPerpendicularExpand);
      if (ve.left() >= he.left() && ve.left() <= he.right()) crossings[{he.top(), ve.left()}] = {*it, v};
    }
  }
  std::vector<std::pair<Point, std::pair<int, int>>> points(crossings.begin(), crossings.end());
  // Points sorted by y then x: those right of a point follow it; those
  // below it are listed per x.
  std::map<float, std::vector<size_t>> by_x;
  for (size_t i = 0; i < points.size(); ++i) by_x[points[i].first.second].push_back(i);
  std::vector<Cell> cells;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& [tl, hv] = points[i];
    const std::vector<size_t>& column = by_x[tl.second];
    const auto below_begin = std::upper_bound(column.begin(), column.end(), i);
    bool done = false;
    for (auto b = below_begin; !done && b != column.end(); ++b) {
      if (points[*b].second.second != hv.second) continue;  // no vertical edge between
      for (size_t r = i + 1; r < points.size() && points[r].first.first == tl.first; ++r) {
        if (points[r].second.first != hv.first) continue;  // no horizontal edge between
        auto br = crossings.find({points[*b].first.first, points[r].first.second});
        if (br != crossings.end() && br->second.first == points[*b].second.first &&
            br->second.second == points[r].second.second) {
          cells.push_back({tl.first, tl.second, points[*b].first.first, points[r].first.second});
          done = true;
          break;
        }
      }
    }
  }
  return cells;
}

// Text elements inside `area` grouped into lines (top to bottom), each a
// left-to-right run of chunks: characters closer than one and a half
// spaces, with a space put where a real one or a gap stood.
struct Chunk {
  float top, left, bottom, right;
  std::string text;
};
using Line = std::vector<Chunk>;

std::vector<Line> lines_of(std::vector<const Text*> texts) {
  std::stable_sort(texts.begin(), texts.end(),
                   [](const Text* a, const Text* b) { return a->top < b->top; });
  std::vector<std::vector<const Text*>> rows;
  float row_bottom = 0;
  for (const Text* t : texts) {
    // A new line when the text does not reach into the current line.
    if (rows.empty() || t->top >= row_bottom - t->height / 2) {
      rows.push_back({});
      row_bottom = t->bottom();
    }
    rows.back().push_back(t);
    row_bottom = std::max(row_bottom, t->bottom());
  }
  std::vector<Line> out;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [](const Text* a, const Text* b) { return a->left < b->left; });
    Line line;
    bool pending_space = false;
    for (const Text* t : row) {
      if (pdfminer::is_space_text(t->text)) {
        pending_space = true;
        continue;
      }
      if (line.empty() || t->left - line.back().right > t->space * 1.5f) {
        line.push_back({t->top, t->left, t->bottom(), t->right(), t->text});
      } else {
        Chunk& c = line.back();
        if (pending_space || t->left - c.right > t->space * 0.5f) c.text += ' ';
        c.text += t->text;
        c.top = std::min(c.top, t->top);
        c.bottom = std::max(c.bottom, t->bottom());
        c.right = std::max(c.right, t->right());
      }
      pending_space = false;
    }
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

Json cell_record(float top, float left, float width, float height, const std::string& text) {
  return Json{{"top", top}, {"left", left}, {"width", width}, {"height", height}, {"text", text}};
}

Json empty_cell() { return cell_record(0, 0, 0, 0, ""); }

Json table_record(const char* method, int page_number, float top, float left, float bottom,
                  float right, Json data) {
  return Json{{"extraction_method", method}, {"page_number", page_number}, {"top", top},
              {"left", left}, {"width", right - left}, {"height", bottom - top},
              {"right", right}, {"bottom", bottom}, {"data", std::move(data)}};
}

bool inside(const Text& t, float top, float left, float bottom, float right) {
  return t.left >= left && t.top >= top && t.right() <= right && t.bottom() <= bottom;
}

// Finds the texts inside a box without testing every text of the page: a
// box is searched through whichever of the two orders (by top, by left)
// holds fewer candidates, so a grid of n cells costs about n times the
// texts of one row or column, not n times all texts.
class TextIndex {
 public:
  TextIndex(const std::vector<const Text*>& texts, ExtractWork* work)
      : texts_(texts), work_(work) {
    by_top_.resize(texts.size());
    for (size_t i = 0; i < by_top_.size(); ++i) by_top_[i] = i;
    by_left_ = by_top_;
    for (const Text* t : texts) {
      if (t->height < 0) reach_down_ = std::max(reach_down_, -t->height);
      if (t->width < 0) reach_right_ = std::max(reach_right_, -t->width);
    }
    std::stable_sort(by_top_.begin(), by_top_.end(),
                     [&](size_t a, size_t b) { return texts_[a]->top < texts_[b]->top; });
    std::stable_sort(by_left_.begin(), by_left_.end(),
                     [&](size_t a, size_t b) { return texts_[a]->left < texts_[b]->left; });
  }

  // The texts inside the box, in the order they were given.
  std::vector<const Text*> inside_box(float top, float left, float bottom, float right) const {
    auto range = [&](const std::vector<size_t>& order, float lo, float hi, bool by_top) {
      auto key = [&](size_t i) { return by_top ? texts_[i]->top : texts_[i]->left; };
      auto b = std::lower_bound(order.begin(), order.end(), lo,
                                [&](size_t i, float v) { return key(i) < v; });
      auto e = std::upper_bound(b, order.end(), hi, [&](float v, size_t i) { return v < key(i); });
      return std::pair(b, e);
    };
    // A text inside the box starts at or below its top and at or right of
    // its left edge, and no further than its bottom and right edges (less
    // its extent, which only a text of negative size makes a reach past).
    const auto rows = range(by_top_, top, bottom + reach_down_, true);
    const auto cols = range(by_left_, left, right + reach_right_, false);
    const auto pick = rows.second - rows.first <= cols.second - cols.first ? rows : cols;
    std::vector<size_t> hits;
    for (auto it = pick.first; it != pick.second; ++it) {
      if (work_) ++work_->text_tests;
      if (inside(*texts_[*it], top, left, bottom, right)) hits.push_back(*it);
    }
    std::sort(hits.begin(), hits.end());
    std::vector<const Text*> out;
    out.reserve(hits.size());
    for (size_t i : hits) out.push_back(texts_[i]);
    return out;
  }

 private:
  const std::vector<const Text*>& texts_;
  ExtractWork* work_;
  std::vector<size_t> by_top_, by_left_;
  float reach_down_ = 0, reach_right_ = 0;
};

// Cells found among rulings snapped within the smallest character size
// and merged where they continue each other.
std::vector<Cell> lattice_cells(std::vector<Ruling> rulings, float min_width, float min_height,
                                std::vector<Ruling>* clean = nullptr) {
  snap_points(rulings, min_width, min_height);
  std::vector<Ruling> hs, vs;
  for (const Ruling& r : rulings) {
    if (r.horizontal()) hs.push_back(r);
    else if (r.vertical()) vs.push_back(r);
  }
  hs = collapse(hs);
  vs = collapse(vs);
  if (clean) {
    *clean = vs;
    clean->insert(clean->end(), hs.begin(), hs.end());
  }
  return find_cells(hs, vs);
}

// Cells grouped while they share a corner with the group (transitively),
// groups in the order of their first cell, each group's cells in cell order.
std::vector<std::vector<Cell>> cell_groups(const std::vector<Cell>& cells) {
  std::vector<size_t> parent(cells.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto root = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::map<Point, size_t> corner_owner;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    for (const Point& p : {Point{c.top, c.left}, Point{c.top, c.right}, Point{c.bottom, c.left},
                           Point{c.bottom, c.right}}) {
      auto [it, fresh] = corner_owner.emplace(p, i);
      if (fresh) continue;
      const size_t a = root(it->second), b = root(i);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<std::vector<Cell>> groups;
  std::map<size_t, size_t> group_of_root;
  for (size_t i = 0; i < cells.size(); ++i) {
    auto [it, fresh] = group_of_root.emplace(root(i), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(cells[i]);
  }
  return groups;
}

using Area = std::array<float, 4>;  // top, left, bottom, right

Area bounds(const std::vector<Cell>& group) {
  Area area{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const Cell& c : group) {
    area = {std::min(area[0], c.top), std::min(area[1], c.left), std::max(area[2], c.bottom),
            std::max(area[3], c.right)};
  }
  return area;
}

bool holds_text(const TextIndex& texts, const Area& a) {
  for (const Text* t : texts.inside_box(a[0], a[1], a[2], a[3]))
    if (!pdfminer::is_space_text(t->text)) return true;
  return false;
}

// The lattice record of one group of cells: rows by top, each row's cells
// placed from the column after those filled by the rows below and to the
// left of its first cell, as tabula places a row beside spanning cells.
Json lattice_record(std::vector<Cell> group, const TextIndex& texts, int page_number) {
  const Area area = bounds(group);
  std::stable_sort(group.begin(), group.end(), [](const Cell& a, const Cell& b) {
    return std::pair(a.top, a.left) < std::pair(b.top, b.left);
  });
  std::vector<std::vector<Cell>> rows;
  for (size_t i = 0; i < group.size(); ++i) {
    if (i == 0 || !feq(group[i].top, group[i - 1].top)) rows.push_back({});
    rows.back().push_back(group[i]);
  }
  auto start_column = [&](const Cell& first) -> size_t {
    // Cells have width: none fits left of a row starting at the left edge.
    if (first.left <= area[1]) return 0;
    std::vector<Cell> below_left;
    for (const Cell& c : group)
      if (c.left >= area[1] && c.right <= first.left && c.top >= first.bottom && c.bottom <= area[2])
        below_left.push_back(c);
    size_t widest = 0;
    for (size_t k = 0; k < below_left.size();) {
      size_t e = k + 1;
      while (e < below_left.size() && feq(below_left[e].top, below_left[k].top)) ++e;
      widest = std::max(widest, e - k);
      k = e;
    }
    return widest;
  };
  std::vector<std::map<size_t, Json>> placed;
  size_t columns = 0;
  for (const auto& r : rows) {
    std::map<size_t, Json> row;
    size_t col = start_column(r[0]);
    for (const Cell& c : r) {
      std::string text;
      for (const Line& line : lines_of(texts.inside_box(c.top, c.left, c.bottom, c.right))) {
        if (!text.empty()) text += '\r';
        for (size_t k = 0; k < line.size(); ++k) text += (k ? " " : "") + line[k].text;
      }
      row[col++] = cell_record(c.top, c.left, c.right - c.left, c.bottom - c.top, text);
    }
    columns = std::max(columns, col);
    placed.push_back(std::move(row));
  }
  Json data = Json::array();
  for (auto& r : placed) {
    Json row = Json::array();
    for (size_t k = 0; k < columns; ++k) {
      auto it = r.find(k);
      row.push_back(it == r.end() ? empty_cell() : std::move(it->second));
    }
    data.push_back(std::move(row));
  }
  return table_record("lattice", page_number, area[0], area[1], area[2], area[3], std::move(data));
}

// The rulings that cross the area's inside, clipped to it: what tabula
// reads when it looks at one area of a page.
std::vector<Ruling> area_rulings(const std::vector<Ruling>& rulings, const Area& a) {
  std::vector<Ruling> out;
  for (Ruling r : rulings) {
    if (r.horizontal()) {
      if (!(r.y1 > a[0] && r.y1 < a[2] && r.right() > a[1] && r.left() < a[3])) continue;
      r.x1 = std::max(r.left(), a[1]);
      r.x2 = std::min(r.right(), a[3]);
    } else {
      if (!(r.x1 > a[1] && r.x1 < a[3] && r.bottom() > a[0] && r.top() < a[2])) continue;
      r.y1 = std::max(r.top(), a[0]);
      r.y2 = std::min(r.bottom(), a[2]);
    }
    out.push_back(r);
  }
  return out;
}

constexpr size_t kEdgeLines = 4;    // lines a text edge must run through
constexpr size_t kTableEdges = 3;   // edges of one kind that make a table
constexpr float kEdgeTolerance = 2;

// Whether the lines carry enough aligned text edges to read as a table.
bool aligned(std::vector<Line>::const_iterator begin, std::vector<Line>::const_iterator end) {
  for (int kind = 0; kind < 3; ++kind) {  // left, right, middle
    std::vector<std::pair<float, size_t>> edges;  // position, line
    size_t n = 0;
    for (auto line = begin; line != end; ++line, ++n) {
      for (const Chunk& c : *line) {
        const float x = kind == 0 ? c.left : kind == 1 ? c.right : (c.left + c.right) / 2;
        edges.emplace_back(x, n);
      }
    }
    std::sort(edges.begin(), edges.end());
    size_t count = 0;
    for (size_t k = 0; k < edges.size();) {
      size_t e = k + 1;
      while (e < edges.size() && edges[e].first - edges[e - 1].first <= kEdgeTolerance) ++e;
      std::set<size_t> in_lines;
      for (size_t m = k; m < e; ++m) in_lines.insert(edges[m].second);
      if (in_lines.size() >= kEdgeLines) ++count;
      k = e;
    }
    if (count >= kTableEdges) return true;
  }
  return false;
}

}  // namespace

Json extract_page_tables(const CapturedPage& page, int page_number, ExtractWork* work) {
  const double page_height = page.box.height();
  std::vector<Text> texts;
  float min_width = FLT_MAX, min_height = FLT_MAX;
  for (const CapturedChar& c : page.chars) {
    if (c.text.empty() || static_cast<unsigned char>(c.text[0]) < 0x20) continue;
    const double size = c.geometry.size;
    const float h = static_cast<float>(size * kGlyphHeight);
    const double descent = c.font ? c.font->descent() : 0;
    const double baseline = page_height - (c.geometry.box.y0 - descent * size);
    Text t{round2(baseline - h), round2(c.geometry.box.x0), round2(c.geometry.box.width()),
           round2(h), static_cast<float>(size * kSpaceWidth),
           c.text == "\xC2\xA0" ? " " : c.text};
    if (!std::isfinite(t.top) || !std::isfinite(t.left) || !std::isfinite(t.width)) continue;
    min_width = std::min(min_width, t.width);
    min_height = std::min(min_height, t.height);
    texts.push_back(std::move(t));
  }
  Json tables = Json::array();
  if (texts.empty()) return tables;
  std::vector<const Text*> all;
  for (const Text& t : texts) all.push_back(&t);

  // Ruled areas of the page; each is then read on its own, its rulings
  // snapped again within its own smallest character, as tabula reads a
  // guessed area.
  std::vector<Ruling> clean;
  const std::vector<Cell> cells = lattice_cells(rulings_of(page), min_width, min_height, &clean);
  std::vector<Area> taken;
  std::vector<std::pair<Area, Json>> found;
  const TextIndex page_index(all, work);
  for (const std::vector<Cell>& group : cell_groups(cells)) {
    const Area area = bounds(group);
    if (group.size() < 2 || !holds_text(page_index, area)) continue;  // a framed box is no table
    taken.push_back(area);
    const std::vector<const Text*> in = page_index.inside_box(area[0], area[1], area[2], area[3]);
    float w = FLT_MAX, h = FLT_MAX;
    for (const Text* t : in) {
      w = std::min(w, t->width);
      h = std::min(h, t->height);
    }
    const TextIndex in_index(in, work);
    // The guessed area reaches a point past the rules, which stay inside it.
    const Area guess{area[0] - 1, area[1] - 1, area[2] + 1, area[3] + 1};
    for (const std::vector<Cell>& sub :
         cell_groups(lattice_cells(area_rulings(clean, guess), w, h))) {
      if (sub.size() > 1 && holds_text(in_index, bounds(sub)))
        found.emplace_back(bounds(sub), lattice_record(sub, in_index, page_number));
    }
  }

  // Stream: runs of lines of two or more chunks, outside the ruled tables,
  // where at least three text edges of one kind (left, right or middle)
  // each line up over four lines or more.
  std::vector<const Text*> loose;
  for (const Text* t : all) {
    bool in_table = false;
    for (const Area& a : taken) in_table = in_table || inside(*t, a[0], a[1], a[2], a[3]);
    if (!in_table) loose.push_back(t);
  }
  const std::vector<Line> lines = lines_of(loose);
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j < lines.size() && lines[j].size() >= 2) ++j;
    if (j - i < kEdgeLines || !aligned(lines.begin() + i, lines.begin() + j)) {
      i = std::max(j, i + 1);
      continue;
    }
    const std::vector<Line> run(lines.begin() + i, lines.begin() + j);
    i = j;
    // Column right edges: chunk extents merged line by line.
    std::vector<std::pair<float, float>> regions;  // left, right
    for (const Chunk& c : run[0]) regions.emplace_back(c.left, c.right);
    for (size_t k = 1; k < run.size(); ++k) {
      std::vector<bool> used(run[k].size(), false);
      for (auto& reg : regions) {
        for (size_t m = 0; m < run[k].size(); ++m) {
          const Chunk& c = run[k][m];
          if (!used[m] && c.left <= reg.second && reg.first <= c.right) {
            reg = {std::min(reg.first, c.left), std::max(reg.second, c.right)};
            used[m] = true;
          }
        }
      }
      for (size_t m = 0; m < run[k].size(); ++m)
        if (!used[m]) regions.emplace_back(run[k][m].left, run[k][m].right);
    }
    std::vector<float> columns;
    for (const auto& reg : regions) columns.push_back(reg.second);
    std::sort(columns.begin(), columns.end());
    Area area{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    Json data = Json::array();
    for (const Line& line : run) {
      std::vector<std::optional<Chunk>> row(columns.size());
      for (const Chunk& c : line) {
        area = {std::min(area[0], c.top), std::min(area[1], c.left), std::max(area[2], c.bottom),
                std::max(area[3], c.right)};
        size_t col = std::lower_bound(columns.begin(), columns.end(), c.left) - columns.begin();
        col = std::min(col, columns.size() - 1);
        if (row[col]) {
          row[col]->text += " " + c.text;
          row[col]->right = std::max(row[col]->right, c.right);
          row[col]->bottom = std::max(row[col]->bottom, c.bottom);
        } else {
          row[col] = c;
        }
      }
      Json cells_json = Json::array();
      for (const auto& c : row) {
        cells_json.push_back(c ? cell_record(c->top, c->left, c->right - c->left, c->bottom - c->top,
                                             c->text)
                               : empty_cell());
      }
      data.push_back(std::move(cells_json));
    }
    // tabula's guessed area reaches a point past the text on each side.
    area = {std::floor(area[0]), std::floor(area[1]) - 1, std::ceil(area[2]) + 2,
            std::ceil(area[3]) + 1};
    found.emplace_back(area, table_record("stream", page_number, area[0], area[1], area[2],
                                          area[3], std::move(data)));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first[0], a.first[1]) < std::pair(b.first[0], b.first[1]);
  });
  for (auto& f : found) tables.push_back(std::move(f.second));
  return tables;
}

}  // namespace vorn_tessary::loader::pdf::tabula
