// get_chunk_deleter: the chunk subgraph deleter for a graph store.
//   auto deleter = get_chunk_deleter(capability);  // Neo4j or the embedded store
#pragma once
#include <memory>

#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.h"

namespace vorn_tessary::indexer::graph::regulation {

// A new deleter for `capability`; IndexUnsupportedBackendError (context
// stage "indexer", operation "get_chunk_deleter") for a store without one.
std::shared_ptr<BaseChunkSubgraphDeleter> get_chunk_deleter(
    const std::shared_ptr<vorn_datastore::BaseGraphCapability>& capability, bool use_namespaced_id = true);

}  // namespace vorn_tessary::indexer::graph::regulation
