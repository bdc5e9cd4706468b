/*
 * Builds a page's element list in two steps: the title element from the head metadata, then the
 * body's elements, walked and finished by load_flat_body.
 */
#include "vorn_tessary/loader/html/flat/html_flat_loader.h"

#include <iterator>
#include <memory>
#include <utility>

#include "vorn_tessary/loader/html/flat/html_flat_walk.h"
#include "vorn_tessary/loader/html/utils/html_utils.h"

namespace vorn_tessary::loader::html {

HTMLFlatLoader::HTMLFlatLoader()
    : HTMLBaseLoader([](const HtmlPage& page) { return LoadedElements(load_from_html_string(page)); }) {}

model::ElementList HTMLFlatLoader::load_from_html_string(const HtmlPage& page) {
  const vorn_tessary::html::HtmlResponse response(page.url, page.html_content);
  std::shared_ptr<const RemovedComponents> filter = page.removed_components;
  // A page without a filter gets a default one. The lambda below holds a share of it, so the
  // filter lives as long as its caller.
  if (!filter) filter = std::make_shared<const RemovedComponents>();
  model::ElementMetadata head = extract_html_head(response, page.element_metadata);
  // Must run before head is moved into the FlatPage.
  model::ElementList out(extract_html_title_tag(head));
  FlatPage flat(std::move(head), [filter](const std::string& tag, const std::optional<std::string>& cls) {
    return RemovedComponents::is_removed_component(tag, cls, filter.get());
  });
  std::vector<model::Element> body = load_flat_body(response, flat);
  out.insert(out.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  return out;
}

std::vector<model::Element> load_flat_body(const vorn_tessary::html::HtmlResponse& response,
                                           const FlatPage& page) {
  std::vector<model::Element> body = extract_html_element(response.selector().select("body"), page);
  // Finishing comes last, since merging works on metadata without the head's values laid over it.
  for (model::Element& e : body) e = page.finish(std::move(e));
  return body;
}

}  // namespace vorn_tessary::loader::html
