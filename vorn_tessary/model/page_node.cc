/*
 * Converts page records between JSON and a tree of nodes, and edits single nodes. PageRecord turns
 * each item of the list into a PageNode, which recurses through lists under "content"; to_json
 * walks the same tree back. Values of an unexpected shape are kept whole and returned unchanged.
 */
#include "vorn_tessary/model/page_node.h"

#include <utility>

namespace vorn_tessary::model {

// The pointer goes stale once set or set_nodes appends an entry, since the vector may move.
const PageNode::Entry* PageNode::find(std::string_view key) const {
  for (const Entry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

void PageNode::set(std::string_view key, Json v) {
  for (Entry& e : entries) {
    if (e.key == key) {
      e.value = std::move(v);
      // Drops former children and the flag, or to_json would still write the node list.
      e.nodes.clear();
      e.is_nodes = false;
      return;
    }
  }
  entries.push_back(Entry{std::string(key), std::move(v), {}, false});
}

void PageNode::set_nodes(std::string_view key, std::vector<PageNode> nodes) {
  for (Entry& e : entries) {
    if (e.key == key) {
      e.value = Json();
      e.nodes = std::move(nodes);
      e.is_nodes = true;
      return;
    }
  }
  entries.push_back(Entry{std::string(key), Json(), std::move(nodes), true});
}

PageNode PageNode::text_node(std::string text) {
  PageNode node;
  node.entries.reserve(2);
  node.set("tag", "text");
  node.set("content", std::move(text));
  return node;
}

PageNode PageNode::from_json(const Json& node) {
  PageNode out;
  if (!node.is_object()) {
    out.mapping = false;
    out.value = node;
    return out;
  }
  out.entries.reserve(node.size());
  for (auto it = node.begin(); it != node.end(); ++it) {
    // Only a list under "content" becomes nodes; text there, or a list under another key, stays
    // plain JSON. Entries are appended without a search because an object's keys are unique.
    if (it.key() == "content" && it.value().is_array()) {
      std::vector<PageNode> nodes;
      nodes.reserve(it.value().size());
      for (const Json& child : it.value()) nodes.push_back(from_json(child));
      out.entries.push_back(Entry{it.key(), Json(), std::move(nodes), true});
    } else {
      out.entries.push_back(Entry{it.key(), it.value(), {}, false});
    }
  }
  return out;
}

Json PageNode::to_json() const {
  // For a non-mapping node the entries are ignored.
  if (!mapping) return value;
  Json out = Json::object();
  for (const Entry& e : entries) {
    if (!e.is_nodes) {
      out[e.key] = e.value;
      continue;
    }
    Json list = Json::array();
    for (const PageNode& child : e.nodes) list.push_back(child.to_json());
    out[e.key] = std::move(list);
  }
  return out;
}

PageRecord PageRecord::from_json(const Json& record) {
  PageRecord out;
  if (!record.is_array()) {
    out.is_list = false;
    out.value = record;
    return out;
  }
  out.roots.reserve(record.size());
  for (const Json& node : record) out.roots.push_back(PageNode::from_json(node));
  return out;
}

Json PageRecord::to_json() const {
  if (!is_list) return value;
  Json out = Json::array();
  for (const PageNode& node : roots) out.push_back(node.to_json());
  return out;
}

}  // namespace vorn_tessary::model
