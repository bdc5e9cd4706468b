/*
 * Builds the edges between regulations that a chunk declares, and the bare nodes for the
 * regulations such edges point at. front_matter_relation_edges reads the chunk's index, section
 * type and operation to decide which relations to state; regulation_stub_nodes then takes an edge
 * list and gives each distinct target one node without properties. Target ids are copied into the
 * document of the current DocumentScope, so a scope must be open on the thread.
 */
#include <unordered_set>

#include "vorn_tessary/data_generator/regulation/internal/graph_mapping.h"

namespace vorn_tessary::data_generator::regulation::internal {

namespace {

// A text never equals a value that is not text, so the JSON forms are built only when neither side
// is text.
bool equal(const GraphValue& a, const ChunkValue& b) {
  if (a.kind == GraphValue::Kind::chunk && a.chunk == &b) return true;
  const std::optional<std::string_view> at = a.text_of();
  if (at && b.is_text()) return *at == b.text;
  if (at || b.is_text()) return false;
  return a.to_json() == b.to_json();
}

}  // namespace

std::vector<GraphEdge> front_matter_relation_edges(const ChunkValue& reg_id, const GraphChunk& chunk,
                                                   const std::vector<std::string>& amends_regulations,
                                                   const GraphValue& amends_reg_id,
                                                   const std::vector<std::string>& revokes_regulations,
                                                   const std::vector<std::string>& legal_bases) {
  // An index that is none counts as first only when the key is absent; otherwise 1 and 1.0 both
  // count.
  const ChunkValue& index = chunk.get(Key::chunk_index);
  const bool first = index.is_none() ? !index.present()
                                     : (index.kind == ChunkValue::Kind::integer
                                            ? index.integer == 1
                                            : index.kind == ChunkValue::Kind::real && index.real == 1);
  const ChunkValue& section_type = need(chunk, Key::section_type);
  const bool front_matter = section_type.is_text("front_matter");
  const bool declares = front_matter && first;
  std::vector<GraphEdge> edges;
  auto to = [&](RelationType type, const std::string& target) {
    edges.push_back(edge(type, reg_id, own(target), NodeLabel::REGULATION, NodeLabel::REGULATION));
  };
  if (declares) {
    for (const std::string& id : amends_regulations) to(RelationType::AMENDS, id);
  }
  const bool delete_without_target =
      chunk.get(Key::target_article).is_none() && chunk.get(Key::operation).is_text("delete");
  // A body chunk may add this edge whatever its index, front matter only from the first chunk.
  if (truthy(amends_reg_id) && (!front_matter || declares) && !delete_without_target) {
    edges.push_back(
        edge(RelationType::AMENDS, reg_id, amends_reg_id, NodeLabel::REGULATION, NodeLabel::REGULATION));
  }
  if (declares) {
    for (const std::string& id : revokes_regulations) to(RelationType::REVOKES, id);
    for (const std::string& id : legal_bases) to(RelationType::IMPLEMENTS, id);
  }
  return edges;
}

std::vector<GraphNode> regulation_stub_nodes(const ChunkValue& reg_id, const std::vector<GraphEdge>& edges) {
  std::vector<GraphNode> stubs;
  std::unordered_set<std::string> kept;
  for (const GraphEdge& e : edges) {
    if (e.target_type != NodeLabel::REGULATION) continue;
    // Skips the regulation itself and targets already seen: edges to A, B, A give stubs A, B.
    if (equal(e.target, reg_id) || !kept.insert(e.target.key_text()).second) continue;
    stubs.push_back(node(e.target, NodeLabel::REGULATION, {}));
  }
  return stubs;
}

}  // namespace vorn_tessary::data_generator::regulation::internal
