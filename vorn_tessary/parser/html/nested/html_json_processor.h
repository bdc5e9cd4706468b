// HTMLJsonProcessor: turns the nested page record of one page (the root
// nodes the nested HTML loader makes of a page body, the first carrying the
// page metadata under "metadata") into numbered elements: the page title,
// then one element per text leaf, media node and table part in document
// order. Each element carries the page metadata, the walk keys that apply
// ("list_type", "group_id", "index", "is_list_first_item", "link",
// "formats", "parent_id") and its "element_id", 1 for the first of a page.
//   std::vector<model::Element> out = HTMLJsonProcessor().process_item(page);
// One processor serves one page at a time; make one per call to share none.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/page_node.h"
#include "vorn_tessary/parser/html/nested/nested_element.h"

namespace vorn_tessary::parser::html {

class HTMLJsonProcessor {
 public:
  HTMLJsonProcessor();

  // The page's elements. A malformed page is logged at error level ("Failed
  // to process item <source>") and answered with an empty list; a table
  // whose grid could not be built is skipped with a warning naming the page.
  // Raises what reading the page source raises (IndexError for an empty
  // list, KeyError for a first node without "metadata" or "source") when
  // the page fails and its source cannot be read. Interrupts pass.
  std::vector<model::Element> process_item(const model::PageRecord& item);
  std::vector<model::Element> process_item(const Json& item);

  // The walk's steps, each on the working record it is given.
  void add_title_element(const model::PageRecord& item);
  void extract_data(const model::PageNode& current, NestedElement& data);
  void handle_string_content(const model::PageNode& current, NestedElement& data);
  void handle_other_cases(const model::PageNode& current, NestedElement& data);
  // The tag rules; answers the number of the next item for ul and ol.
  std::optional<int64_t> handle_current_tag(const model::PageNode& current, NestedElement& data);
  void handle_content(const model::PageNode& current, const NestedElement& data,
                      std::optional<int64_t>& list_number);
  // Numbers the record and appends its element to the result.
  void add_result(NestedElement& data);

  // Media nodes: "[alt ...](source)" with the tag's structure.
  void handle_media_data(const model::PageNode& current, NestedElement& data);
  NestedElement& handle_media(const model::PageNode& current, NestedElement& data);
  // "[text](link)" inside a link; the list marker on an item's first piece.
  static NestedElement& add_link(NestedElement& data);
  static NestedElement& add_index(NestedElement& data);

  // Tables: fixed-width pipe text, one part per header section.
  void handle_table_data(const model::PageNode& current, NestedElement& data);
  std::vector<NestedElement> handle_table(const model::PageNode& current, NestedElement& data);
  static std::string print_row(const Json& row, const std::vector<int64_t>* col_size = nullptr);
  static std::string print_table_separator(const std::vector<int64_t>& widths);

  // The elements added so far by the walk's steps; process_item hands them
  // over (moves them out) when it returns.
  const std::vector<model::Element>& processor_result() const { return processor_result_; }

 private:
  vorn_core::Logger logger_;
  int64_t element_id_ = 1;
  std::vector<model::Element> processor_result_;
  std::string page_source_;  // for the warnings of one page
  int depth_ = 0;
  unsigned walked_ = 0;  // nodes, for the looks at a pending interrupt
};

}  // namespace vorn_tessary::parser::html
