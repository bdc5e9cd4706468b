/*
 * Turns a saved scrape payload into table elements, one for each content item. The file name is
 * checked and the options are read first; then the payload is tested member by member, and no
 * element is built until the tests have passed. Columns are settled once for the whole file, from
 * the schema or from all rows together, and one renderer applies them to each row. The stored page
 * metadata is parsed once and copied for each element.
 */
#include "vorn_tessary/loader/json/kelvo_crawl_scrape_json_loader.h"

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

model::ElementList KelvoCrawlScrapeJSONLoader::load(const std::string& source, const LoadedElements&,
                                                    const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {"json"}, component);
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component);
    logger.info("Loading Kelvo Crawl Scrape JSON from source: %s", Json::array({source}));
    const auto opts = Options(options, component).read<KelvoCrawlScrapeJSONLoaderOptions>();
    model::ElementList elements = refuse_json_too_deep("JSON", component, [&] {
      // Tests and rendering both run inside this callback, where the payload view is at hand; only
      // the finished element list leaves it.
      return with_payload(source, opts.max_file_size, [&](auto payload) {
        using View = decltype(payload);
        if (!payload.is_object()) {
          throw AttributeError("'" + std::string(payload.type_name()) + "' object has no attribute 'get'");
        }
        std::optional<View> element_metadata = payload.member("element_metadata");
        if (!element_metadata || !element_metadata->is_object()) {
          throw InvalidFileError(
              "The file is missing its element metadata. Please provide a complete scrape result.",
              component);
        }
        std::optional<View> result = payload.member(KELVO_CRAWL_SCRAPE_RESULT_KEY);
        if (!result || !result->is_object()) {
          throw InvalidFileError(
              "The file is missing its scrape result. Please provide a complete scrape result.", component);
        }
        std::optional<View> content = result->member("content");
        // The order of the three tests matters: size() is asked only of a member that is present
        // and is an array.
        if (!content || !content->is_array() || content->size() == 0) {
          throw InvalidFileError(
              "The file has no scraped content. Please provide a result with at least one content item.",
              component);
        }
        // Rows are gathered before any is rendered, because resolve_columns needs them all: a
        // field that first appears in the last item still becomes a column of the first element.
        std::vector<View> rows;
        rows.reserve(content->size());
        content->for_each_item([&](const View& item) {
          if (!item.is_object()) {
            throw InvalidFileError(
                "The file has an invalid content item. Please make sure every content item is a JSON object.",
                component);
          }
          rows.push_back(item);
        });
        // The schema is taken as given: its entries are the column names.
        std::vector<std::string> columns;
        if (opts.schema && !opts.schema->is_null()) {
          for (const Json& name : *opts.schema) {
            if (!name.is_string()) {
              throw TypeError("a schema column name must be text, not " + std::string(py_type_name(name)));
            }
            columns.push_back(name.get<std::string>());
          }
        } else {
          columns = resolve_columns(rows);
        }
        // Refused whatever its value, null included, because each element's own table is stored
        // under this name.
        if (element_metadata->member("raw_table")) {
          throw TypeError("ElementMetadata() got multiple values for keyword argument 'raw_table'");
        }
        const model::ElementMetadata base = model::ElementMetadata::from_json(element_metadata->to_json());
        RowRenderer renderer(std::move(columns));
        model::ElementList out;
        out.reserve(rows.size());
        for (const View& row : rows) {
          // First true when 4095 elements exist, then after every further 4096, so a file with
          // fewer rows never pays for the interrupt check.
          if (out.size() % 4096 == 4095) check_interrupt();
          // Each element gets its own copy of base; with one shared object, the raw table of one
          // row would show in the metadata of the others.
          out.push_back(table_element(renderer.render(row), std::make_shared<model::ElementMetadata>(base)));
        }
        return out;
      });
    });
    logger.info("Loaded %d elements from source: %s", Json::array({elements.size(), source}));
    return elements;
  });
}

}  // namespace vorn_tessary::loader::json
