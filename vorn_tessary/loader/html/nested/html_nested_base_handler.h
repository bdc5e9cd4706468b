// The nested HTML walk: a page node into the nested page record, a tree of
// {"tag", ["href",] "class", "content"} records for ordinary elements, text
// records {"tag": "text", "content"} for text runs and one leaf record for
// each table, image, input field, SVG drawing, audio, video, iframe, embed
// and line break. Elements the removal filter names vanish with all they
// hold; whitespace-only text leaves no record.
//   std::vector<model::PageNode> tree = get_element_content(bodies, &filter);  // one record
// Every failure below a node is raised again as HtmlLoadException
// "Failed to get element content: <message>", once per level it passes.
// Stateless; threads may walk pages of their own.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/loader/html/utils/removed_components.h"
#include "vorn_tessary/model/page_node.h"
#include "vorn_tessary/utils/html_dom.h"

namespace vorn_tessary::loader::html {

// The records of a node (one container record, or zero or one leaf).
std::vector<model::PageNode> get_element_content(const vorn_tessary::html::Node& node,
                                                 const RemovedComponents* removed);
// The same for a selection: tag and class of its first node, the children
// of all its nodes.
std::vector<model::PageNode> get_element_content(const std::vector<vorn_tessary::html::Node>& nodes,
                                                 const RemovedComponents* removed);

// Whether the walk takes the node as a leaf: a text node, an element the
// filter names, or a table, br, img, input, svg, audio, video, iframe or
// embed element.
bool is_base_element(const vorn_tessary::html::Node& node, const RemovedComponents* removed);
// Appends the leaf's record to `out`: a text record (none for white space
// only), nothing for a removed element, else its tag's record, if any.
void handle_base_element(const vorn_tessary::html::Node& node, const RemovedComponents* removed,
                         std::vector<model::PageNode>& out);
// The record the handler of `tag` makes of an element of that tag, or
// nullopt when it makes none (or no handler takes the tag).
std::optional<model::PageNode> leaf_record(const vorn_tessary::html::Node& node, const std::string& tag);

// The container record of an element, without its "content": "tag",
// "href" for a link, "class"; a null node gives null tag and class.
model::PageNode get_element(const vorn_tessary::html::Node* node);

// {"tag": "text", "content": message}.
Json create_text_dict(std::string message);

}  // namespace vorn_tessary::loader::html
