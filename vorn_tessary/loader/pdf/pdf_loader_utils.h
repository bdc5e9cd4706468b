// PDF positions shared by the PDF loaders: coordinates [left, right, bottom,
// top] in points from the page's top-left corner, the share of an object
// inside a box, and the merge of new elements (tables) into earlier elements
// by page and position.
//   Json c = bbox_to_coordinates(10.4, 20.6, 110.2, 70.7);  // [10, 110, 71, 21]
//   bool in = is_object_inside_box(text_coords, table_coords);
// Pure functions except the merge, which updates the new elements in place.
#pragma once
#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf {

inline constexpr size_t COORDINATES_LENGTH = 4;
inline constexpr std::string_view INVALID_PDF_MESSAGE =
    "The PDF file could not be read. Please check that it is a valid PDF file and is not "
    "password protected.";

// Python's round() of a float: nearest integer, halves to even.
long long round_half_even(double v);

// [round(x0), round(x1), round(y1), round(y0)], halves to even.
std::array<long long, 4> bbox_to_coordinates(double x0, double y0, double x1, double y1);
Json coordinates_json(const std::array<long long, 4>& c);

// The share of the object [L, R, B, T] that lies inside the box: area over
// the object's area, or length over its length for a segment; a point counts
// 1.0 when it lies in the box (edges included).
double calculate_object_intersection_over_box_area(const std::array<double, 4>& object,
                                                   const std::array<double, 4>& box);

// False unless both are JSON lists of four numbers; else measure >= threshold.
bool is_object_inside_box(const Json& object_coordinates, const Json& box_coordinates, double threshold = 1);

// Builds the element that stands for `new_element` from the earlier
// uncategorized elements inside it.
using MergeCombiner =
    std::function<model::Element(model::Element& new_element, const std::vector<model::Element>& duplicates)>;

// The default combiner: font_size, font_family and font_color of the new
// element become the values carried by the most characters among the
// duplicates (first met wins a tie); their links, concatenated, replace its
// links when there are any. Changes the element's metadata in place.
model::Element merge_element_with_duplicates(model::Element& new_element,
                                             const std::vector<model::Element>& duplicates);

// Merges `loaded_elements` (new, e.g. tables) into `existing_loaded_elements`:
// each new element takes the place of the first uncategorized element of its
// page that lies inside it (option "is_object_inside_box_threshold", default
// 1) and the elements it absorbs leave the list; every other existing element
// keeps its place. `loaded_elements[i]` is replaced by the combiner's result
// (called for every new element). A new element that absorbs nothing is not
// in the result. Errors of a caller's combiner pass unchanged.
// `origin`, when given, receives for each result element where it came
// from: {true, i} for loaded_elements[i], {false, i} for the existing one.
std::vector<model::Element> merge_loaded_elements_by_coordinates(
    std::vector<model::Element>& loaded_elements, const std::vector<model::Element>& existing_loaded_elements,
    const Json& options, const MergeCombiner& combiner = nullptr,
    std::vector<std::pair<bool, size_t>>* origin = nullptr);
// The same with the threshold a loader read from its options record.
std::vector<model::Element> merge_loaded_elements_by_coordinates(
    std::vector<model::Element>& loaded_elements, const std::vector<model::Element>& existing_loaded_elements,
    double is_object_inside_box_threshold, const MergeCombiner& combiner = nullptr,
    std::vector<std::pair<bool, size_t>>* origin = nullptr);

}  // namespace vorn_tessary::loader::pdf
