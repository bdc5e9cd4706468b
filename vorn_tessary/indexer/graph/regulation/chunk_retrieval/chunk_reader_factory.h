// get_chunk_reader: the chunk reader for a graph store.
//   auto reader = get_chunk_reader(capability);  // Neo4j or the embedded store
#pragma once
#include <memory>

#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.h"

namespace vorn_tessary::indexer::graph::regulation {

// A new reader for `capability`; IndexUnsupportedBackendError (context
// stage "indexer", operation "get_chunk_reader") for a store without one.
std::shared_ptr<BaseChunkReader> get_chunk_reader(
    const std::shared_ptr<vorn_datastore::BaseGraphCapability>& capability, bool use_namespaced_id = true);

}  // namespace vorn_tessary::indexer::graph::regulation
