#include "vorn_tessary/loader/json/kelvo_crawl_json_loader.h"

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

std::vector<std::string> KelvoCrawlJSONLoader::_resolve_columns(const std::vector<const Json*>& rows,
                                                                const Json* schema) const {
  if (!schema || schema->is_null()) return resolve_columns(rows);
  if (!schema->is_array() || schema->empty()) {
    throw InvalidConfigError("The schema is invalid. Please provide at least one column name.", component_name());
  }
  std::vector<std::string> columns;
  for (const Json& name : *schema) {
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      throw InvalidConfigError(
          "The schema has an invalid column name. Please make sure every column name is non-empty text.",
          component_name());
    }
    columns.push_back(name.get<std::string>());
  }
  return columns;
}

model::ElementList KelvoCrawlJSONLoader::load(const std::string& source, const LoadedElements&,
                                              const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {"json"}, component);
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component);
    logger.info("Loading Kelvo Crawl JSON from source: %s", Json::array({source}));
    const auto opts = Options(options, component).read<KelvoCrawlJSONLoaderOptions>();
    const Json payload = read_payload_object(source, opts.max_file_size);
    std::vector<const Json*> rows;
    if (auto data = payload.find("data"); data != payload.end()) {
      if (data->is_null() || data->is_number() || data->is_boolean() || is_big_integer(*data)) {
        throw TypeError("'" + std::string(py_type_name(*data)) + "' object is not iterable");
      }
      if (data->is_array()) {
        for (const Json& row : *data) {
          if (row.is_object()) rows.push_back(&row);
        }
      }
    }
    if (rows.empty()) {
      logger.info("No valid rows found in source: %s", Json::array({source}));
      return {};
    }
    const std::vector<std::string> columns = _resolve_columns(rows, opts.schema);
    const Json names(columns);
    const model::ElementMetadata base = create_base_element_metadata(
        opts.original_source && !opts.original_source->empty() ? *opts.original_source : source,
        model::source_type::KELVO_CRAWL);
    model::ElementList elements;
    elements.reserve(rows.size());
    for (const Json* row : rows) {
      if (elements.size() % 4096 == 4095) check_interrupt();
      PayloadRow rendered = render_payload_row(columns, names, *row);
      auto md = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
      auto url = row->find("source_url");
      md->set("source_url", url == row->end() ? Json() : *url);
      elements.push_back(table_element(std::move(rendered), std::move(md)));
    }
    logger.info("Loaded %d elements from source: %s", Json::array({elements.size(), source}));
    return elements;
  });
}

}  // namespace vorn_tessary::loader::json
