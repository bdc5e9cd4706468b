// Table detection of tabula's guessing mode: ruled boxes found as edges in
// a picture of the page (horizontal edges with the text drawn, vertical
// ones without it), then runs of text rows whose word edges line up.
#include <algorithm>
#include <array>
#include <cfloat>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "vorn_tessary/loader/pdf/internal/tabula_tables.h"

namespace vorn_tessary::loader::pdf::tabula {
namespace {

constexpr int kIntensityThreshold = 25;
// Both minimum lengths are in picture pixels and are compared by > with the last pixel minus the
// first: a horizontal edge starting at u = 0 must reach u = 51, so it spans at least 52 pixels.
constexpr int kHorizontalEdgeWidthMinimum = 50;
constexpr int kVerticalEdgeHeightMinimum = 10;
constexpr int kCellCornerDistanceMaximum = 10;
constexpr float kPointSnapDistance = 8;
constexpr float kTablePadding = 1;
// An edge of words needs this many chunks to be recorded at all, and relevant_edges likewise looks
// only at edges of four rows or more.
constexpr size_t kRequiredTextLinesForEdge = 4;
constexpr size_t kRequiredCellsForTable = 4;
constexpr float kIdenticalTableOverlapRatio = 0.9f;

// The edges that run along one axis of the picture: a change of intensity
// between neighbours across the axis that holds on along it. `u` runs along
// the edge (x for horizontal edges, y for vertical ones), `v` across it; a
// spot already on an edge found at the same `v` starts none. The edges come
// by `u`, then `v`. The edges found at one `v` are found by rising `u` and
// apart, so a spot lies on one of them when it lies before the end of the
// last; the picture is read by rows either way (for horizontal edges, `v`
// by `v`, the edges then put in order).
bool changes(int a, int b) { return std::abs(a - b) > kIntensityThreshold; }

// The first `i` from `from` up to `to` where `a[i]` changes from `b[i]`
// (`to` where none does); spans of 32 without a change are passed at once.
int next_change(const unsigned char* a, const unsigned char* b, int from, int to) {
  int i = from;
  for (; i + 32 <= to; i += 32) {
    unsigned char any = 0;  // bytes, so that the compiler takes 16 at a time
    for (int k = 0; k < 32; ++k) {
      const unsigned char x = a[i + k], y = b[i + k];
      // The larger byte minus the smaller is the absolute difference without leaving unsigned
      // char, so this test agrees with changes().
      any |= static_cast<unsigned char>(static_cast<unsigned char>(std::max(x, y) - std::min(x, y)) >
                                        kIntensityThreshold);
    }
    // Leaves `i` at the start of the span that holds the change; the loop below then finds its
    // exact place. That loop also reads the tail of fewer than 32 bytes.
    if (any) break;
  }
  for (; i < to; ++i)
    if (changes(a[i], b[i])) return i;
  return to;
}

// Returns the edges as rulings in picture pixels. For both directions `v` runs from 1 to V - 2, so
// that a neighbour at v - 1 exists; the caller passes only pictures more than 2 pixels wide and
// high.
std::vector<Ruling> edges_along(const Raster& r, bool horizontal) {
  const int U = horizontal ? r.width : r.height, V = horizontal ? r.height : r.width;
  const int minimum = horizontal ? kHorizontalEdgeWidthMinimum : kVerticalEdgeHeightMinimum;
  struct Edge {
    int u, v, end_u;
  };
  std::vector<Edge> found;
  if (horizontal) {
    for (int v = 1; v < V - 1; ++v) {
      const unsigned char* row = r.pixels + static_cast<size_t>(v) * r.stride;
      const unsigned char* above = row - r.stride;
      int covered = -1;  // the end of the last edge found on this row
      for (int u = next_change(row, above, 0, U); u < U; u = next_change(row, above, u + 1, U)) {
        const int cur = row[u];
        if (u <= covered) continue;
        // The run goes on while the contrast across the edge holds and the pixel stays within the
        // threshold of the run's first pixel, not of the previous one. A run starting at intensity
        // 100 therefore ends at 126 even if it got there in small steps.
        int line_u = u + 1;
        while (line_u < U && changes(row[line_u], above[line_u]) && !changes(cur, row[line_u])) ++line_u;
        // A run that is too short leaves `covered` alone, so the next changed pixel may start a
        // run of its own with another reference intensity.
        if (line_u - 1 - u > minimum) {
          found.push_back({u, v, line_u - 1});
          covered = line_u - 1;
        }
      }
    }
    // The scan found these by `v` first, whereas the vertical scan below already yields `u` before
    // `v`; sorting gives both directions the same order.
    std::sort(found.begin(), found.end(),
              [](const Edge& a, const Edge& b) { return a.u != b.u ? a.u < b.u : a.v < b.v; });
  } else {
    // Reading by rows meets the edges of all columns interleaved, so each column needs its own end
    // of the last edge, where the horizontal scan gets by with one.
    std::vector<int> covered(static_cast<size_t>(std::max(V, 0)), -1);  // by v, as above
    for (int u = 0; u < U; ++u) {
      const unsigned char* row = r.pixels + static_cast<size_t>(u) * r.stride;
      // Pixel v against pixel v - 1, for v from 1 to V - 2 (i = v - 1).
      for (int i = next_change(row + 1, row, 0, V - 2); i < V - 2;
           i = next_change(row + 1, row, i + 1, V - 2)) {
        const int v = i + 1;
        const int cur = row[v];
        if (u <= covered[v]) continue;
        int line_u = u + 1;
        // Walks down column v one row at a time; p[-1] is the left neighbour, which exists because
        // v is at least 1.
        for (const unsigned char* p = row + r.stride + v; line_u < U; ++line_u, p += r.stride)
          if (!changes(p[0], p[-1]) || changes(cur, p[0])) break;
        if (line_u - 1 - u > minimum) {
          found.push_back({u, v, line_u - 1});
          covered[v] = line_u - 1;
        }
      }
    }
  }
  std::vector<Ruling> out;
  out.reserve(found.size());
  for (const Edge& e : found) {
    const auto fu = static_cast<float>(e.u), fv = static_cast<float>(e.v), fend = static_cast<float>(e.end_u);
    if (horizontal) {
      out.emplace_back(fu, fv, fend, fv);
    } else {
      out.emplace_back(fv, fu, fv, fend);
    }
  }
  return out;
}

// Puts each cell into the first group having a cell with a corner less than 10 pixels from one of
// its own, and returns the bounding box of each large enough group. Groups are never merged later,
// so the order of the cells can affect the result.
std::vector<Rect> areas_from_cells(const std::vector<Rect>& cells) {
  std::vector<std::vector<Rect>> groups;
  for (const Rect& cell : cells) {
    bool added = false;
    const double cc[4][2] = {{cell.left(), cell.top()},
                             {cell.right(), cell.top()},
                             {cell.right(), cell.bottom()},
                             {cell.left(), cell.bottom()}};
    for (auto& group : groups) {
      for (const Rect& g : group) {
        const double gc[4][2] = {
            {g.left(), g.top()}, {g.right(), g.top()}, {g.right(), g.bottom()}, {g.left(), g.bottom()}};
        for (const auto& c : cc) {
          for (const auto& q : gc) {
            if (std::hypot(c[0] - q[0], c[1] - q[1]) < kCellCornerDistanceMaximum) {
              added = true;
              break;
            }
          }
          if (added) break;
        }
        if (added) break;
      }
      // The loop over the group's cells has ended by now, so growing the group cannot upset its
      // iterators; the break then keeps the cell out of further groups.
      if (added) {
        group.push_back(cell);
        break;
      }
    }
    if (!added) groups.push_back({cell});
  }
  std::vector<Rect> out;
  for (const auto& group : groups) {
    if (group.size() < kRequiredCellsForTable) continue;
    float top = FLT_MAX, left = FLT_MAX, bottom = FLT_MIN, right = FLT_MIN;
    for (const Rect& c : group) {
      top = std::min(top, c.top());
      left = std::min(left, c.left());
      bottom = std::max(bottom, c.bottom());
      right = std::max(right, c.right());
    }
    out.push_back(Rect::tlwh(top, left, right - left, bottom - top));
  }
  return out;
}

// An upright line at x1 == x2 from the top of its first chunk to the bottom of its last. `rows` is
// the number of chunks that share it, capped at the number of lines.
struct TextEdge {
  float x1, y1, x2, y2;
  int rows = 0;
};
// The values index the arrays of text_edges and the counts in relevant_edges, which returns one of
// them as the kind of edge, or -1 for none.
enum { kLeftEdge = 0, kMidEdge = 1, kRightEdge = 2 };

using EdgeMap = std::map<int, std::vector<const TextChunk*>>;

// Needs at least one chunk, and chunks in order down the page, since the first gives the top and
// the last the bottom.
TextEdge edge_from(int key, const std::vector<const TextChunk*>& chunks, int lines) {
  TextEdge e{static_cast<float>(key), chunks.front()->top(), static_cast<float>(key),
             chunks.back()->bottom()};
  // Two chunks of one line can share a key, so the chunk count may exceed the line count; the cap
  // keeps `rows` within the table of counts in relevant_edges.
  e.rows = std::min(static_cast<int>(chunks.size()), lines);
  return e;
}

// Closes the running edges that a chunk spanning left to right cuts through, recording those with
// enough chunks. The bounds are strict: a chunk from 100 to 160 ends an edge at 120 but not one at
// 100. For middle edges `mid` also spares keys within 2 of the chunk's own middle: with a middle
// of 130, 128 survives and 127 is closed.
void extended_edges(EdgeMap& current, int left, int right, const int* mid, int lines,
                    std::vector<TextEdge>& out) {
  for (auto it = current.begin(); it != current.end();) {
    const int key = it->first;
    const bool far_from_mid = mid == nullptr || std::abs(key - *mid) > 2;
    if (key > left && key < right && far_from_mid) {
      if (it->second.size() >= kRequiredTextLinesForEdge) out.push_back(edge_from(key, it->second, lines));
      it = current.erase(it);
    } else {
      ++it;
    }
  }
}

// Collects left, middle and right edges in one pass over the lines, keyed by x rounded down to
// whole points. The maps hold pointers into `lines`, but the edges returned hold plain numbers and
// may outlive them.
std::array<std::vector<TextEdge>, 3> text_edges(const std::vector<TextLine>& lines) {
  std::array<std::vector<TextEdge>, 3> edges;
  std::array<EdgeMap, 3> current;
  const int n = static_cast<int>(lines.size());
  for (const TextLine& row : lines) {
    for (const TextChunk& text : row.chunks) {
      const int left = static_cast<int>(std::floor(text.left()));
      const int right = static_cast<int>(std::floor(text.right()));
      const int mid = left + (right - left) / 2;
      // The chunk is entered before the crossed edges are closed. Its own keys survive that: left
      // and right are not strictly inside the chunk, and the middle is at distance 0 from `mid`.
      current[kLeftEdge][left].push_back(&text);
      current[kMidEdge][mid].push_back(&text);
      current[kRightEdge][right].push_back(&text);
      extended_edges(current[kLeftEdge], left, right, nullptr, n, edges[kLeftEdge]);
      extended_edges(current[kMidEdge], left, right, &mid, n, edges[kMidEdge]);
      extended_edges(current[kRightEdge], left, right, nullptr, n, edges[kRightEdge]);
    }
  }
  // Edges that no later chunk cut through are still open at the end of the page and are recorded
  // here.
  for (int k = 0; k < 3; ++k) {
    for (const auto& [key, chunks] : current[k])
      if (chunks.size() >= kRequiredTextLinesForEdge) edges[k].push_back(edge_from(key, chunks, n));
  }
  return edges;
}

// Picks the kind of edge that best marks a table, and how many edges of that kind share the
// winning length. Lengths are tried from the longest down to 4 rows; a left edge needs 3 of a
// length, a right or middle edge 2, and ties go to left, then right. With three left edges and one
// right edge of 7 rows, and nothing longer, the result is {kLeftEdge, 3}.
std::pair<int, int> relevant_edges(const std::array<std::vector<TextEdge>, 3>& edges, size_t lines) {
  std::vector<std::array<int, 3>> counts(lines, {0, 0, 0});
  for (int k = 0; k < 3; ++k)
    for (const TextEdge& e : edges[k])
      if (e.rows >= 1 && static_cast<size_t>(e.rows) <= lines) ++counts[e.rows - 1][k];
  for (int i = static_cast<int>(lines) - 1; i > 2; --i) {
    const auto& c = counts[i];
    if (c[kLeftEdge] > 2 && c[kLeftEdge] >= c[kRightEdge] && c[kLeftEdge] >= c[kMidEdge])
      return {kLeftEdge, c[kLeftEdge]};
    if (c[kRightEdge] > 1 && c[kRightEdge] >= c[kLeftEdge] && c[kRightEdge] >= c[kMidEdge])
      return {kRightEdge, c[kRightEdge]};
    if (c[kMidEdge] > 1 && c[kMidEdge] >= c[kRightEdge] && c[kMidEdge] >= c[kLeftEdge])
      return {kMidEdge, c[kMidEdge]};
  }
  return {-1, 0};
}

// Grows a box over the lines that cross enough of the edges, then stretches it to nearby
// horizontal rulings. `edges` holds all edges of the chosen kind, while `edge_count` counts only
// those of the winning length. The rulings must already be in page points.
std::optional<Rect> table_from_text(const std::vector<TextLine>& lines, const std::vector<TextEdge>& edges,
                                    int edge_count, const std::vector<Ruling>& horizontals) {
  Rect table;
  const TextLine* prev = nullptr;
  const TextLine* first = nullptr;
  const TextLine* last = nullptr;
  int space_count = 0;
  float total_spacing = 0;
  for (const TextLine& row : lines) {
    int relevant = 0;
    if (first && space_count > 0) {
      // A step down of more than 2.5 times the mean spacing so far ends the table: with a mean of
      // 12 points, a line starting over 30 points below the previous one is left out.
      const float threshold = (total_spacing / static_cast<float>(space_count)) * 2.5f;
      if (row.top() - prev->top() > threshold) {
        last = prev;
        break;
      }
    }
    // With more than three edges a line may miss one: 5 edges ask for 4 crossings, while 3 edges
    // ask for all 3.
    const int tolerance = edge_count <= 3 ? 0 : 1;
    for (const TextEdge& e : edges)
      if (row.intersects_line(e.x1, e.y1, e.x2, e.y2)) ++relevant;
    if (relevant >= edge_count - tolerance) {
      if (prev && first) {
        ++space_count;
        total_spacing += row.top() - prev->top();
      }
      // Zero area means that no line has been taken yet, so this one starts the box.
      if (table.area() == 0) {
        first = &row;
        table = row;
      } else {
        table.set_left(std::min(table.left(), row.left()));
        table.set_bottom(std::max(table.bottom(), row.bottom()));
        table.set_right(std::max(table.right(), row.right()));
      }
    } else if (first && !last) {
      // The scan does not stop here, so a later line that matches can still enlarge the box;
      // `last` serves only as the source of a row height below.
      last = prev;
    }
    prev = &row;
  }
  if (table.area() == 0) return std::nullopt;
  if (!last) last = prev;
  // A table of one line has no spacing to average, so the height of a line stands in for it.
  const float avg_row_height = space_count > 0 ? total_spacing / static_cast<float>(space_count) : last->h;
  float threshold = avg_row_height * 1.5f;
  for (const Ruling& r : horizontals) {
    if (r.y1 < table.bottom()) continue;
    const float distance = r.y1 - table.bottom();
    // Stopping here relies on the rulings coming by rising y. The distance is taken from the
    // bottom as already moved: with a row height of 12 the reach is 18, so from a bottom of 200 a
    // ruling at 215 is taken and then one at 230 as well.
    if (distance > threshold) break;
    table.set_bottom(std::max(table.bottom(), r.y1));
    table.set_left(std::min(table.left(), r.x1));
    table.set_right(std::max(table.right(), r.x2));
  }
  // The reach upwards is longer, 45.6 points for a row height of 12, and the rulings are walked
  // backwards so that the nearest above comes first.
  threshold = avg_row_height * 3.8f;
  for (auto it = horizontals.rbegin(); it != horizontals.rend(); ++it) {
    const Ruling& r = *it;
    if (r.y1 > table.top()) continue;
    const float distance = table.top() - r.y1;
    if (distance > threshold) break;
    table.set_top(std::min(table.top(), r.y1));
    table.set_left(std::min(table.left(), r.x1));
    table.set_right(std::max(table.right(), r.x2));
  }
  // Rounds outwards before padding: a top of 99.4 becomes 98 and a bottom of 200.2 becomes 202.
  table.set_top(std::floor(table.top()) - kTablePadding);
  table.set_bottom(std::ceil(table.bottom()) + kTablePadding);
  table.set_left(std::floor(table.left()) - kTablePadding);
  table.set_right(std::ceil(table.right()) + kTablePadding);
  return table;
}

// Java's TreeSet under tabula's comparator, which calls a table a copy of
// another it contains, lies inside, or mostly overlaps, and otherwise
// greater: each new table is compared only with the tables on the right
// spine of the red-black tree, so the tree's shape is kept.
class TableSet {
 public:
  // Drops `r` if it counts as the same as a table met on the way down, so the table added earlier
  // wins; otherwise hangs it at the end of the right spine and rebalances.
  void add(const Rect& r) {
    if (!root_) {
      nodes_.push_back({r});
      root_ = &nodes_.back();
      return;
    }
    Node* t = root_;
    while (true) {
      if (same(r, t->r)) return;
      if (!t->right) break;
      t = t->right;
    }
    nodes_.push_back({r});
    Node* x = &nodes_.back();
    x->parent = t;
    t->right = x;
    fix(x);
  }
  // New nodes go in at the far right and rotations keep the in-order sequence, so the tables kept
  // come out in the order they were added.
  std::vector<Rect> ordered() const {
    std::vector<Rect> out;
    walk(root_, out);
    return out;
  }

 private:
  struct Node {
    Rect r;
    Node *left = nullptr, *right = nullptr, *parent = nullptr;
    bool black = false;
  };
  static bool same(const Rect& o1, const Rect& o2) {
    if (o1 == o2) return true;
    if (o2.contains(o1) || o1.contains(o2)) return true;
    return o1.overlap_ratio(o2) >= kIdenticalTableOverlapRatio;
  }
  static void walk(const Node* n, std::vector<Rect>& out) {
    if (!n) return;
    walk(n->left, out);
    out.push_back(n->r);
    walk(n->right, out);
  }
  static bool black(const Node* n) { return n == nullptr || n->black; }
  void rotate_left(Node* p) {
    Node* r = p->right;
    p->right = r->left;
    if (r->left) r->left->parent = p;
    r->parent = p->parent;
    if (!p->parent)
      root_ = r;
    else if (p->parent->left == p)
      p->parent->left = r;
    else
      p->parent->right = r;
    r->left = p;
    p->parent = r;
  }
  void rotate_right(Node* p) {
    Node* l = p->left;
    p->left = l->right;
    if (l->right) l->right->parent = p;
    l->parent = p->parent;
    if (!p->parent)
      root_ = l;
    else if (p->parent->right == p)
      p->parent->right = l;
    else
      p->parent->left = l;
    l->right = p;
    p->parent = l;
  }
  // Standard red-black repair after an insertion: a red uncle means recolouring and climbing two
  // levels, a black one a rotation that ends the loop. The shape decides later comparisons: after
  // distinct tables A, B and C the root is B with A on its left, so a fourth is compared with B
  // and C but not with A.
  void fix(Node* x) {
    x->black = false;
    while (x && x != root_ && !x->parent->black) {
      Node* p = x->parent;
      Node* g = p->parent;
      if (g && p == g->left) {
        Node* y = g->right;
        if (!black(y)) {
          p->black = true;
          y->black = true;
          g->black = false;
          x = g;
        } else {
          if (x == p->right) {
            x = p;
            rotate_left(x);
            p = x->parent;
            g = p->parent;
          }
          p->black = true;
          if (g) {
            g->black = false;
            rotate_right(g);
          }
        }
      } else if (g) {
        Node* y = g->left;
        if (!black(y)) {
          p->black = true;
          y->black = true;
          g->black = false;
          x = g;
        } else {
          if (x == p->left) {
            x = p;
            rotate_right(x);
            p = x->parent;
            g = p->parent;
          }
          p->black = true;
          if (g) {
            g->black = false;
            rotate_left(g);
          }
        }
      } else {
        // Reached on the second insertion: the first node never passes through here and is still
        // red, and it has no parent. The line after the loop then blackens it.
        break;
      }
    }
    root_->black = true;
  }
  // A deque, because push_back leaves its elements where they are and the nodes point at each
  // other.
  std::deque<Node> nodes_;
  Node* root_ = nullptr;
};

}  // namespace

// Ruled boxes come first, worked out in picture pixels at two per point, then turned into page
// points and fitted to the text. Lines of text outside them are searched for further tables, and
// near copies are dropped at the end. Either picture may be null, which just yields no edges of
// that direction.
std::vector<Rect> detect_tables(const Page& page, const Raster* with_text, const Raster* without_text) {
  std::vector<Ruling> hs, vs;
  if (with_text && with_text->width > 2 && with_text->height > 2) hs = edges_along(*with_text, true);
  if (without_text && without_text->width > 2 && without_text->height > 2)
    vs = edges_along(*without_text, false);
  std::vector<Rect> areas;
  if (!hs.empty() || !vs.empty()) {
    // Pointers to both lists let horizontal and vertical rulings be snapped together in place;
    // neither list may be resized until that is done.
    std::vector<Ruling*> all;
    for (Ruling& r : hs) all.push_back(&r);
    for (Ruling& r : vs) all.push_back(&r);
    snap_points(all, kPointSnapDistance, kPointSnapDistance);
    for (auto* list : {&hs, &vs}) {
      std::vector<Ruling> kept;
      for (Ruling r : *list) {
        r.normalize();
        if (!r.oblique()) kept.push_back(r);
      }
      *list = std::move(kept);
    }
    hs = collapse_oriented(hs, 5);
    vs = collapse_oriented(vs, 5);
    areas = areas_from_cells(find_cells(hs, vs));
  }
  // Vertical edges that cross a table's border stretch it to their ends.
  for (const Ruling& v : vs) {
    for (Rect& a : areas) {
      if (v.intersects(a) && !(a.contains_point(v.x1, v.y1) && a.contains_point(v.x2, v.y2))) {
        a.set_top(std::floor(std::min(a.top(), v.y1)));
        a.set_bottom(std::ceil(std::max(a.bottom(), v.y2)));
        // A vertical edge stretches at most one box. This has to come before the boxes are scaled,
        // as `vs` stays in pixels.
        break;
      }
    }
  }
  // From picture pixels to page points, with a point of room around.
  for (Rect& a : areas) {
    a.x = std::floor(a.x / 2) - kTablePadding;
    a.y = std::floor(a.y / 2) - kTablePadding;
    a.w = std::ceil(a.w / 2) + kTablePadding;
    a.h = std::ceil(a.h / 2) + kTablePadding;
  }
  // table_from_text measures these rulings against lines of text, so they must be in points too.
  for (Ruling& r : hs) {
    r.x1 /= 2;
    r.y1 /= 2;
    r.x2 /= 2;
    r.y2 /= 2;
  }
  std::deque<TextElement> spaces;
  std::vector<TextLine> lines = group_by_lines(merge_words(page.texts, spaces));
  for (const TextLine& row : lines) {
    for (Rect& a : areas) {
      if (!a.contains(row) && row.intersects(a)) {
        // Text sticking out of a box widens it to the line's ends; its top and bottom stay as they
        // are.
        a.set_left(std::floor(std::min(row.left(), a.left())));
        a.set_right(std::ceil(std::max(row.right(), a.right())));
      }
    }
  }
  // Boxes without text are pictures.
  std::vector<Rect> kept;
  for (const Rect& a : areas) {
    bool text = false;
    for (const TextLine& row : lines) {
      if (a.intersects(row)) {
        text = true;
        break;
      }
    }
    if (text) kept.push_back(a);
  }
  areas = std::move(kept);
  // Each table found takes its rows away; a table that takes none would
  // be found again and again, where tabula would not end.
  const size_t rounds = lines.size() + 1;
  // The first round removes the lines inside ruled boxes, so text edges are built only from what
  // is left; each later round does the same for the table just added.
  for (size_t round = 0; round < rounds; ++round) {
    std::vector<TextLine> rest;
    for (TextLine& row : lines) {
      bool inside = false;
      for (const Rect& a : areas) {
        if (a.contains(row)) {
          inside = true;
          break;
        }
      }
      // Moving is fine as `lines` is replaced as a whole below and the edges of the last round
      // hold no pointers into it.
      if (!inside) rest.push_back(std::move(row));
    }
    lines = std::move(rest);
    const auto edges = text_edges(lines);
    const auto [type, count] = relevant_edges(edges, lines.size());
    if (type < 0) break;
    const std::optional<Rect> table = table_from_text(lines, edges[type], count, hs);
    if (!table) break;
    areas.push_back(*table);
  }
  // Ruled boxes precede text tables in `areas`, so where the set finds a ruled box and a text
  // table to be copies, the ruled box stays.
  TableSet set;
  for (const Rect& a : areas) set.add(a);
  return set.ordered();
}

}  // namespace vorn_tessary::loader::pdf::tabula
