/*
 * Turns the ruled tables of each PDF page into table elements. The load step reads the options and
 * gives load_page_tables a function that works on one captured page: it filters the page's
 * rectangles, finds the tables, reads their cell texts from the page's characters and appends an
 * element for each grid that still has content after cleaning.
 */
#include "vorn_tessary/loader/pdf/pdf_plumber_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/page_objects.h"
#include "vorn_tessary/loader/pdf/internal/pdf_table_pages.h"
#include "vorn_tessary/loader/pdf/internal/table_finder.h"

namespace vorn_tessary::loader::pdf {
namespace {

// Null cells become "", line feeds spaces; then the grid is trimmed.
Table clean_grid(const plumber::Grid& grid) {
  Table out;
  for (const auto& row : grid) {
    std::vector<std::string> cells;
    for (const auto& cell : row) {
      // A null cell still gets an entry, so the cells after it keep their columns.
      std::string text = cell.value_or("");
      for (char& ch : text)
        if (ch == '\n') ch = ' ';
      cells.push_back(std::move(text));
    }
    out.push_back(std::move(cells));
  }
  return trim_table_empty_cells(out);
}

}  // namespace

PDFPlumberLoader::PDFPlumberLoader() : logger_(vorn_core::LoggerManager().get_logger("PDFPlumberLoader")) {}

Json PDFPlumberLoader::stable_attributes() const { return Json::object(); }

model::ElementList PDFPlumberLoader::load(const std::string& source, const LoadedElements& loaded_elements,
                                          const Json& options, const MergeCombiner& combiner) {
  const TableLoadOptions opts =
      table_load_options(Options(options, component_name()).read<PDFPlumberLoaderOptions>());
  return load_page_tables(
      source, loaded_elements, opts, combiner, component_name(), logger_,
      [](const model::ElementMetadata& base) -> PageTables {
        // The base metadata is captured by reference, so it must outlive the returned function.
        return [&base](int index, const CapturedPage& page, std::vector<model::Element>& tables) {
          // One side under 1 point is enough for a rectangle to stay: 200 x 0.5 is kept as a rule,
          // while 200 x 12 and exactly 1 x 1 are removed. This has to happen before the search
          // below.
          plumber::PageObjects objects = plumber::page_objects(page);
          // Rectangles at least 1 x 1 point are not rules: the finder never
          // sees them.
          std::erase_if(objects.rects,
                        [](const plumber::PathObject& r) { return !(r.width < 1 || r.height < 1); });
          for (const plumber::Table& table : plumber::find_tables(objects)) {
            Table grid = clean_grid(table.extract(objects.chars));
            if (grid.empty()) continue;
            // The index counts from 0, page numbers in metadata from 1.
            tables.push_back(
                found_table_element(base, table.bbox, objects.width, objects.height, index + 1, grid));
          }
        };
      });
}

}  // namespace vorn_tessary::loader::pdf
