/*
 * Deletes chunk subgraphs through an embedded graph capability and chooses the deleter for a given
 * store. The embedded deleter keeps the capability and the id mode from construction and adds the
 * shared list of owned relationship types to each delete; the existence check needs only the id
 * mode.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/chunk_subgraph_deleter.h"

#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

// The list is built and sorted on the first call and then reused, so deletes pass the types in the
// same order whatever order the constant lists them in.
const std::vector<std::string>& owned_types() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> t;
    for (auto r : id_regulation::OWNED_RELATION_TYPES) t.emplace_back(to_string(r));
    std::sort(t.begin(), t.end());
    return t;
  }();
  return types;
}

}  // namespace

EmbeddedChunkSubgraphDeleter::EmbeddedChunkSubgraphDeleter(
    std::shared_ptr<vorn_datastore::SqliteGraphCapability> capability, bool use_namespaced_id)
    : capability_(std::move(capability)), use_namespaced_id_(use_namespaced_id) {}

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_chunk_subgraph(const std::string& chunk_id,
                                                                      const std::string& index_name) {
  return capability_->delete_chunks({chunk_id}, index_name, use_namespaced_id_, owned_types());
}

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_chunks_subgraph(
    const std::vector<std::string>& chunk_ids, const std::string& index_name) {
  // With no ids there is nothing to match, so the store is not called and default counts are
  // returned.
  if (chunk_ids.empty()) return {};
  return capability_->delete_chunks(chunk_ids, index_name, use_namespaced_id_, owned_types());
}

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_file_subgraph(const std::string& file_id,
                                                                     const std::string& index_name) {
  // The id mode is not passed here: it concerns chunk ids, and this call selects by file id.
  return capability_->delete_file(file_id, index_name, owned_types());
}

bool EmbeddedChunkSubgraphDeleter::check_chunk_exists(const std::string& chunk_id,
                                                      const std::string& index_name) {
  return capability_->chunk_exists(chunk_id, index_name, use_namespaced_id_);
}

std::shared_ptr<BaseChunkSubgraphDeleter> get_chunk_deleter(
    const std::shared_ptr<vorn_datastore::BaseGraphCapability>& capability, bool use_namespaced_id) {
  // The casts test the runtime type in turn; null fails both and reaches the throw.
  if (auto neo4j = std::dynamic_pointer_cast<vorn_datastore::Neo4jGraphCapability>(capability)) {
    return std::make_shared<Neo4jChunkSubgraphDeleter>(neo4j, use_namespaced_id);
  }
  if (auto store = std::dynamic_pointer_cast<vorn_datastore::SqliteGraphCapability>(capability)) {
    return std::make_shared<EmbeddedChunkSubgraphDeleter>(store, use_namespaced_id);
  }
  // The context names the stage and the operation, so a handler can tell where the unsupported
  // store was met.
  throw id_regulation::IndexUnsupportedBackendError(
      std::nullopt, {.context = {{"stage", "indexer"}, {"operation", "get_chunk_deleter"}}});
}

}  // namespace vorn_tessary::indexer::graph::regulation
