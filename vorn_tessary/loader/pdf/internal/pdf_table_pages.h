// What the PDF table loaders share: the TABLE element of a cell grid, the
// whole load over the page walk, and the end of a load (merging the tables
// into the earlier loader's elements when there are any).
//   return finish_table_load(std::move(tables), loaded_elements, opts.is_object_inside_box_threshold,
//   combiner);
// Functions over their arguments; run on the caller's thread.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/mupdf/char_capture.h"

namespace vorn_tessary::loader::pdf {

// What a table load reads of its call's options, taken from the loader's
// options record.
struct TableLoadOptions {
  std::optional<std::string> original_source;
  double is_object_inside_box_threshold;
};
template <class Record>
TableLoadOptions table_load_options(const Record& record) {
  return {record.original_source, record.is_object_inside_box_threshold};
}

// The start of a table load: the extension check (UnsupportedFileExtensionError
// unless `source` ends in ".pdf", any case), then the call's base metadata,
// named after `original_source` when it is given and not empty.
model::ElementMetadata begin_table_load(const std::string& source,
                                        const std::optional<std::string>& original_source,
                                        const std::string& component);

// A TABLE element: the grid rendered as a Markdown pipe table, metadata the
// base record's three fields, then `table_keys` in their order, then
// "raw_table" (the grid).
model::Element table_element(const model::ElementMetadata& base, const Json& table_keys, const Table& grid);

// The TABLE element of a table found on a page: metadata coordinates (the
// box rounded), layout_width and layout_height (the page size rounded),
// page_number, raw_table.
model::Element found_table_element(const model::ElementMetadata& base, const std::array<double, 4>& bbox,
                                   double page_width, double page_height, int page_number, const Table& grid);

// A table loader's whole load, run under normalize_errors: the extension
// check and base metadata, then `start(base)` (which may read the file
// first) gives the function that appends a page's tables, the pages are
// walked, and the tables are merged into `loaded_elements` when there are
// any.
using PageTables =
    std::function<void(int index, const CapturedPage& page, std::vector<model::Element>& tables)>;
model::ElementList load_page_tables(
    const std::string& source, const LoadedElements& loaded_elements, const TableLoadOptions& options,
    const MergeCombiner& combiner, const std::string& component, const vorn_core::Logger& logger,
    const std::function<PageTables(const model::ElementMetadata& base)>& start);

// The tables alone when `loaded_elements` is none or empty; else the
// earlier elements with the tables merged in by page and position (`threshold`
// as merge_loaded_elements_by_coordinates takes it; `combiner`, or the
// standard one).
model::ElementList finish_table_load(std::vector<model::Element> tables,
                                     const LoadedElements& loaded_elements, double threshold,
                                     const MergeCombiner& combiner);

}  // namespace vorn_tessary::loader::pdf
