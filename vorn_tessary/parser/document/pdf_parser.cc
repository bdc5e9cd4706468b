#include "vorn_tessary/parser/document/pdf_parser.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "vorn_tessary/parser/internal/element_list.h"
#include "vorn_tessary/utils/component.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::parser::document {
namespace {

using model::Element;

// The metadata keys read, made once; a key's slot in a MetadataView.
enum Slot { kFontFamily, kFontSize, kCoordinates, kPageNumber, kLayoutHeight, kRole, kClassName,
            kSlots };
const model::MetadataKey& slot_key(Slot slot) {
  static const model::MetadataKey keys[kSlots] = {
      model::MetadataKey("font_family"), model::MetadataKey("font_size"),
      model::MetadataKey("coordinates"), model::MetadataKey("page_number"),
      model::MetadataKey("layout_height"), model::MetadataKey("role"),
      model::MetadataKey("class_name")};
  return keys[slot];
}

// The values of the keys read, found in one pass over an element's
// metadata: the steps look at each element many times.
struct MetadataView {
  const Json* values[kSlots] = {};
};

MetadataView view_of(const Element& e) {
  MetadataView view;
  for (int s = 0; s < kSlots; ++s) view.values[s] = e.metadata->find(slot_key(static_cast<Slot>(s)));
  return view;
}

class StyleTable;

// The views of the list being parsed on this thread (the steps receive
// elements of that list), and each element's font style as an id in the
// list's style table.
struct ParsedList {
  const Element* first = nullptr;
  std::vector<MetadataView> views;
  std::vector<uint32_t> style_ids;
  std::unique_ptr<StyleTable> styles;
};
thread_local ParsedList* parsed_list = nullptr;

// Metadata value of `slot`, or nullptr when the element does not hold it.
const Json* meta(const Element& e, Slot slot) {
  if (const ParsedList* list = parsed_list) {
    const auto at = reinterpret_cast<uintptr_t>(&e), first = reinterpret_cast<uintptr_t>(list->first);
    const size_t i = (at - first) / sizeof(Element);
    if (at >= first && i < list->views.size() && list->first + i == &e) return list->views[i].values[slot];
  }
  return e.metadata->find(slot_key(slot));
}

// A number as Python compares it (bool counts as int); TypeError otherwise.
double number(const Json& v, std::string_view what) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  throw TypeError(std::string(what) + " must be a number, not " + py_type_name(v));
}

bool contains_bold(const Json& family) {
  if (!family.is_string()) {
    throw TypeError(std::string("argument of type '") + py_type_name(family) +
                    "' is not iterable");
  }
  return family.get_ref<const std::string&>().find("Bold") != std::string::npos;
}

bool is_uncategorized(const Element& e) { return e.structure == model::UNCATEGORIZED_TEXT; }

// Python's truth value of a coordinates entry: absent, null or empty is no
// position.
const Json* position(const Element& e) {
  const Json* c = meta(e, kCoordinates);
  return c && model::py_truthy(*c) ? c : nullptr;
}

const Json& coordinate(const Json& coords, size_t i) {
  if (!coords.is_array()) {
    throw TypeError(std::string("'") + py_type_name(coords) + "' object is not subscriptable");
  }
  if (coords.size() <= i) throw IndexError("list index out of range");
  return coords[i];
}

YPair pair_of(const Json& coords) {
  return {number(coordinate(coords, 2), "coordinates"), number(coordinate(coords, 3), "coordinates")};
}

// A key under which values equal in Python meet (1 and 1.0 alike).
struct ValueKey {
  int kind;  // 0 number, 1 text, 2 anything else (its JSON text)
  double number;
  std::string text;
  bool operator==(const ValueKey&) const = default;
};

ValueKey value_key(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return {0, d == 0 ? 0.0 : d, {}};  // -0.0 and 0.0
  }
  if (v.is_boolean()) return {0, v.get<bool>() ? 1.0 : 0.0, {}};
  if (v.is_string()) return {1, 0, v.get<std::string>()};
  return {2, 0, v.dump()};
}

struct ValueKeyHash {
  size_t operator()(const ValueKey& k) const {
    return std::hash<double>()(k.number) * 31 + std::hash<std::string>()(k.text) + k.kind;
  }
};

struct StyleKey {
  ValueKey family, size;
  bool operator==(const StyleKey&) const = default;
};

struct StyleKeyHash {
  size_t operator()(const StyleKey& k) const {
    return ValueKeyHash()(k.family) * 1000003 + ValueKeyHash()(k.size);
  }
};

StyleKey style_key(const FontStyle& s) { return {value_key(s.family), value_key(s.size)}; }

// An element's font family and size, as stored ("" and 0 when absent).
struct StyleRef {
  const Json& family;
  const Json& size;
};

StyleRef style_ref(const Element& e) {
  static const Json kEmpty = "";
  static const Json kZero = 0;
  const Json* family = meta(e, kFontFamily);
  const Json* size = meta(e, kFontSize);
  return {family ? *family : kEmpty, size ? *size : kZero};
}

// NaN or infinity: a size no comparison can order.
bool non_finite_size(const Json& size) {
  return size.is_number_float() && !std::isfinite(size.get<double>());
}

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

// The distinct font styles of a list (equal as Python compares them), each
// with an id, in the order first met. Views the values it is given: they
// must outlive the table.
class StyleTable {
 public:
  uint32_t id_of(const Json& family, const Json& size) {
    // Neighbouring elements mostly share their style.
    if (last_family_ == &family && last_size_ == &size) return last_id_;
    const StyleView key{view(family), view(size)};
    auto [it, added] = ids_.emplace(key, static_cast<uint32_t>(non_finite_.size()));
    if (added) non_finite_.push_back(non_finite_size(size));
    last_family_ = &family;
    last_size_ = &size;
    last_id_ = it->second;
    return it->second;
  }
  // The id of a style equal to `style`; nullopt when none is.
  std::optional<uint32_t> find(const FontStyle& style) {
    auto it = ids_.find({view(style.family), view(style.size)});
    return it == ids_.end() ? std::nullopt : std::optional(it->second);
  }
  bool non_finite(uint32_t id) const { return non_finite_[id]; }
  size_t size() const { return non_finite_.size(); }

 private:
  ValueView view(const Json& v) {
    if (v.is_number()) {
      const double d = v.get<double>();
      return {0, d == 0 ? 0.0 : d, {}};  // -0.0 and 0.0
    }
    if (v.is_boolean()) return {0, v.get<bool>() ? 1.0 : 0.0, {}};
    if (v.is_string()) return {1, 0, v.get_ref<const std::string&>()};
    return {2, 0, dumps_.emplace_back(v.dump())};
  }

  std::unordered_map<StyleView, uint32_t, StyleViewHash> ids_;
  std::vector<bool> non_finite_;  // by id
  std::deque<std::string> dumps_;  // the texts of values that are neither numbers nor texts
  const Json* last_family_ = nullptr;
  const Json* last_size_ = nullptr;
  uint32_t last_id_ = 0;
};

// Makes `elements` the list being parsed on this thread unless it already
// is: its metadata views and style ids, found once.
class ParsedListScope {
 public:
  explicit ParsedListScope(const Elements& elements) : outer_(parsed_list) {
    if (outer_ && outer_->first == elements.data() && outer_->views.size() == elements.size()) return;
    list_.emplace();
    list_->first = elements.data();
    list_->views.reserve(elements.size());
    for (const Element& e : elements) list_->views.push_back(view_of(e));
    list_->styles = std::make_unique<StyleTable>();
    list_->style_ids.reserve(elements.size());
    parsed_list = &*list_;
    for (const Element& e : elements) {
      const StyleRef style = style_ref(e);
      list_->style_ids.push_back(list_->styles->id_of(style.family, style.size));
    }
  }
  ~ParsedListScope() { parsed_list = outer_; }
  ParsedListScope(const ParsedListScope&) = delete;
  ParsedListScope& operator=(const ParsedListScope&) = delete;

  ParsedList& list() const { return *parsed_list; }

 private:
  std::optional<ParsedList> list_;
  ParsedList* outer_;
};

ValueKey page_of(const Element& e) {
  const Json* p = meta(e, kPageNumber);
  return p ? value_key(*p) : ValueKey{0, -1, {}};
}

struct YPairHash {
  size_t operator()(const YPair& p) const {
    return std::hash<double>()(p.bottom) * 31 + std::hash<double>()(p.top);
  }
};

// Fenwick tree of counts over compressed positions.
class Fenwick {
 public:
  explicit Fenwick(size_t n) : t_(n + 1, 0) {}
  void add(size_t i, int64_t v) {
    for (++i; i < t_.size(); i += i & -i) t_[i] += v;
  }
  int64_t prefix(size_t n) const {  // sum of [0, n)
    int64_t s = 0;
    for (; n > 0; n -= n & -n) s += t_[n];
    return s;
  }

 private:
  std::vector<int64_t> t_;
};

}  // namespace

bool operator==(const FontStyle& a, const FontStyle& b) { return style_key(a) == style_key(b); }

Json PDFParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json PDFParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

RecordUse PDFParser::record_use() const {
  RecordUse use{true, false, {"font_family", "font_size", "coordinates", "page_number", "layout_height",
                              "role", "class_name"}};
  use.keeps_metadata = true;  // only structures change
  return use;
}

void PDFParser::parse_records(Elements& elements, const Json& options, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    const ParsedListScope views(elements);
    // Read where compared: a value no comparison reaches is never refused.
    const Json tolerance = Options(options, component_name()).value_or("header_footer_tolerance", 0);
    define_structure_based_on_metadatas(elements, tolerance);
    define_structure_based_on_metadata_role(elements);
    define_structure_based_on_metadata_class_name(elements);
  });
}

void PDFParser::define_structure_based_on_metadatas(Elements& elements,
                                                    const Json& header_footer_tolerance) const {
  const ParsedListScope scope(elements);
  set_null_style_elements_as_paragraph(elements);
  const YFrequency y_frequency = get_y_coordinate_page_frequency(elements);
  FontStyleFrequency styles = get_font_style_frequency(elements);
  if (styles.empty()) return;
  define_element_structure_for_header_footer(elements, y_frequency, header_footer_tolerance);
  std::stable_sort(styles.begin(), styles.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const FontStyle paragraph_font_style = styles.front().first;
  define_element_structure_for_footnote(elements, paragraph_font_style);
  const StructureCategories categories =
      define_font_style_structure_category(elements, paragraph_font_style);
  const ParsedList& list = scope.list();
  std::vector<const std::string*> by_id(list.styles->size(), nullptr);
  for (const auto& [style, structure] : categories) {
    if (auto id = list.styles->find(style); id && !by_id[*id]) by_id[*id] = &structure;
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    Element& e = elements[i];
    if (!is_uncategorized(e)) continue;
    const std::string* structure = by_id[list.style_ids[i]];
    set_structure(e, structure ? std::string_view(*structure) : std::string_view(model::PARAGRAPH));
  }
}

void PDFParser::set_null_style_elements_as_paragraph(Elements& elements) const {
  for (Element& e : elements) {
    if (!is_uncategorized(e)) continue;
    const Json* family = meta(e, kFontFamily);
    const Json* size = meta(e, kFontSize);
    if ((!family || family->is_null()) && (!size || size->is_null())) {
      set_structure(e, model::PARAGRAPH);
    }
  }
}

YFrequency PDFParser::get_y_coordinate_page_frequency(const Elements& elements) const {
  YFrequency out;
  std::unordered_map<YPair, size_t, YPairHash> index;
  std::vector<YPair> run;
  std::unordered_set<YPair, YPairHash> in_run;
  ValueKey current_page = value_key(Json(0));
  auto close_run = [&] {
    for (const YPair& p : run) {
      auto [it, added] = index.emplace(p, out.size());
      if (added) out.emplace_back(p, 0);
      ++out[it->second].second;
    }
    run.clear();
    in_run.clear();
  };
  for (const Element& e : elements) {
    const Json* coords = position(e);
    if (!coords) continue;
    const YPair pair = pair_of(*coords);
    ValueKey page = page_of(e);
    if (page != current_page) {
      close_run();
      current_page = std::move(page);
    }
    if (in_run.insert(pair).second) run.push_back(pair);
  }
  close_run();
  return out;
}

FontStyleFrequency PDFParser::get_font_style_frequency(const Elements& elements) const {
  const ParsedListScope scope(elements);
  const ParsedList& list = scope.list();
  // Each style's place in the answer, by id (kNone: not met yet).
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> place(list.styles->size(), kNone);
  FontStyleFrequency out;
  for (size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    if (!is_uncategorized(e)) continue;
    const uint32_t id = list.style_ids[i];
    if (list.styles->non_finite(id)) continue;
    if (place[id] == kNone) {
      // The key as first met here, as a Python dict keeps it.
      const StyleRef style = style_ref(e);
      place[id] = out.size();
      out.emplace_back(FontStyle{style.family, style.size}, 0);
    }
    out[place[id]].second += static_cast<int64_t>(code_point_length(e.text));
  }
  return out;
}

YFrequency PDFParser::get_frequency_with_tolerance(const YFrequency& frequency,
                                                   const Json& header_footer_tolerance) const {
  if (frequency.size() < 2) return frequency;
  const double tol = number(header_footer_tolerance, "header_footer_tolerance");
  if (!(tol > 0)) return frequency;  // distinct positions never lie within 0
  const size_t n = frequency.size();
  // Sweep the positions by bottom; a window holds those whose bottom lies
  // within the tolerance, counted by top in a Fenwick tree.
  std::vector<size_t> by_bottom(n);
  for (size_t i = 0; i < n; ++i) by_bottom[i] = i;
  std::sort(by_bottom.begin(), by_bottom.end(), [&](size_t a, size_t b) {
    return frequency[a].first.bottom < frequency[b].first.bottom;
  });
  std::vector<double> tops;
  tops.reserve(n);
  for (const auto& [p, c] : frequency) tops.push_back(p.top);
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  auto top_index = [&](double top) {
    return static_cast<size_t>(std::lower_bound(tops.begin(), tops.end(), top) - tops.begin());
  };
  Fenwick counts(tops.size());
  YFrequency out = frequency;
  size_t lo = 0, hi = 0;
  for (size_t k = 0; k < n; ++k) {
    const YPair& p = frequency[by_bottom[k]].first;
    while (hi < n && frequency[by_bottom[hi]].first.bottom - p.bottom <= tol) {
      const auto& [q, c] = frequency[by_bottom[hi]];
      counts.add(top_index(q.top), c);
      ++hi;
    }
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
    out[by_bottom[k]].second = counts.prefix(t) - counts.prefix(f);
  }
  return out;
}

void PDFParser::define_element_structure_for_header_footer(Elements& elements,
                                                           const YFrequency& frequency,
                                                           const Json& header_footer_tolerance) const {
  std::optional<double> total_page;
  for (const Element& e : elements) {
    const Json* p = meta(e, kPageNumber);
    if (!p || p->is_null()) continue;
    const double page = number(*p, "page_number");
    if (!total_page || page > *total_page) total_page = page;
  }
  const double min_frequency = std::max(std::ceil(total_page.value_or(1) / 2), 2.0);
  const YFrequency adjusted = get_frequency_with_tolerance(frequency, header_footer_tolerance);
  std::unordered_map<YPair, int64_t, YPairHash> count;
  for (const auto& [p, c] : adjusted) count.emplace(p, c);
  for (Element& e : elements) {
    if (!is_uncategorized(e)) continue;
    const Json* coords = position(e);
    if (!coords) continue;
    const YPair pair = pair_of(*coords);
    auto it = count.find(pair);
    if (it == count.end() || static_cast<double>(it->second) < min_frequency) continue;
    if (pair.bottom < HEADER_THRESHOLD_POSITION) {
      set_structure(e, model::HEADER);
      continue;
    }
    // Each element's own page height; an element without one is never a
    // footer (a page height of 0 would make every frequent line one).
    const Json* height = meta(e, kLayoutHeight);
    if (!height || height->is_null()) continue;
    if (pair.top > number(*height, "layout_height") - FOOTER_THRESHOLD_POSITION) {
      set_structure(e, model::FOOTER);
    }
  }
}

bool PDFParser::is_element_footnote_candidate(const Element& element,
                                              const FontStyle& paragraph_font_style) const {
  const StyleRef style = style_ref(element);
  const Json* coords = position(element);
  if (!coords) return false;
  const Json& top = coordinate(*coords, 3);
  const Json* height = meta(element, kLayoutHeight);
  if (contains_bold(style.family)) return false;
  if (!(number(style.size, "font_size") < number(paragraph_font_style.size, "font_size"))) {
    return false;
  }
  const double page_height = height ? number(*height, "layout_height") : 0.0;
  return number(top, "coordinates") > page_height * FOOTNOTE_POSITION_RATIO;
}

bool PDFParser::is_element_footnote(const Element& candidate,
                                    const std::vector<const Element*>& uncategorized) const {
  const Json* coords = position(candidate);
  if (!coords) return false;
  const double top = number(coordinate(*coords, 3), "coordinates");
  for (const Element* e : uncategorized) {
    const Json* c = position(*e);
    if (!c) continue;
    if (number(coordinate(*c, 2), "coordinates") > top) return false;
  }
  return true;
}

void PDFParser::define_element_structure_for_footnote(Elements& elements,
                                                      const FontStyle& paragraph_font_style) const {
  std::unordered_map<ValueKey, std::vector<const Element*>, ValueKeyHash> by_page;
  std::vector<const Element*> current;
  ValueKey current_page = value_key(Json(1));
  for (Element& e : elements) {
    ValueKey page = page_of(e);
    if (page != current_page) {
      by_page[current_page] = std::move(current);
      current.clear();
      current_page = std::move(page);
    }
    if (is_uncategorized(e)) {
      if (is_element_footnote_candidate(e, paragraph_font_style)) {
        set_structure(e, model::FOOTNOTE);
      } else {
        current.push_back(&e);
      }
    }
  }
  by_page[current_page] = std::move(current);
  static const std::vector<const Element*> kNone;
  for (Element& e : elements) {
    if (e.structure != model::FOOTNOTE) continue;
    auto it = by_page.find(page_of(e));
    if (!is_element_footnote(e, it == by_page.end() ? kNone : it->second)) {
      set_structure(e, model::UNCATEGORIZED_TEXT);
    }
  }
}

StructureCategories PDFParser::define_font_style_structure_category(
    const Elements& elements, const FontStyle& paragraph_font_style) const {
  const ParsedListScope scope(elements);
  const ParsedList& list = scope.list();
  StructureCategories out;
  std::vector<bool> decided(list.styles->size());
  int heading_index = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (!is_uncategorized(elements[i])) continue;
    const uint32_t id = list.style_ids[i];
    if (list.styles->non_finite(id) || decided[id]) continue;
    decided[id] = true;
    const StyleRef ref = style_ref(elements[i]);
    const FontStyle style{ref.family, ref.size};
    const double size = number(style.size, "font_size");
    const double body = number(paragraph_font_style.size, "font_size");
    const bool candidate = size > body || (contains_bold(style.family) && size >= body - 2);
    if (candidate && heading_index <= model::MAX_HEADING_LEVEL) {
      out.emplace_back(style, heading_index == 0
                                             ? std::string(model::TITLE)
                                             : std::string(model::HEADING[heading_index]));
      ++heading_index;
    } else {
      out.emplace_back(style, std::string(model::PARAGRAPH));
    }
  }
  return out;
}

namespace {

template <size_t N>
void apply_labels(Elements& elements, Slot key,
                  const std::pair<std::string_view, std::string_view> (&table)[N]) {
  for (Element& e : elements) {
    const Json* label = meta(e, key);
    if (!label) continue;
    if (label->is_array() || label->is_object()) {
      throw TypeError(std::string("unhashable type: '") + py_type_name(*label) + "'");
    }
    if (!label->is_string()) continue;
    const std::string& text = label->get_ref<const std::string&>();
    for (const auto& [name, structure] : table) {
      if (name == text) {
        set_structure(e, structure);
        break;
      }
    }
  }
}

}  // namespace

void PDFParser::define_structure_based_on_metadata_role(Elements& elements) const {
  apply_labels(elements, kRole, ROLE_TO_STRUCTURE);
}

void PDFParser::define_structure_based_on_metadata_class_name(Elements& elements) const {
  apply_labels(elements, kClassName, CLASS_NAME_TO_STRUCTURE);
}

}  // namespace vorn_tessary::parser::document
