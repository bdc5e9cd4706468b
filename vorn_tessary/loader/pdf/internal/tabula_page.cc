#include "vorn_tessary/loader/pdf/internal/tabula_page.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vorn_tessary::loader::pdf::tabula {
namespace {

constexpr float kAverageHeightThreshold = 6.0f;
constexpr float kMaxBlankFontSize = 40.0f, kMinBlankFontSize = 2.0f;

// Some UTF-16 unit that is neither a control character nor unassigned to a
// block nor in the Specials block.
bool printable(const std::string& s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  for (int32_t i = 0; i < u.length(); ++i) {
    const char16_t c = u.charAt(i);
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    const UBlockCode block = ublock_getCode(c);
    if (!control && block != UBLOCK_NO_BLOCK && block != UBLOCK_INVALID_CODE && block != UBLOCK_SPECIALS)
      return true;
  }
  return false;
}

int compare_elements(const TextElement* a, const TextElement* b) { return ill_defined_compare(*a, 0, *b, 0); }

// A shown glyph as PDFBox's text stripper holds it before tabula reads it:
// the start of its baseline in the frame of its text direction (y down),
// its advance and height, its text and the advance of each of the text's
// UTF-16 units that has one.
struct Position {
  float x = 0, y = 0, w = 0, h = 0;
  std::string text;
  std::vector<float> widths;
  const void* font = nullptr;
  float size_pt = 0, width_of_space = 0;
};

// Whether a glyph's text is one mark, modifier symbol or modifier letter
// (the long-vowel mark of Japanese aside): an accent drawn apart from its
// letter.
bool diacritic(const Position& p) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(p.text);
  if (u.length() != 1 || u.charAt(0) == 0x30FC) return false;
  const int8_t type = u_charType(u.charAt(0));
  return type == U_NON_SPACING_MARK || type == U_MODIFIER_SYMBOL || type == U_MODIFIER_LETTER;
}

// Whether `b` stands over `a` enough to be drawn on it: their advances
// overlap by more than 15 % of a's (or one holds the other) and their
// baselines lie within a's and b's heights.
bool overlaps(const Position& a, const Position& b) {
  const double a_start = a.x, a_end = a_start + a.w;
  const double b_start = b.x, b_end = b_start + b.w;
  if (b_end <= a_start || b_start >= a_end) return false;
  if (static_cast<double>(b.y) + b.h < a.y || b.y > static_cast<double>(a.y) + a.h) return false;
  if (b_start > a_start && b_end > a_end) return (a_end - b_start) / a.w > .15;
  if (b_start < a_start && b_end < a_end) return (b_end - a_start) / a.w > .15;
  return true;
}

// The combining form of a spacing accent.
std::string combining(const std::string& accent) {
  static const std::unordered_map<UChar32, UChar32> kCombining = {
      {0x0060, 0x0300}, {0x02CB, 0x0300}, {0x0027, 0x0301}, {0x02B9, 0x0301}, {0x02CA, 0x0301},
      {0x005E, 0x0302}, {0x02C6, 0x0302}, {0x007E, 0x0303}, {0x02C9, 0x0304}, {0x00B0, 0x030A},
      {0x02BA, 0x030B}, {0x02C7, 0x030C}, {0x02C8, 0x030D}, {0x0022, 0x030E}, {0x02BB, 0x0312},
      {0x02BC, 0x0313}, {0x0486, 0x0313}, {0x055A, 0x0313}, {0x02BD, 0x0314}, {0x0485, 0x0314},
      {0x0559, 0x0314}, {0x02D4, 0x031D}, {0x02D5, 0x031E}, {0x02D6, 0x031F}, {0x02D7, 0x0320},
      {0x02B2, 0x0321}, {0x02CC, 0x0329}, {0x02B7, 0x032B}, {0x02CD, 0x0331}, {0x005F, 0x0332},
      {0x204E, 0x0359}};
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(accent);
  std::string out;
  auto it = kCombining.find(u.char32At(0));
  if (it != kCombining.end()) {
    icu::UnicodeString(it->second).toUTF8String(out);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return accent;
  nfkc->normalize(u, status).toUTF8String(out);
  return U_FAILURE(status) ? accent : java_trim(out);
}

// Puts an accent after the UTF-16 unit of `base` it sits over: the first
// unit whose advance it starts in or covers, or, overlapping two, the one
// it overlaps the more; the last one when it lies past all of them.
void merge_accent(Position& base, const Position& accent) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(base.text);
  const float accent_start = accent.x, accent_end = accent_start + accent.widths[0];
  float start = base.x;
  const int32_t n = text.length();
  for (int32_t i = 0; i < n; ++i) {
    if (static_cast<size_t>(i) >= base.widths.size()) return;  // an accent on a ligature stays apart
    const float end = start + base.widths[i];
    int32_t at = -1;
    if (accent_start < start && accent_end <= end) {
      at = i;
      if (i > 0 && (accent_end - start) / base.widths[i] < (start - accent_start) / base.widths[i - 1])
        at = i - 1;
    } else if (accent_start < start || accent_end <= end || i == n - 1) {
      at = i;
    }
    if (at >= 0) {
      text.insert(at + 1, icu::UnicodeString::fromUTF8(combining(accent.text)));
      base.widths.insert(base.widths.begin() + at + 1, 0.0f);
      base.text.clear();
      text.toUTF8String(base.text);
      return;
    }
    start = end;
  }
}

// Adds a glyph in content order, merging an accent into the glyph before
// it that it stands over, or that glyph, an accent, into it.
void add_position(std::vector<Position>& positions, Position pos) {
  if (!positions.empty()) {
    Position& previous = positions.back();
    if (diacritic(pos) && overlaps(previous, pos)) {
      merge_accent(previous, pos);
      return;
    }
    if (diacritic(previous) && overlaps(pos, previous)) {
      merge_accent(pos, previous);
      previous = std::move(pos);
      return;
    }
  }
  positions.push_back(std::move(pos));
}

// The order of the leaves of the STR tree tabula's spatial index builds
// over `items` (in insertion order), ten entries to a node: each level
// sorts its entries by the centres of their boxes along x (stably), cuts
// them into vertical slices, sorts each slice along y and fills nodes in
// that order. A query hands out what it finds in this leaf order.
std::vector<size_t> str_tree_order(const std::vector<const TextElement*>& items) {
  constexpr size_t kCapacity = 10;
  struct Entry {
    double x0, x1, y0, y1;
    std::vector<size_t> leaves;
  };
  std::vector<Entry> level;
  level.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TextElement& e = *items[i];
    level.push_back({e.left(), e.right(), e.top(), e.bottom(), {i}});
  }
  if (level.empty()) return {};
  auto centre_x = [](const Entry& e) { return (e.x0 + e.x1) / 2; };
  auto centre_y = [](const Entry& e) { return (e.y0 + e.y1) / 2; };
  do {
    std::stable_sort(level.begin(), level.end(),
                     [&](const Entry& a, const Entry& b) { return centre_x(a) < centre_x(b); });
    const size_t leaves = (level.size() + kCapacity - 1) / kCapacity;
    const auto slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
    const size_t per_slice = (level.size() + slices - 1) / slices;
    std::vector<Entry> parents;
    for (size_t start = 0; start < level.size(); start += per_slice) {
      const auto first = level.begin() + static_cast<ptrdiff_t>(start);
      const auto last = level.begin() + static_cast<ptrdiff_t>(std::min(level.size(), start + per_slice));
      std::stable_sort(first, last,
                       [&](const Entry& a, const Entry& b) { return centre_y(a) < centre_y(b); });
      for (auto it = first; it != last; ++it) {
        if (std::distance(first, it) % static_cast<ptrdiff_t>(kCapacity) == 0) {
          parents.push_back({it->x0, it->x1, it->y0, it->y1, {}});
        }
        Entry& node = parents.back();
        node.x0 = std::min(node.x0, it->x0);
        node.x1 = std::max(node.x1, it->x1);
        node.y0 = std::min(node.y0, it->y0);
        node.y1 = std::max(node.y1, it->y1);
        node.leaves.insert(node.leaves.end(), it->leaves.begin(), it->leaves.end());
      }
    }
    level = std::move(parents);
  } while (level.size() > 1);
  return std::move(level.front().leaves);
}

// From the capture's space (the turned media box, y up) to tabula's: the
// texts in PDF space from the crop box's lower left, the rulings through
// tabula's page transform (for a page turned by 90 or 270 degrees a turn
// about the origin, which puts the rulings of a 270 page off it).
struct Frame {
  int rot = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;      // media box
  double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;  // crop box

  // PDF space, relative to the crop box's lower left.
  void unturn(double X, double Y, double& p, double& q) const {
    double x, y;
    switch (rot) {
      case 90:
        x = x1 - Y, y = X + y0;
        break;
      case 180:
        x = x1 - X, y = y1 - Y;
        break;
      case 270:
        x = Y + x0, y = y1 - X;
        break;
      default:
        x = X + x0, y = Y + y0;
        break;
    }
    p = x - cx0;
    q = y - cy0;
  }
  // A text matrix of the capture in PDF space.
  pdfminer::Matrix unturn(const pdfminer::Matrix& m) const {
    switch (rot) {
      case 90:
        return {-m.b, m.a, -m.d, m.c, 0, 0};
      case 180:
        return {-m.a, -m.b, -m.c, -m.d, 0, 0};
      case 270:
        return {m.b, -m.a, m.d, -m.c, 0, 0};
      default:
        return {m.a, m.b, m.c, m.d, 0, 0};
    }
  }
  double crop_width() const { return cx1 - cx0; }
  double crop_height() const { return cy1 - cy0; }
  bool quarter_turned() const { return rot == 90 || rot == 270; }
  // A point of the capture where tabula's rulings put it.
  void ruling_point(double X, double Y, double& p, double& q) const {
    unturn(X, Y, p, q);
    if (rot == 90)
      p = std::exchange(q, p);
    else if (rot == 270)
      p = -std::exchange(q, -p);
    else
      q = crop_height() - q;
  }
  void ruling_point(double X, double Y, float& rx, float& ry) const {
    double p, q;
    ruling_point(X, Y, p, q);
    rx = static_cast<float>(p);
    ry = static_cast<float>(q);
  }
  // The crop box in the capture's space.
  pdfminer::Rect crop_in_capture() const {
    auto turn = [&](double x, double y, double& X, double& Y) {
      switch (rot) {
        case 90:
          X = y - y0, Y = x1 - x;
          break;
        case 180:
          X = x1 - x, Y = y1 - y;
          break;
        case 270:
          X = y1 - y, Y = x - x0;
          break;
        default:
          X = x - x0, Y = y - y0;
          break;
      }
    };
    double ax, ay, bx, by;
    turn(cx0, cy0, ax, ay);
    turn(cx1, cy1, bx, by);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
  }
};

Frame frame_of(const CapturedPage& capture, const PageFrame* given) {
  Frame f;
  if (!given) {
    f.x1 = f.cx1 = capture.box.width();
    f.y1 = f.cy1 = capture.box.height();
    return f;
  }
  f.rot = given->rotation;
  f.x0 = given->media[0], f.y0 = given->media[1], f.x1 = given->media[2], f.y1 = given->media[3];
  f.cx0 = given->crop[0], f.cy0 = given->crop[1], f.cx1 = given->crop[2], f.cy1 = given->crop[3];
  return f;
}

}  // namespace

const FontMetrics* FontTable::find(const pdfminer::PdfminerFont& font) const {
  if (font.object_number() > 0) {
    auto it = by_object.find(font.object_number());
    if (it != by_object.end()) return &it->second;
  }
  auto it = by_name.find(font.fontname());
  return it == by_name.end() ? nullptr : &it->second;
}

Page make_page(const CapturedPage& capture, const FontTable& fonts, const PageFrame* given) {
  auto text = std::make_shared<PageText>();
  Page page;
  const Frame frame = frame_of(capture, given);
  // PDFBox places texts on the unturned crop box.
  const double width = frame.crop_width(), height = frame.crop_height();
  if (frame.quarter_turned())
    page.box = Rect::tlwh(0, 0, height, width);
  else
    page.box = Rect::tlwh(0, 0, width, height);
  // PDFBox drops a character drawn again where the same character already
  // stands (within a third of its width), as fake bold does.
  std::map<std::string, std::map<float, std::set<float>>> seen;
  std::vector<Position> positions;
  positions.reserve(capture.chars.size());
  for (const CapturedChar& c : capture.chars) {
    const pdfminer::Matrix& m = c.matrix;
    const double sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
    // The glyph origin in PDFBox's single precision where the capture
    // has it.
    const double x = std::isfinite(c.single_x) ? c.single_x : m.e + c.rise * m.c;
    const double y = std::isfinite(c.single_y) ? c.single_y : m.f + c.rise * m.d;
    // The advance along the text's direction.
    const double w = c.geometry.adv * sx;
    static const FontMetrics kNoMetrics;
    const FontMetrics* known = c.font ? fonts.find(*c.font) : nullptr;
    const FontMetrics& metrics = known ? *known : kNoMetrics;
    Position pos;
    // PDFBox reads a simple font's one-byte ToUnicode text as Latin-1. It
    // shows a code without Unicode text as the text its additional glyph
    // list gives the code's glyph name, else as the character of that code
    // in a simple font, and not at all in a composite one.
    pos.text = c.text;
    if (c.has_unicode) {
      const auto it = metrics.single_byte_texts.find(c.cid);
      if (c.font && !c.font->is_multibyte() && it != metrics.single_byte_texts.end()) pos.text = it->second;
    } else {
      if (!c.font || c.font->is_multibyte() || c.cid < 0 || c.cid > 0xFFFF) continue;
      pos.text.clear();
      if (auto it = metrics.glyph_texts.find(c.cid); it != metrics.glyph_texts.end()) {
        pos.text = it->second;
      } else {
        icu::UnicodeString(static_cast<UChar32>(c.cid)).toUTF8String(pos.text);
      }
    }
    {
      auto& same = seen[pos.text];
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float tol = static_cast<float>(w / std::max<size_t>(1, utf16_length(pos.text)) / 3.0);
      bool duplicate = false;
      for (auto it = same.lower_bound(fx - tol); !duplicate && it != same.end() && it->first < fx + tol;
           ++it) {
        auto ys = it->second.lower_bound(fy - tol);
        duplicate = ys != it->second.end() && *ys < fy + tol;
      }
      if (duplicate) continue;
      same[fx].insert(fy);
    }
    pos.h = static_cast<float>(metrics.glyph_height * c.fontsize * sy);
    // PDFBox measures a glyph in the frame of its text direction: text
    // running up, down or upside down lands where that frame puts it.
    // That frame is the unturned page's: the page's own turn plays no part.
    const pdfminer::Matrix u = frame.unturn(m);
    double px, py;
    frame.unturn(x, y, px, py);
    double x_dir_adj = px, y_dir_adj = height - py;
    // The single-precision advance runs along the capture's x axis: it
    // stands for the width only where the glyph is upright there.
    const bool upright =
        !((m.a < 0 && std::abs(m.b) < std::abs(m.d) && std::abs(m.c) < std::abs(m.a) && m.d < 0) ||
          (std::abs(m.a) < std::abs(m.c) && m.b > 0 && m.c < 0 && std::abs(m.d) < m.b) ||
          (std::abs(m.a) < m.c && m.b < 0 && m.c > 0 && std::abs(m.d) < std::abs(m.b)));
    if (u.a < 0 && std::abs(u.b) < std::abs(u.d) && std::abs(u.c) < std::abs(u.a) && u.d < 0) {
      x_dir_adj = width - px;  // 180
      y_dir_adj = py;
    } else if (std::abs(u.a) < std::abs(u.c) && u.b > 0 && u.c < 0 && std::abs(u.d) < u.b) {
      x_dir_adj = py;  // 90
      y_dir_adj = px;
    } else if (std::abs(u.a) < u.c && u.b < 0 && u.c > 0 && std::abs(u.d) < std::abs(u.b)) {
      x_dir_adj = height - py;  // 270
      y_dir_adj = width - px;
    }
    pos.x = static_cast<float>(x_dir_adj);
    pos.y = static_cast<float>(y_dir_adj);
    pos.w = static_cast<float>(w);
    if (upright && std::isfinite(c.single_advance)) pos.w = c.single_advance;
    pos.widths.assign(1, pos.w);
    pos.font = c.font;
    pos.size_pt = static_cast<float>(c.fontsize * sx);
    double space = metrics.space_width;
    if (space <= 0) space = 1.0;  // PDFBox's stand-in when the font names none
    pos.width_of_space = static_cast<float>(space * c.fontsize * c.scaling * sx);
    if (std::isfinite(c.single_scale_x))
      pos.width_of_space = std::abs((metrics.space_text > 0 ? metrics.space_text : 1.0f) * c.single_scale_x);
    add_position(positions, std::move(pos));
  }

  float min_w = FLT_MAX, min_h = FLT_MAX, total_h = 0;
  int count_h = 0;
  std::vector<const TextElement*> elements;
  for (Position& pos : positions) {
    if (!printable(pos.text)) continue;
    TextElement te;
    te.set(round2(pos.x), round2(pos.y - pos.h), round2(pos.w), round2(pos.h));
    te.text = pos.text == "\xC2\xA0" ? " " : std::move(pos.text);
    te.font = pos.font;
    te.font_size = pos.size_pt;
    te.width_of_space = pos.width_of_space;
    if (!std::isfinite(te.x) || !std::isfinite(te.y) || !std::isfinite(te.w) || !std::isfinite(te.h))
      continue;
    min_w = std::min(min_w, te.w);
    min_h = std::min(min_h, te.h);
    ++count_h;
    total_h += te.h;
    const float avg = total_h / static_cast<float>(count_h);
    if (java_trim(te.text).empty()) {
      if (avg > 0 && te.h >= avg * kAverageHeightThreshold) continue;
      if (pos.size_pt > kMaxBlankFontSize || pos.size_pt < kMinBlankFontSize) continue;
    }
    text->elements.push_back(std::move(te));
    elements.push_back(&text->elements.back());
  }
  std::vector<size_t> rank_of(elements.size());
  {
    const std::vector<size_t> order = str_tree_order(elements);
    for (size_t r = 0; r < order.size(); ++r) rank_of[order[r]] = r;
  }
  std::unordered_map<const TextElement*, size_t> rank;
  rank.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) rank.emplace(elements[i], rank_of[i]);
  quick_sort(elements, compare_elements);
  text->sorted = elements;
  text->index_rank.resize(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) text->index_rank[i] = rank.at(elements[i]);
  text->by_top.resize(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) text->by_top[i] = i;
  std::stable_sort(text->by_top.begin(), text->by_top.end(),
                   [&](size_t a, size_t b) { return elements[a]->y < elements[b]->y; });
  text->min_width = min_w == FLT_MAX ? 7 : min_w;
  text->min_height = min_h == FLT_MAX ? 7 : min_h;
  page.texts = elements;
  page.min_char_width = min_w;
  page.min_char_height = min_h;
  page.text = std::move(text);

  // Rulings: every straight segment of a path without curves, top-down,
  // inside the clipping area.
  auto point_less = [](float ax, float ay, float bx, float by) {
    const float ax2 = round2(ax), ay2 = round2(ay), bx2 = round2(bx), by2 = round2(by);
    if (ay2 != by2) return ay2 < by2 ? -1 : 1;
    if (ax2 != bx2) return ax2 < bx2 ? -1 : 1;
    return 0;
  };
  // tabula builds every path, painted or not, in one reused buffer and
  // reads one segment past a painted path's end, which holds whatever an
  // earlier, longer path left there: a line to a stale point, or a closing
  // line, becomes a ruling too. The buffer is kept here as Java's path
  // keeps it: a move right after a move replaces it, a close right after a
  // close is dropped, points stay in PDF space until read.
  enum : char { kMove = 0, kLine = 1, kCubic = 3, kClose = 4 };
  std::vector<char> types;
  std::vector<float> coords;
  size_t n_types = 0, n_coords = 0;
  auto build = [&](const std::string& ops, const std::vector<std::vector<PathPoint>>& points) {
    n_types = n_coords = 0;
    PathPoint current, moved;
    auto put = [&](char type, std::initializer_list<PathPoint> pts) {
      if (types.size() <= n_types) types.resize(n_types + 1, kMove);
      types[n_types++] = type;
      for (const PathPoint& p : pts) {
        if (coords.size() < n_coords + 2) coords.resize(n_coords + 2, 0);
        coords[n_coords++] = static_cast<float>(p.x);
        coords[n_coords++] = static_cast<float>(p.y);
      }
    };
    for (size_t i = 0; i < ops.size() && i < points.size(); ++i) {
      const std::vector<PathPoint>& pts = points[i];
      const char op = ops[i];
      if (op == 'm' && !pts.empty()) {
        if (n_types > 0 && types[n_types - 1] == kMove) {
          coords[n_coords - 2] = static_cast<float>(pts.back().x);
          coords[n_coords - 1] = static_cast<float>(pts.back().y);
        } else {
          put(kMove, {pts.back()});
        }
        current = moved = pts.back();
      } else if (op == 'l' && !pts.empty()) {
        put(n_types == 0 ? kMove : kLine, {pts.back()});
        current = pts.back();
        if (n_types == 1) moved = current;
      } else if (n_types > 0 && (op == 'c' || op == 'v' || op == 'y')) {
        if (op == 'c' && pts.size() >= 3)
          put(kCubic, {pts[0], pts[1], pts[2]});
        else if (op == 'v' && pts.size() >= 2)
          put(kCubic, {current, pts[0], pts[1]});
        else if (op == 'y' && pts.size() >= 2)
          put(kCubic, {pts[0], pts[1], pts[1]});
        else
          continue;
        current = {coords[n_coords - 2], coords[n_coords - 1]};
      } else if (op == 'h' && n_types > 0) {
        if (types[n_types - 1] != kClose) put(kClose, {});
        current = moved;
      }
    }
  };
  struct Pt {
    bool set = false;
    float x = 0, y = 0;
  };
  auto read = [&](size_t at) {
    const double x = at < coords.size() ? coords[at] : 0.0f,
                 y = at + 1 < coords.size() ? coords[at + 1] : 0.0f;
    Pt p{true, 0, 0};
    frame.ruling_point(x, y, p.x, p.y);
    return p;
  };
  const pdfminer::Rect crop_box = frame.crop_in_capture();
  size_t next_unpainted = 0;
  for (size_t k = 0; k < capture.paths.size(); ++k) {
    for (; next_unpainted < capture.unpainted.size() && capture.unpainted[next_unpainted].before <= k;
         ++next_unpainted)
      build(capture.unpainted[next_unpainted].ops, capture.unpainted[next_unpainted].points);
    const PaintedPath& path = capture.paths[k];
    build(path.ops, path.points);
    if (n_types == 0 || types[0] != kMove) continue;
    bool straight = true;
    for (size_t t = 1; t < n_types; ++t) straight = straight && types[t] != kCubic;
    if (!straight) continue;
    // The clipping area's bounds on the page (the page itself clips too);
    // none at all where they do not overlap. PDFBox sums a rectangle's
    // corners in single precision, which keeps a rule drawn along its edge
    // inside: the test here allows a few units in the last place.
    double cx0 = 0, cx1 = -1, cy0 = 0, cy1 = -1;
    {
      const double ax = std::max(path.clip.x0, crop_box.x0), bx = std::min(path.clip.x1, crop_box.x1);
      const double ay = std::max(path.clip.y0, crop_box.y0), by = std::min(path.clip.y1, crop_box.y1);
      if (ax <= bx && ay <= by) {
        double px[2], py[2];
        frame.ruling_point(ax, ay, px[0], py[0]);
        frame.ruling_point(bx, by, px[1], py[1]);
        cx0 = std::min(px[0], px[1]), cx1 = std::max(px[0], px[1]);
        cy0 = std::min(py[0], py[1]), cy1 = std::max(py[0], py[1]);
      }
    }
    constexpr double kEdge = 1e-4;
    auto bounds = [&](double widen) {
      if (cx1 < cx0 || cy1 < cy0) return Rect();
      return Rect::tlwh(cy0 - widen, cx0 - widen, cx1 - cx0 + 2 * widen, cy1 - cy0 + 2 * widen);
    };
    const Rect clip = bounds(0), reach = bounds(kEdge);
    auto add = [&](Pt a, Pt b) {
      if (!a.set || !b.set) return;
      if (point_less(a.x, a.y, b.x, b.y) != -1) std::swap(a, b);
      const Ruling line{a.x, a.y, b.x, b.y};
      // Kept where it crosses the clipping area, cropped to it.
      if (!reach.intersects_line(a.x, a.y, b.x, b.y)) return;
      const Ruling r = crop(line, clip);
      if (r.length() > 0.01) page.rulings.push_back(r);
    };
    Pt start = read(0);
    start = {true, round2(start.x), round2(start.y)};
    Pt last_move = start, end;
    size_t at = 2;
    // Up to and including the segment past the end.
    for (size_t t = 1; t <= n_types; ++t) {
      const char type = t < types.size() ? types[t] : static_cast<char>(kMove);
      if (type == kLine) {
        end = read(at);
        add(start, end);
      } else if (type == kMove) {
        last_move = read(at);
        end = last_move;
      } else if (type == kClose) {
        add(end, last_move);
      }
      at += type == kCubic ? 6 : type == kClose ? 0 : 2;
      start = end;
    }
  }
  return page;
}

std::vector<const TextElement*> Page::text_in(const Rect& area) const {
  const PageText& t = *text;
  auto first = std::lower_bound(t.by_top.begin(), t.by_top.end(), area.y,
                                [&](size_t i, float v) { return t.sorted[i]->y < v; });
  std::vector<size_t> hits;
  for (auto it = first; it != t.by_top.end() && t.sorted[*it]->y <= area.max_y(); ++it) {
    if (t.text_tests) ++*t.text_tests;
    if (area.contains(*t.sorted[*it])) hits.push_back(*it);
  }
  // In the order the spatial index finds them, for the unstable sort.
  std::sort(hits.begin(), hits.end(), [&](size_t a, size_t b) { return t.index_rank[a] < t.index_rank[b]; });
  std::vector<const TextElement*> out;
  out.reserve(hits.size());
  for (size_t i : hits) out.push_back(t.sorted[i]);
  quick_sort(out, compare_elements);
  return out;
}

Page Page::area(const Rect& a) const {
  Page p;
  p.box = a;
  p.text = text;
  p.texts = text_in(a);
  float w = FLT_MAX, h = FLT_MAX;
  for (const TextElement* e : p.texts) {
    w = std::min(w, e->w);
    h = std::min(h, e->h);
  }
  p.min_char_width = p.texts.empty() ? 7 : w;
  p.min_char_height = p.texts.empty() ? 7 : h;
  Page& self = const_cast<Page&>(*this);
  for (const Ruling& r : self.clean_rulings())
    if (r.intersects(a)) p.rulings.push_back(crop(r, a));
  const float l = a.left(), t = a.top(), r = a.right(), b = a.bottom();
  p.rulings.emplace_back(l, t, r, t);
  p.rulings.emplace_back(r, t, r, b);
  p.rulings.emplace_back(r, b, l, b);
  p.rulings.emplace_back(l, b, l, t);
  return p;
}

const std::vector<Ruling>& Page::clean_rulings() {
  if (cleaned_) return clean_;
  cleaned_ = true;
  if (rulings.empty()) return clean_;
  std::vector<Ruling*> all;
  for (Ruling& r : rulings) all.push_back(&r);
  snap_points(all, min_char_width, min_char_height);
  std::vector<Ruling> vs, hs;
  for (const Ruling& r : rulings) {
    if (r.vertical()) vs.push_back(r);
  }
  for (const Ruling& r : rulings) {
    if (r.horizontal()) hs.push_back(r);
  }
  verticals_ = collapse_oriented(vs);
  horizontals_ = collapse_oriented(hs);
  clean_ = verticals_;
  clean_.insert(clean_.end(), horizontals_.begin(), horizontals_.end());
  return clean_;
}

namespace {

bool overlap(double y1, double height1, double y2, double height2) {
  auto within = [](double first, double second, double variance) {
    return second < first + variance && second > first - variance;
  };
  return within(y1, y2, 0.1f) || (y2 <= y1 && y2 >= y1 - height1) || (y1 <= y2 && y1 >= y2 - height2);
}

bool ends_with_space(const std::string& s) { return !s.empty() && s.back() == ' '; }

enum class Dir { kLtr, kNone, kRtl, kUnmapped };
Dir direction_of(const std::string& s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  if (u.length() == 0) return Dir::kNone;
  switch (u_charDirection(u.charAt(0))) {
    case U_ARABIC_NUMBER:
    case U_COMMON_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER:
    case U_EUROPEAN_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER_TERMINATOR:
    case U_LEFT_TO_RIGHT:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
      return Dir::kLtr;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_SEGMENT_SEPARATOR:
      return Dir::kRtl;
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
      return Dir::kUnmapped;
    default:
      return Dir::kNone;
  }
}
bool white_space_first(const std::string& s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  return u.length() && u_charDirection(u.charAt(0)) == U_WHITE_SPACE_NEUTRAL;
}

// The chunk's elements regrouped so that runs of right-to-left letters
// read in logical order.
TextChunk group_by_directionality(const TextChunk& chunk, bool ltr_dominant) {
  std::vector<std::vector<const TextElement*>> groups;
  std::vector<const TextElement*> buff;
  Dir buff_dir = Dir::kNone;
  for (const TextElement* te : chunk.elements) {
    if (buff.empty()) {
      buff.push_back(te);
      buff_dir = direction_of(te->text);
      continue;
    }
    if (buff_dir == Dir::kNone) buff_dir = direction_of(te->text);
    const Dir d = direction_of(te->text);
    if (d == buff_dir || d == Dir::kNone) {
      if (white_space_first(te->text) && buff_dir == (ltr_dominant ? Dir::kRtl : Dir::kLtr))
        buff.insert(buff.begin(), te);
      else
        buff.push_back(te);
    } else {
      if (buff_dir == Dir::kRtl) std::reverse(buff.begin(), buff.end());
      groups.push_back(std::move(buff));
      buff_dir = d;
      buff = {te};
    }
  }
  if (buff_dir == Dir::kRtl) std::reverse(buff.begin(), buff.end());
  groups.push_back(std::move(buff));
  if (!ltr_dominant) std::reverse(groups.begin(), groups.end());
  TextChunk out;
  for (const auto& g : groups) {
    for (const TextElement* te : g) {
      if (out.elements.empty())
        out = TextChunk(te);
      else
        out.add(te);
    }
  }
  return out;
}

}  // namespace

std::vector<TextChunk> merge_words(const std::vector<const TextElement*>& elements,
                                   std::deque<TextElement>& spaces) {
  std::vector<TextChunk> chunks;
  if (elements.empty()) return chunks;
  chunks.emplace_back(elements[0]);
  float previous_ave_char_width = chunks[0].w;
  float end_of_last_text_x = chunks[0].right();
  float max_y_for_line = chunks[0].bottom();
  float max_height_for_line = chunks[0].h;
  float last_word_spacing = -1;
  for (size_t k = 1; k < elements.size(); ++k) {
    const TextElement* chr = elements[k];
    TextChunk& current = chunks.back();
    const TextElement* prev = current.elements.back();
    if (chr->text == prev->text && prev->overlap_ratio(*chr) > 0.5) continue;
    if (chr->text == " " && feq(prev->left(), chr->left()) && feq(prev->top(), chr->top())) continue;
    if (chr->font != prev->font || !feq(chr->font_size, prev->font_size)) previous_ave_char_width = -1;
    const float word_spacing = chr->width_of_space;
    float delta_space;
    if (std::isnan(word_spacing) || word_spacing == 0)
      delta_space = FLT_MAX;
    else if (last_word_spacing < 0)
      delta_space = word_spacing * 0.5f;
    else
      delta_space = ((word_spacing + last_word_spacing) / 2.0f) * 0.5f;
    const float len = static_cast<float>(std::max<size_t>(1, utf16_length(chr->text)));
    const float average_char_width =
        previous_ave_char_width < 0 ? chr->w / len : (previous_ave_char_width + chr->w / len) / 2.0f;
    const float delta_char_width = average_char_width * 0.3f;
    float expected_start = -FLT_MAX;
    if (end_of_last_text_x != -1)
      expected_start = end_of_last_text_x + std::min(delta_char_width, delta_space);
    bool same_line = true;
    if (!overlap(chr->bottom(), chr->h, max_y_for_line, max_height_for_line)) {
      expected_start = -FLT_MAX;
      max_y_for_line = -FLT_MAX;
      max_height_for_line = -1;
      same_line = false;
    }
    end_of_last_text_x = chr->right();
    const TextElement* sp = nullptr;
    if (same_line && expected_start < chr->left() && !ends_with_space(prev->text)) {
      TextElement s;
      s.set(prev->left(), prev->top(), expected_start - prev->left(), prev->h);
      s.text = " ";
      s.font = prev->font;
      s.font_size = prev->font_size;
      s.width_of_space = prev->width_of_space;
      spaces.push_back(std::move(s));
      sp = &spaces.back();
      current.add(sp);
    }
    max_y_for_line = std::max(chr->bottom(), max_y_for_line);
    max_height_for_line = std::max(max_height_for_line, chr->h);
    const float dist = chr->left() - (sp ? sp->right() : prev->right());
    bool joins;
    if (dist < 0)
      joins = current.vertical_overlap(*chr) > 0;
    else
      joins = dist < word_spacing;
    if (same_line && joins)
      current.add(chr);
    else
      chunks.emplace_back(chr);
    last_word_spacing = word_spacing;
    previous_ave_char_width = sp ? (average_char_width + sp->w) / 2.0f : average_char_width;
  }
  std::vector<TextChunk> out;
  out.reserve(chunks.size());
  for (const TextChunk& c : chunks) out.push_back(group_by_directionality(c, c.ltr_dominant() != -1));
  return out;
}

namespace {

bool same_char(const TextChunk& c, UChar32 ch) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(c.text());
  for (int32_t i = 0; i < u.length(); ++i)
    if (u.charAt(i) != ch) return false;
  return true;
}

bool all_same_char(const std::vector<TextChunk>& chunks) {
  bool had = false;
  UChar32 first = 0;
  for (const TextChunk& c : chunks) {
    const std::string t = c.text();
    if (t.empty()) continue;
    if (first == 0) {
      first = icu::UnicodeString::fromUTF8(t).charAt(0);
    } else {
      had = true;
      if (!same_char(c, first)) return false;
    }
  }
  return had;
}

TextChunk sub_chunk(const TextChunk& c, size_t from, size_t to) {
  TextChunk out(c.elements[from]);
  for (size_t i = from + 1; i < to; ++i) out.add(c.elements[i]);
  return out;
}

char16_t first_unit(const std::string& text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  if (u.length() > 1) {
    int32_t b = 0;
    while (b < u.length() && u.charAt(b) <= 0x20) ++b;
    return b < u.length() ? u.charAt(b) : u.charAt(0);
  }
  return u.length() ? u.charAt(0) : 0;
}

// The chunk split around runs of `min_run` or more spaces.
std::vector<TextChunk> squeeze(const TextChunk& chunk, char16_t c, int min_run) {
  std::vector<TextChunk> rv;
  bool has_last = false;
  char16_t last = 0;
  int run = 0;
  size_t run_start = 0;
  const size_t n = chunk.elements.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t current = first_unit(chunk.elements[i]->text);
    if (has_last && current == c && last == current) {
      ++run;
    } else {
      if (((has_last && last != current) || i + 1 == n) && run >= min_run) {
        TextChunk rest;
        if (run_start == 0 && static_cast<size_t>(run) <= n - 1) {
          rest = sub_chunk(chunk, run, n);
        } else if (run_start >= 1) {
          rv.push_back(sub_chunk(chunk, 0, run_start));
          rest = sub_chunk(chunk, run_start, n);
        } else {
          rv.push_back(chunk);
          break;
        }
        for (TextChunk& t : squeeze(rest, c, min_run)) rv.push_back(std::move(t));
        break;
      }
      run = 1;
      run_start = i;
    }
    last = current;
    has_last = true;
  }
  if (rv.empty()) {
    if (run >= min_run && static_cast<size_t>(run) < n && run_start >= 1) {
      rv.push_back(sub_chunk(chunk, 0, run_start));
    } else {
      rv.push_back(chunk);
    }
  }
  return rv;
}

}  // namespace

std::vector<TextLine> group_by_lines(std::vector<TextChunk> chunks) {
  std::vector<TextLine> lines;
  if (chunks.empty()) return lines;
  float minx = FLT_MAX, maxx = FLT_MIN;
  for (const TextChunk& c : chunks) {
    minx = std::min(minx, c.left());
    maxx = std::max<float>(maxx, static_cast<float>(c.max_x()));
  }
  const float bbwidth = maxx - minx;
  lines.emplace_back();
  lines.back().add(chunks[0]);
  auto repeated_rule = [&](const TextLine& l) { return l.w / bbwidth > 0.9 && all_same_char(l.chunks); };
  for (size_t i = 1; i < chunks.size(); ++i) {
    if (lines.back().vertical_overlap_ratio(chunks[i]) < 0.1) {
      if (repeated_rule(lines.back())) lines.pop_back();
      lines.emplace_back();
    }
    lines.back().add(chunks[i]);
  }
  if (repeated_rule(lines.back())) lines.pop_back();
  std::vector<TextLine> rv;
  rv.reserve(lines.size());
  for (const TextLine& line : lines) {
    TextLine l;
    for (const TextChunk& t : line.chunks)
      for (TextChunk& r : squeeze(t, u' ', 3)) l.add(r);
    rv.push_back(std::move(l));
  }
  return rv;
}

}  // namespace vorn_tessary::loader::pdf::tabula
