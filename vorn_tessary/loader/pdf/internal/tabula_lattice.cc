// Lattice tables: the cells that ruling lines enclose, grouped into the
// areas their outlines bound, each read row by row beside spanning cells.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "vorn_tessary/loader/pdf/internal/tabula_tables.h"

namespace vorn_tessary::loader::pdf::tabula {
namespace {

// Points added at both ends of a ruling before crossings are sought, so lines that stop slightly
// short of each other still meet.
constexpr float kPerpendicularExpand = 2;

struct Point {
  float x, y;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
// Exact order for map keys. The rounded comparisons below would make distinct points that agree to
// the hundredth collide as keys, so they serve for sorting only.
struct ExactYFirst {
  bool operator()(const Point& a, const Point& b) const {
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  }
};
// Lets 10.001 and 10.004 count as one position, since both round to 10.00, so points of nearly the
// same row sort by their other coordinate.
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
std::map<Point, std::pair<int, int>, ExactYFirst> find_intersections(const std::vector<Ruling>& hs,
                                                                     const std::vector<Ruling>& vs) {
  enum Type { kVertical, kRight, kLeft };
  struct Event {
    Type type;
    float position;
    int ruling;
  };
  std::vector<Event> events;
  for (int i = 0; i < static_cast<int>(hs.size()); ++i) {
    // A horizontal opens and closes at its stretched ends, so a vertical just outside its drawn
    // ends is still swept while it is active.
    events.push_back({kLeft, hs[i].left() - kPerpendicularExpand, i});
    events.push_back({kRight, hs[i].right() + kPerpendicularExpand, i});
  }
  for (int i = 0; i < static_cast<int>(vs.size()); ++i) events.push_back({kVertical, vs[i].left(), i});
  // Within the tolerance, openings come before verticals and closings after them, so a vertical
  // right at the tip of a horizontal's reach still finds it active. The tolerance makes this no
  // strict order, hence merge_sort and not a standard sort.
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
          // The coordinates are copied straight from the two rulings, so crossings on the same
          // ruling agree exactly in one coordinate. find_cells depends on that when it groups and
          // looks up points by exact value.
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

// Takes the chunks by value because it reorders them.
std::string cell_text(std::vector<TextChunk> chunks) {
  if (chunks.empty()) return "";
  std::vector<int> ltr;
  merge_sort(chunks, [](const TextChunk& a, const TextChunk& b) {
    return ill_defined_compare(a, a.ltr_dominant(), b, b.ltr_dominant());
  });
  std::string out;
  float cur_top = chunks[0].top();
  for (const TextChunk& c : chunks) {
    // A carriage return goes in only when a chunk starts lower than the one just before it; chunks
    // with equal tops are joined without a separator.
    if (c.top() > cur_top) out += '\r';
    out += c.text();
    cur_top = c.top();
  }
  return java_trim(out);
}

// Outlines of the union of the cells, each as its bounding box.
// Java's hash codes of points and rectangles, and the order its hash
// tables iterate in: by bucket of the table's size, then by insertion
// within a bucket. tabula meets the outlines of its cells in that order.
uint64_t double_bits(double d) {
  // Copies the raw bits so they can be hashed as integers. NaNs have many bit patterns, so they
  // are reduced to one.
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return std::isnan(d) ? 0x7ff8000000000000ULL : b;
}
int32_t fold(uint64_t bits) {
  return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
}
int32_t java_hash(const Point& p) { return fold(double_bits(p.x) ^ (double_bits(p.y) * 31)); }
int32_t java_hash(const Rect& r) {
  return fold(double_bits(r.x) + double_bits(r.y) * 37 + double_bits(r.w) * 43 + double_bits(r.h) * 47);
}
uint32_t bucket(int32_t hash, uint32_t capacity) {
  // The high half is mixed into the low bits because the mask keeps just those: hash 0x10000 in a
  // table of 16 lands in bucket 1 instead of 0. The mask works as a remainder only while the
  // capacity is a power of two.
  const uint32_t h = static_cast<uint32_t>(hash);
  return (h ^ (h >> 16)) & (capacity - 1);
}
// The table size of a hash table that held up to `most` entries at once.
uint32_t grown_capacity(size_t most) {
  // The table doubles once it is more than three quarters full: 12 entries still fit 16 buckets,
  // 13 need 32.
  uint32_t capacity = 16;
  while (most > capacity / 4 * 3) capacity *= 2;
  return capacity;
}
// Entries (hash, insertion stamp) in the table's iteration order.
template <class T>
void java_table_order(std::vector<T>& entries, uint32_t capacity,
                      const std::function<std::pair<int32_t, uint64_t>(const T&)>& key) {
  std::stable_sort(entries.begin(), entries.end(), [&](const T& a, const T& b) {
    const auto [ha, sa] = key(a);
    const auto [hb, sb] = key(b);
    const uint32_t ba = bucket(ha, capacity), bb = bucket(hb, capacity);
    return ba != bb ? ba < bb : sa < sb;
  });
}

// Finds the areas through corners: those shared by an even number of cells cancel, and the rest
// are linked into outlines whose bounding boxes are returned. Two cells 10 wide and 5 high, side
// by side from x 0, share (10,0) and (10,5); the four corners left outline one area of 20 by 5.
std::vector<Rect> spreadsheets_from_cells(const std::vector<Rect>& cells) {
  // The distinct cells as a Java hash set sized for them holds them, then
  // sorted in tabula's reading order.
  std::vector<std::pair<Rect, uint64_t>> unique;
  {
    // Duplicates have to go, since a cell met twice would cancel its own corners below. The stamp
    // is the cell's place among the distinct ones.
    std::set<Rect, bool (*)(const Rect&, const Rect&)> seen([](const Rect& a, const Rect& b) {
      return std::tie(a.x, a.y, a.w, a.h) < std::tie(b.x, b.y, b.w, b.h);
    });
    for (const Rect& c : cells)
      if (seen.insert(c).second) unique.push_back({c, unique.size()});
  }
  uint32_t set_capacity = 1;
  // Room for the cells at three quarters load, raised to a power of two: 13 cells ask for 18
  // buckets and get 32.
  while (set_capacity <
         std::max<size_t>(static_cast<size_t>(static_cast<float>(cells.size()) / 0.75f) + 1, 16))
    set_capacity *= 2;
  java_table_order<std::pair<Rect, uint64_t>>(unique, set_capacity, [](const std::pair<Rect, uint64_t>& e) {
    return std::make_pair(java_hash(e.first), e.second);
  });
  std::vector<Rect> ordered;
  for (const auto& [c, stamp] : unique) ordered.push_back(c);
  // The comparison is not a strict order, so the outcome depends on the input order; that is why
  // the hash order is rebuilt first.
  quick_sort(ordered, [](const Rect& a, const Rect& b) { return ill_defined_compare(a, 0, b, 0); });
  // Corners that only one cell has, each stamped with its last insertion.
  std::map<Point, uint64_t, ExactYFirst> points;
  size_t most = 0;
  uint64_t stamp = 0;
  for (const Rect& c : ordered) {
    for (const Point& p : {Point{c.left(), c.top()}, Point{c.right(), c.top()}, Point{c.right(), c.bottom()},
                           Point{c.left(), c.bottom()}}) {
      // Each meeting toggles the corner, so an even count removes it and an odd count keeps it. A
      // corner that comes back gets a fresh stamp, as a new insertion would.
      auto it = points.find(p);
      if (it != points.end())
        points.erase(it);
      else
        points.emplace(p, stamp++);
      // The peak is what counts, not the final size, because a Java hash table does not shrink
      // when entries are removed.
      most = std::max(most, points.size());
    }
  }
  std::vector<std::pair<Point, uint64_t>> in_set(points.begin(), points.end());
  java_table_order<std::pair<Point, uint64_t>>(
      in_set, grown_capacity(most),
      [](const std::pair<Point, uint64_t>& e) { return std::make_pair(java_hash(e.first), e.second); });
  std::vector<Point> by_y, by_x;
  for (const auto& [p, st] : in_set) by_y.push_back(p);
  by_x = by_y;
  // Points equal after rounding keep their hash order, so both sorts must be stable.
  std::stable_sort(by_y.begin(), by_y.end(), y_first_less);
  std::stable_sort(by_x.begin(), by_x.end(), x_first_less);
  // Each point's neighbour along its row and along its column; the row
  // neighbours keep the order of their first insertion.
  std::map<Point, std::pair<Point, uint64_t>, ExactYFirst> edges_h;
  std::map<Point, Point, ExactYFirst> edges_v;
  const size_t n = in_set.size();
  stamp = 0;
  auto put_h = [&](const Point& a, const Point& b) {
    auto it = edges_h.find(a);
    if (it != edges_h.end())
      it->second.first = b;
    else
      edges_h.emplace(a, std::make_pair(b, stamp++));
  };
  // Neighbours on a row are linked in pairs, each bounding one horizontal edge: x 0, 20, 30, 50
  // gives 0-20 and 30-50 and leaves the gap between open. Links go both ways, so an outline can be
  // walked from either end.
  for (size_t i = 0; i < n;) {
    const float y = by_y[i].y;
    while (i < n && feq(by_y[i].y, y)) {
      if (i + 1 >= n) return {};  // an outline tabula could not close
      put_h(by_y[i], by_y[i + 1]);
      put_h(by_y[i + 1], by_y[i]);
      i += 2;
    }
  }
  for (size_t i = 0; i < n;) {
    // The same pairing along columns gives the vertical edges. A last point without a partner
    // empties the whole result, not just its own outline.
    const float x = by_x[i].x;
    while (i < n && feq(by_x[i].x, x)) {
      if (i + 1 >= n) return {};
      edges_v[by_x[i]] = by_x[i + 1];
      edges_v[by_x[i + 1]] = by_x[i];
      i += 2;
    }
  }
  // The row map's keys in its iteration order: each outline starts at the
  // first key left.
  std::vector<std::pair<Point, uint64_t>> h_order;
  for (const auto& [p, v] : edges_h) h_order.push_back({p, v.second});
  java_table_order<std::pair<Point, uint64_t>>(
      h_order, grown_capacity(h_order.size()),
      [](const std::pair<Point, uint64_t>& e) { return std::make_pair(java_hash(e.first), e.second); });
  size_t cursor = 0;
  std::vector<Rect> out;
  while (!edges_h.empty()) {
    std::vector<std::pair<Point, bool>> polygon;  // point, reached horizontally
    while (!edges_h.count(h_order[cursor].first)) ++cursor;
    const Point first = h_order[cursor].first;
    // Marked as reached horizontally so that the first step goes down or up its column; steps then
    // alternate until a link leads back to this point.
    polygon.push_back({first, true});
    edges_h.erase(first);
    bool broken = false;
    while (true) {
      // A copy on purpose: the push_back further down may move the vector's storage and would
      // leave a reference dangling.
      const auto [point, horizontal] = polygon.back();
      Point next{0, 0};
      if (horizontal) {
        auto it = edges_v.find(point);
        if (it == edges_v.end()) {
          broken = true;
          break;
        }
        next = it->second;
        // Each link is used up when followed, so the walk must end, either back at its start or at
        // a missing link.
        edges_v.erase(it);
      } else {
        auto it = edges_h.find(point);
        if (it == edges_h.end()) {
          broken = true;
          break;
        }
        next = it->second.first;
        edges_h.erase(it);
      }
      polygon.push_back({next, !horizontal});
      if (next == polygon[0].first) {
        // The start was just added a second time; it is already the first entry.
        polygon.pop_back();
        break;
      }
    }
    for (const auto& [p, h] : polygon) {
      // Each step used one of a point's two links at most, so leftovers pointing the other way
      // remain. Without this removal the same outline would be traced again.
      edges_h.erase(p);
      edges_v.erase(p);
    }
    // A broken walk that never left its start has no extent; a longer one still yields the box
    // around the points it reached.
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
  // Sorts by top alone, so cells with equal tops keep the order they came in. find_cells delivers
  // them left to right, and ruled_table numbers columns by that order.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const LatticeCell* a, const LatticeCell* b) { return a->top() < b->top(); });
  float last_top = cells[0]->top();
  rows.push_back({});
  for (LatticeCell* c : cells) {
    // Compared with the cell just before, not with the row's first one, using the 0.01 tolerance.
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
    // The space below this row's first cell and to its left. If the row starts at the table's left
    // edge, the width is zero, contains finds nothing and the numbering starts at 0.
    const Rect beside = Rect::tlwh(first->bottom(), bounds.left(), first->left() - bounds.left(),
                                   bounds.bottom() - first->bottom());
    std::vector<LatticeCell*> others;
    for (LatticeCell* c : all)
      if (beside.contains(*c)) others.push_back(c);
    int column = 0;
    // The fullest lower row in that space tells how many columns precede this row. If a taller
    // cell fills x 0-100 and a lower row has cells 0-50 and 50-100 there, the row's first cell
    // gets column 2.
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
  // The chunks are turned into strings here, so the finished table no longer depends on the
  // elements they point to.
  for (auto& [key, c] : placed) t.cells[key] = {c, cell_text(c.chunks)};
  return t;
}

}  // namespace

std::vector<Rect> find_cells(const std::vector<Ruling>& hs, const std::vector<Ruling>& vs) {
  const auto crossings = find_intersections(hs, vs);
  // Copied out of the map to be sorted in the rounded order, while the map stays in use for exact
  // lookups of the opposite corner.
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
  // Tries each crossing as the top-left corner of a cell. Both candidate lists inherit the sorted
  // order, so nearer points come first and the first full match wins.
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
        // The opposite corner must be made by the same two rulings that pass through the lower and
        // the right candidate; otherwise an edge of the cell would be missing.
        if (br != crossings.end() && br->second.first == points[b].second.first &&
            br->second.second == points[r].second.second) {
          cells.push_back(Rect::tlwh(tl.y, tl.x, static_cast<double>(br->first.x) - tl.x,
                                     static_cast<double>(br->first.y) - tl.y));
          // One cell per top-left corner. With verticals at 0, 50 and 100 and horizontals at 0 and
          // 20, the corner (0,0) yields the cell 50 wide and 20 high, and the one 100 wide is not
          // tried.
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
  // Oblique rulings and those without length match neither test and are dropped.
  for (const Ruling& r : page.clean_rulings()) {
    if (r.horizontal())
      hs.push_back(r);
    else if (r.vertical())
      vs.push_back(r);
  }
  // find_cells accepts an edge only when both its corners lie on the same ruling, so broken pieces
  // of a line have to be joined before crossings are sought.
  hs = collapse_oriented(hs);
  vs = collapse_oriented(vs);
  const std::vector<Rect> cells = find_cells(hs, vs);
  std::vector<Table> tables;
  // Declared outside the loop so that what merge_words stores in it stays alive while ruled_table
  // reads the chunks' texts.
  std::deque<TextElement> spaces;
  for (const Rect& area : spreadsheets_from_cells(cells)) {
    std::vector<LatticeCell> overlapping;
    for (const Rect& c : cells) {
      // The area is a bounding box, so cells inside the box of an L-shaped outline are taken even
      // if another outline holds them. Cells that merely touch its edge are not.
      if (!c.intersects(area)) continue;
      LatticeCell cell;
      static_cast<Rect&>(cell) = c;
      cell.chunks = merge_words(page.text_in(c), spaces);
      overlapping.push_back(std::move(cell));
    }
    tables.push_back(ruled_table(area, overlapping));
  }
  // The order matters beyond the output: is_tabular compares only the first table with the stream
  // reading.
  quick_sort(tables, [](const Table& a, const Table& b) { return ill_defined_compare(a.box, 0, b.box, 0); });
  return tables;
}

Json table_json(const Table& t, int page_number) {
  auto cell = [](const Rect& r, const std::string& text) {
    return Json{{"top", r.top()}, {"left", r.left()}, {"width", r.w}, {"height", r.h}, {"text", text}};
  };
  Json data = Json::array();
  // Walks the whole grid instead of the stored cells, so the rows come out equally long; a table
  // without rows gives an empty array.
  for (int i = 0; i < t.rows; ++i) {
    Json row = Json::array();
    for (int j = 0; j < t.cols; ++j) {
      auto it = t.cells.find({i, j});
      row.push_back(it == t.cells.end() ? cell(Rect(), "") : cell(it->second.first, it->second.second));
    }
    data.push_back(std::move(row));
  }
  return Json{{"extraction_method", t.method}, {"page_number", page_number}, {"top", t.box.top()},
              {"left", t.box.left()},          {"width", t.box.w},           {"height", t.box.h},
              {"right", t.box.right()},        {"bottom", t.box.bottom()},   {"data", std::move(data)}};
}

}  // namespace vorn_tessary::loader::pdf::tabula
