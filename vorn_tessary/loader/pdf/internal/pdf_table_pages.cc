#include "vorn_tessary/loader/pdf/internal/pdf_table_pages.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/pdf_page_walk.h"
#include "vorn_tessary/loader/pdf/internal/pdfminer_pages.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::pdf {

model::ElementMetadata begin_table_load(const std::string& source,
                                        const std::optional<std::string>& original_source,
                                        const std::string& component) {
  check_file_extension(source, {"PDF"}, component);
  return create_base_element_metadata(recorded_source(original_source, source), model::source_type::PDF);
}

model::Element table_element(const model::ElementMetadata& base, const Json& table_keys, const Table& grid) {
  auto md = pdfminer::metadata_from(base);
  for (const auto& [key, value] : table_keys.items()) md->set(key, value);
  Json raw = Json::array();
  for (const auto& row : grid) raw.push_back(row);
  md->set("raw_table", std::move(raw));
  return model::Element(table_render::to_markdown(grid), std::string(model::TABLE), std::move(md));
}

model::Element found_table_element(const model::ElementMetadata& base, const std::array<double, 4>& bbox,
                                   double page_width, double page_height, int page_number,
                                   const Table& grid) {
  Json keys = Json::object();
  keys["coordinates"] = coordinates_json(bbox_to_coordinates(bbox[0], bbox[1], bbox[2], bbox[3]));
  keys["layout_width"] = round_half_even(page_width);
  keys["layout_height"] = round_half_even(page_height);
  keys["page_number"] = page_number;
  return table_element(base, keys, grid);
}

model::ElementList load_page_tables(
    const std::string& source, const LoadedElements& loaded_elements, const TableLoadOptions& options,
    const MergeCombiner& combiner, const std::string& component, const vorn_core::Logger& logger,
    const std::function<PageTables(const model::ElementMetadata& base)>& start) {
  return normalize_errors(component, [&]() -> model::ElementList {
    const model::ElementMetadata base = begin_table_load(source, options.original_source, component);
    const PageTables page_tables = start(base);
    std::vector<model::Element> tables;
    CapturedPage page;
    walk_pdf_pages(source, component, logger, [&](int index, CharCapture& capture) {
      capture.capture_page(index, page);
      page_tables(index, page, tables);
    });
    return finish_table_load(std::move(tables), loaded_elements, options.is_object_inside_box_threshold,
                             combiner);
  });
}

model::ElementList finish_table_load(std::vector<model::Element> tables,
                                     const LoadedElements& loaded_elements, double threshold,
                                     const MergeCombiner& combiner) {
  if (loaded_elements.empty()) return tables;
  if (const model::ElementList* existing = loaded_elements.records()) {
    return merge_loaded_elements_by_coordinates(tables, *existing, threshold, combiner);
  }
  return merge_loaded_elements_by_coordinates(tables, loaded_elements.element_records(), threshold, combiner);
}

}  // namespace vorn_tessary::loader::pdf
