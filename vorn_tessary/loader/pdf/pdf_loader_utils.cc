/*
 * Merges newly found elements into an existing list by page and position, and holds the geometry
 * this rests on. Coordinates are stored as left, right, bottom, top with y growing downwards, so
 * the bottom is the larger number. The merge collects the uncategorized existing elements inside
 * each new element, combines their font data and links into it, then walks the existing list and
 * puts the new element where the first one it absorbs stood. New elements are changed in place,
 * before the result takes its copies.
 */
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/component.h"

namespace vorn_tessary::loader::pdf {
namespace {

using model::Element;

// The length test has to come before the loop, because indexing a const Json past its end is
// undefined.
std::optional<std::array<double, 4>> read_coordinates(const Json& c) {
  if (!c.is_array() || c.size() != COORDINATES_LENGTH) return std::nullopt;
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    if (!c[i].is_number()) return std::nullopt;
    out[i] = c[i].get<double>();
  }
  return out;
}

// Absent metadata and an absent key both read as null, so callers need no test of their own. The
// null is static because a reference to it is returned.
const Json& metadata_value(const Element& e, std::string_view key) {
  static const Json kNull;
  const Json* v = e.metadata ? e.metadata->find(key) : nullptr;
  return v ? *v : kNull;
}

bool inside(const Json& object, const Json& box, double threshold) {
  return is_object_inside_box(object, box, threshold);
}

// Two elements without a page number count as being on the same page, since null equals null.
bool same_page(const Json& a, const Json& b) { return a == b; }

// A page number as a map key: numbers by value (1 and 1.0 alike), others by
// their JSON text.
std::string page_key(const Json& page) {
  // Pages 1 and 1.0 both become n1.000000, while the text "1" becomes j"1".
  std::string key = page.is_number() ? std::to_string(page.get<double>()) : page.dump();
  key.insert(key.begin(), page.is_number() ? 'n' : 'j');
  return key;
}

// Adds `weight` to `value` in an insertion-ordered tally.
void tally(std::vector<std::pair<Json, long long>>& t, const Json& value, long long weight) {
  for (auto& [v, w] : t) {
    if (v == value) {
      w += weight;
      return;
    }
  }
  t.emplace_back(value, weight);
}

}  // namespace

// In the default rounding mode, which nearbyint follows, 2.5 gives 2 and 3.5 gives 4. The value
// must be finite and fit a long long, or the cast is undefined.
long long round_half_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

// Reorders the corners as well as rounding them: (10.5, 20, 30, 40.5) gives 10, 30, 40, 20.
std::array<long long, 4> bbox_to_coordinates(double x0, double y0, double x1, double y1) {
  return {round_half_even(x0), round_half_even(x1), round_half_even(y1), round_half_even(y0)};
}

Json coordinates_json(const std::array<long long, 4>& c) { return Json::array({c[0], c[1], c[2], c[3]}); }

// The share is of the object's area, not the box's, so the arguments cannot be swapped. Object {0,
// 10, 10, 0} and box {5, 20, 10, 0} overlap in 5 by 10, which gives 50 / 100 = 0.5.
double calculate_object_intersection_over_box_area(const std::array<double, 4>& o,
                                                   const std::array<double, 4>& b) {
  const double L = o[0], R = o[1], B = o[2], T = o[3];
  const double l = b[0], r = b[1], bb = b[2], t = b[3];
  const double width = R - L, height = B - T;
  const double clip_left = std::max(L, l), clip_right = std::min(R, r);
  const double clip_bottom = std::min(B, bb), clip_top = std::max(T, t);
  // For an object with one zero side, the share of its length is taken instead. A length equal to
  // height means a vertical line; for a horizontal one height is 0.
  auto line = [&](double length, bool within) {
    if (!within) return 0.0;
    if (length == height) return std::max(0.0, clip_bottom - clip_top) / length;
    return std::max(0.0, clip_right - clip_left) / length;
  };
  // Must precede the line cases, which would divide 0 by 0 for a point. A point on the border
  // counts as inside.
  if (width == 0 && height == 0) return (l <= L && L <= r && t <= T && T <= bb) ? 1.0 : 0.0;
  if (width == 0) return line(height, l <= L && L <= r);
  if (height == 0) return line(width, t <= T && T <= bb);
  // Both factors are held at 0 or above; two negative ones, from an object left of and above the
  // box, would multiply to a positive share.
  return std::max(0.0, clip_right - clip_left) * std::max(0.0, clip_bottom - clip_top) / (width * height);
}

bool is_object_inside_box(const Json& object_coordinates, const Json& box_coordinates, double threshold) {
  auto o = read_coordinates(object_coordinates);
  if (!o) return false;
  auto b = read_coordinates(box_coordinates);
  if (!b) return false;
  return calculate_object_intersection_over_box_area(*o, *b) >= threshold;
}

// Font values are chosen by text length: texts of 3 and 4 code points in size 10 beat one of 5 in
// size 12, by 7 to 5. new_element must have metadata whenever a duplicate carries a font value or
// links.
Element merge_element_with_duplicates(Element& new_element, const std::vector<Element>& duplicates) {
  static constexpr std::string_view kKeys[] = {"font_size", "font_family", "font_color"};
  std::vector<std::pair<Json, long long>> tallies[3];
  Json links = Json::array();
  for (const Element& d : duplicates) {
    const long long n = static_cast<long long>(code_point_length(d.text));
    for (int k = 0; k < 3; ++k) {
      const Json& v = metadata_value(d, kKeys[k]);
      if (!v.is_null()) tally(tallies[k], v, n);
    }
    const Json& l = metadata_value(d, "links");
    if (l.is_array()) {
      for (const Json& item : l) links.push_back(item);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (tallies[k].empty()) continue;
    const auto* best = &tallies[k][0];
    for (const auto& entry : tallies[k]) {
      // The strict comparison leaves a tie with the value seen first, which tally keeps in front.
      if (entry.second > best->second) best = &entry;
    }
    new_element.metadata->set(std::string(kKeys[k]), best->first);
  }
  // Links of the duplicates replace the element's own; without any, its own stay.
  if (!links.empty()) new_element.metadata->set("links", std::move(links));
  return new_element;
}

std::vector<Element> merge_loaded_elements_by_coordinates(std::vector<Element>& loaded_elements,
                                                          const std::vector<Element>& existing,
                                                          const Json& options, const MergeCombiner& combiner,
                                                          std::vector<std::pair<bool, size_t>>* origin) {
  // The function's own keyword, read as its Python form reads it: a value
  // that is no number leaves the default.
  const double threshold = Options(options).number_if_number("is_object_inside_box_threshold").value_or(1);
  // threshold is a double, which selects the overload below; passing a Json here would call this
  // function again.
  return merge_loaded_elements_by_coordinates(loaded_elements, existing, threshold, combiner, origin);
}

std::vector<Element> merge_loaded_elements_by_coordinates(std::vector<Element>& loaded_elements,
                                                          const std::vector<Element>& existing,
                                                          double threshold, const MergeCombiner& combiner,
                                                          std::vector<std::pair<bool, size_t>>* origin) {
  static const Json kEmpty = Json::array();
  auto coords = [](const Element& e) -> const Json& {
    const Json& c = metadata_value(e, "coordinates");
    return c.is_null() ? kEmpty : c;
  };

  // Duplicates: the uncategorized elements of the same page inside each new
  // element, found through a page index built once.
  std::vector<std::pair<std::string, std::vector<size_t>>> by_page;
  for (size_t i = 0; i < existing.size(); ++i) {
    std::string key = page_key(metadata_value(existing[i], "page_number"));
    auto it = std::find_if(by_page.begin(), by_page.end(), [&](const auto& p) { return p.first == key; });
    if (it == by_page.end()) {
      by_page.emplace_back(std::move(key), std::vector<size_t>{i});
    } else {
      it->second.push_back(i);
    }
  }
  std::vector<std::vector<Element>> duplicates(loaded_elements.size());
  for (size_t j = 0; j < loaded_elements.size(); ++j) {
    const std::string key = page_key(metadata_value(loaded_elements[j], "page_number"));
    auto it = std::find_if(by_page.begin(), by_page.end(), [&](const auto& p) { return p.first == key; });
    if (it == by_page.end()) continue;
    for (size_t i : it->second) {
      const Element& e = existing[i];
      if (e.structure == model::UNCATEGORIZED_TEXT &&
          inside(coords(e), coords(loaded_elements[j]), threshold)) {
        duplicates[j].push_back(e);
      }
    }
  }

  // A combiner may change page or coordinates, and the placement below uses the changed values.
  for (size_t j = 0; j < loaded_elements.size(); ++j) {
    loaded_elements[j] = combiner ? combiner(loaded_elements[j], duplicates[j])
                                  : merge_element_with_duplicates(loaded_elements[j], duplicates[j]);
  }

  std::vector<Element> result;
  std::vector<std::pair<bool, size_t>> from;
  result.reserve(existing.size() + loaded_elements.size());
  std::vector<bool> placed(loaded_elements.size(), false);
  for (size_t ei = 0; ei < existing.size(); ++ei) {
    const Element& e = existing[ei];
    const Json& page = metadata_value(e, "page_number");
    const Json& c = coords(e);
    bool absorbed = false;
    // Elements with another structure stay in the result even when they lie inside a new element.
    if (e.structure == model::UNCATEGORIZED_TEXT) {
      for (size_t j = 0; j < loaded_elements.size(); ++j) {
        const Element& n = loaded_elements[j];
        if (same_page(page, metadata_value(n, "page_number")) && inside(c, coords(n), threshold)) {
          // Later elements inside the same new element vanish without an entry. If the first and
          // third of three lie in new element 0, the result is new 0, then the second, with
          // origins (true, 0) and (false, 1). A new element that absorbs nothing gets no entry.
          if (!placed[j]) {
            placed[j] = true;
            result.push_back(n);
            from.emplace_back(true, j);
          }
          absorbed = true;
          // The first match in list order claims the element, even if a later new element also
          // counted it as a duplicate.
          break;
        }
      }
    }
    if (!absorbed) {
      result.push_back(e);
      from.emplace_back(false, ei);
    }
  }

  if (origin) *origin = std::move(from);
  return result;
}

}  // namespace vorn_tessary::loader::pdf
