#include "vorn_tessary/loader/json/kelvo_crawl_scrape_json_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/payload.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/utils/option_records.h"

namespace vorn_tessary::loader::json {

model::ElementList KelvoCrawlScrapeJSONLoader::load(const std::string& source, const LoadedElements&,
                                                    const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {"json"}, component);
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component);
    logger.info("Loading Kelvo Crawl Scrape JSON from source: %s", Json::array({source}));
    const auto opts = Options(options, component).read<KelvoCrawlScrapeJSONLoaderOptions>();
    const Json payload = read_payload_object(source, opts.max_file_size);
    auto member = [](const Json& object, std::string_view name) -> const Json* {
      auto it = object.find(name);
      return it == object.end() ? nullptr : &*it;
    };
    const Json* element_metadata = member(payload, "element_metadata");
    if (!element_metadata || !element_metadata->is_object()) {
      throw InvalidFileError("The file is missing its element metadata. Please provide a complete scrape result.",
                             component);
    }
    const Json* result = member(payload, KELVO_CRAWL_SCRAPE_RESULT_KEY);
    if (!result || !result->is_object()) {
      throw InvalidFileError("The file is missing its scrape result. Please provide a complete scrape result.",
                             component);
    }
    const Json* content = member(*result, "content");
    if (!content || !content->is_array() || content->empty()) {
      throw InvalidFileError(
          "The file has no scraped content. Please provide a result with at least one content item.", component);
    }
    std::vector<const Json*> rows;
    rows.reserve(content->size());
    for (const Json& item : *content) {
      if (!item.is_object()) {
        throw InvalidFileError(
            "The file has an invalid content item. Please make sure every content item is a JSON object.",
            component);
      }
      rows.push_back(&item);
    }
    // The schema is taken as given: its entries are the column names.
    std::vector<std::string> columns;
    if (opts.schema && !opts.schema->is_null()) {
      for (const Json& name : *opts.schema) {
        if (!name.is_string()) throw TypeError("a schema column name must be text, not " +
                                               std::string(py_type_name(name)));
        columns.push_back(name.get<std::string>());
      }
    } else {
      columns = resolve_columns(rows);
    }
    if (element_metadata->contains("raw_table")) {
      throw TypeError("ElementMetadata() got multiple values for keyword argument 'raw_table'");
    }
    const model::ElementMetadata base = model::ElementMetadata::from_json(*element_metadata);
    const Json names(columns);
    model::ElementList elements;
    elements.reserve(rows.size());
    for (const Json* row : rows) {
      if (elements.size() % 4096 == 4095) check_interrupt();
      PayloadRow rendered = render_payload_row(columns, names, *row);
      auto md = std::make_shared<model::ElementMetadata>(base);
      elements.push_back(table_element(std::move(rendered), std::move(md)));
    }
    logger.info("Loaded %d elements from source: %s", Json::array({elements.size(), source}));
    return elements;
  });
}

}  // namespace vorn_tessary::loader::json
