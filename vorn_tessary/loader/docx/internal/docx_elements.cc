/*
 * Gives a load its base metadata and turns a cell grid into a table element that carries those
 * fields plus the raw cells.
 */
#include "vorn_tessary/loader/docx/internal/docx_elements.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::docx {

std::shared_ptr<model::ElementMetadata> base_metadata(const std::string& source,
                                                      const std::optional<std::string>& original_source) {
  const std::string recorded = recorded_source(original_source, source);
  return std::make_shared<model::ElementMetadata>(
      create_base_element_metadata(recorded, model::source_type::DOCX));
}

std::optional<model::Element> make_table_element(Table grid,
                                                 const std::shared_ptr<model::ElementMetadata>& base) {
  if (grid.empty()) return std::nullopt;
  // Must come before the loop below, which moves the strings out of the grid.
  std::string text = table_render::to_markdown(grid);
  Json raw = Json::array();
  for (std::vector<std::string>& row : grid) raw.push_back(Json(std::move(row)));
  // A new metadata object per table keeps "raw_table" off the base that the caller passes in.
  auto md = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(*base));
  md->set("raw_table", std::move(raw));
  return model::Element(std::move(text), std::string(model::TABLE), std::move(md));
}

}  // namespace vorn_tessary::loader::docx
