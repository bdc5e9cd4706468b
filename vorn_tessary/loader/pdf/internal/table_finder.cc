/*
 * Finds ruled tables from a page's line edges and reads the text in their cells. table_edges
 * cleans the edges by snapping, joining and length filters; find_tables then turns their crossings
 * into cells and groups cells that touch at corners into tables. Table::rows arranges the cells of
 * a table as a grid, and Table::extract fills that grid by passing the characters centred in each
 * cell to extract_text. Coordinates run downward from the top, and positions are compared exactly
 * after snapping, so the tolerances have to do their work in the earlier steps.
 */
#include "vorn_tessary/loader/pdf/internal/table_finder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "vorn_tessary/mupdf/pdfminer_layout.h"

namespace vorn_tessary::loader::pdf::plumber {
namespace {

// Cluster ids for values: the distinct values sorted, a new cluster
// whenever a value lies more than `tolerance` above the previous one.
template <class T, class Key>
std::vector<std::vector<T>> cluster_objects(const std::vector<T>& items, Key key, double tolerance) {
  std::vector<double> values;
  values.reserve(items.size());
  for (const T& item : items) values.push_back(key(item));
  std::vector<double> distinct = values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<int> cluster_of_distinct(distinct.size());
  int cluster = 0;
  for (size_t i = 0; i < distinct.size(); ++i) {
    // Each value is measured against its neighbour, not against the start of the cluster, so
    // clusters can chain: 1, 3 and 5 with tolerance 2 form one cluster although they span 4. With
    // tolerance 0 each distinct value stands alone.
    if (i > 0 && !(tolerance != 0 && distinct[i] <= distinct[i - 1] + tolerance)) ++cluster;
    cluster_of_distinct[i] = cluster;
  }
  std::vector<std::vector<T>> out(distinct.empty() ? 0 : cluster + 1);
  // Items are handed out in input order, so a cluster keeps the order its members came in. The
  // lookup always hits, because `distinct` holds every value.
  for (size_t i = 0; i < items.size(); ++i) {
    size_t at = std::lower_bound(distinct.begin(), distinct.end(), values[i]) - distinct.begin();
    out[cluster_of_distinct[at]].push_back(items[i]);
  }
  std::erase_if(out, [](const std::vector<T>& c) { return c.empty(); });
  return out;
}

// Each edge moved so that its position is the mean of its cluster's.
void snap(std::vector<Edge>& edges, bool vertical, double tolerance, std::vector<Edge>& out) {
  auto key = [vertical](const Edge& e) { return vertical ? e.x0 : e.top; };
  for (std::vector<Edge>& cluster : cluster_objects(edges, key, tolerance)) {
    double sum = 0;
    for (const Edge& e : cluster) sum += key(e);
    const double avg = sum / static_cast<double>(cluster.size());
    for (Edge e : cluster) {
      if (vertical) {
        // Both ends shift by the same amount, so the edge keeps its thickness, and its length is
        // untouched. Vertical edges at x0 100 and 102 with tolerance 3 both move by 1 to meet at
        // 101.
        const double d = avg - e.x0;
        e.x0 = e.x0 + d;
        e.x1 = e.x1 + d;
      } else {
        const double d = avg - e.top;
        e.top = e.top + d;
        e.bottom = e.bottom + d;
      }
      out.push_back(e);
    }
  }
}

// Edges on one line joined where they overlap or lie within `tolerance`.
void join_group(std::vector<Edge> group, double tolerance, std::vector<Edge>& out) {
  // The group must not be empty, and its edges must share one orientation and one position; only
  // the first edge is asked for them.
  const bool h = group[0].orientation == 'h';
  std::stable_sort(group.begin(), group.end(),
                   [h](const Edge& a, const Edge& b) { return h ? a.x0 < b.x0 : a.top < b.top; });
  const size_t first = out.size();
  out.push_back(group[0]);
  for (size_t i = 1; i < group.size(); ++i) {
    Edge& last = out.back();
    const Edge& e = group[i];
    // Sorting by start means that only the last joined edge can still be extended. Horizontal
    // edges 10 to 50 and 52 to 90 with tolerance 3 become 10 to 90. An edge that ends inside the
    // last one is absorbed without changing it.
    if (h ? e.x0 <= last.x1 + tolerance : e.top <= last.bottom + tolerance) {
      if (h && e.x1 > last.x1) {
        last.x1 = e.x1;
        last.width = e.x1 - last.x0;
      } else if (!h && e.bottom > last.bottom) {
        const double diff = e.bottom - last.bottom;
        last.bottom = e.bottom;
        last.height = last.height + diff;
      }
    } else {
      out.push_back(e);
    }
  }
  (void)first;
}

bool long_enough(const Edge& e, double min_length) {
  return (e.orientation == 'v' ? e.height : e.width) >= min_length;
}

using Key = std::pair<double, double>;  // (x, top)

struct Crossing {
  std::vector<int> v, h;  // indices into the edge list
};

}  // namespace

std::vector<Edge> table_edges(const std::vector<Edge>& edges, const TableSettings& s) {
  std::vector<Edge> v, h;
  for (const Edge& e : edges) {
    // This first filter sees the raw pieces, before joining. A dashed line survives only if each
    // dash passes here; edge_min_length judges the joined whole at the end.
    if (!long_enough(e, s.edge_min_length_prefilter)) continue;
    if (e.orientation == 'v') v.push_back(e);
    if (e.orientation == 'h') h.push_back(e);
  }
  std::vector<Edge> snapped;
  snapped.reserve(v.size() + h.size());
  // One positive tolerance is enough to send both directions through snap; the direction with
  // tolerance 0 then clusters equal positions only.
  if (s.snap_x_tolerance > 0 || s.snap_y_tolerance > 0) {
    snap(v, true, s.snap_x_tolerance, snapped);
    snap(h, false, s.snap_y_tolerance, snapped);
  } else {
    snapped = v;
    snapped.insert(snapped.end(), h.begin(), h.end());
  }
  // Groups: horizontal edges by top, then vertical ones by x0.
  std::stable_sort(snapped.begin(), snapped.end(), [](const Edge& a, const Edge& b) {
    if (a.orientation != b.orientation) return a.orientation == 'h';
    return a.orientation == 'h' ? a.top < b.top : a.x0 < b.x0;
  });
  std::vector<Edge> joined;
  for (size_t i = 0; i < snapped.size();) {
    const Edge& head = snapped[i];
    size_t j = i + 1;
    auto same = [&](const Edge& e) {
      return e.orientation == head.orientation &&
             (head.orientation == 'h' ? e.top == head.top : e.x0 == head.x0);
    };
    while (j < snapped.size() && same(snapped[j])) ++j;
    // Pieces of a horizontal line are separated along x and those of a vertical line along y,
    // hence the choice of tolerance.
    join_group(std::vector<Edge>(snapped.begin() + i, snapped.begin() + j),
               head.orientation == 'h' ? s.join_x_tolerance : s.join_y_tolerance, joined);
    i = j;
  }
  std::erase_if(joined, [&](const Edge& e) { return !long_enough(e, s.edge_min_length); });
  return joined;
}

// Works in four steps: crossings of the cleaned edges, the smallest cell at each crossing, groups
// of cells linked by corners, and one Table for each group of at least two cells.
std::vector<Table> find_tables(const std::vector<Edge>& all_edges, const TableSettings& s) {
  const std::vector<Edge> edges = table_edges(all_edges, s);
  // Crossings of vertical and horizontal edges.
  std::vector<int> v, h;
  for (int i = 0; i < static_cast<int>(edges.size()); ++i) (edges[i].orientation == 'v' ? v : h).push_back(i);
  std::stable_sort(v.begin(), v.end(), [&](int a, int b) {
    return std::pair(edges[a].x0, edges[a].top) < std::pair(edges[b].x0, edges[b].top);
  });
  std::stable_sort(h.begin(), h.end(), [&](int a, int b) {
    return std::pair(edges[a].top, edges[a].x0) < std::pair(edges[b].top, edges[b].x0);
  });
  std::map<Key, Crossing> crossings;
  const double xt = s.intersection_x_tolerance, yt = s.intersection_y_tolerance;
  for (int vi : v) {
    const Edge& ve = edges[vi];
    for (int hi : h) {
      const Edge& he = edges[hi];
      if (he.top - yt > ve.bottom) break;  // h is sorted by top: none further
      // The lines need not touch. A vertical edge at x 100 meets a horizontal one from 102 to 300
      // when the x tolerance is 3, since 100 >= 102 - 3.
      if (ve.top <= he.top + yt && ve.bottom >= he.top - yt && ve.x0 >= he.x0 - xt && ve.x0 <= he.x1 + xt) {
        // The key is the vertical edge's x0 and the horizontal edge's top, so several edges
        // through the same point collect in one entry.
        Crossing& c = crossings[{ve.x0, he.top}];
        c.v.push_back(vi);
        c.h.push_back(hi);
      }
    }
  }

  // Cells: for each crossing, the nearest crossings below and to the right
  // that close a rectangle along shared edges.
  auto box_of = [&](int i) {
    const Edge& e = edges[i];
    return BBox{e.x0, e.top, e.x1, e.bottom};
  };
  // Edges with equal boxes count as the same edge, so a line present twice still links its
  // crossings.
  auto share = [&](const std::vector<int>& a, const std::vector<int>& b) {
    for (int i : a)
      for (int j : b)
        if (i == j || box_of(i) == box_of(j)) return true;
    return false;
  };
  // Two crossings connect only when they lie on one column or row and one edge runs through both;
  // being aligned is not enough.
  auto connects = [&](const Key& p1, const Crossing& c1, const Key& p2, const Crossing& c2) {
    if (p1.first == p2.first && share(c1.v, c2.v)) return true;
    if (p1.second == p2.second && share(c1.h, c2.h)) return true;
    return false;
  };
  // The map yields points by x and then by top, so the crossings of one column are adjacent and
  // the ones below follow directly. The pointers stay valid because `crossings` is no longer
  // changed.
  std::vector<std::pair<Key, const Crossing*>> points;
  points.reserve(crossings.size());
  for (const auto& [k, c] : crossings) points.emplace_back(k, &c);
  std::map<double, std::vector<size_t>> by_top;  // indices in point order
  // Indices are added in rising order, so each row is sorted by x, as the upper_bound below
  // requires.
  for (size_t i = 0; i < points.size(); ++i) by_top[points[i].first.second].push_back(i);
  std::vector<BBox> cells;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const auto& [pt, pc] = points[i];
    const std::vector<size_t>& row = by_top[pt.second];
    const size_t after = std::upper_bound(row.begin(), row.end(), i) - row.begin();
    bool found = false;
    // Each crossing is tried as a top left corner and yields at most one cell. With x 0, 10, 20
    // and tops 0, 5, the point (0, 0) takes (0, 5) below and (10, 0) to the right, giving the cell
    // 0, 0, 10, 5. Were the crossing (10, 5) missing, the search would go on to x 20 and give one
    // wide cell.
    for (size_t j = i + 1; !found && j < points.size() && points[j].first.first == pt.first; ++j) {
      const auto& [below, bc] = points[j];
      if (!connects(pt, *pc, below, *bc)) continue;
      for (size_t r = after; r < row.size(); ++r) {
        const auto& [right, rc] = points[row[r]];
        if (!connects(pt, *pc, right, *rc)) continue;
        auto it = crossings.find({right.first, below.second});
        // The fourth corner must be connected to both neighbours, or the rectangle would lack its
        // right or bottom side.
        if (it != crossings.end() && connects(it->first, it->second, right, *rc) &&
            connects(it->first, it->second, below, *bc)) {
          cells.push_back({pt.first, pt.second, right.first, below.second});
          found = true;
          break;
        }
      }
    }
  }

  // Tables: cells grouped while they share a corner with the group. The
  // groups are the corner-connected components, in the order of their
  // first cell; within one, cells join pass by pass in list order.
  std::vector<int> parent(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) parent[i] = static_cast<int>(i);
  // Follows parents up to the representative of a group and shortens the path on the way, which
  // keeps later lookups quick.
  std::function<int(int)> root = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  {
    std::map<Key, int> corner_owner;
    for (size_t i = 0; i < cells.size(); ++i) {
      const BBox& c = cells[i];
      for (const Key& k : {Key{c[0], c[1]}, Key{c[0], c[3]}, Key{c[2], c[1]}, Key{c[2], c[3]}}) {
        // The first cell at a corner owns it; a later cell with the same corner merges its group
        // with the owner's. Corners must match exactly.
        auto [it, fresh] = corner_owner.emplace(k, static_cast<int>(i));
        if (!fresh) parent[root(static_cast<int>(i))] = root(it->second);
      }
    }
  }
  std::vector<std::vector<BBox>> groups;
  std::map<int, size_t> group_of_root;
  std::vector<std::vector<BBox>> members;
  for (size_t i = 0; i < cells.size(); ++i) {
    auto [it, fresh] = group_of_root.emplace(root(static_cast<int>(i)), members.size());
    if (fresh) members.emplace_back();
    members[it->second].push_back(cells[i]);
  }
  for (std::vector<BBox>& remaining : members) {
    std::vector<BBox> current;
    std::set<Key> corners;
    // The corner set grows during a pass, so a cell can join through one added just before it,
    // while cells passed too early wait for the next pass. The loop ends because each component is
    // connected: every pass adds at least one cell.
    while (!remaining.empty()) {
      std::vector<BBox> left;
      for (const BBox& c : remaining) {
        if (current.empty() || corners.count({c[0], c[1]}) || corners.count({c[0], c[3]}) ||
            corners.count({c[2], c[1]}) || corners.count({c[2], c[3]})) {
          corners.insert({{c[0], c[1]}, {c[0], c[3]}, {c[2], c[1]}, {c[2], c[3]}});
          current.push_back(c);
        } else {
          left.push_back(c);
        }
      }
      remaining = std::move(left);
    }
    groups.push_back(std::move(current));
  }
  auto origin = [](const std::vector<BBox>& t) {
    // The key is (top, left), so the tables come out from top to bottom, then from left to right.
    Key best{t[0][1], t[0][0]};
    for (const BBox& c : t) best = std::min(best, Key{c[1], c[0]});
    return best;
  };
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const auto& a, const auto& b) { return origin(a) < origin(b); });
  std::vector<Table> tables;
  for (std::vector<BBox>& g : groups) {
    // A lone rectangle, such as a frame around text, is not taken for a table.
    if (g.size() <= 1) continue;
    Table t;
    t.bbox = g[0];
    for (const BBox& c : g) {
      t.bbox = {std::min(t.bbox[0], c[0]), std::min(t.bbox[1], c[1]), std::max(t.bbox[2], c[2]),
                std::max(t.bbox[3], c[3])};
    }
    t.cells = std::move(g);
    tables.push_back(std::move(t));
  }
  return tables;
}

// Each distinct left edge makes a column and each distinct top a row; a slot where no cell starts
// stays empty. Two cells at x 0 and 10 above one cell that spans both give the rows [A, B] and [C,
// none].
std::vector<std::vector<std::optional<BBox>>> Table::rows() const {
  std::vector<BBox> sorted = cells;
  std::stable_sort(sorted.begin(), sorted.end(), [](const BBox& a, const BBox& b) {
    return std::pair(a[1], a[0]) < std::pair(b[1], b[0]);
  });
  std::vector<double> xs;
  for (const BBox& c : cells) xs.push_back(c[0]);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::vector<std::vector<std::optional<BBox>>> out;
  for (size_t i = 0; i < sorted.size();) {
    std::vector<std::optional<BBox>> row(xs.size());
    size_t j = i;
    for (; j < sorted.size() && sorted[j][1] == sorted[i][1]; ++j) {
      size_t at = std::lower_bound(xs.begin(), xs.end(), sorted[j][0]) - xs.begin();
      row[at] = sorted[j];
    }
    out.push_back(std::move(row));
    i = j;
  }
  return out;
}

namespace {

bool centre_in(const Char& c, const BBox& b) {
  const double v = (c.top + c.bottom) / 2, h = (c.x0 + c.x1) / 2;
  // The ranges are half-open, so a character centred exactly on the border of two cells goes to
  // the right or lower one and is not read twice.
  return h >= b[0] && h < b[2] && v >= b[1] && v < b[3];
}

}  // namespace

Grid Table::extract(const std::vector<Char>& chars, const TableSettings& s) const {
  std::vector<const Char*> inside;
  for (const Char& c : chars)
    if (centre_in(c, bbox)) inside.push_back(&c);
  Grid out;
  for (const auto& row : rows()) {
    // Starting from reversed infinities lets the first cell set all four sides.
    BBox rb{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& c : row) {
      if (!c) continue;
      rb = {std::min(rb[0], (*c)[0]), std::min(rb[1], (*c)[1]), std::max(rb[2], (*c)[2]),
            std::max(rb[3], (*c)[3])};
    }
    std::vector<const Char*> row_chars;
    // Narrowing to the row first saves work and loses nothing, since the row's box encloses each
    // of its cells.
    for (const Char* c : inside)
      if (centre_in(*c, rb)) row_chars.push_back(c);
    std::vector<std::optional<std::string>> texts;
    for (const auto& cell : row) {
      if (!cell) {
        // No value marks a slot without a cell, while a cell without characters gives an empty
        // string.
        texts.emplace_back();
        continue;
      }
      std::vector<const Char*> cell_chars;
      for (const Char* c : row_chars)
        if (centre_in(*c, *cell)) cell_chars.push_back(c);
      texts.emplace_back(extract_text(cell_chars, s.text_x_tolerance, s.text_y_tolerance));
    }
    out.push_back(std::move(texts));
  }
  return out;
}

namespace {

struct Word {
  std::string text;
  double x0, x1, top, bottom;
};

std::string_view ligature(std::string_view t) {
  static const std::pair<std::string_view, std::string_view> kLigatures[] = {
      {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x83", "ffi"}, {"\xEF\xAC\x84", "ffl"}, {"\xEF\xAC\x81", "fi"},
      {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x86", "st"},  {"\xEF\xAC\x85", "st"}};
  // Only a character whose whole text is one of these ligatures is replaced; other text passes
  // through as a view of the caller's string.
  for (const auto& [from, to] : kLigatures)
    if (t == from) return to;
  return t;
}

Word merge_chars(const std::vector<const Char*>& cs) {
  Word w{"", INFINITY, -INFINITY, INFINITY, -INFINITY};
  for (const Char* c : cs) {
    w.text += ligature(c->text);
    w.x0 = std::min(w.x0, c->x0);
    w.x1 = std::max(w.x1, c->x1);
    w.top = std::min(w.top, c->top);
    w.bottom = std::max(w.bottom, c->bottom);
  }
  return w;
}

}  // namespace

// Splits the characters into runs of equal direction, each run into lines and each line into
// words, then clusters all the words by top to form the output lines.
std::string extract_text(const std::vector<const Char*>& chars, double xt, double yt) {
  if (chars.empty()) return "";
  std::vector<Word> words;
  for (size_t g = 0; g < chars.size();) {
    const bool upright = chars[g]->upright;
    size_t e = g;
    while (e < chars.size() && chars[e]->upright == upright) ++e;
    std::vector<const Char*> group(chars.begin() + g, chars.begin() + e);
    g = e;
    // Upright text: lines top to bottom, characters left to right; turned
    // text: lines left to right, characters top to bottom.
    auto line_key = [upright](const Char* c) { return upright ? c->top : c->x0; };
    for (std::vector<const Char*>& line : cluster_objects(group, line_key, upright ? yt : xt)) {
      std::stable_sort(line.begin(), line.end(), [upright](const Char* a, const Char* b) {
        return upright ? a->x0 < b->x0 : std::pair(a->top, a->bottom) < std::pair(b->top, b->bottom);
      });
      std::vector<const Char*> current;
      auto flush = [&] {
        if (!current.empty()) words.push_back(merge_chars(current));
        current.clear();
      };
      for (const Char* c : line) {
        if (pdfminer::is_space_text(c->text)) {
          flush();
        } else if (c->text.empty()) {
          // A character without text becomes a word of its own, so it ends the word before it and
          // adds an empty entry to the line.
          flush();
          current.push_back(c);
          flush();
        } else if (!current.empty()) {
          const Char* p = current.back();
          // x is the tolerance along the reading direction and y the one across it; for turned
          // text the two settings swap roles.
          const double x = upright ? xt : yt, y = upright ? yt : xt;
          const double ax = upright ? p->x0 : p->top, bx = upright ? p->x1 : p->bottom;
          const double cx = upright ? c->x0 : c->top;
          const double ay = upright ? p->top : p->x0, cy = upright ? c->top : c->x0;
          // A word ends when the next character starts before the previous one, too far behind its
          // end, or off its line. If the previous one ends at 50 and the tolerance is 3, a start
          // at 52 continues the word and one at 54 begins a new one.
          if (cx < ax || cx > bx + x || std::abs(cy - ay) > y) flush();
          current.push_back(c);
        } else {
          current.push_back(c);
        }
      }
      flush();
    }
  }
  std::string out;
  bool first_line = true;
  // Words from different runs can share an output line here. Within it they keep the order in
  // which they were found and are not sorted by x again.
  for (const std::vector<Word>& line : cluster_objects(
           words, [](const Word& w) { return w.top; }, yt)) {
    if (!first_line) out += '\n';
    first_line = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (i) out += ' ';
      out += line[i].text;
    }
  }
  return out;
}

}  // namespace vorn_tessary::loader::pdf::plumber
