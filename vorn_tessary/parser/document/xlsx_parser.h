// XLSXParser: finishes the sheet tables of a loaded workbook: the blank
// margin of each cell grid (metadata "raw_table") is cut off, the text is
// the trimmed grid as a Markdown table, a sheet name that is not a default
// one ("Sheet1") goes above it as caption (metadata "upper_table_caption"),
// and sheets left with no row are dropped.
//   Json parsed = XLSXParser().parse(elements, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <string>
#include <string_view>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::document {

// Default worksheet names, which give no caption.
inline constexpr std::string_view DEFAULT_SHEET_NAME_PATTERN = R"(^Sheet\d+$)";

class XLSXParser : public BaseParser, public Component {
 public:
  // Rows of unequal length are padded with "" first. Raises
  // UnexpectedError for a malformed element, a missing or null raw_table,
  // or a sheet_name that is not text.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // Reads the metadata keys "raw_table" and "sheet_name".
  KeySet key_set() const override { return declared_key_set("XLSXParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;

  // Removes the margin rows, then columns, whose cells are all exactly ""
  // (a null cell or one of spaces is not empty), in place; returns `grid`.
  static Json& remove_empty_outer_cells(Json& grid);

  std::string class_name() const override { return "XLSXParser"; }
};

}  // namespace vorn_tessary::parser::document
