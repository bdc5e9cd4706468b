// GraphStrategy: the part every backend's chunk reader, subgraph writer and
// subgraph deleter holds: the store it works on and whether a chunk id also
// matches its namespaced form ("{index_name}:{chunk_id}").
//   class Neo4jChunkReader : public BaseChunkReader,
//                            public GraphStrategy<vorn_datastore::Neo4jGraphCapability> { ... };
// Holds the capability shared; immutable after construction, so threads may
// share it as far as the capability allows.
#pragma once
#include <memory>
#include <utility>

namespace vorn_tessary::indexer::graph::regulation {

template <class Capability>
class GraphStrategy {
 public:
  explicit GraphStrategy(std::shared_ptr<Capability> capability, bool use_namespaced_id = true)
      : store_(std::move(capability)), use_namespaced_id_(use_namespaced_id) {}
  bool use_namespaced_id() const { return use_namespaced_id_; }
  const std::shared_ptr<Capability>& store() const { return store_; }

 protected:
  const std::shared_ptr<Capability> store_;
  const bool use_namespaced_id_;
};

}  // namespace vorn_tessary::indexer::graph::regulation
