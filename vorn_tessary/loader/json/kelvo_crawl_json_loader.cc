/*
 * Turns the object entries of a payload's "data" list into table elements. load checks the
 * extension, reads the options and opens the payload; crawl_rows then picks the rows, one
 * RowRenderer fixes the columns for them all, and each row becomes an element with a metadata
 * record of its own. The whole run sits inside normalize_errors, which settles the error type the
 * caller sees.
 */
#include "vorn_tessary/loader/json/kelvo_crawl_json_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/payload_view.h"
#include "vorn_tessary/loader/loader_utils.h"

namespace vorn_tessary::loader::json {

std::vector<std::string> KelvoCrawlJSONLoader::schema_columns(const Json& schema) const {
  // A text or a map fails here, before the names are looked at. Below, an empty name is refused,
  // but a blank " " or a repeated name passes and becomes a column.
  if (!schema.is_array() || schema.empty()) {
    throw InvalidConfigError("The schema is invalid. Please provide at least one column name.",
                             component_name());
  }
  for (const Json& name : schema) {
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      throw InvalidConfigError(
          "The schema has an invalid column name. Please make sure every column name is non-empty text.",
          component_name());
    }
  }
  return schema.get<std::vector<std::string>>();
}

namespace {

// The rows of the payload: the objects of its "data" list.
template <class View>
std::vector<View> crawl_rows(const View& payload) {
  if (!payload.is_object()) {
    throw AttributeError("'" + std::string(payload.type_name()) + "' object has no attribute 'get'");
  }
  std::vector<View> rows;
  std::optional<View> data = payload.member("data");
  if (!data) return rows;
  // Null, a number or a boolean is refused, but a text or an object passes and gives no rows, just
  // as a missing "data" does.
  if (data->is_null() || data->is_scalar()) {
    throw TypeError("'" + std::string(data->type_name()) + "' object is not iterable");
  }
  if (data->is_array()) {
    rows.reserve(data->size());
    data->for_each_item([&](const View& row) {
      if (row.is_object()) rows.push_back(row);
    });
  }
  return rows;
}

}  // namespace

model::ElementList KelvoCrawlJSONLoader::load(const std::string& source, const LoadedElements&,
                                              const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {"json"}, component);
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component);
    logger.info("Loading Kelvo Crawl JSON from source: %s", Json::array({source}));
    const auto opts = Options(options, component).read<KelvoCrawlJSONLoaderOptions>();
    // Wraps the whole reading so that a payload nested too deep is reported as an InvalidFileError
    // about the file instead of an UnexpectedError.
    model::ElementList elements = refuse_json_too_deep("JSON", component, [&] {
      return with_payload(source, opts.max_file_size, [&](auto payload) {
        using View = decltype(payload);
        const std::vector<View> rows = crawl_rows(payload);
        model::ElementList out;
        // Returns before the schema is checked, so a bad schema raises nothing when there are no
        // rows.
        if (rows.empty()) return out;
        const bool given = opts.schema && !opts.schema->is_null();
        RowRenderer renderer(given ? schema_columns(*opts.schema) : resolve_columns(rows));
        const model::ElementMetadata base = create_base_element_metadata(
            recorded_source(opts.original_source, source), model::source_type::KELVO_CRAWL);
        out.reserve(rows.size());
        for (const View& row : rows) {
          // The first check comes once 4095 elements are made, then after each further 4096.
          if (out.size() % 4096 == 4095) check_interrupt();
          auto md = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
          std::optional<View> url = row.member("source_url");
          // Set on every element, null when the row has none, and before table_element so that it
          // precedes raw_table in the metadata.
          md->set("source_url", url ? url->to_json() : Json());
          out.push_back(table_element(renderer.render(row), std::move(md)));
        }
        return out;
      });
    });
    if (elements.empty()) {
      logger.info("No valid rows found in source: %s", Json::array({source}));
    } else {
      logger.info("Loaded %d elements from source: %s", Json::array({elements.size(), source}));
    }
    return elements;
  });
}

}  // namespace vorn_tessary::loader::json
