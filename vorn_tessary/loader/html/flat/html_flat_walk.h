// The flat HTML walk: a page body into its elements in document order,
// depth first, every node's content finished before the node's own merge.
//   std::vector<model::Element> body = extract_html_element(bodies, page);
// The walk descends one level per element level; the HTML layer's depth
// limit bounds it. Stateless.
#pragma once
#include <vector>

#include "vorn_tessary/loader/html/flat/flat_page.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

// The content of one node.
std::vector<model::Element> extract_html_element(const vorn_tessary::html::Node& node, const FlatPage& page);
// The content of a selection of nodes (the page's body elements): their
// children in order, merged as the first node would merge them; nothing for
// an empty selection.
std::vector<model::Element> extract_html_element(const std::vector<vorn_tessary::html::Node>& nodes,
                                                 const FlatPage& page);

}  // namespace vorn_tessary::loader::html
