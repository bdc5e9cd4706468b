/*
 * Works out the structure of PDF elements from font style, line position, page and labels. Whole
 * or partial records are first decoded into PDFFacts; the passes change structures in the facts
 * alone, and the results are copied back at the end. Statistics come first: null styles, headers
 * and footers, footnotes, then title and headings by font style. Role and class name labels follow
 * and override them. A pass that meets an unusable value raises a Python-style error for it, going
 * back to the source record where the facts do not hold the value.
 */
#include "vorn_tessary/parser/document/pdf_parser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/parser/document/internal/pdf_facts.h"
#include "vorn_tessary/parser/internal/element_list.h"

namespace vorn_tessary::parser::document {
namespace {

using model::Element;
using Kind = PDFFacts::Kind;
using Fact = PDFFacts::Element;

// The metadata keys read, made once.
enum Slot { kFontFamily, kFontSize, kCoordinates, kPageNumber, kLayoutHeight, kRole, kClassName, kSlots };
const model::MetadataKey& slot_key(Slot slot) {
  // The enum indexes this table, so a new slot needs its key at the same place here, ahead of
  // kSlots.
  static const model::MetadataKey keys[kSlots] = {
      model::MetadataKey("font_family"),   model::MetadataKey("font_size"),
      model::MetadataKey("coordinates"),   model::MetadataKey("page_number"),
      model::MetadataKey("layout_height"), model::MetadataKey("role"),
      model::MetadataKey("class_name")};
  return keys[slot];
}

const Json* meta(const Element& e, Slot slot) { return e.metadata->find(slot_key(slot)); }

// A number as Python compares it (bool counts as int); TypeError otherwise.
double number(const Json& v, std::string_view what) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  throw TypeError(std::string(what) + " must be a number, not " + py_type_name(v));
}

// Case matters: a family named Arial-Bold counts as bold, one named semibold does not. A family
// that is no text, null included, raises as Python's in operator would.
bool contains_bold(const Json& family) {
  if (!family.is_string()) {
    throw TypeError(std::string("argument of type '") + py_type_name(family) + "' is not iterable");
  }
  return family.get_ref<const std::string&>().find("Bold") != std::string::npos;
}

const Json& coordinate(const Json& coords, size_t i) {
  if (!coords.is_array()) {
    throw TypeError(std::string("'") + py_type_name(coords) + "' object is not subscriptable");
  }
  if (coords.size() <= i) throw IndexError("list index out of range");
  return coords[i];
}

// Reads items 2 and 3, so [10, 20, 30, 40] gives bottom 30 and top 40. Braces evaluate left to
// right, so an error in item 2 is raised before one in item 3.
YPair pair_of(const Json& coords) {
  return {number(coordinate(coords, 2), "coordinates"), number(coordinate(coords, 3), "coordinates")};
}

// Raises what `check` raises for a value the facts keep as kOther; the
// check must raise for such a value.
template <class Check>
[[noreturn]] void raise_for(Check check) {
  check();
  // Reached only when the check accepts a value that was stored as kOther, which means the check
  // and the decoding disagree.
  throw std::logic_error("a value kept as unusable was used");
}

// The element's value of `slot`, which it holds (a fact of kind kOther).
const Json& source_value(const Fact& f, Slot slot) {
  // Facts from partial records have no source. from_partial gives up on a list before it keeps an
  // element fact of kind kOther.
  const Json* v = f.source ? meta(*f.source, slot) : nullptr;
  if (!v) throw std::logic_error("an unusable value without its record");
  return *v;
}

// The number of a kNull or kOther fact, raising as the value does.
[[noreturn]] void raise_number(const Fact& f, Slot slot, std::string_view what) {
  raise_for([&] { number(source_value(f, slot), what); });
}

// Callers test for kAbsent first, because an absent position would come back as bottom 0 and top 0
// and look like a real line.
YPair pair(const Fact& f) {
  if (f.position == Kind::kOther) raise_for([&] { pair_of(source_value(f, kCoordinates)); });
  return {f.pair.bottom, f.pair.top};
}

bool is_uncategorized(const Fact& f) { return f.structure == model::UNCATEGORIZED_TEXT; }

// A key under which values equal in Python meet (1 and 1.0 alike).
struct ValueKey {
  int kind;  // 0 number, 1 text, 2 anything else (its JSON text)
  double number;
  std::string text;
  bool operator==(const ValueKey&) const = default;
};

// true, 1 and 1.0 all become the number 1, while the text 1 stays apart by its kind. Lists, dicts
// and null are compared by their dumped text, so [1] and [1.0] differ.
ValueKey value_key(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return {0, d == 0 ? 0.0 : d, {}};  // -0.0 and 0.0
  }
  if (v.is_boolean()) return {0, v.get<bool>() ? 1.0 : 0.0, {}};
  if (v.is_string()) return {1, 0, v.get<std::string>()};
  return {2, 0, v.dump()};
}

// A double's bits mixed (0.0 and -0.0 alike, as they compare equal):
// positions and page numbers are looked up once per element, and the
// library's hash of a double hashes its bytes the long way.
size_t number_hash(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d == 0 ? 0.0 : d);
  return static_cast<size_t>((bits ^ (bits >> 29)) * 0x9e3779b97f4a7c15ULL);
}

struct ValueKeyHash {
  size_t operator()(const ValueKey& k) const {
    return number_hash(k.number) * 31 + (k.text.empty() ? 0 : std::hash<std::string>()(k.text)) + k.kind;
  }
};

// The page a fact is on, as the passes compare pages.
ValueKey page_key(const Fact& f) {
  switch (f.page) {
    case Kind::kAbsent:
      // Elements without a page number share one key, -1, and so are grouped as a page of their
      // own.
      return {0, -1, {}};
    case Kind::kValue:
      return {0, f.page_value == 0 ? 0.0 : f.page_value, {}};
    case Kind::kNull:
      // This is the key value_key gives for null, built without the source record, which facts
      // from partial records lack.
      return {2, 0, "null"};
    case Kind::kOther:
      return value_key(source_value(f, kPageNumber));
  }
  return {0, -1, {}};
}

// A numeric page is compared directly, so the usual case builds no key. The answer must agree with
// comparing page_key, which the other kinds use.
bool same_page(const Fact& f, const ValueKey& page) {
  if (f.page == Kind::kValue)
    return page.kind == 0 && page.number == (f.page_value == 0 ? 0.0 : f.page_value);
  return page_key(f) == page;
}

// NaN or infinity: a size no comparison can order.
bool non_finite_size(const Json& size) {
  return size.is_number_float() && !std::isfinite(size.get<double>());
}

const PDFFacts::Style& style_of(const PDFFacts& facts, const Fact& f) { return facts.styles[f.style]; }

bool bold(const PDFFacts::Style& s) {
  if (s.bold == Kind::kOther) raise_for([&] { contains_bold(s.family); });
  return s.bold == Kind::kValue;
}

// A null size has a size_kind of kOther and raises when compared. A missing size was read as 0 and
// compares as 0.
double size_of(const PDFFacts::Style& s) {
  if (s.size_kind != Kind::kValue) raise_for([&] { number(s.size, "font_size"); });
  return s.size_value;
}

// Fenwick tree of counts over compressed positions.
class Fenwick {
 public:
  // Slot 0 stays unused: position i is kept from slot i + 1 on, because stepping by the lowest set
  // bit could not leave index 0.
  explicit Fenwick(size_t n) : t_(n + 1, 0) {}
  void add(size_t i, int64_t v) {
    // i & -i is the lowest set bit. With 4 positions, add(2, v) changes slots 3 and 4, and the
    // next step, 8, is past the end.
    for (++i; i < t_.size(); i += i & -i) t_[i] += v;
  }
  int64_t prefix(size_t n) const {  // sum of [0, n)
    int64_t s = 0;
    // Each step clears the lowest set bit: prefix(3) adds slot 3, which covers position 2, and
    // slot 2, which covers positions 0 and 1.
    for (; n > 0; n -= n & -n) s += t_[n];
    return s;
  }

 private:
  std::vector<int64_t> t_;
};

struct YPairHash {
  size_t operator()(const YPair& p) const { return number_hash(p.bottom) * 31 + number_hash(p.top); }
};

// The first row with exactly the label's text wins. An empty result means no row, and label_pass
// then leaves the structure alone.
template <size_t N>
std::string_view label_structure(std::string_view label,
                                 const std::pair<std::string_view, std::string_view> (&table)[N]) {
  for (const auto& [name, structure] : table) {
    if (name == label) return structure;
  }
  return {};
}

// A label's fact: its structure when a text, kOther for a list or dict.
Kind label_fact(const Json* label, std::string_view (*structure)(std::string_view), std::string_view& out) {
  if (!label) return Kind::kAbsent;
  if (label->is_array() || label->is_object()) return Kind::kOther;
  // A null, number or bool leaves out empty but still counts as kValue, so such a label is ignored
  // instead of refused.
  if (label->is_string()) out = structure(label->get_ref<const std::string&>());
  return Kind::kValue;
}

// Null is kept apart from kOther because the header and footer pass skips a null page or height
// but refuses a text one. out is written only when kValue is returned, with true as 1 and false as
// 0.
Kind number_fact(const Json* v, double& out) {
  if (!v) return Kind::kAbsent;
  if (v->is_null()) return Kind::kNull;
  if (v->is_number()) {
    out = v->get<double>();
    return Kind::kValue;
  }
  if (v->is_boolean()) {
    out = v->get<bool>() ? 1.0 : 0.0;
    return Kind::kValue;
  }
  return Kind::kOther;
}

// Gives each position the summed count of the positions whose bottom and top both lie within the
// tolerance of its own. With tolerance 1, equal tops and bottoms 10, 10.5 and 12 counted 3, 2 and
// 1, the results are 5, 5 and 1. Counts are read from frequency and written to out, so one sum
// does not feed another, and the entries keep their order.
YFrequency frequency_with_tolerance(const YFrequency& frequency, const Json& header_footer_tolerance) {
  if (frequency.size() < 2) return frequency;
  const double tol = number(header_footer_tolerance, "header_footer_tolerance");
  if (!(tol > 0)) return frequency;  // distinct positions never lie within 0
  const size_t n = frequency.size();
  // Sweep the positions by bottom; a window holds those whose bottom lies
  // within the tolerance, counted by top in a Fenwick tree.
  std::vector<size_t> by_bottom(n);
  for (size_t i = 0; i < n; ++i) by_bottom[i] = i;
  std::sort(by_bottom.begin(), by_bottom.end(),
            [&](size_t a, size_t b) { return frequency[a].first.bottom < frequency[b].first.bottom; });
  std::vector<double> tops;
  tops.reserve(n);
  for (const auto& [p, c] : frequency) tops.push_back(p.top);
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  // Each top asked for is itself in tops, so lower_bound lands exactly on it.
  auto top_index = [&](double top) {
    return static_cast<size_t>(std::lower_bound(tops.begin(), tops.end(), top) - tops.begin());
  };
  Fenwick counts(tops.size());
  YFrequency out = frequency;
  // Both ends only move forward, so a position enters and leaves the tree at most once. That keeps
  // the sweep near n log n where comparing all pairs would take n squared.
  size_t lo = 0, hi = 0;
  for (size_t k = 0; k < n; ++k) {
    const YPair& p = frequency[by_bottom[k]].first;
    while (hi < n && frequency[by_bottom[hi]].first.bottom - p.bottom <= tol) {
      const auto& [q, c] = frequency[by_bottom[hi]];
      counts.add(top_index(q.top), c);
      ++hi;
    }
    // Stops at p itself at the latest, where the distance is 0, so lo does not overtake the
    // position being summed.
    while (p.bottom - frequency[by_bottom[lo]].first.bottom > tol) {
      const auto& [q, c] = frequency[by_bottom[lo]];
      counts.add(top_index(q.top), -c);
      ++lo;
    }
    const size_t from = std::lower_bound(tops.begin(), tops.end(), p.top - tol) - tops.begin();
    const size_t to = std::upper_bound(tops.begin(), tops.end(), p.top + tol) - tops.begin();
    // Guard against rounding in p.top ± tol: a top counts when its distance
    // is within the tolerance.
    size_t f = from, t = to;
    while (f > 0 && std::abs(tops[f - 1] - p.top) <= tol) --f;
    while (f < t && std::abs(tops[f] - p.top) > tol) ++f;
    while (t < tops.size() && std::abs(tops[t] - p.top) <= tol) ++t;
    while (t > f && std::abs(tops[t - 1] - p.top) > tol) --t;
    // The half-open range from f to t holds the tops within the tolerance. It includes the
    // position's own top, so its own count is part of the sum.
    out[by_bottom[k]].second = counts.prefix(t) - counts.prefix(f);
  }
  return out;
}

// ---- the passes, over facts ------------------------------------------------

using StyleCounts = std::vector<std::pair<uint32_t, int64_t>>;  // style id, count

// Runs before the styles are counted, so text with neither family nor size cannot become the body
// style or earn a heading.
void null_style_pass(PDFFacts& facts) {
  for (Fact& f : facts.elements) {
    if (is_uncategorized(f) && f.null_style) f.structure = model::PARAGRAPH;
  }
}

// Counts on how many runs of neighbouring elements with the same page a line position occurs,
// whatever structure the elements have. A position used twice within one page adds 1; the same
// position on three pages in turn gives 3.
YFrequency y_frequency(const PDFFacts& facts) {
  YFrequency out;
  std::unordered_map<YPair, size_t, YPairHash> index;
  // A page's distinct positions in the order first met. A page mostly
  // holds a few dozen, looked through in place; one with more is looked up
  // in a set from then on (a set node per element would cost more than
  // the counting).
  constexpr size_t kLookedThrough = 64;
  std::vector<YPair> run;
  std::unordered_set<YPair, YPairHash> in_run;
  ValueKey current_page{0, 0, {}};
  // index holds the place of a position in out, so out keeps the order of first sight while a
  // closed page adds one for each of its distinct positions.
  auto close_run = [&] {
    for (const YPair& p : run) {
      auto [it, added] = index.try_emplace(p, out.size());
      if (added) out.emplace_back(p, 0);
      ++out[it->second].second;
    }
    run.clear();
    in_run.clear();
  };
  auto add = [&](const YPair& p) {
    if (run.size() < kLookedThrough) {
      if (std::find(run.begin(), run.end(), p) == run.end()) run.push_back(p);
      return;
    }
    // The set is filled from run on the first position tested past the limit, and from then on
    // both grow together. An empty set therefore means this page has not switched yet.
    if (in_run.empty()) in_run.insert(run.begin(), run.end());
    if (in_run.insert(p).second) run.push_back(p);
  };
  for (const Fact& f : facts.elements) {
    if (f.position == Kind::kAbsent) continue;
    // Raises for unusable coordinates even on an element that already has a structure.
    const YPair p = pair(f);
    if (!same_page(f, current_page)) {
      close_run();
      current_page = page_key(f);
    }
    add(p);
  }
  // No later page follows to close the last run, so its positions would otherwise be lost.
  close_run();
  return out;
}

// Sums text lengths by style, in the order the styles first appear among the uncategorized text;
// the later stable sort relies on that order for ties. place maps a style id to its entry in the
// result. Styles with a NaN or infinite size are left out, so none of them can become the body
// style.
StyleCounts style_frequency(const PDFFacts& facts) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> place(facts.styles.size(), kNone);
  StyleCounts out;
  for (const Fact& f : facts.elements) {
    if (!is_uncategorized(f) || facts.styles[f.style].non_finite) continue;
    if (place[f.style] == kNone) {
      place[f.style] = out.size();
      out.emplace_back(f.style, 0);
    }
    out[place[f.style]].second += static_cast<int64_t>(f.text_length);
  }
  return out;
}

// A position is frequent when its count reaches half the highest page number, rounded up, and at
// least 2. Pages up to 7 need ceil(3.5) = 4, and a single page still needs 2. Only uncategorized
// elements with a position are changed.
void header_footer_pass(PDFFacts& facts, const YFrequency& frequency, const Json& tolerance) {
  std::optional<double> total_page;
  for (const Fact& f : facts.elements) {
    if (f.page == Kind::kAbsent || f.page == Kind::kNull) continue;
    if (f.page == Kind::kOther) raise_number(f, kPageNumber, "page_number");
    // The highest page number serves as the total, so pages 10 to 12 count as 12.
    if (!total_page || f.page_value > *total_page) total_page = f.page_value;
  }
  const double min_frequency = std::max(std::ceil(total_page.value_or(1) / 2), 2.0);
  const YFrequency adjusted = frequency_with_tolerance(frequency, tolerance);
  std::unordered_map<YPair, int64_t, YPairHash> count;
  for (const auto& [p, c] : adjusted) count.emplace(p, c);
  for (Fact& f : facts.elements) {
    if (!is_uncategorized(f) || f.position == Kind::kAbsent) continue;
    const YPair p = pair(f);
    auto it = count.find(p);
    // A frequency passed in by a caller may lack this position, which then counts as not frequent.
    if (it == count.end() || static_cast<double>(it->second) < min_frequency) continue;
    // The header limit is tested first, so a line that meets both limits becomes a header.
    if (p.bottom < HEADER_THRESHOLD_POSITION) {
      f.structure = model::HEADER;
      continue;
    }
    // Each element's own page height; an element without one is never a
    // footer (a page height of 0 would make every frequent line one).
    if (f.height == Kind::kAbsent || f.height == Kind::kNull) continue;
    if (f.height == Kind::kOther) raise_number(f, kLayoutHeight, "layout_height");
    if (p.top > f.height_value - FOOTER_THRESHOLD_POSITION) f.structure = model::FOOTER;
  }
}

// A candidate has a position, is not bold, is smaller than the body style and has its top beyond a
// set share of the page height. An absent position ends the test before an unusable family or size
// can raise, and a bold style ends it before the sizes are compared.
bool footnote_candidate(const PDFFacts& facts, const Fact& f, uint32_t body) {
  if (f.position == Kind::kAbsent) return false;
  const double top = pair(f).top;
  const PDFFacts::Style& style = style_of(facts, f);
  if (bold(style)) return false;
  if (!(size_of(style) < size_of(facts.styles[body]))) return false;
  // Without a height the limit is 0, so a top greater than 0 is enough.
  double page_height = 0.0;
  if (f.height == Kind::kValue) {
    page_height = f.height_value;
  } else if (f.height != Kind::kAbsent) {
    raise_number(f, kLayoutHeight, "layout_height");
  }
  return top > page_height * FOOTNOTE_POSITION_RATIO;
}

// An uncategorized line of the page whose bottom is greater than the candidate's top rules the
// candidate out. With top 700, a line at bottom 710 rejects it and one at 690 does not. Lines
// without a position have no say.
bool footnote(const Fact& candidate, const std::vector<const Fact*>& uncategorized) {
  if (candidate.position == Kind::kAbsent) return false;
  const double top = pair(candidate).top;
  for (const Fact* f : uncategorized) {
    if (f->position == Kind::kAbsent) continue;
    if (pair(*f).bottom > top) return false;
  }
  return true;
}

// The first loop marks candidates and gathers the other uncategorized lines by page; the second
// tests footnotes against the list of their page. Marked candidates stay out of the lists, so
// several footnotes at the foot of a page do not rule one another out. The lists point into
// facts.elements, which must not grow meanwhile.
void footnote_pass(PDFFacts& facts, uint32_t body) {
  std::unordered_map<ValueKey, std::vector<const Fact*>, ValueKeyHash> by_page;
  std::vector<const Fact*> current;
  ValueKey current_page{0, 1, {}};
  for (Fact& f : facts.elements) {
    if (!same_page(f, current_page)) {
      by_page[current_page] = std::move(current);
      // A moved-from vector holds unspecified content, so it is cleared before it is filled again.
      current.clear();
      current_page = page_key(f);
    }
    if (is_uncategorized(f)) {
      if (footnote_candidate(facts, f, body)) {
        f.structure = model::FOOTNOTE;
      } else {
        current.push_back(&f);
      }
    }
  }
  by_page[current_page] = std::move(current);
  static const std::vector<const Fact*> kNone;
  for (Fact& f : facts.elements) {
    if (f.structure != model::FOOTNOTE) continue;
    auto it = by_page.find(page_key(f));
    // A candidate that is turned back is not added to the lists, so the order of this loop does
    // not change the outcome for the others.
    if (!footnote(f, it == by_page.end() ? kNone : it->second)) f.structure = model::UNCATEGORIZED_TEXT;
  }
}

// The structure of each style first met among the uncategorized text, by
// style id ("" for the others), in the order they are decided; `decided`
// lists the ids in that order.
std::vector<std::string_view> category_pass(const PDFFacts& facts, uint32_t body,
                                            std::vector<uint32_t>* decided = nullptr) {
  // An empty view marks a style as undecided. Once set, it keeps later elements of the same style
  // from using up another heading level.
  std::vector<std::string_view> out(facts.styles.size());
  int heading_index = 0;
  for (const Fact& f : facts.elements) {
    if (!is_uncategorized(f)) continue;
    const PDFFacts::Style& style = style_of(facts, f);
    if (style.non_finite || !out[f.style].empty()) continue;
    const double size = size_of(style);
    const double body_size = size_of(facts.styles[body]);
    // Bold text may be up to 2 below the body size: with a body of 12, bold 10 qualifies, while
    // regular 12 does not.
    const bool candidate = size > body_size || (bold(style) && size >= body_size - 2);
    if (candidate && heading_index <= model::MAX_HEADING_LEVEL) {
      // Levels go by order of first sight, not by size. With a body of 12, a style of 14 met
      // before one of 20 becomes the title and the 20 becomes heading 1. Candidates met after the
      // levels run out become paragraphs.
      out[f.style] = heading_index == 0 ? model::TITLE : model::HEADING[heading_index];
      ++heading_index;
    } else {
      out[f.style] = model::PARAGRAPH;
    }
    if (decided) decided->push_back(f.style);
  }
  return out;
}

// Both frequencies are taken before headers and footnotes are marked, so text that later becomes a
// header still counts toward the body style. The body style is the one with the most code points,
// and the footnote and heading passes measure sizes against it.
void statistics_passes(PDFFacts& facts, const Json& tolerance) {
  null_style_pass(facts);
  const YFrequency y = y_frequency(facts);
  StyleCounts styles = style_frequency(facts);
  // With no uncategorized text of a finite size there is no body style, and styles.front() below
  // would have nothing to read.
  if (styles.empty()) return;
  header_footer_pass(facts, y, tolerance);
  // The sort is stable, so of two styles with equal counts the one met first becomes the body
  // style.
  std::stable_sort(styles.begin(), styles.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const uint32_t body = styles.front().first;
  footnote_pass(facts, body);
  const std::vector<std::string_view> by_style = category_pass(facts, body);
  for (Fact& f : facts.elements) {
    if (!is_uncategorized(f)) continue;
    const std::string_view structure = by_style[f.style];
    // category_pass leaves only styles with a NaN or infinite size undecided, and their text
    // becomes a paragraph.
    f.structure = structure.empty() ? model::PARAGRAPH : structure;
  }
}

// Applies to elements of any structure, not just the uncategorized ones, so a label found in its
// table replaces what was set before.
void label_pass(PDFFacts& facts, Slot slot) {
  for (Fact& f : facts.elements) {
    const Kind kind = slot == kRole ? f.role : f.class_name;
    if (kind == Kind::kAbsent) continue;
    if (kind == Kind::kOther) {
      raise_for([&] {
        throw TypeError(std::string("unhashable type: '") + py_type_name(source_value(f, slot)) + "'");
      });
    }
    const std::string_view structure = slot == kRole ? f.role_structure : f.class_structure;
    if (!structure.empty()) f.structure = structure;
  }
}

// The structures the passes gave, written back into the records.
void write_back(const PDFFacts& facts, Elements& elements) {
  // Facts and records are paired by index, so this must be the list the facts were made from, with
  // its size and order unchanged.
  for (size_t i = 0; i < elements.size(); ++i) {
    // An unchanged structure may be a view into this very record, so it is not written over
    // itself.
    if (elements[i].structure != facts.elements[i].structure) {
      set_structure(elements[i], facts.elements[i].structure);
    }
  }
}

// The defaults for a missing family and size match those of from_records, so the key given to a
// caller equals the one the style was counted under.
FontStyle font_style(const Element& e) {
  const Json* family = meta(e, kFontFamily);
  const Json* size = meta(e, kFontSize);
  return {family ? *family : Json(""), size ? *size : Json(0)};
}

}  // namespace

// ---- facts ---------------------------------------------------------------------

namespace style_index {
// A ValueKey whose text is viewed, not copied.
struct ValueView {
  int kind;
  double number;
  std::string_view text;
  bool operator==(const ValueView&) const = default;
};

struct StyleView {
  ValueView family, size;
  bool operator==(const StyleView&) const = default;
};

struct StyleViewHash {
  size_t operator()(const StyleView& k) const {
    const auto one = [](const ValueView& v) {
      return std::hash<double>()(v.number) * 31 + std::hash<std::string_view>()(v.text) + v.kind;
    };
    return one(k.family) * 1000003 + one(k.size);
  }
};

}  // namespace style_index

struct PDFFacts::Index {
  using ValueView = style_index::ValueView;
  using StyleView = style_index::StyleView;
  // The keys view strings held in styles and dumps. Both are deques, whose elements stay in place
  // as they grow, so the views remain valid.
  std::unordered_map<StyleView, uint32_t, style_index::StyleViewHash> ids;
  std::deque<std::string> dumps;  // the texts of values that are neither numbers nor texts

  // A text is viewed inside v itself, so a key that is stored must come from a value that lives as
  // long as the index. A key used just for a search may view the caller's value.
  ValueView view(const Json& v) {
    if (v.is_number()) {
      const double d = v.get<double>();
      return {0, d == 0 ? 0.0 : d, {}};  // -0.0 and 0.0
    }
    if (v.is_boolean()) return {0, v.get<bool>() ? 1.0 : 0.0, {}};
    if (v.is_string()) return {1, 0, v.get_ref<const std::string&>()};
    // Adds an entry on each call, searches included, because the view needs a string that outlasts
    // this function.
    return {2, 0, dumps.emplace_back(v.dump())};
  }
};

PDFFacts::PDFFacts() : index_(std::make_unique<Index>()) {}
// Defined here, where Index is complete, because unique_ptr needs the full type to destroy it.
PDFFacts::~PDFFacts() = default;
// Moving a deque hands over its storage, so the views in the index stay valid. A moved-from object
// has no index and can take no more styles until it is assigned again.
PDFFacts::PDFFacts(PDFFacts&&) noexcept = default;
PDFFacts& PDFFacts::operator=(PDFFacts&&) noexcept = default;

// Sizes 12 and 12.0 with the same family share one id, and the values kept are the ones met first.
// A NaN size does not equal itself, so each lookup of one adds another style.
uint32_t PDFFacts::style_id(const Json& family, const Json& size) {
  auto found = index_->ids.find({index_->view(family), index_->view(size)});
  if (found != index_->ids.end()) return found->second;
  Style& s = styles.emplace_back();
  s.family = family;
  s.size = size;
  // contains_bold is called for texts alone, so an unusable family does not raise here but when a
  // pass asks whether it is bold.
  s.bold = family.is_string() ? (contains_bold(family) ? Kind::kValue : Kind::kNull) : Kind::kOther;
  s.size_kind = number_fact(&s.size, s.size_value) == Kind::kValue ? Kind::kValue : Kind::kOther;
  s.non_finite = non_finite_size(size);
  const auto id = static_cast<uint32_t>(styles.size() - 1);
  // Viewing the stored copies, which live as long as the facts.
  index_->ids.emplace(Index::StyleView{index_->view(s.family), index_->view(s.size)}, id);
  return id;
}

// A known structure comes back as its static constant. Other text is copied into a deque, whose
// growth leaves earlier views valid; asking again for the same unknown text stores another copy.
std::string_view PDFFacts::keep(std::string_view text) {
  static constexpr std::string_view kKnown[] = {model::UNCATEGORIZED_TEXT,
                                                model::PARAGRAPH,
                                                model::TITLE,
                                                model::HEADER,
                                                model::FOOTER,
                                                model::FOOTNOTE,
                                                model::TABLE,
                                                model::IMAGE,
                                                model::PAGE,
                                                model::AUDIO,
                                                model::VIDEO,
                                                model::HEADING[0],
                                                model::HEADING[1],
                                                model::HEADING[2],
                                                model::HEADING[3],
                                                model::HEADING[4],
                                                model::HEADING[5],
                                                model::HEADING[6]};
  for (std::string_view known : kKnown) {
    if (known == text) return known;
  }
  return texts_.emplace_back(text);
}

std::string_view PDFFacts::role_structure(std::string_view role) {
  return label_structure(role, ROLE_TO_STRUCTURE);
}

std::string_view PDFFacts::class_structure(std::string_view class_name) {
  return label_structure(class_name, CLASS_NAME_TO_STRUCTURE);
}

PDFFacts PDFFacts::from_records(const Elements& elements) {
  static const Json kEmpty = "";
  static const Json kZero = 0;
  PDFFacts facts;
  facts.elements.reserve(elements.size());
  const Json* last_family = nullptr;
  const Json* last_size = nullptr;
  uint32_t last_style = 0;
  for (const model::Element& e : elements) {
    Fact& f = facts.elements.emplace_back();
    f.source = &e;
    f.structure = e.structure;
    f.text_length = code_point_length(e.text);
    const Json* family = meta(e, kFontFamily);
    const Json* size = meta(e, kFontSize);
    // Neighbouring elements mostly share their style.
    if (!family || !size || family != last_family || size != last_size) {
      // The addresses are only a shortcut: a miss costs one lookup and gives the same id for equal
      // values. A missing family or size goes through the lookup each time.
      last_style = facts.style_id(family ? *family : kEmpty, size ? *size : kZero);
      last_family = family;
      last_size = size;
    }
    f.style = last_style;
    f.null_style = (!family || family->is_null()) && (!size || size->is_null());
    const Json* coords = meta(e, kCoordinates);
    // An empty list, null or another false value leaves the position at kAbsent, so the passes
    // skip the element instead of raising.
    if (coords && model::py_truthy(*coords)) {
      // The size test must come first because items 2 and 3 are read right after it. If only item
      // 2 is a number, bottom is already set, but kOther makes pair raise before anything reads
      // it.
      const bool usable = coords->is_array() && coords->size() > 3 &&
                          number_fact(&(*coords)[2], f.pair.bottom) == Kind::kValue &&
                          number_fact(&(*coords)[3], f.pair.top) == Kind::kValue;
      f.position = usable ? Kind::kValue : Kind::kOther;
    }
    const Json* page = meta(e, kPageNumber);
    f.page = number_fact(page, f.page_value);
    f.height = number_fact(meta(e, kLayoutHeight), f.height_value);
    f.role = label_fact(meta(e, kRole), &PDFFacts::role_structure, f.role_structure);
    f.class_name = label_fact(meta(e, kClassName), &PDFFacts::class_structure, f.class_structure);
  }
  return facts;
}

namespace {

using model::PartialValue;

// A number as the passes use it without its record: an int or a float.
bool partial_number(const PartialValue& v, double& out, Json* json = nullptr) {
  // Bools are refused here although number_fact takes them as 0 or 1, so a list with a bool as
  // size, page or height is left to whole records. json, when given, keeps an int as an int.
  if (v.kind == PartialValue::kFloat) {
    out = v.real;
    if (json) *json = v.real;
    return true;
  }
  if (v.kind != PartialValue::kInt) return false;
  out = static_cast<double>(v.integer);
  if (json) *json = v.integer;
  return true;
}

// Absent or null: as from_records reads them; a number: its value; false
// for anything else.
bool partial_number_fact(const PartialValue& v, Kind& kind, double& out) {
  // kind keeps the kAbsent it starts with, so callers must pass in a fresh fact.
  if (v.kind == PartialValue::kAbsent) return true;
  if (v.kind == PartialValue::kNull) {
    kind = Kind::kNull;
    return true;
  }
  if (!partial_number(v, out)) return false;
  kind = Kind::kValue;
  return true;
}

// A text label as the structure its map gives; null, bools and numbers
// map to none; false for anything else.
bool partial_label(const PartialValue& v, std::string_view (*structure)(std::string_view), Kind& kind,
                   std::string_view& out) {
  double unused;
  if (v.kind == PartialValue::kAbsent) return true;
  if (v.kind == PartialValue::kText) {
    out = structure(v.text());
  } else if (v.kind != PartialValue::kNull && v.kind != PartialValue::kBool && !partial_number(v, unused)) {
    return false;
  }
  kind = Kind::kValue;
  return true;
}

// The same caller's object, as far as a style reads it: absent or null
// both, or texts viewed in one place (a str's text is its own).
bool same_object(const PartialValue& a, const PartialValue& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == PartialValue::kText) return a.chars == b.chars && a.size == b.size;
  // Numbers give false even when equal; from_partial compares sizes by value itself.
  return a.kind == PartialValue::kAbsent || a.kind == PartialValue::kNull;
}

}  // namespace

std::optional<PDFFacts> PDFFacts::from_partial(const model::PartialList& list) {
  static const PartialValue kAbsent;
  size_t at[kSlots];
  // The place of each key is looked up once for the whole list instead of once per record. A place
  // that is not below list.keys reads as absent.
  for (size_t k = 0; k < kSlots; ++k) at[k] = list.key_of(slot_key(static_cast<Slot>(k)).str());
  PDFFacts facts;
  facts.elements.reserve(list.records.size());
  // Neighbouring elements mostly share their style: the same family object
  // and a size of the same value and kind.
  const PartialValue* last_family = nullptr;
  const PartialValue* last_size = nullptr;
  uint32_t last_style = 0;
  for (const model::PartialRecord& r : list.records) {
    // Returns a reference, with a static kAbsent for missing keys, because last_family and
    // last_size still point at the result in later rounds.
    auto value = [&](Slot slot) -> const PartialValue& {
      return at[slot] < list.keys ? list.value(r, at[slot]) : kAbsent;
    };
    Fact& f = facts.elements.emplace_back();
    f.structure = r.structure;
    f.text_length = r.text_length;
    const PartialValue& family = value(kFontFamily);
    const PartialValue& size = value(kFontSize);
    f.null_style = (family.kind == PartialValue::kAbsent || family.kind == PartialValue::kNull) &&
                   (size.kind == PartialValue::kAbsent || size.kind == PartialValue::kNull);
    const bool size_number = size.kind == PartialValue::kInt || size.kind == PartialValue::kFloat;
    // An int 12 after a float 12.0 misses this shortcut but still gets the same id from style_id.
    if (last_family && same_object(family, *last_family) &&
        (same_object(size, *last_size) ||
         (size_number && size.kind == last_size->kind &&
          (size.kind == PartialValue::kInt ? size.integer == last_size->integer
                                           : size.real == last_size->real)))) {
      f.style = last_style;
    } else {
      Json family_json = "";
      if (family.kind == PartialValue::kNull) {
        family_json = nullptr;
      } else if (family.kind == PartialValue::kText) {
        family_json = std::string(family.text());
      } else if (family.kind != PartialValue::kAbsent) {
        // One unusable value gives up the whole list. The facts made so far are discarded, and the
        // list itself has not been changed.
        return std::nullopt;
      }
      Json size_json = 0;
      double unused;
      if (size.kind == PartialValue::kNull) {
        size_json = nullptr;
      } else if (size.kind != PartialValue::kAbsent && !partial_number(size, unused, &size_json)) {
        return std::nullopt;
      }
      f.style = last_style = facts.style_id(family_json, size_json);
      last_family = &family;
      last_size = &size;
    }
    // Absent, null or an empty list: no position; a list of at least four
    // items whose third and fourth are numbers: its line position.
    const PartialValue& coords = value(kCoordinates);
    if (coords.kind == PartialValue::kList && coords.size > 0) {
      if (coords.size < 4 || !partial_number(list.item(coords, 2), f.pair.bottom) ||
          !partial_number(list.item(coords, 3), f.pair.top)) {
        return std::nullopt;
      }
      f.position = Kind::kValue;
    } else if (coords.kind != PartialValue::kAbsent && coords.kind != PartialValue::kNull &&
               coords.kind != PartialValue::kList) {
      // False values such as 0 or empty text also end here, although from_records reads them as no
      // position.
      return std::nullopt;
    }
    if (!partial_number_fact(value(kPageNumber), f.page, f.page_value) ||
        !partial_number_fact(value(kLayoutHeight), f.height, f.height_value) ||
        !partial_label(value(kRole), &PDFFacts::role_structure, f.role, f.role_structure) ||
        !partial_label(value(kClassName), &PDFFacts::class_structure, f.class_name, f.class_structure)) {
      return std::nullopt;
    }
  }
  return facts;
}

// ---- the parser ------------------------------------------------------------

bool operator==(const FontStyle& a, const FontStyle& b) {
  // Sizes 12 and 12.0 are equal, and so are true and 1, the same rule by which style_id groups
  // styles.
  return value_key(a.family) == value_key(b.family) && value_key(a.size) == value_key(b.size);
}

Json PDFParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json PDFParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

KeySet PDFParser::key_set() const { return declared_key_set("PDFParser", "parse"); }

namespace {

// Every pass over a list's facts: only their structures change.
void run_passes(PDFFacts& facts, const Json& options, const std::string& component) {
  // Read where compared: a value no comparison reaches is never refused.
  const Json tolerance = Options(options, component).value_or("header_footer_tolerance", 0);
  // Labels come after the statistics, and class name after role. Where both labels map to a
  // structure, the class name decides.
  statistics_passes(facts, tolerance);
  label_pass(facts, kRole);
  label_pass(facts, kClassName);
}

}  // namespace

void PDFParser::parse(model::ElementList& elements, const Json& options, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    PDFFacts facts = PDFFacts::from_records(elements);
    run_passes(facts, options, component_name());
    // Reached only when the passes have all succeeded, so an exception in one of them leaves the
    // records as they were.
    write_back(facts, elements);
  });
}

bool PDFParser::parse_partial(model::PartialList& elements, const Json& options, const OptionFunctions&) {
  return normalize_errors(component_name(), [&] {
    std::optional<PDFFacts> facts = PDFFacts::from_partial(elements);
    // Nothing has been written at this point, so on false the structures in the list are still the
    // ones passed in.
    if (!facts) return false;
    run_passes(*facts, options, component_name());
    for (size_t i = 0; i < elements.records.size(); ++i)
      elements.records[i].structure = facts->elements[i].structure;
    return true;
  });
}

// Runs the same statistics passes as parse, without the role and class name labels.
void PDFParser::define_structure_based_on_metadatas(Elements& elements,
                                                    const Json& header_footer_tolerance) const {
  PDFFacts facts = PDFFacts::from_records(elements);
  statistics_passes(facts, header_footer_tolerance);
  write_back(facts, elements);
}

void PDFParser::set_null_style_elements_as_paragraph(Elements& elements) const {
  PDFFacts facts = PDFFacts::from_records(elements);
  null_style_pass(facts);
  write_back(facts, elements);
}

YFrequency PDFParser::get_y_coordinate_page_frequency(const Elements& elements) const {
  // The result holds plain numbers and no views, so the facts may end with this expression.
  return y_frequency(PDFFacts::from_records(elements));
}

FontStyleFrequency PDFParser::get_font_style_frequency(const Elements& elements) const {
  const PDFFacts facts = PDFFacts::from_records(elements);
  const StyleCounts counts = style_frequency(facts);
  // Each key as first met among the uncategorized text, as a Python dict keeps it.
  std::vector<const Element*> first(facts.styles.size(), nullptr);
  for (size_t i = 0; i < elements.size(); ++i) {
    const Fact& f = facts.elements[i];
    if (is_uncategorized(f) && !first[f.style]) first[f.style] = &elements[i];
  }
  FontStyleFrequency out;
  out.reserve(counts.size());
  // style_frequency counts uncategorized elements alone, so first[id] is set for each id it
  // returns.
  for (const auto& [id, count] : counts) out.emplace_back(font_style(*first[id]), count);
  return out;
}

YFrequency PDFParser::get_frequency_with_tolerance(const YFrequency& frequency,
                                                   const Json& header_footer_tolerance) const {
  return frequency_with_tolerance(frequency, header_footer_tolerance);
}

void PDFParser::define_element_structure_for_header_footer(Elements& elements, const YFrequency& frequency,
                                                           const Json& header_footer_tolerance) const {
  PDFFacts facts = PDFFacts::from_records(elements);
  header_footer_pass(facts, frequency, header_footer_tolerance);
  write_back(facts, elements);
}

bool PDFParser::is_element_footnote_candidate(const Element& element,
                                              const FontStyle& paragraph_font_style) const {
  PDFFacts facts = PDFFacts::from_records(Elements{element});
  const uint32_t body = facts.style_id(paragraph_font_style.family, paragraph_font_style.size);
  return footnote_candidate(facts, facts.elements[0], body);
}

bool PDFParser::is_element_footnote(const Element& candidate,
                                    const std::vector<const Element*>& uncategorized) const {
  Elements all{candidate};
  // The copies are all added before the facts are made, because facts point at their records and a
  // growing vector would move them.
  for (const Element* e : uncategorized) all.push_back(*e);
  const PDFFacts facts = PDFFacts::from_records(all);
  std::vector<const Fact*> others;
  // Starts at 1 because index 0 is the candidate itself.
  for (size_t i = 1; i < facts.elements.size(); ++i) others.push_back(&facts.elements[i]);
  return footnote(facts.elements[0], others);
}

void PDFParser::define_element_structure_for_footnote(Elements& elements,
                                                      const FontStyle& paragraph_font_style) const {
  PDFFacts facts = PDFFacts::from_records(elements);
  // style_id adds the body style when no element has it, so the caller may name a style that does
  // not occur in the list.
  footnote_pass(facts, facts.style_id(paragraph_font_style.family, paragraph_font_style.size));
  write_back(facts, elements);
}

StructureCategories PDFParser::define_font_style_structure_category(
    const Elements& elements, const FontStyle& paragraph_font_style) const {
  PDFFacts facts = PDFFacts::from_records(elements);
  // Comes before category_pass and before first is sized, since a body style new to the list makes
  // styles longer.
  const uint32_t body = facts.style_id(paragraph_font_style.family, paragraph_font_style.size);
  std::vector<uint32_t> decided;
  const std::vector<std::string_view> by_style = category_pass(facts, body, &decided);
  std::vector<const Element*> first(facts.styles.size(), nullptr);
  for (size_t i = 0; i < elements.size(); ++i) {
    const Fact& f = facts.elements[i];
    if (is_uncategorized(f) && !first[f.style]) first[f.style] = &elements[i];
  }
  StructureCategories out;
  // Styles come out in the order they were first met. Each decided id belongs to an uncategorized
  // element, so first[id] is set.
  for (uint32_t id : decided) out.emplace_back(font_style(*first[id]), std::string(by_style[id]));
  return out;
}

void PDFParser::define_structure_based_on_metadata_role(Elements& elements) const {
  PDFFacts facts = PDFFacts::from_records(elements);
  label_pass(facts, kRole);
  write_back(facts, elements);
}

// Runs without the role pass, so to get the result of parse the role pass has to come before this
// one.
void PDFParser::define_structure_based_on_metadata_class_name(Elements& elements) const {
  PDFFacts facts = PDFFacts::from_records(elements);
  label_pass(facts, kClassName);
  write_back(facts, elements);
}

}  // namespace vorn_tessary::parser::document
