#include "vorn_tessary/loader/pdf/tabula_loader.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/pdf_table_pages.h"
#include "vorn_tessary/loader/pdf/internal/tabula_extractor.h"

namespace vorn_tessary::loader::pdf {

std::vector<model::Element> tabula_table_elements(const Json& records, const model::ElementMetadata& base,
                                                  int page_number) {
  std::vector<model::Element> out;
  for (const Json& record : records) {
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
  return load_page_tables(
      source, loaded_elements, opts, combiner, component_name(), logger_,
      [&](const model::ElementMetadata& base) -> PageTables {
        // The detection looks at pictures of the page and the glyph heights at
        // the fonts' descriptors: the document is opened a second time for
        // them, once the page walk has found it readable.
        // A font's metrics are read once per document.
        auto doc = std::make_shared<std::optional<Document>>();
        auto fonts = std::make_shared<tabula::FontTable>();
        return [&base, &source, doc, fonts](int index, const CapturedPage& page,
                                            std::vector<model::Element>& tables) {
          if (!*doc) doc->emplace(Document::open_pdf(source));
          const tabula::PageExtras extras = tabula::read_page_extras(**doc, index, fonts.get());
          for (model::Element& e :
               tabula_table_elements(tabula::extract_page_tables(page, index + 1, &extras), base, index + 1))
            tables.push_back(std::move(e));
        };
      });
}

}  // namespace vorn_tessary::loader::pdf
