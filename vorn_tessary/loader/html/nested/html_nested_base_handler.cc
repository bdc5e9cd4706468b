/*
 * Turns a DOM subtree into page records by a depth-first walk. Both get_element_content overloads
 * enter walk, which sends leaves and removed elements to handle_base_element; for other elements
 * it builds a container with get_element, recurses into the contents and attaches the collected
 * records last. leaf_record picks the fields by tag, and a leaf without usable data yields no
 * record. guarded wraps each level of the walk, so an error gathers one prefix per level on its
 * way up, while interrupts pass through unchanged.
 */
#include "vorn_tessary/loader/html/nested/html_nested_base_handler.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/exception/html_load_exception.h"
#include "vorn_tessary/loader/html/utils/string_utils.h"
#include "vorn_tessary/loader/html/utils/table_utils.h"

namespace vorn_tessary::loader::html {
namespace {

using vorn_tessary::html::Node;

// Nodes walked between two looks at a pending interrupt.
constexpr unsigned kNestedInterruptEvery = 1024;

// A tag listed here needs a branch in leaf_record too, or its elements vanish from the output
// along with their contents.
constexpr std::array<std::string_view, 9> kLeafTags = {"table", "br",    "img",    "input", "svg",
                                                       "audio", "video", "iframe", "embed"};

using model::PageNode;

Json attr_or_none(const Node& node, std::string_view name) {
  std::optional<std::string> value = node.attr(name);
  return value ? Json(std::move(*value)) : Json();
}

// Stores the attribute under `key` unless it is absent.
void add_attr(PageNode& record, std::string_view key, const Node& node) {
  if (std::optional<std::string> value = node.attr(key)) record.set(key, std::move(*value));
}

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

bool is_base_element(const Node& node, const RemovedComponents* removed) {
  if (!node.is_element()) return true;
  const std::string tag = node.tag();
  // The filter comes before the tag list so that a removed container is also taken as a leaf;
  // handle_base_element then drops it and the walk does not enter its children.
  if (RemovedComponents::is_removed_component(tag, node.attr("class"), removed)) return true;
  for (std::string_view base : kLeafTags) {
    if (tag == base) return true;
  }
  return false;
}

// A leaf's record, or nullopt when the leaf leaves none.
std::optional<PageNode> leaf_record(const Node& node, const std::string& tag) {
  PageNode record;
  record.entries.reserve(4);
  if (tag == "table") {
    record.set("tag", "table");
    std::vector<PageNode> content;
    content.push_back(PageNode::from_json(TableUtils(node).get_table()));
    record.set_nodes("content", std::move(content));
  } else if (tag == "img") {
    record.set("tag", "img");
    add_attr(record, "alt", node);
    std::optional<std::string> src = node.attr("src");
    // The alt text set above is lost with the record when src is absent or empty.
    if (!non_empty(src)) return std::nullopt;
    record.set("src", std::move(*src));
  } else if (tag == "input") {
    std::optional<std::string> text = node.attr("placeholder");
    // An empty placeholder falls back to value, but an empty value is kept and gives a record with
    // an empty text.
    if (!non_empty(text)) text = node.attr("value");
    if (!text) return std::nullopt;
    record.set("tag", "input");
    std::vector<PageNode> content;
    content.push_back(PageNode::text_node(std::move(*text)));
    record.set_nodes("content", std::move(content));
  } else if (tag == "svg") {
    record.set("tag", "svg");
    record.set("content", StringUtils::clean_text(node.get()));
  } else if (tag == "audio" || tag == "video") {
    record.set("tag", tag);
    add_attr(record, "src", node);
    std::vector<Node> children = node.children();
    // A src attribute on the element wins even when empty. Otherwise the first child alone is
    // consulted, and it needs both a src and a type that are not empty.
    if (!record.find("src") && !children.empty()) {
      std::optional<std::string> src = children[0].attr("src");
      if (non_empty(src) && non_empty(children[0].attr("type"))) record.set("src", std::move(*src));
    }
  } else if (tag == "iframe" || tag == "embed") {
    record.set("tag", tag);
    add_attr(record, "src", node);
  } else if (tag == "br") {
    record.set("tag", "br");
    record.set("content", "\n");
  } else {
    return std::nullopt;
  }
  return record;
}

void handle_base_element(const Node& node, const RemovedComponents* removed, std::vector<PageNode>& out) {
  if (!node.is_element()) {
    std::string text = StringUtils::clean_text(node.get());
    if (!text.empty()) out.push_back(PageNode::text_node(std::move(text)));
    return;
  }
  const std::string tag = node.tag();
  Json cls = attr_or_none(node, "class");
  if (RemovedComponents::is_removed_component(tag, node.attr("class"), removed)) return;
  std::optional<PageNode> record = leaf_record(node, tag);
  if (!record) return;
  // Set last, so class follows the tag's own fields in the record; it is null when the element has
  // none.
  record->set("class", std::move(cls));
  out.push_back(std::move(*record));
}

PageNode get_element(const Node* node) {
  PageNode record;
  record.entries.reserve(4);
  Json cls = node ? attr_or_none(*node, "class") : Json();
  if (node && node->tag() == "a") {
    record.set("tag", "a");
    add_attr(record, "href", *node);
  } else {
    record.set("tag", node ? Json(node->tag()) : Json());
  }
  record.set("class", std::move(cls));
  return record;
}

namespace {

// Runs one level of the walk; a failure comes back with this level's prefix.
template <class Work>
void guarded(Work&& work) {
  try {
    work();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    rethrow_if_interrupt(error);
    // The message already holds the prefixes of the levels below, so a failure in the third level
    // ends with three of them. The original exception stays attached as the nested one.
    std::throw_with_nested(
        HtmlLoadException("Failed to get element content: " + describe_error(error).message));
  }
}

// Appends the records of `first` (walked with the children of `nodes`) to `out`.
void walk(const Node* first, const std::vector<Node>& nodes, const RemovedComponents* removed,
          std::vector<PageNode>& out) {
  guarded([&] {
    // The count is per thread and runs on across walks, so many small pages still reach a check.
    // The check sits inside guarded, which lets the interrupt out unwrapped.
    thread_local unsigned walked = 0;
    if (++walked % kNestedInterruptEvery == 0) check_interrupt();
    if (first && is_base_element(*first, removed)) {
      handle_base_element(*first, removed, out);
      return;
    }
    PageNode element = get_element(first);
    std::vector<PageNode> content;
    for (const Node& node : nodes) {
      // The child is passed twice: as first it decides tag and class, and as the one-element list
      // it supplies the contents to descend into.
      for (const Node& child : node.contents()) walk(&child, {child}, removed, content);
    }
    element.set_nodes("content", std::move(content));
    out.push_back(std::move(element));
  });
}

}  // namespace

std::vector<PageNode> get_element_content(const Node& node, const RemovedComponents* removed) {
  std::vector<PageNode> out;
  walk(&node, {node}, removed, out);
  return out;
}

std::vector<PageNode> get_element_content(const std::vector<Node>& nodes, const RemovedComponents* removed) {
  std::vector<PageNode> out;
  // An empty selection passes null, which gives one record with null tag, null class and no
  // children.
  walk(nodes.empty() ? nullptr : &nodes[0], nodes, removed, out);
  return out;
}

Json create_text_dict(std::string message) {
  Json record = Json::object();
  record["tag"] = "text";
  record["content"] = std::move(message);
  return record;
}

}  // namespace vorn_tessary::loader::html
