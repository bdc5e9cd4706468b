// Neo4jChunkSubgraphDeleter: the ownership-based deletes in Neo4j, each one
// statement (one transaction). Both id forms of a chunk are one chunk; a
// chunk id that matches no Chunk node deletes nothing; only Chunk nodes of
// the index outside the deleted set keep content alive, whatever their
// file_id.
//   Neo4jChunkSubgraphDeleter deleter(neo4j);  // sets up deletion indexes
#pragma once
#include <cstdint>
#include <memory>

#include "vorn_core/logging.h"
#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.h"

namespace vorn_tessary::indexer::graph::regulation {

// The most chunk ids one delete statement takes.
inline constexpr int64_t DELETE_BATCH_SIZE = 1000;

class Neo4jChunkSubgraphDeleter : public BaseChunkSubgraphDeleter,
                                  public GraphStrategy<vorn_datastore::Neo4jGraphCapability> {
 public:
  explicit Neo4jChunkSubgraphDeleter(std::shared_ptr<vorn_datastore::Neo4jGraphCapability> capability,
                                     bool use_namespaced_id = true);
  GraphDeleteCounts delete_chunk_subgraph(const std::string& chunk_id,
                                          const std::string& index_name) override;
  GraphDeleteCounts delete_chunks_subgraph(const std::vector<std::string>& chunk_ids,
                                           const std::string& index_name) override;
  GraphDeleteCounts delete_file_subgraph(const std::string& file_id, const std::string& index_name) override;
  bool check_chunk_exists(const std::string& chunk_id, const std::string& index_name) override;

 private:
  Json id_forms(const std::vector<std::string>& chunk_ids, const std::string& index_name) const;
  GraphDeleteCounts run(const std::string& selector, Json params);

  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::indexer::graph::regulation
