// BaseChunkSubgraphWriter: how a regulation chunk's subgraph reaches a graph
// store, and the one-line report of edges left out for a missing endpoint.
//   auto [nodes, edges] = writer->upsert_subgraph(nodes, edge_list, vorn_core::kInfo);
// Writers keep no per-call state; threads may share one as far as its
// capability allows.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_core/schema.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::indexer::graph::regulation {

using vorn_core::Edge;
using vorn_core::Node;

// One group of edges: relation type with the endpoint labels as the edge
// carries them (absent on edges made before labels were recorded).
struct SkippedEdgeGroupKey {
  std::string relation;
  std::optional<std::string> source_type;
  std::optional<std::string> target_type;
  bool operator==(const SkippedEdgeGroupKey&) const = default;
};

// Groups that lost edges, in insertion order: (skipped, submitted).
using SkippedByGroup = std::vector<std::pair<SkippedEdgeGroupKey, std::pair<int64_t, int64_t>>>;

inline constexpr const char* SKIPPED_EDGES_LOG_MESSAGE =
    "Skipped %d of %d edge(s), endpoint node not found: %s";

// "CITES (Clause->Article) 17/17; MENTIONS (None->Regulation) 1/3".
std::string format_skipped_edge_summary(const SkippedByGroup& skipped_by_group);

class BaseChunkSubgraphWriter {
 public:
  virtual ~BaseChunkSubgraphWriter() = default;
  // Whether the indexer must prefix node ids with its index name.
  virtual bool requires_id_namespacing() const { return false; }
  // Writes every node, then every edge; an edge with a missing endpoint is
  // skipped and reported in one record at `skip_log_level`. Answers
  // (nodes written, edges written).
  virtual std::pair<int64_t, int64_t> upsert_subgraph(const std::vector<Node>& nodes,
                                                      const std::vector<Edge>& edges,
                                                      int skip_log_level = vorn_core::kWarning) = 0;
  // Throws ValueError (naming the node or edge and the key) for a value
  // this writer's store would refuse: text that is not valid UTF-8 (a lone
  // surrogate) anywhere, and whatever else the store cannot hold. Run
  // before anything is deleted, so a refused write leaves the graph whole.
  virtual void check_values(const std::vector<Node>& nodes, const std::vector<Edge>& edges) const;
  // Runs `body` (deletes, then writes): as one transaction where the store
  // has them (then a failure undoes all of it and atomic_replace() is true).
  virtual void replace(const std::function<void()>& body) { body(); }
  virtual bool atomic_replace() const { return false; }
  // Overwrites "element_json" and "order" (null removes it) of the chunk's
  // existing Chunk node; answers how many matched, never creates one.
  virtual int64_t patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                      const std::string& element_json, const Json& order) = 0;
};

}  // namespace vorn_tessary::indexer::graph::regulation
