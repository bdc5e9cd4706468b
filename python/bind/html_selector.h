// The page nodes a Python caller hands the HTML walks and grid builders: a
// parsel Selector or SelectorList, or any object whose get() gives a node's
// markup (an element's outer markup, a text node's text), read through our
// HTML layer; an HtmlResponse stands for its page; None, or a selection
// whose get() gives None, is no node.
//   html::Node table = selected_node(selector);
#pragma once
#include <vector>

#include "python/bind/binding.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::py_bind {

// The node a selector stands for (a SelectorList: its first node); an
// invalid node for none. Raises ValueError when the markup holds no
// element of the tag it starts with. Needs the GIL.
vorn_tessary::html::Node selected_node(py::handle selector);

// Every node of a selection: each item of a list (a SelectorList), else
// the one node (none: no node). Needs the GIL.
std::vector<vorn_tessary::html::Node> selected_nodes(py::handle selection);

}  // namespace vorn_tessary::py_bind
