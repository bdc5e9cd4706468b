/*
 * Hands chunk and file deletions and the existence check to the embedded graph store, adding the
 * id mode and the owned relationship types. Nothing is deleted or counted here: the store's counts
 * are returned as they come.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.h"

#include "vorn_tessary/indexer/graph/regulation/schema_utils/neo4j_schema.h"

namespace vorn_tessary::indexer::graph::regulation {

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_chunk_subgraph(const std::string& chunk_id,
                                                                      const std::string& index_name) {
  // A single id travels as a one-element list, so it is deleted by the same store call as a batch.
  return store_->delete_chunks({chunk_id}, index_name, use_namespaced_id_, owned_types());
}

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_chunks_subgraph(
    const std::vector<std::string>& chunk_ids, const std::string& index_name) {
  // An empty list answers default counts without calling the store.
  if (chunk_ids.empty()) return {};
  return store_->delete_chunks(chunk_ids, index_name, use_namespaced_id_, owned_types());
}

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_file_subgraph(const std::string& file_id,
                                                                     const std::string& index_name) {
  return store_->delete_file(file_id, index_name, owned_types());
}

bool EmbeddedChunkSubgraphDeleter::check_chunk_exists(const std::string& chunk_id,
                                                      const std::string& index_name) {
  return store_->chunk_exists(chunk_id, index_name, use_namespaced_id_);
}

}  // namespace vorn_tessary::indexer::graph::regulation
