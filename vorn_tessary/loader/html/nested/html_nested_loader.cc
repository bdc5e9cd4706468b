/*
 * Loads an HTML page as a nested record tree and puts the head's metadata on its first node. The
 * constructor hands the base loader a function that returns the tree as JSON, while
 * load_page_record runs the same static function through with_page and keeps the record as it is.
 * That function parses the page, walks the body, lifts the body's children to be the roots and
 * wraps failures as HtmlLoadException, letting interrupts and InvalidFileError out unchanged.
 */
#include "vorn_tessary/loader/html/nested/html_nested_loader.h"

#include <exception>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/exception/html_load_exception.h"
#include "vorn_tessary/loader/html/nested/html_nested_base_handler.h"
#include "vorn_tessary/loader/html/utils/html_utils.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

HTMLNestedLoader::HTMLNestedLoader()
    : HTMLBaseLoader([](const HtmlPage& page) {
        return LoadedElements(load_from_html_string_to_nested(page).to_json());
      }) {}

model::PageRecord HTMLNestedLoader::load_page_record(
    const std::string& source, const Json& options,
    std::shared_ptr<const RemovedComponents> removed_components) {
  model::PageRecord out;
  with_page(source, options, std::move(removed_components),
            [&](const HtmlPage& page) { out = load_from_html_string_to_nested(page); });
  return out;
}

model::PageRecord HTMLNestedLoader::load_from_html_string_to_nested(const HtmlPage& page) {
  try {
    const vorn_tessary::html::HtmlResponse response(page.url, page.html_content);
    // Held here for the whole walk, which gets a raw pointer; a page without a filter uses a
    // default one.
    std::shared_ptr<const RemovedComponents> filter = page.removed_components;
    if (!filter) filter = std::make_shared<const RemovedComponents>();
    // The dump makes this a string, so the first node carries JSON text and not an object.
    Json metadata = extract_html_head(response, page.element_metadata).dump();
    std::vector<model::PageNode> body = get_element_content(response.selector().select("body"), filter.get());
    if (body.empty()) throw IndexError("list index out of range");  // the body was removed
    model::PageRecord record;
    for (model::PageNode::Entry& e : body[0].entries) {
      if (e.key == "content") record.roots = std::move(e.nodes);
    }
    // A body without content has no first node to carry the metadata, so it is an error and not an
    // empty record.
    if (record.roots.empty()) throw IndexError("list index out of range");
    record.roots[0].set("metadata", std::move(metadata));
    return record;
  } catch (const InvalidFileError&) {
    throw;  // the page is past the HTML layer's limits
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    rethrow_if_interrupt(error);
    std::throw_with_nested(
        HtmlLoadException("Failed to get info from response: " + describe_error(error).message));
  }
}

}  // namespace vorn_tessary::loader::html
