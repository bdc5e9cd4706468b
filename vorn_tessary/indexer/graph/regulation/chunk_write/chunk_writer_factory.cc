/*
 * Chooses a subgraph writer by the runtime type of the graph capability, trying Neo4j, then the
 * SQLite store, and falling back to the portable writer.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_write/chunk_writer_factory.h"

#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.h"

namespace vorn_tessary::indexer::graph::regulation {

std::shared_ptr<BaseChunkSubgraphWriter> get_chunk_writer(
    const std::shared_ptr<vorn_datastore::BaseGraphCapability>& capability, bool use_namespaced_id,
    std::optional<bool> requires_id_namespacing) {
  if (auto neo4j = std::dynamic_pointer_cast<vorn_datastore::Neo4jGraphCapability>(capability)) {
    // An unset option means that ids need the index prefix; just an explicit false turns it off.
    return std::make_shared<Neo4jChunkSubgraphWriter>(neo4j, use_namespaced_id,
                                                      requires_id_namespacing.value_or(true));
  }
  if (auto store = std::dynamic_pointer_cast<vorn_datastore::SqliteGraphCapability>(capability)) {
    return std::make_shared<EmbeddedChunkSubgraphWriter>(store, use_namespaced_id,
                                                         requires_id_namespacing.value_or(true));
  }
  // Neither flag reaches this writer, which keeps the base class answer that ids need no prefix.
  return std::make_shared<GenericChunkSubgraphWriter>(capability);
}

}  // namespace vorn_tessary::indexer::graph::regulation
