// What the DOCX loaders build alike: the base metadata of a load and the
// Markdown TABLE element of a cell grid.
//   auto base = base_metadata(source, opts.original_source);
//   if (auto t = make_table_element(trim_table_empty_cells(grid), base)) out.push_back(*t);
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::docx {

// Base metadata (source type "docx") of `original_source` when it is given
// and not empty, else of `source`.
std::shared_ptr<model::ElementMetadata> base_metadata(const std::string& source,
                                                      const std::optional<std::string>& original_source);

// The TABLE element of a trimmed grid: its Markdown rendering, the base
// fields and "raw_table"; nullopt for an empty grid.
std::optional<model::Element> make_table_element(Table grid,
                                                 const std::shared_ptr<model::ElementMetadata>& base);

}  // namespace vorn_tessary::loader::docx
