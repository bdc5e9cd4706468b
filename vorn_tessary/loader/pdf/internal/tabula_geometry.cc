/*
 * Does the box and line arithmetic behind table reading: rounding to hundredths, overlap measures,
 * segment crossing tests, and the straightening, joining, snapping and cropping of rulings. A
 * Ruling built from points is normalized at once, so the result of crop is straightened again.
 * collapse_oriented decides what to join through lines_intersect, which rests on the side test
 * relative_ccw. The chunk functions near the end join element texts and judge their direction,
 * which ill_defined_compare uses for the reading order. Nothing keeps state between calls, but
 * collapse_oriented and snap_points change the rulings handed to them.
 */
#include "vorn_tessary/loader/pdf/internal/tabula_geometry.h"

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vorn_tessary::loader::pdf::tabula {

float round2(double v) {
  // Half up (away from zero) on the shortest decimal that reads back as the
  // value, as BigDecimal(Double.toString(v)) rounds.
  if (!std::isfinite(v)) return static_cast<float>(v);
  {
    // Away from a half-way hundredth the value's own rounding is the
    // decimal one.
    const double r = std::abs(v) * 100;
    const double frac = r - std::floor(r);
    // Close to a half, the binary product cannot be relied on to fall on the right side, so 2.675
    // goes on to the decimal path: digits "267", third decimal 5, result 2.68. Huge values also
    // take that path.
    if (std::abs(frac - 0.5) > 1e-6 && r < 1e15) {
      const double q = std::floor(r + 0.5) / 100;
      return static_cast<float>(v < 0 ? -q : q);
    }
  }
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t dot = s.find('.');
  if (dot == std::string::npos) {
    s += ".";
    dot = s.size() - 1;
  }
  // Guarantees two digits for the hundredths and a third that decides the rounding, even for a
  // whole number: "7." becomes "7.000".
  s += "000";
  std::string digits = s.substr(0, dot) + s.substr(dot + 1, 2);  // hundredths
  const bool up = s[dot + 3] >= '5';
  if (up) {
    // Carries through trailing nines: 9.995 gives "999", which turns into "000" and then gains a
    // leading 1, so the result is 10.00.
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i];
  }
  std::string out = digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
  const float f = std::strtof(out.c_str(), nullptr);
  return negative ? -f : f;
}

// Moves the first end onto the box edges step by step until it lies inside, or until both ends
// share an outer side, which proves a miss. The second end stays fixed.
bool Rect::intersects_line(double x1, double y1, double x2, double y2) const {
  constexpr int kLeft = 1, kTop = 2, kRight = 4, kBottom = 8;
  auto outcode = [&](double px, double py) {
    int out = 0;
    // A box without width lies both left and right of any point, so the two ends always share a
    // side and the answer is false; the same holds for a box without height.
    if (w <= 0)
      out |= kLeft | kRight;
    else if (px < x)
      out |= kLeft;
    else if (px > static_cast<double>(x) + w)
      out |= kRight;
    if (h <= 0)
      out |= kTop | kBottom;
    else if (py < y)
      out |= kTop;
    else if (py > static_cast<double>(y) + h)
      out |= kBottom;
    return out;
  };
  const int out2 = outcode(x2, y2);
  if (out2 == 0) return true;
  for (int out1; (out1 = outcode(x1, y1)) != 0;) {
    if ((out1 & out2) != 0) return false;
    if ((out1 & (kLeft | kRight)) != 0) {
      double cx = x;
      if ((out1 & kRight) != 0) cx += w;
      // The divisor cannot be zero: the first end is beyond a side that the second end is not
      // beyond, so their x values differ. The same reasoning covers y in the other branch.
      y1 = y1 + (cx - x1) * (y2 - y1) / (x2 - x1);
      x1 = cx;
    } else {
      double cy = y;
      if ((out1 & kBottom) != 0) cy += h;
      x1 = x1 + (cy - y1) * (x2 - x1) / (y2 - y1);
      y1 = cy;
    }
  }
  return true;
}

// Shared height over the smaller of the two heights. Boxes spanning 0-10 and 6-26 share 4 of 10,
// giving 0.4; a box within the other's span gives 1, and disjoint ones match no case and give 0.
float Rect::vertical_overlap_ratio(const Rect& o) const {
  float rv = 0;
  const float delta = std::min(bottom() - top(), o.bottom() - o.top());
  if (o.top() <= top() && top() <= o.bottom() && o.bottom() <= bottom()) {
    rv = (o.bottom() - top()) / delta;
  } else if (top() <= o.top() && o.top() <= bottom() && bottom() <= o.bottom()) {
    rv = (bottom() - o.top()) / delta;
  } else if (top() <= o.top() && o.top() <= o.bottom() && o.bottom() <= bottom()) {
    rv = (o.bottom() - o.top()) / delta;
  } else if (o.top() <= top() && top() <= bottom() && bottom() <= o.bottom()) {
    rv = (bottom() - top()) / delta;
  }
  return rv;
}

// Intersection over union: two 10 by 10 boxes shifted sideways by 5 share 50 of 150, about 0.33.
float Rect::overlap_ratio(const Rect& o) const {
  const double iw = std::max(0.0f, std::min(right(), o.right()) - std::max(left(), o.left()));
  const double ih = std::max(0.0f, std::min(bottom(), o.bottom()) - std::max(top(), o.top()));
  const double inter = std::max(0.0, iw * ih);
  return static_cast<float>(inter / (area() + o.area() - inter));
}

namespace {
// Tells on which side of the segment the point lies, as a sign. For a point on the segment's own
// line, 0 means between the ends or on one of them, -1 behind the first end and 1 beyond the
// second.
int relative_ccw(double x1, double y1, double x2, double y2, double px, double py) {
  x2 -= x1;
  y2 -= y1;
  px -= x1;
  py -= y1;
  double ccw = px * y2 - py * x2;
  if (ccw == 0.0) {
    ccw = px * x2 + py * y2;
    if (ccw > 0.0) {
      px -= x2;
      py -= y2;
      ccw = px * x2 + py * y2;
      if (ccw < 0.0) ccw = 0.0;
    }
  }
  return ccw < 0.0 ? -1 : (ccw > 0.0 ? 1 : 0);
}
}  // namespace

bool lines_intersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) {
  // A product of at most 0 means the two ends lie on opposite sides or one touches. Both segments
  // have to pass, since one may straddle the other's line far away from the other itself.
  return relative_ccw(x1, y1, x2, y2, x3, y3) * relative_ccw(x1, y1, x2, y2, x4, y4) <= 0 &&
         relative_ccw(x3, y3, x4, y4, x1, y1) * relative_ccw(x3, y3, x4, y4, x2, y2) <= 0;
}

void Ruling::normalize() {
  // The first point stays put and the second takes over its coordinate: (0,0)-(100,1) leans about
  // 0.57 degrees and becomes horizontal at y 0, while (0,0)-(100,2) leans about 1.15 and stays
  // oblique.
  double angle = std::atan2(static_cast<double>(y2) - y1, static_cast<double>(x2) - x1) * 180 / M_PI;
  if (angle < 0) angle += 360;
  auto within = [&](double a) { return a < angle + 1 && a > angle - 1; };
  if (within(0) || within(180))
    y2 = y1;
  else if (within(90) || within(270))
    x2 = x1;
}

// Expects rulings of one orientation and sorts the caller's vector in place. Because of the sort,
// a ruling needs comparing only with the last one kept.
std::vector<Ruling> collapse_oriented(std::vector<Ruling>& lines, float expand) {
  std::stable_sort(lines.begin(), lines.end(), [](const Ruling& a, const Ruling& b) {
    const float diff = a.position() - b.position();
    return (diff == 0 ? a.start() - b.start() : diff) < 0;
  });
  std::vector<Ruling> rv;
  for (const Ruling& next : lines) {
    if (!rv.empty()) {
      Ruling& last = rv.back();
      bool near = last.intersects_line(next);
      if (!near) {
        // Equal answers mean the two are not parallel; only the kept one is then stretched, by a
        // fixed 2.
        if (last.vertical() == next.horizontal()) {
          near = last.expand(2).intersects_line(next);
        } else {
          // Both are stretched, so a gap of up to twice `expand` closes: at one height, 10-50 and
          // 51.5-90 with expand 1 reach 51 and 50.5 and join into 10-90.
          near = last.expand(expand).intersects_line(next.expand(expand));
        }
      }
      if (feq(next.position(), last.position()) && near) {
        const float ls = last.start(), le = last.end();
        // A ruling may run backwards, start greater than end. The new one is turned to the kept
        // one's direction first, so that the minimum and maximum below widen the span.
        const bool last_flipped = ls > le, next_flipped = next.start() > next.end();
        const bool different = next_flipped != last_flipped;
        const float ns = different ? next.end() : next.start();
        const float ne = different ? next.start() : next.end();
        const float s = last_flipped ? std::max(ns, ls) : std::min(ns, ls);
        const float e = last_flipped ? std::min(ne, le) : std::max(ne, le);
        last.set_start(s);
        last.set_end(e);
        continue;
      }
    }
    // Tested after the join, so a ruling without length may be absorbed but does not start an
    // entry.
    if (next.length() == 0) continue;
    rv.push_back(next);
  }
  return rv;
}

void snap_points(std::vector<Ruling*>& rulings, float x_threshold, float y_threshold) {
  if (rulings.empty()) return;
  struct P {
    float* x;
    float* y;
  };
  // Pointers into the rulings themselves, so writing the mean moves the actual end points.
  std::vector<P> points;
  for (Ruling* r : rulings) {
    points.push_back({&r->x1, &r->y1});
    points.push_back({&r->x2, &r->y2});
  }
  auto snap = [&](bool by_x, float threshold) {
    std::stable_sort(points.begin(), points.end(),
                     [&](const P& a, const P& b) { return by_x ? *a.x < *b.x : *a.y < *b.y; });
    auto key = [&](const P& p) { return by_x ? *p.x : *p.y; };
    std::vector<std::vector<size_t>> groups{{0}};
    // tabula leaves the last point out of the grouping.
    for (size_t i = 1; i + 1 < points.size(); ++i) {
      // Measured against the group's first point, which keeps a chain of close points from
      // drifting. With threshold 3 and points 10, 12, 14, 20, the first two become 11, 14 starts a
      // new group and 20 stays as it is.
      if (std::abs(key(points[i]) - key(points[groups.back()[0]])) < threshold)
        groups.back().push_back(i);
      else
        groups.push_back({i});
    }
    for (const auto& g : groups) {
      float avg = 0;
      for (size_t i : g) avg += key(points[i]);
      avg /= static_cast<float>(g.size());
      for (size_t i : g) *(by_x ? points[i].x : points[i].y) = avg;
    }
  };
  snap(true, x_threshold);
  snap(false, y_threshold);
}

Ruling crop(const Ruling& r, const Rect& area) {
  // Cohen-Sutherland clipping; for the axis-parallel rulings tabula keeps
  // it is clamping to the area.
  Ruling c = r;
  const float x0 = area.left(), x1 = area.right(), y0 = area.top(), y1 = area.bottom();
  if (r.horizontal() || r.vertical() || r.x1 == r.x2 || r.y1 == r.y2) {
    // Each coordinate is clamped by itself: a horizontal from x 0 to 60 in an area from 10 to 50
    // becomes 10 to 50.
    c.x1 = std::clamp(c.x1, x0, x1);
    c.x2 = std::clamp(c.x2, x0, x1);
    c.y1 = std::clamp(c.y1, y0, y1);
    c.y2 = std::clamp(c.y2, y0, y1);
  } else {
    auto clip = [&](float& px, float& py, float qx, float qy) {
      // The branch above has taken equal x and equal y, so the slope is finite and not zero here,
      // and the divisions by it below hold.
      const double slope = (static_cast<double>(qy) - py) / (static_cast<double>(qx) - px);
      if (px < x0) {
        py = static_cast<float>(py + (x0 - px) * slope);
        px = x0;
      }
      if (px > x1) {
        py = static_cast<float>(py + (x1 - px) * slope);
        px = x1;
      }
      if (py < y0) {
        px = static_cast<float>(px + (y0 - py) / slope);
        py = y0;
      }
      if (py > y1) {
        px = static_cast<float>(px + (y1 - py) / slope);
        py = y1;
      }
    };
    clip(c.x1, c.y1, c.x2, c.y2);
    clip(c.x2, c.y2, c.x1, c.y1);
  }
  return Ruling(c.x1, c.y1, c.x2, c.y2);
}

int ill_defined_compare(const Rect& a, int a_ltr, const Rect& b, int b_ltr) {
  if (a == b) return 0;
  // Not a strict order, so std::sort must not be given it. With A at x 20, y 0-10, B at x 10, y
  // 8-18, and C at x 0, y 16-26, C precedes B and B precedes A by x, yet A precedes C by bottom.
  if (a.vertical_overlap(b) > 0.4f) {
    const int c = a.x < b.x ? -1 : (a.x > b.x ? 1 : 0);
    return a_ltr == -1 && b_ltr == -1 ? -c : c;
  }
  const float ab = a.bottom(), bb = b.bottom();
  return ab < bb ? -1 : (ab > bb ? 1 : 0);
}

std::string java_trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

size_t utf16_length(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    // Continuation bytes are skipped, so only lead bytes count; one from 0xF0 up starts a
    // character that takes a surrogate pair in UTF-16.
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::string TextChunk::text() const {
  std::string joined;
  for (const TextElement* e : elements) joined += e->text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return java_trim(joined);
  // Compatibility composition opens up ligatures, so a single "fi" glyph becomes two letters. If
  // ICU fails, the joined text is returned trimmed but not normalized.
  icu::UnicodeString out = nfkc->normalize(icu::UnicodeString::fromUTF8(joined), status);
  if (U_FAILURE(status)) return java_trim(joined);
  std::string utf8;
  out.toUTF8String(utf8);
  return java_trim(utf8);
}

int TextChunk::ltr_dominant() const {
  int ltr = 0, rtl = 0;
  for (const TextElement* e : elements) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(e->text);
    for (int32_t i = 0; i < u.length(); ++i) {
      // Digits, spaces and punctuation fall to the default and count for neither side, so a chunk
      // holding just "123" gives 0.
      switch (u_charDirection(u.charAt(i))) {
        case U_LEFT_TO_RIGHT:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
          ++ltr;
          break;
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
          ++rtl;
          break;
        default:
          break;
      }
    }
  }
  return ltr < rtl ? -1 : (ltr > rtl ? 1 : 0);
}

}  // namespace vorn_tessary::loader::pdf::tabula
