/*
 * Turns the table records that tabula returns for each PDF page into table elements. The load step
 * checks the source, counts the pages, has all of them read by the workers, converts the records
 * page by page and merges the collected tables with the earlier elements in one final call. Any
 * exception on the way leaves through normalize_errors, so a failing page fails the whole load.
 */
#include "vorn_tessary/loader/pdf/tabula_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/pdf_page_walk.h"
#include "vorn_tessary/loader/pdf/internal/pdf_table_pages.h"
#include "vorn_tessary/loader/pdf/internal/tabula_worker.h"

namespace vorn_tessary::loader::pdf {

std::vector<model::Element> tabula_table_elements(const Json& records, const model::ElementMetadata& base,
                                                  int page_number) {
  std::vector<model::Element> out;
  for (const Json& record : records) {
    // The order is left, right, bottom, top, and halves round to the even neighbour: 55.08, 300.5,
    // 421.5 and 201.49 become 55, 300, 422 and 201. A missing key makes at() throw, so a broken
    // record is not passed over.
    const Json coordinates = Json::array({round_half_even(record.at("left").get<double>()),
                                          round_half_even(record.at("right").get<double>()),
                                          round_half_even(record.at("bottom").get<double>()),
                                          round_half_even(record.at("top").get<double>())});
    // Empty cell records keep their place: dropping them would move the
    // cells after them into the wrong columns.
    Table grid;
    for (const Json& row : record.at("data")) {
      std::vector<std::string> cells;
      for (const Json& cell : row) cells.push_back(cell.at("text").get<std::string>());
      grid.push_back(std::move(cells));
    }
    // Trimming removes a column only when it is blank throughout: the rows A, "", C and D, E, ""
    // keep their three columns because C fills the last one, while a blank third row goes.
    grid = trim_table_empty_cells(grid);
    if (grid.empty()) continue;
    out.push_back(table_element(base, {{"coordinates", coordinates}, {"page_number", page_number}}, grid));
  }
  return out;
}

TabulaLoader::TabulaLoader() : logger_(vorn_core::LoggerManager().get_logger("TabulaLoader")) {}

Json TabulaLoader::stable_attributes() const { return Json::object(); }

model::ElementList TabulaLoader::load(const std::string& source, const LoadedElements& loaded_elements,
                                      const Json& options, const MergeCombiner& combiner) {
  const TableLoadOptions opts =
      table_load_options(Options(options, component_name()).read<TabulaLoaderOptions>());
  return normalize_errors(component_name(), [&]() -> model::ElementList {
    const model::ElementMetadata base = begin_table_load(source, opts.original_source, component_name());
    // The count is needed first: it tells the reader how many pages to ask for, and the loop below
    // indexes the result by page, so there must be one entry for each page, even one without
    // tables.
    const int pages = count_pdf_pages(source, component_name(), logger_);
    const std::vector<Json> page_tables = tabula::read_page_tables(source, pages);
    std::vector<model::Element> tables;
    for (int p = 0; p < pages; ++p) {
      for (model::Element& e : tabula_table_elements(page_tables[static_cast<size_t>(p)], base, p + 1))
        tables.push_back(std::move(e));
    }
    return finish_table_load(std::move(tables), loaded_elements, opts.is_object_inside_box_threshold,
                             combiner);
  });
}

// The setting belongs to the workers, not to a loader, so it stays in force for later loads until
// it is set again.
void set_tabula_worker_for_testing(const std::vector<std::string>& command, double page_seconds,
                                   const std::string& jar) {
  tabula::set_worker_for_testing(command, page_seconds, jar);
}

std::vector<int> tabula_worker_pids_for_testing() {
  // Held in a variable so that both iterators below come from the same vector; the ids are
  // converted from pid_t to int on the way out.
  const std::vector<pid_t> pids = tabula::worker_pids_for_testing();
  return {pids.begin(), pids.end()};
}

}  // namespace vorn_tessary::loader::pdf
