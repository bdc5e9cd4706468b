/*
 * Prefixes graph ids with an index name so that several indexes can share one graph without their
 * ids colliding. Nodes, edges and chunk lookups go through build_namespaced_id, which holds the
 * rules on reserved names and on not prefixing twice. The dict functions return changed copies and
 * leave their input alone.
 */
#include "vorn_tessary/utils/id_regulation/graph_namespace_utils.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"

namespace vorn_tessary {
namespace {

void check_index_name(std::string_view index_name) {
  for (std::string_view reserved : reserved_index_names()) {
    // Refuses a reserved word by itself or followed by the separator, so "chunk" fails. A name
    // that merely starts with the same letters passes.
    if (index_name == reserved ||
        (index_name.size() > reserved.size() && index_name.starts_with(reserved) &&
         index_name.substr(reserved.size(), NAMESPACE_SEPARATOR.size()) == NAMESPACE_SEPARATOR)) {
      throw id_regulation::IndexInvalidArgumentError(std::nullopt,
                                                     {.context = {{"stage", "indexer"},
                                                                  {"operation", "build_namespaced_id"},
                                                                  {"field", "index_name"},
                                                                  {"reason", "reserved_index_name"}}});
    }
  }
}

std::string namespaced(const Json& raw_id, const std::optional<std::string>& index_name) {
  // The type is checked even without an index name, so a numeric or null id raises TypeError
  // either way.
  if (!raw_id.is_string()) throw TypeError("a graph id must be text");
  return build_namespaced_id(raw_id.get_ref<const std::string&>(), index_name);
}

const Json& required(const Json& record, const char* key) {
  // Uses find because operator[] on a const object has undefined behaviour when the key is
  // missing. The returned reference lives only as long as the record.
  auto it = record.find(key);
  if (it == record.end()) throw KeyError(key);
  return *it;
}

}  // namespace

const std::vector<std::string_view>& reserved_index_names() {
  static const std::vector<std::string_view> names = {
      "regulation",      "chapter", "part",    "paragraph",  "subparagraph", "article",
      "article_version", "clause",  "concept", "obligation", "chunk",        "explanation"};
  return names;
}

std::string build_namespaced_id(std::string_view raw_id, const std::optional<std::string>& index_name) {
  if (!index_name) return std::string(raw_id);
  check_index_name(*index_name);
  const std::string prefix = *index_name + std::string(NAMESPACE_SEPARATOR);
  // An id that already has this prefix is returned unchanged, so applying the function twice is
  // harmless. A prefix from another index is not recognised and gets a second one in front.
  if (raw_id.starts_with(prefix)) return std::string(raw_id);
  return prefix + std::string(raw_id);
}

Json build_namespaced_node_dict(const Json& node_dict, const std::optional<std::string>& index_name) {
  const std::string id = namespaced(required(node_dict, "id"), index_name);
  Json out = node_dict;
  out["id"] = id;
  auto props = node_dict.find("properties");
  if (props == node_dict.end() || !props->is_object() || props->empty()) return out;
  bool has_reference = false;
  for (std::string_view key : ID_REFERENCE_PROPERTIES) has_reference |= props->contains(key);
  if (!has_reference) return out;
  Json new_props = *props;
  // Properties that refer to other nodes need the same prefix as those nodes' ids, or the
  // references would no longer match.
  for (std::string_view key : ID_REFERENCE_PROPERTIES) {
    auto it = props->find(key);
    if (it != props->end()) new_props[std::string(key)] = namespaced(*it, index_name);
  }
  out["properties"] = std::move(new_props);
  return out;
}

Json build_namespaced_edge_dict(const Json& edge_dict, const std::optional<std::string>& index_name) {
  const std::string source = namespaced(required(edge_dict, "source"), index_name);
  const std::string target = namespaced(required(edge_dict, "target"), index_name);
  Json out = edge_dict;
  out["source"] = source;
  out["target"] = target;
  return out;
}

std::pair<std::string, Json> build_cypher_chunk_id_match(std::string_view chunk_id,
                                                         std::string_view index_name,
                                                         bool use_namespaced_id) {
  Json params = Json::object();
  params["chunk_id"] = chunk_id;
  params["index_name"] = index_name;
  // The raw match returns before the index name is checked, so a reserved name raises an error
  // only when namespaced ids are in use.
  if (!use_namespaced_id) return {std::string(CYPHER_RAW_ID_MATCH), params};
  params["namespaced_chunk_id"] = build_namespaced_id(chunk_id, std::string(index_name));
  return {std::string(CYPHER_DUAL_ID_MATCH), params};
}

}  // namespace vorn_tessary
