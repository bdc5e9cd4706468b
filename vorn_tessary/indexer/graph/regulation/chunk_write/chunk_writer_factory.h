// get_chunk_writer: the subgraph writer for a graph store; never refuses
// one.
//   auto writer = get_chunk_writer(capability);
#pragma once
#include <memory>
#include <optional>

#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.h"

namespace vorn_tessary::indexer::graph::regulation {

// The writer for `capability`: the batched writer for Neo4j (which sets up
// its schema first), the embedded writer for the SQLite graph
// store (prefixing ids unless `requires_id_namespacing` is false), the
// generic writer for any other. A new writer on every call.
std::shared_ptr<BaseChunkSubgraphWriter> get_chunk_writer(
    const std::shared_ptr<vorn_datastore::BaseGraphCapability>& capability, bool use_namespaced_id = true,
    std::optional<bool> requires_id_namespacing = std::nullopt);

}  // namespace vorn_tessary::indexer::graph::regulation
