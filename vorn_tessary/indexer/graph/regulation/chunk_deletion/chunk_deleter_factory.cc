/*
 * Picks a deleter by the runtime type of the graph store and passes the id mode on to it.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/chunk_deleter_factory.h"

#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"

namespace vorn_tessary::indexer::graph::regulation {

std::shared_ptr<BaseChunkSubgraphDeleter> get_chunk_deleter(
    const std::shared_ptr<vorn_datastore::BaseGraphCapability>& capability, bool use_namespaced_id) {
  // A failed cast gives null and falls through to the next one, so a null capability matches
  // neither and ends in the error below. The new deleter is given the already cast pointer.
  if (auto neo4j = std::dynamic_pointer_cast<vorn_datastore::Neo4jGraphCapability>(capability)) {
    return std::make_shared<Neo4jChunkSubgraphDeleter>(neo4j, use_namespaced_id);
  }
  if (auto store = std::dynamic_pointer_cast<vorn_datastore::SqliteGraphCapability>(capability)) {
    return std::make_shared<EmbeddedChunkSubgraphDeleter>(store, use_namespaced_id);
  }
  throw id_regulation::IndexUnsupportedBackendError(
      std::nullopt, {.context = {{"stage", "indexer"}, {"operation", "get_chunk_deleter"}}});
}

}  // namespace vorn_tessary::indexer::graph::regulation
