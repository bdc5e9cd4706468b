// PageNode: one node of a nested page record, the tree the nested HTML
// loader makes of a page body and the nested HTML parser reads. A node is a
// mapping of text keys to values, in the mapping's key order, whose
// "content" holds the child nodes when it is a list; a record a caller built
// may hold any other value where a node should stand, kept as it is so that
// the parser answers it as it would answer the caller's own dicts.
//   PageNode text = PageNode::text_node("Hello");  // {"tag": "text", "content": "Hello"}
//   PageRecord page = PageRecord::from_json(tree);  // a list of root nodes
// Plain values: threads may share a const one.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::model {

struct PageNode {
  struct Entry {
    std::string key;
    Json value;                   // unless `is_nodes`
    std::vector<PageNode> nodes;  // a list under "content"
    bool is_nodes = false;
  };

  bool mapping = true;
  Json value;  // the node itself when it is no mapping
  std::vector<Entry> entries;

  // The entry under `key`; nullptr when absent or the node is no mapping.
  const Entry* find(std::string_view key) const;
  // Sets `key` in place, or appends it.
  void set(std::string_view key, Json value);
  void set_nodes(std::string_view key, std::vector<PageNode> nodes);

  // {"tag": "text", "content": text}.
  static PageNode text_node(std::string text);
  // A node of any JSON value; lists under "content" become nodes.
  static PageNode from_json(const Json& node);
  Json to_json() const;
};

// A page record: the list of root nodes, or the caller's value that is no
// list.
struct PageRecord {
  bool is_list = true;
  Json value;  // unless `is_list`
  std::vector<PageNode> roots;

  static PageRecord from_json(const Json& record);
  Json to_json() const;
};

}  // namespace vorn_tessary::model
