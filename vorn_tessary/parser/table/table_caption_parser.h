// TableCaptionParser: table elements take captions from the text elements
// next to them: the nearest title, heading, paragraph or uncategorized text
// before a table (on by default) and after it (off by default). A caption
// goes in front of (or after) the table's text, separated by a blank line,
// and into metadata "upper_table_caption" / "lower_table_caption".
//   Json parsed = TableCaptionParser().parse(elements, {{"lower_element_is_caption", true}});
// Runs after a format's structure parser. Keeps no state: threads may share
// an instance (a caller's extractor must then allow it too).
#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::table {

// Option names.
inline constexpr std::string_view UPPER_ELEMENT_IS_CAPTION = "upper_element_is_caption";
inline constexpr std::string_view LOWER_ELEMENT_IS_CAPTION = "lower_element_is_caption";
inline constexpr std::string_view MAX_CAPTION_ELEMENTS = "max_caption_elements";
inline constexpr std::string_view MAX_CAPTION_LENGTH = "max_caption_length";
inline constexpr std::string_view REMOVE_CAPTION_FROM_ELEMENT = "remove_caption_from_element";
inline constexpr std::string_view UPPER_CAPTION_EXTRACTOR = "upper_caption_extractor";
inline constexpr std::string_view LOWER_CAPTION_EXTRACTOR = "lower_caption_extractor";

// The structures that give or take captions.
inline constexpr std::array<std::string_view, 11> TABLE_AND_CAPTION_STRUCTURE = {
    model::TABLE,      model::PARAGRAPH,  model::TITLE,      model::UNCATEGORIZED_TEXT,
    model::HEADING[0], model::HEADING[1], model::HEADING[2], model::HEADING[3],
    model::HEADING[4], model::HEADING[5], model::HEADING[6]};

// Caption text -> (caption, text its source element keeps).
using CaptionExtractor = std::function<std::pair<std::string, std::string>(const std::string&)>;

// Keeps the last sentence (after the last ".", "!" or "?" followed by more
// text). With `remove_caption_from_element` the source keeps what comes
// before it, otherwise all of its text. A text with nothing but marks and
// white space is taken whole.
CaptionExtractor curry_upper_caption_extractor(bool remove_caption_from_element);
// Keeps the text up to and including the first mark (all of it without
// one); with the flag the source keeps the rest, left-stripped.
CaptionExtractor curry_lower_caption_extractor(bool remove_caption_from_element);

class TableCaptionParser : public BaseParser, public Component {
 public:
  // Options (defaults): upper_element_is_caption (true),
  // lower_element_is_caption (false), max_caption_elements (1),
  // max_caption_length (400 characters; a longer caption goes through the
  // extractor), remove_caption_from_element (false). Elements with blank
  // text are dropped from the output. Raises UnexpectedError for malformed
  // elements or options.
  Json parse(const Json& loaded_elements, const Json& options) override;
  // Function options upper_caption_extractor and lower_caption_extractor
  // replace the default extractors; each must return two texts.
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;

  // Reads no metadata; writes the caption keys.
  KeySet key_set() const override { return declared_key_set("TableCaptionParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;

  // The steps, over the caption candidates: elements whose texts and
  // tables change in place.
  using Candidates = std::vector<model::Element*>;
  static bool is_table_with_upper_caption(const Candidates& elements, size_t index);
  static bool is_table_with_lower_caption(const Candidates& elements, size_t index);
  static model::Element& set_element_table_upper_caption(model::Element& table,
                                                         std::string_view table_caption);
  static model::Element& set_element_table_lower_caption(model::Element& table,
                                                         std::string_view table_caption);

  // The name errors report; a subclass reports its own.
  std::string class_name() const override { return "TableCaptionParser"; }
};

}  // namespace vorn_tessary::parser::table
