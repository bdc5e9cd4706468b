// Neo4jChunkSubgraphWriter: writes a subgraph into Neo4j grouped by label
// and by (relation, source label, target label), one UNWIND statement per
// group in transactions of at most 1,000 rows; counts are the database's.
//   Neo4jChunkSubgraphWriter writer(neo4j);  // sets up the schema first
// A failing batch raises IndexPartialWriteError (earlier batches stay
// committed) with the store's error as its cause. Needs Neo4j 5 or later
// (label alternatives in endpoint matches).
#pragma once
#include <memory>
#include <string_view>

#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/graph_strategy.h"

namespace vorn_tessary::indexer::graph::regulation {

// The most rows one statement writes.
inline constexpr int64_t WRITE_BATCH_SIZE = 1000;
// The statement templates; their {placeholders} are filled by plain text
// substitution (labels, relationship types, the id predicate and the two
// payload property names), every value travels as a parameter.
inline constexpr std::string_view MERGE_NODES_QUERY =
    "UNWIND $rows AS row MERGE (n:{label} {id: row.id}) SET n += row.properties RETURN count(n) AS written";
inline constexpr std::string_view MERGE_EDGES_QUERY =
    "UNWIND range(0, size($rows) - 1) AS i WITH i, $rows[i] AS row MATCH ({source_match} {id: row.source}) "
    "MATCH ({target_match} {id: row.target}) MERGE (a)-[r:{relation}]->(b) SET r += row.properties "
    "RETURN count(DISTINCT i) AS written";
inline constexpr std::string_view PATCH_CHUNK_PAYLOAD_QUERY =
    "\nMATCH (c:Chunk {index_name: $index_name})\nWHERE {id_match}\n"
    "SET c.{element_json_key} = $element_json, c.{order_key} = $order\nRETURN count(c) AS updated\n";

class Neo4jChunkSubgraphWriter : public BaseChunkSubgraphWriter,
                                 public GraphStrategy<vorn_datastore::Neo4jGraphCapability> {
 public:
  // Runs ensure_writer_schema; its failure propagates and no writer exists.
  explicit Neo4jChunkSubgraphWriter(std::shared_ptr<vorn_datastore::Neo4jGraphCapability> capability,
                                    bool use_namespaced_id = true, bool requires_id_namespacing = true);
  bool requires_id_namespacing() const override { return requires_id_namespacing_; }
  void ensure_schema();
  std::pair<int64_t, int64_t> upsert_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                              int skip_log_level = vorn_core::kWarning) override;
  int64_t patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                              const std::string& element_json, const Json& order) override;
  // Also refuses what Neo4j cannot hold as a property: a map, and a list
  // holding maps, lists, nulls or values of more than one type.
  void check_values(const std::vector<Node>& nodes, const std::vector<Edge>& edges) const override;

 private:
  int64_t merge_nodes(const std::vector<Node>& nodes);
  int64_t merge_edges(const std::vector<Edge>& edges, int skip_log_level);
  Json run_batched(const std::string& query, const Json& rows);

  const bool requires_id_namespacing_;
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::indexer::graph::regulation
