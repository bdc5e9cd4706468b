/*
 * Writes nodes and edges one by one through any graph capability, counting the edges that the
 * store did not write and reporting them in one log record. The embedded writer reuses that same
 * path inside a SQLite transaction and adds payload patching. The value checks shared by the
 * writers also live here; they walk ids, types and metadata and throw at the first text that is
 * not valid UTF-8.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.h"

#include <algorithm>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::indexer::graph::regulation {

// Each pair holds (skipped, submitted), so 1/3 means one edge lost out of three. No groups give an
// empty string.
std::string format_skipped_edge_summary(const SkippedByGroup& skipped_by_group) {
  std::string out;
  for (const auto& [key, counts] : skipped_by_group) {
    if (!out.empty()) out += "; ";
    out += key.relation + " (" + key.source_type.value_or("None") + "->" + key.target_type.value_or("None") +
           ") " + std::to_string(counts.first) + "/" + std::to_string(counts.second);
  }
  return out;
}

GenericChunkSubgraphWriter::GenericChunkSubgraphWriter(
    std::shared_ptr<vorn_datastore::BaseGraphCapability> capability, std::string class_name)
    : capability_(std::move(capability)), logger_(vorn_core::LoggerManager().get_logger(class_name)) {}

std::pair<int64_t, int64_t> GenericChunkSubgraphWriter::upsert_subgraph(const std::vector<Node>& nodes,
                                                                        const std::vector<Edge>& edges,
                                                                        int skip_log_level) {
  // Nodes go first so that edges between nodes of the same call find their endpoints.
  for (const Node& node : nodes) capability_->upsert_node(node);
  // submitted and written per group, in first-seen order
  std::vector<std::pair<SkippedEdgeGroupKey, std::pair<int64_t, int64_t>>> groups;
  int64_t edges_written = 0;
  for (const Edge& edge : edges) {
    SkippedEdgeGroupKey key{edge.type, edge.source_type, edge.target_type};
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    // insert can move the vector's storage, so the iterator is taken from its result; the new
    // group starts at zero submitted and zero written.
    if (it == groups.end()) it = groups.insert(groups.end(), {key, {0, 0}});
    ++it->second.first;
    // An empty result marks the edge as skipped and the loop goes on; an exception would end the
    // whole call.
    if (capability_->upsert_relationship(edge).has_value()) {
      ++it->second.second;
      ++edges_written;
    }
  }
  SkippedByGroup skipped;
  for (const auto& [key, counts] : groups) {
    if (counts.second < counts.first) {
      // Turns (submitted, written) into (skipped, submitted): 3 submitted and 2 written become 1
      // and 3. Groups that lost nothing are left out.
      skipped.push_back({key, {counts.first - counts.second, counts.first}});
    }
  }
  if (!skipped.empty()) {
    logger_.log(skip_log_level, SKIPPED_EDGES_LOG_MESSAGE,
                Json::array({static_cast<int64_t>(edges.size()) - edges_written,
                             static_cast<int64_t>(edges.size()), format_skipped_edge_summary(skipped)}));
  }
  // The node figure is the number submitted, so a node listed twice counts twice.
  return {static_cast<int64_t>(nodes.size()), edges_written};
}

namespace {

bool valid_utf8(std::string_view s) { return invalid_utf8_at(s) == std::string_view::npos; }

// Recurses through arrays and objects, adding each object key to the location, as in "node of type
// Clause property 'a' property 'b'". Array items keep the location of their array, and numbers,
// booleans and null pass unchecked.
void check_text(const Json& value, const std::string& where) {
  if (value.is_string()) {
    if (!valid_utf8(value.get_ref<const std::string&>())) {
      throw ValueError(where + ": text that is not valid UTF-8 (surrogates not allowed)");
    }
  } else if (value.is_array()) {
    for (const Json& item : value) check_text(item, where);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      // The key is checked before it is added to the location, so the error message never contains
      // the invalid bytes.
      if (!valid_utf8(key))
        throw ValueError(where + ": a key that is not valid UTF-8 (surrogates not allowed)");
      check_text(item, where + " property '" + key + "'");
    }
  }
}

}  // namespace

void BaseChunkSubgraphWriter::check_values(const std::vector<Node>& nodes,
                                           const std::vector<Edge>& edges) const {
  for (const Node& n : nodes) {
    // An invalid type shows as "?" to keep the message itself valid; the check of the type below
    // then throws.
    const std::string where = "node of type " + (valid_utf8(n.type) ? n.type : std::string("?"));
    check_text(Json(n.id), where + " id");
    check_text(Json(n.type), where);
    check_text(n.metadata, where);
  }
  for (const Edge& e : edges) {
    const std::string where = "edge of type " + (valid_utf8(e.type) ? e.type : std::string("?"));
    for (const std::string* text : {&e.type, &e.source_id, &e.target_id}) check_text(Json(*text), where);
    for (const auto* type : {&e.source_type, &e.target_type}) {
      // Endpoint labels are optional, and an absent one has no text to check.
      if (*type) check_text(Json(**type), where);
    }
    check_text(e.metadata, where);
  }
}

int64_t GenericChunkSubgraphWriter::patch_chunk_payload(const std::string&, const std::string&,
                                                        const std::string&, const Json&) {
  throw NotImplementedError(_UNSUPPORTED_PATCH_MSG);
}

// Bases are initialised in the order the class declares them, so the generic writer copies the
// capability before GraphStrategy moves it. Swapping the bases would hand the generic writer a
// null pointer.
EmbeddedChunkSubgraphWriter::EmbeddedChunkSubgraphWriter(
    std::shared_ptr<vorn_datastore::SqliteGraphCapability> capability, bool use_namespaced_id,
    bool requires_id_namespacing)
    : GenericChunkSubgraphWriter(capability, "EmbeddedChunkSubgraphWriter"),
      GraphStrategy(std::move(capability), use_namespaced_id),
      requires_id_namespacing_(requires_id_namespacing) {}

std::pair<int64_t, int64_t> EmbeddedChunkSubgraphWriter::upsert_subgraph(const std::vector<Node>& nodes,
                                                                         const std::vector<Edge>& edges,
                                                                         int skip_log_level) {
  std::pair<int64_t, int64_t> counts;
  // The qualified call runs the base version; a plain call would dispatch back to this override
  // and recurse. The counts leave the lambda by reference.
  store_->transaction(
      [&] { counts = GenericChunkSubgraphWriter::upsert_subgraph(nodes, edges, skip_log_level); });
  return counts;
}

// A body that calls upsert_subgraph on this writer enters store_->transaction again inside the
// first call, so the store has to accept nesting.
void EmbeddedChunkSubgraphWriter::replace(const std::function<void()>& body) { store_->transaction(body); }

int64_t EmbeddedChunkSubgraphWriter::patch_chunk_payload(const std::string& chunk_id,
                                                         const std::string& index_name,
                                                         const std::string& element_json, const Json& order) {
  try {
    return store_->patch_chunk_payload(chunk_id, index_name, element_json, order, use_namespaced_id_);
  } catch (const std::exception&) {
    // The record carries a fixed exception type; the actual error reaches the caller through the
    // rethrow.
    logger_.debug("Failed to patch chunk payload (chunk_id=%s, exceptionType=%s)",
                  Json::array({chunk_id, "OSError"}));
    throw;
  }
}

}  // namespace vorn_tessary::indexer::graph::regulation
