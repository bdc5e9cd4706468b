// LightRAGGraphRAGIndexer: a file's chunks into a LightRAG-style knowledge
// graph, one insert of all their texts under their chunk ids, then a record
// in the graph of which chunks belong to the file; deletion per file or per
// chunk. The engine resolves entities itself.
//   LightRAGGraphRAGIndexer indexer(store);  // runs the store's ensure_initialized
//   indexer.index_file_chunks(elements, "f1", {});
// An empty file id is refused (failure result, no store call). When the
// file's record cannot be written after the insert, the inserted chunks are
// deleted again (best effort, logged) before the failure is answered.
#pragma once
#include <memory>

#include "vorn_datastore/graph_rag_store.h"
#include "vorn_tessary/indexer/graph/graph_rag_indexer.h"

namespace vorn_tessary::indexer::graph {

class LightRAGGraphRAGIndexer : public BaseGraphRAGIndexer {
 public:
  // Raises what the store's ensure_initialized raises.
  explicit LightRAGGraphRAGIndexer(std::shared_ptr<vorn_datastore::LightRAGStore> graph_store);
  std::string class_name() const override { return "LightRAGGraphRAGIndexer"; }

  void resolve_entities() override {}
  Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) override;
  Json delete_file_chunks(const std::string& file_id, const Json& options) override;
  // `file_id` plays no part: chunk ids name chunks in the engine.
  Json delete_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) override;

  const std::shared_ptr<vorn_datastore::LightRAGStore>& graph_store() const { return graph_store_; }

 private:
  std::shared_ptr<vorn_datastore::LightRAGStore> graph_store_;
};

}  // namespace vorn_tessary::indexer::graph
