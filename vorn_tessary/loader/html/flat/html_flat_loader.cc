#include "vorn_tessary/loader/html/flat/html_flat_loader.h"

#include <utility>

#include "vorn_tessary/loader/html/flat/html_flat_walk.h"

namespace vorn_tessary::loader::html {

std::vector<model::Element> load_flat_body(const vorn_tessary::html::HtmlResponse& response,
                                           const FlatPage& page) {
  std::vector<model::Element> body = extract_html_element(response.selector().select("body"), page);
  for (model::Element& e : body) e = page.finish(std::move(e));
  return body;
}

}  // namespace vorn_tessary::loader::html
