// GenericChunkSubgraphWriter: the portable writer, one upsert_node per node
// and one upsert_relationship per edge on any graph capability; it cannot
// patch a payload. EmbeddedChunkSubgraphWriter: the same writes on the
// embedded SQLite graph store, in one transaction per call, with the
// payload patch.
//   GenericChunkSubgraphWriter writer(capability);
#pragma once
#include <memory>

#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/graph_strategy.h"

namespace vorn_tessary::indexer::graph::regulation {

inline constexpr const char* _UNSUPPORTED_PATCH_MSG =
    "GenericChunkSubgraphWriter cannot patch a chunk payload: matching an existing Chunk node by "
    "id and reporting how many it matched has no portable BaseGraphCapability equivalent. Use a "
    "backend with a dedicated writer (currently Neo4j) to patch chunk metadata.";

class GenericChunkSubgraphWriter : public BaseChunkSubgraphWriter {
 public:
  explicit GenericChunkSubgraphWriter(std::shared_ptr<vorn_datastore::BaseGraphCapability> capability,
                                      std::string class_name = "GenericChunkSubgraphWriter");
  std::pair<int64_t, int64_t> upsert_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                              int skip_log_level = vorn_core::kWarning) override;
  // Always NotImplementedError with _UNSUPPORTED_PATCH_MSG; touches nothing.
  int64_t patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                              const std::string& element_json, const Json& order) override;
  const std::shared_ptr<vorn_datastore::BaseGraphCapability>& capability() const { return capability_; }

 protected:
  std::shared_ptr<vorn_datastore::BaseGraphCapability> capability_;
  vorn_core::Logger logger_;
};

class EmbeddedChunkSubgraphWriter : public GenericChunkSubgraphWriter,
                                    public GraphStrategy<vorn_datastore::SqliteGraphCapability> {
 public:
  EmbeddedChunkSubgraphWriter(std::shared_ptr<vorn_datastore::SqliteGraphCapability> capability,
                              bool use_namespaced_id = true, bool requires_id_namespacing = true);
  // One graph file can hold several indexes, so ids are prefixed by default.
  bool requires_id_namespacing() const override { return requires_id_namespacing_; }
  // All of the call's writes or none.
  std::pair<int64_t, int64_t> upsert_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                              int skip_log_level = vorn_core::kWarning) override;
  int64_t patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                              const std::string& element_json, const Json& order) override;
  // One SQLite transaction around `body`.
  void replace(const std::function<void()>& body) override;
  bool atomic_replace() const override { return true; }

 private:
  const bool requires_id_namespacing_;
};

}  // namespace vorn_tessary::indexer::graph::regulation
