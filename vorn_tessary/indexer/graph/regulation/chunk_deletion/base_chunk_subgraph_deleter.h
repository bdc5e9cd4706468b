// BaseChunkSubgraphDeleter: removes what one chunk, a list of chunks or a
// file exclusively owns within one index (content nodes no other chunk of
// the index MENTIONS, the owned CITES / MENTIONS_CONCEPT /
// CONTAINS_OBLIGATION relationships carrying the chunk's id, the Chunk
// nodes), and answers whether a chunk exists. A chunk id that matches no
// Chunk node deletes nothing at all.
//   auto counts = get_chunk_deleter(capability)->delete_chunk_subgraph("c1", "prod");
// (get_chunk_deleter: chunk_deleter_factory.h)
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/indexer/graph/regulation/graph_strategy.h"

namespace vorn_tessary::indexer::graph::regulation {

using vorn_datastore::GraphDeleteCounts;

class BaseChunkSubgraphDeleter {
 public:
  virtual ~BaseChunkSubgraphDeleter() = default;
  virtual GraphDeleteCounts delete_chunk_subgraph(const std::string& chunk_id,
                                                  const std::string& index_name) = 0;
  virtual GraphDeleteCounts delete_chunks_subgraph(const std::vector<std::string>& chunk_ids,
                                                   const std::string& index_name) = 0;
  virtual GraphDeleteCounts delete_file_subgraph(const std::string& file_id,
                                                 const std::string& index_name) = 0;
  virtual bool check_chunk_exists(const std::string& chunk_id, const std::string& index_name) = 0;
};

// The deleter of the embedded SQLite graph store. Each delete is one
// transaction. With `use_namespaced_id` a chunk stored as
// "{index_name}:{chunk_id}" matches too, and both forms of one chunk are
// deleted together as one chunk.
class EmbeddedChunkSubgraphDeleter : public BaseChunkSubgraphDeleter,
                                     public GraphStrategy<vorn_datastore::SqliteGraphCapability> {
 public:
  using GraphStrategy::GraphStrategy;
  GraphDeleteCounts delete_chunk_subgraph(const std::string& chunk_id,
                                          const std::string& index_name) override;
  GraphDeleteCounts delete_chunks_subgraph(const std::vector<std::string>& chunk_ids,
                                           const std::string& index_name) override;
  GraphDeleteCounts delete_file_subgraph(const std::string& file_id, const std::string& index_name) override;
  bool check_chunk_exists(const std::string& chunk_id, const std::string& index_name) override;
};

}  // namespace vorn_tessary::indexer::graph::regulation
