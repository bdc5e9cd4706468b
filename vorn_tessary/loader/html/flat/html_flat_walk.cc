/*
 * Turns an HTML tree into a flat element list by recursion between the node overload and
 * children_of. A node that is_base_element accepts goes straight to handle_base_element without
 * its children being walked here; any other node has its children's results gathered first and
 * then passed to merge_html_elements. The selection overload gathers the children of several roots
 * into one list before a single merge.
 */
#include "vorn_tessary/loader/html/flat/html_flat_walk.h"

#include <iterator>
#include <utility>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/loader/html/flat/html_flat_base_handler.h"
#include "vorn_tessary/loader/html/flat/html_flat_merger.h"

namespace vorn_tessary::loader::html {
namespace {

using vorn_tessary::html::Node;

// Nodes walked between two looks at a pending interrupt.
constexpr unsigned kInterruptEvery = 1024;

void append(std::vector<model::Element>& to, std::vector<model::Element> more) {
  if (to.empty()) {
    to = std::move(more);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void children_of(const Node& node, const FlatPage& page, std::vector<model::Element>& out) {
  for (const Node& child : node.contents()) append(out, extract_html_element(child, page));
}

}  // namespace

std::vector<model::Element> extract_html_element(const Node& node, const FlatPage& page) {
  // Kept per thread and not reset between pages, so many small pages together still reach the
  // interrupt check.
  thread_local unsigned walked = 0;
  if (++walked % kInterruptEvery == 0) check_interrupt();
  if (is_base_element(node, page)) return handle_base_element(node, page);
  std::vector<model::Element> contents;
  children_of(node, page, contents);
  return merge_html_elements(node, std::move(contents), page);
}

std::vector<model::Element> extract_html_element(const std::vector<Node>& nodes, const FlatPage& page) {
  if (nodes.empty()) return {};
  if (is_base_element(nodes[0], page)) return handle_base_element(nodes[0], page);
  std::vector<model::Element> contents;
  for (const Node& node : nodes) children_of(node, page, contents);
  return merge_html_elements(nodes[0], std::move(contents), page);
}

}  // namespace vorn_tessary::loader::html
