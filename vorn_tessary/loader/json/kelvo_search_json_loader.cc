/*
 * Turns a saved search page into a table element, a Markdown element, both or neither. The payload
 * is read whole, then the page's source and fetch time are settled into base metadata that each
 * element copies. Those two members are checked whatever the flags say, while "json" and
 * "markdown" are looked at only when their flag is on.
 */
#include "vorn_tessary/loader/json/kelvo_search_json_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/json/internal/payload_view.h"
#include "vorn_tessary/loader/loader_utils.h"

namespace vorn_tessary::loader::json {

model::ElementList KelvoSearchJSONLoader::load(const std::string& source, const LoadedElements&,
                                               const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {"json"}, component);
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(component);
    logger.info("Loading Kelvo Search JSON from source: %s", Json::array({source}));
    const auto opts = Options(options, component).read<KelvoSearchJSONLoaderOptions>();
    const Json payload = refuse_json_too_deep(
        "JSON", component, [&] { return read_payload_object(source, opts.max_file_size); });
    // Stands for a member that is not there. Being static, it can be returned by reference, and
    // callers treat an absent member and a null one alike.
    static const Json kNone;
    auto member = [&](std::string_view name) -> const Json& {
      auto it = payload.find(name);
      return it == payload.end() ? kNone : *it;
    };
    const Json& page_source = member("source");
    // An empty or null source falls back to the file's name; a truthy value of another type, such
    // as 5, is an error.
    if (py_truthy(page_source) && !page_source.is_string()) {
      throw ValidationError("source: Input should be a valid string");
    }
    model::ElementMetadata base = create_base_element_metadata(
        py_truthy(page_source) ? page_source.get<std::string>() : source, model::source_type::KELVO_SEARCH);
    // Tested for null and not for truth, so an empty string still goes to format_fetched_at and
    // fails there instead of leaving the load time in place.
    if (const Json& fetched_at = member("fetched_at"); !fetched_at.is_null()) {
      base.set("loaded_datetime", format_fetched_at(fetched_at));
    }
    model::ElementList elements;
    // The truth test comes before the type test: an empty list is skipped like an empty object,
    // while [{"a": 1}] is refused.
    if (const Json& fields = member("json"); include_json_ && py_truthy(fields)) {
      if (!fields.is_object()) {
        throw AttributeError("'" + std::string(py_type_name(fields)) + "' object has no attribute 'keys'");
      }
      // There is a single row, so the columns are simply the object's own fields.
      RowRenderer renderer(resolve_columns(std::vector<JsonView>{JsonView(fields)}));
      PayloadRow rendered = renderer.render(JsonView(fields));
      auto md = std::make_shared<model::ElementMetadata>(base);
      elements.push_back(table_element(std::move(rendered), std::move(md)));
    }
    // Only an empty text is skipped; one made of blanks, such as " \n ", still becomes an element.
    if (const Json& markdown = member("markdown"); include_markdown_ && py_truthy(markdown)) {
      if (!markdown.is_string()) throw ValidationError("text: Input should be a valid string");
      elements.emplace_back(markdown.get<std::string>(), std::string(model::UNCATEGORIZED_TEXT),
                            std::make_shared<model::ElementMetadata>(base));
    }
    logger.info("Loaded %d element(s) from source: %s", Json::array({elements.size(), source}));
    return elements;
  });
}

}  // namespace vorn_tessary::loader::json
