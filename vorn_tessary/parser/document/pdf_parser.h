// PDFParser: structure for the elements of a loaded PDF from the document's
// own statistics: the most used font style is body text, larger or bold
// styles become the title and heading levels 1 to 6 in order of appearance,
// text repeated at one height near the top or bottom edge of many pages
// becomes header or footer, small text at the foot of a page footnote.
// Layout labels a service attached (metadata "role", "class_name") win over
// the statistics.
//   Json parsed = PDFParser().parse(elements, {{"header_footer_tolerance", 2}});
// Keeps no state: threads may share an instance.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::document {

// Depth of the header band from the page's top edge, in points.
inline constexpr int HEADER_THRESHOLD_POSITION = 100;
// Height of the footer band above the page's bottom edge, in points.
inline constexpr int FOOTER_THRESHOLD_POSITION = 75;
// The footnote region starts at this share of the page height from the top.
inline constexpr double FOOTNOTE_POSITION_RATIO = 0.75;

// Paragraph roles of a cloud layout service (metadata "role").
inline constexpr std::pair<std::string_view, std::string_view> ROLE_TO_STRUCTURE[] = {
    {"title", model::TITLE},       {"sectionHeading", model::HEADING[1]}, {"footnote", model::FOOTNOTE},
    {"pageHeader", model::HEADER}, {"pageFooter", model::FOOTER},         {"pageNumber", model::FOOTER},
};

// Layout classes of the vision layout service (metadata "class_name").
inline constexpr std::pair<std::string_view, std::string_view> CLASS_NAME_TO_STRUCTURE[] = {
    {"text", model::PARAGRAPH},
    {"content", model::PARAGRAPH},
    {"abstract", model::PARAGRAPH},
    {"aside_text", model::PARAGRAPH},
    {"vertical_text", model::PARAGRAPH},
    {"doc_title", model::TITLE},
    {"paragraph_title", model::HEADING[1]},
    {"figure_title", model::PARAGRAPH},
    {"header", model::HEADER},
    {"header_image", model::HEADER},
    {"footer", model::FOOTER},
    {"footer_image", model::FOOTER},
    {"number", model::FOOTER},
    {"footnote", model::FOOTNOTE},
    {"vision_footnote", model::FOOTNOTE},
    {"inline_formula", model::PARAGRAPH},
    {"display_formula", model::PARAGRAPH},
    {"formula_number", model::PARAGRAPH},
    {"algorithm", model::PARAGRAPH},
    {"figure", model::IMAGE},
    {"image", model::IMAGE},
    {"chart", model::IMAGE},
    {"seal", model::IMAGE},
    {"table", model::TABLE},
    {"reference", model::PARAGRAPH},
    {"reference_content", model::PARAGRAPH},
};

// A font style: metadata font_family ("" when absent) and font_size (0 when
// absent), as stored; equal when both are equal (sizes by numeric value).
struct FontStyle {
  Json family;
  Json size;
};
bool operator==(const FontStyle& a, const FontStyle& b);

// A line position: coordinates [2] (bottom) and [3] (top).
struct YPair {
  double bottom;
  double top;
  bool operator==(const YPair&) const = default;
};

// Maps kept in the order their keys were first met.
using FontStyleFrequency = std::vector<std::pair<FontStyle, int64_t>>;
using YFrequency = std::vector<std::pair<YPair, int64_t>>;
using StructureCategories = std::vector<std::pair<FontStyle, std::string>>;

using Elements = std::vector<model::Element>;

class PDFParser : public BaseParser, public Component {
 public:
  // Option "header_footer_tolerance" (default 0): line positions this many
  // points apart support each other. Output: the same elements in the same
  // order; only "structure" may change. Raises UnexpectedError for
  // malformed elements or metadata a comparison cannot use (a null font
  // size beside a family, coordinates with fewer than four values, ...).
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;

  // Reads the font, position, page and label keys of the metadata.
  KeySet key_set() const override;
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;
  // The same passes over partial records; false for a value they leave to
  // whole records (one a pass would raise for), before anything changes.
  bool parse_partial(model::PartialList& elements, const Json& options,
                     const OptionFunctions& functions) override;

  // The steps, on an element list changed in place.
  void define_structure_based_on_metadatas(Elements& elements, const Json& header_footer_tolerance) const;
  void set_null_style_elements_as_paragraph(Elements& elements) const;
  YFrequency get_y_coordinate_page_frequency(const Elements& elements) const;
  // Sizes that are not finite numbers (NaN, infinity) take no part: such
  // an element can neither be the body style nor a heading.
  FontStyleFrequency get_font_style_frequency(const Elements& elements) const;
  // Each count plus the counts of the positions whose bottom and top both
  // lie within the tolerance (n log n; a negative or zero tolerance changes
  // nothing). Raises TypeError for a tolerance that is not a number when
  // two or more positions are given.
  YFrequency get_frequency_with_tolerance(const YFrequency& frequency,
                                          const Json& header_footer_tolerance) const;
  // The page height of the footer test is each element's own
  // "layout_height"; without one, the element is never a footer.
  void define_element_structure_for_header_footer(Elements& elements, const YFrequency& frequency,
                                                  const Json& header_footer_tolerance) const;
  bool is_element_footnote_candidate(const model::Element& element,
                                     const FontStyle& paragraph_font_style) const;
  bool is_element_footnote(const model::Element& candidate,
                           const std::vector<const model::Element*>& uncategorized) const;
  void define_element_structure_for_footnote(Elements& elements, const FontStyle& paragraph_font_style) const;
  StructureCategories define_font_style_structure_category(const Elements& elements,
                                                           const FontStyle& paragraph_font_style) const;
  void define_structure_based_on_metadata_role(Elements& elements) const;
  void define_structure_based_on_metadata_class_name(Elements& elements) const;

  // The name errors report; a subclass reports its own.
  std::string class_name() const override { return "PDFParser"; }
};

}  // namespace vorn_tessary::parser::document
