// Neo4jChunkReader: chunk payloads read back from Neo4j through read-only
// transactions; the count and the page of get_file_chunks run concurrently.
//   Neo4jChunkReader reader(neo4j);
#pragma once
#include <memory>

#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.h"

namespace vorn_tessary::indexer::graph::regulation {

class Neo4jChunkReader : public BaseChunkReader, public GraphStrategy<vorn_datastore::Neo4jGraphCapability> {
 public:
  using GraphStrategy::GraphStrategy;
  Json get_chunk(const std::string& chunk_id, const std::string& index_name) override;
  Json get_file_chunks(const std::string& file_id, const std::string& index_name, int64_t page,
                       int64_t size) override;
};

}  // namespace vorn_tessary::indexer::graph::regulation
