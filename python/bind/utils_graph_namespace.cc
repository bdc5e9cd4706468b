// vorn_tessary.utils.graph_namespace_utils: graph ids namespaced per index.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/utils/id_regulation/graph_namespace_utils.h"

namespace vorn_tessary::py_bind {

// Exposes the id helpers with their dictionaries converted at the boundary: a node or edge arrives
// as a Json copy and the result goes back through from_json, so the caller's own dict is left
// unchanged. index_name may be None for the three builders but is required for the chunk match.
void bind_utils_graph_namespace(py::module_& m) {
  def_function<[](const std::string& raw_id, std::optional<std::string> index_name) {
    return build_namespaced_id(raw_id, index_name);
  }>(m, "build_namespaced_id");
  def_function<[](Json node, std::optional<std::string> index_name) {
    return from_json(build_namespaced_node_dict(node, index_name));
  }>(m, "build_namespaced_node_dict");
  def_function<[](Json edge, std::optional<std::string> index_name) {
    return from_json(build_namespaced_edge_dict(edge, index_name));
  }>(m, "build_namespaced_edge_dict");
  def_function<[](const std::string& chunk_id, const std::string& index_name, bool use_namespaced_id) {
    // Only params needs from_json; the predicate converts on its own, and Python receives the two
    // as one tuple.
    auto [predicate, params] = build_cypher_chunk_id_match(chunk_id, index_name, use_namespaced_id);
    return py::make_tuple(predicate, from_json(params));
  }>(m, "build_cypher_chunk_id_match");
  // The length is passed because a string_view need not end in a NUL.
  auto text = [](std::string_view t) { return py::str(t.data(), t.size()); };
  def_constant(m, "_NAMESPACE_SEPARATOR", text(NAMESPACE_SEPARATOR));
  def_constant(m, "_ID_REFERENCE_PROPERTIES", text_tuple(ID_REFERENCE_PROPERTIES));
  def_constant(m, "_CYPHER_RAW_ID_MATCH", text(CYPHER_RAW_ID_MATCH));
  def_constant(m, "_CYPHER_DUAL_ID_MATCH", text(CYPHER_DUAL_ID_MATCH));
}

}  // namespace vorn_tessary::py_bind
