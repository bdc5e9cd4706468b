// Lattice tables: the cells that ruling lines enclose, grouped into the
// areas their outlines bound, each read row by row beside spanning cells.
#include <cfloat>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "vorn_tessary/loader/pdf/internal/tabula_tables.h"

namespace vorn_tessary::loader::pdf::tabula {
namespace {

constexpr float kPerpendicularExpand = 2;

struct Point {
  float x, y;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
struct ExactYFirst {
  bool operator()(const Point& a, const Point& b) const {
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  }
};
int compare_rounded(double a, double b) {
  const float ra = round2(a), rb = round2(b);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}
bool y_first_less(const Point& a, const Point& b) {
  const int c = compare_rounded(a.y, b.y);
  return c != 0 ? c < 0 : compare_rounded(a.x, b.x) < 0;
}
bool x_first_less(const Point& a, const Point& b) {
  const int c = compare_rounded(a.x, b.x);
  return c != 0 ? c < 0 : compare_rounded(a.y, b.y) < 0;
}

// Crossing points, each with the horizontal and vertical ruling that make
// it (by index), found by a sweep from left to right.
std::map<Point, std::pair<int, int>, ExactYFirst> find_intersections(
    const std::vector<Ruling>& hs, const std::vector<Ruling>& vs) {
  enum Type { kVertical, kRight, kLeft };
  struct Event {
    Type type;
    float position;
    int ruling;
  };
  std::vector<Event> events;
  for (int i = 0; i < static_cast<int>(hs.size()); ++i) {
    events.push_back({kLeft, hs[i].left() - kPerpendicularExpand, i});
    events.push_back({kRight, hs[i].right() + kPerpendicularExpand, i});
  }
  for (int i = 0; i < static_cast<int>(vs.size()); ++i) events.push_back({kVertical, vs[i].left(), i});
  merge_sort(events, [](const Event& a, const Event& b) {
    auto cmp = [](double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (feq(a.position, b.position)) {
      if (a.type == kVertical && b.type == kLeft) return 1;
      if (a.type == kVertical && b.type == kRight) return -1;
      if (a.type == kLeft && b.type == kVertical) return -1;
      if (a.type == kRight && b.type == kVertical) return 1;
      return cmp(a.position, b.position);
    }
    return cmp(a.position, b.position);
  });
  // Horizontals under the sweep, keyed by their top: one of several at the
  // same height stands for them all, as in tabula.
  std::map<float, int> active;
  std::map<Point, std::pair<int, int>, ExactYFirst> out;
  for (const Event& e : events) {
    switch (e.type) {
      case kVertical: {
        const Ruling v = vs[e.ruling].expand(kPerpendicularExpand);
        for (const auto& [top, h] : active) {
          const Ruling he = hs[h].expand(kPerpendicularExpand);
          if (!he.intersects_line(v)) continue;
          if (!(he.horizontal() && v.vertical())) continue;
          out[Point{v.left(), he.top()}] = {h, e.ruling};
        }
        break;
      }
      case kRight:
        active.erase(hs[e.ruling].top());
        break;
      case kLeft:
        active.emplace(hs[e.ruling].top(), e.ruling);
        break;
    }
  }
  return out;
}

struct LatticeCell : Rect {
  std::vector<TextChunk> chunks;
};

std::string cell_text(std::vector<TextChunk> chunks) {
  if (chunks.empty()) return "";
  std::vector<int> ltr;
  merge_sort(chunks, [](const TextChunk& a, const TextChunk& b) {
    return ill_defined_compare(a, a.ltr_dominant(), b, b.ltr_dominant());
  });
  std::string out;
  float cur_top = chunks[0].top();
  for (const TextChunk& c : chunks) {
    if (c.top() > cur_top) out += '\r';
    out += c.text();
    cur_top = c.top();
  }
  return java_trim(out);
}

// Outlines of the union of the cells, each as its bounding box.
std::vector<Rect> spreadsheets_from_cells(const std::vector<Rect>& cells) {
  std::set<Point, ExactYFirst> points;
  std::set<Rect, bool (*)(const Rect&, const Rect&)> unique(
      [](const Rect& a, const Rect& b) {
        return std::tie(a.x, a.y, a.w, a.h) < std::tie(b.x, b.y, b.w, b.h);
      });
  for (const Rect& c : cells) unique.insert(c);
  for (const Rect& c : unique) {
    for (const Point& p : {Point{c.left(), c.top()}, Point{c.right(), c.top()},
                           Point{c.right(), c.bottom()}, Point{c.left(), c.bottom()}}) {
      auto it = points.find(p);
      if (it != points.end()) points.erase(it);
      else points.insert(p);
    }
  }
  std::vector<Point> by_y(points.begin(), points.end()), by_x = by_y;
  std::stable_sort(by_y.begin(), by_y.end(), y_first_less);
  std::stable_sort(by_x.begin(), by_x.end(), x_first_less);
  std::map<Point, Point, ExactYFirst> edges_h, edges_v;
  const size_t n = points.size();
  for (size_t i = 0; i < n;) {
    const float y = by_y[i].y;
    while (i < n && feq(by_y[i].y, y)) {
      if (i + 1 >= n) return {};  // an outline tabula could not close
      edges_h[by_y[i]] = by_y[i + 1];
      edges_h[by_y[i + 1]] = by_y[i];
      i += 2;
    }
  }
  for (size_t i = 0; i < n;) {
    const float x = by_x[i].x;
    while (i < n && feq(by_x[i].x, x)) {
      if (i + 1 >= n) return {};
      edges_v[by_x[i]] = by_x[i + 1];
      edges_v[by_x[i + 1]] = by_x[i];
      i += 2;
    }
  }
  std::vector<Rect> out;
  while (!edges_h.empty()) {
    std::vector<std::pair<Point, bool>> polygon;  // point, reached horizontally
    const Point first = edges_h.begin()->first;
    polygon.push_back({first, true});
    edges_h.erase(first);
    bool broken = false;
    while (true) {
      const auto [point, horizontal] = polygon.back();
      auto& edges = horizontal ? edges_v : edges_h;
      auto it = edges.find(point);
      if (it == edges.end()) {
        broken = true;
        break;
      }
      const Point next = it->second;
      edges.erase(it);
      polygon.push_back({next, !horizontal});
      if (next == polygon[0].first) {
        polygon.pop_back();
        break;
      }
    }
    for (const auto& [p, h] : polygon) {
      edges_h.erase(p);
      edges_v.erase(p);
    }
    if (broken && polygon.size() < 2) continue;
    float top = FLT_MAX, left = FLT_MAX, bottom = FLT_MIN, right = FLT_MIN;
    for (const auto& [p, h] : polygon) {
      top = std::min(top, p.y);
      left = std::min(left, p.x);
      bottom = std::max(bottom, p.y);
      right = std::max(right, p.x);
    }
    out.push_back(Rect::tlwh(top, left, right - left, bottom - top));
  }
  return out;
}

std::vector<std::vector<LatticeCell*>> rows_of_cells(std::vector<LatticeCell*> cells) {
  std::vector<std::vector<LatticeCell*>> rows;
  if (cells.empty()) return rows;
  std::stable_sort(cells.begin(), cells.end(),
                   [](const LatticeCell* a, const LatticeCell* b) { return a->top() < b->top(); });
  float last_top = cells[0]->top();
  rows.push_back({});
  for (LatticeCell* c : cells) {
    if (!feq(c->top(), last_top)) rows.push_back({});
    rows.back().push_back(c);
    last_top = c->top();
  }
  return rows;
}

Table ruled_table(const Rect& area, std::vector<LatticeCell>& cells) {
  Table t;
  t.method = "lattice";
  t.box = area;
  if (cells.empty()) return t;
  float minx = FLT_MAX, miny = FLT_MAX, maxx = FLT_MIN, maxy = FLT_MIN;
  for (const LatticeCell& c : cells) {
    minx = std::min(minx, c.left());
    miny = std::min(miny, c.top());
    maxx = std::max<float>(maxx, static_cast<float>(c.max_x()));
    maxy = std::max<float>(maxy, static_cast<float>(c.max_y()));
  }
  const Rect bounds = Rect::tlwh(miny, minx, maxx - minx, maxy - miny);
  std::vector<LatticeCell*> all;
  for (LatticeCell& c : cells) all.push_back(&c);
  std::map<std::pair<int, int>, LatticeCell> placed;
  const auto rows = rows_of_cells(all);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const LatticeCell* first = rows[i][0];
    const Rect beside = Rect::tlwh(first->bottom(), bounds.left(), first->left() - bounds.left(),
                                   bounds.bottom() - first->bottom());
    std::vector<LatticeCell*> others;
    for (LatticeCell* c : all)
      if (beside.contains(*c)) others.push_back(c);
    int column = 0;
    for (const auto& r : rows_of_cells(others)) column = std::max(column, static_cast<int>(r.size()));
    for (LatticeCell* c : rows[i]) {
      t.box.merge(*c);
      t.rows = std::max(t.rows, i + 1);
      t.cols = std::max(t.cols, column + 1);
      auto key = std::pair(i, column++);
      auto it = placed.find(key);
      LatticeCell cell = *c;
      if (it != placed.end()) {
        const LatticeCell& old = it->second;
        if (ill_defined_compare(cell, 0, old, 0) < 0) {
          cell.chunks.insert(cell.chunks.end(), old.chunks.begin(), old.chunks.end());
        } else {
          cell.chunks.insert(cell.chunks.begin(), old.chunks.begin(), old.chunks.end());
        }
        cell.merge(old);
      }
      placed[key] = std::move(cell);
    }
  }
  for (auto& [key, c] : placed) t.cells[key] = {c, cell_text(c.chunks)};
  return t;
}

}  // namespace

std::vector<Rect> find_cells(const std::vector<Ruling>& hs, const std::vector<Ruling>& vs) {
  const auto crossings = find_intersections(hs, vs);
  std::vector<std::pair<Point, std::pair<int, int>>> points(crossings.begin(), crossings.end());
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return y_first_less(a.first, b.first); });
  // Per exact x and y, the points in sorted order.
  std::map<float, std::vector<size_t>> same_x, same_y;
  for (size_t j = 0; j < points.size(); ++j) {
    same_x[points[j].first.x].push_back(j);
    same_y[points[j].first.y].push_back(j);
  }
  std::vector<Rect> cells;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& [tl, hv] = points[i];
    std::vector<size_t> below, right;
    for (size_t j : same_x[tl.x])
      if (j >= i && points[j].first.y > tl.y) below.push_back(j);
    for (size_t j : same_y[tl.y])
      if (j >= i && points[j].first.x > tl.x) right.push_back(j);
    bool done = false;
    for (size_t b : below) {
      if (done) break;
      if (points[b].second.second != hv.second) continue;  // no vertical edge between
      for (size_t r : right) {
        if (points[r].second.first != hv.first) continue;  // no horizontal edge between
        auto br = crossings.find(Point{points[r].first.x, points[b].first.y});
        if (br != crossings.end() && br->second.first == points[b].second.first &&
            br->second.second == points[r].second.second) {
          cells.push_back(Rect::tlwh(tl.y, tl.x, static_cast<double>(br->first.x) - tl.x,
                                     static_cast<double>(br->first.y) - tl.y));
          done = true;
          break;
        }
      }
    }
  }
  return cells;
}

std::vector<Table> lattice_tables(Page& page) {
  std::vector<Ruling> hs, vs;
  for (const Ruling& r : page.clean_rulings()) {
    if (r.horizontal()) hs.push_back(r);
    else if (r.vertical()) vs.push_back(r);
  }
  hs = collapse_oriented(hs);
  vs = collapse_oriented(vs);
  const std::vector<Rect> cells = find_cells(hs, vs);
  std::vector<Table> tables;
  std::deque<TextElement> spaces;
  for (const Rect& area : spreadsheets_from_cells(cells)) {
    std::vector<LatticeCell> overlapping;
    for (const Rect& c : cells) {
      if (!c.intersects(area)) continue;
      LatticeCell cell;
      static_cast<Rect&>(cell) = c;
      cell.chunks = merge_words(page.text_in(c), spaces);
      overlapping.push_back(std::move(cell));
    }
    tables.push_back(ruled_table(area, overlapping));
  }
  quick_sort(tables, [](const Table& a, const Table& b) { return ill_defined_compare(a.box, 0, b.box, 0); });
  return tables;
}

Json table_json(const Table& t, int page_number) {
  auto cell = [](const Rect& r, const std::string& text) {
    return Json{{"top", r.top()}, {"left", r.left()}, {"width", r.w}, {"height", r.h}, {"text", text}};
  };
  Json data = Json::array();
  for (int i = 0; i < t.rows; ++i) {
    Json row = Json::array();
    for (int j = 0; j < t.cols; ++j) {
      auto it = t.cells.find({i, j});
      row.push_back(it == t.cells.end() ? cell(Rect(), "") : cell(it->second.first, it->second.second));
    }
    data.push_back(std::move(row));
  }
  return Json{{"extraction_method", t.method}, {"page_number", page_number}, {"top", t.box.top()},
              {"left", t.box.left()}, {"width", t.box.w}, {"height", t.box.h},
              {"right", t.box.right()}, {"bottom", t.box.bottom()}, {"data", std::move(data)}};
}

}  // namespace vorn_tessary::loader::pdf::tabula
