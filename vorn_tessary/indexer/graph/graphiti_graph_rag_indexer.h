// GraphitiGraphRAGIndexer: chunk elements into a Graphiti-style temporal
// knowledge graph, one Chunk record per element (id the chunk id, content
// the text, metadata {"document_id": file id}); the store turns them into
// episodes and resolves their entities.
//   GraphitiGraphRAGIndexer indexer(store);
//   Json r = indexer.index(elements, {{"file_id", "f1"}});  // {"success", "error_message", "total"}
// Inner calls go through the instance (index -> index_file_chunks,
// index_chunks -> index_file_chunks per file, delete -> delete_file_chunks),
// so a subclass's override is honoured. Reading and updating chunks are
// not supported. An empty file id is refused (failure result, no store
// call): a store could read it as "every document".
#pragma once
#include <memory>
#include <optional>

#include "vorn_datastore/graph_rag_store.h"
#include "vorn_tessary/indexer/graph/graph_rag_indexer.h"

namespace vorn_tessary::indexer::graph {

class GraphitiGraphRAGIndexer : public BaseGraphRAGIndexer {
 public:
  // Raises ValueError when the store's index name (the group id that keeps
  // each index apart) is empty.
  explicit GraphitiGraphRAGIndexer(std::shared_ptr<vorn_datastore::GraphitiGraphRAGStore> graph_store);
  std::string class_name() const override { return "GraphitiGraphRAGIndexer"; }

  // index_file_chunks under options "file_id" (or, when that is empty,
  // "document_id"); ValueError when both are empty.
  virtual Json index(const Json& elements, const Json& options);
  // Exactly one of the three selectors (an empty string counts as given):
  // ValueError otherwise. Entity deletion is answered as unsupported.
  virtual Json delete_(const std::optional<std::string>& file_id, const std::optional<std::string>& chunk_id,
                       const std::optional<std::string>& entity_id, const Json& options);
  void resolve_entities() override {}

  Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) override;
  // Groups by metadata "file_id" (first-occurrence order), one
  // index_file_chunks per file; stops at the first failing file.
  Json index_chunks(const Json& elements, const Json& options) override;
  // Raises ValueError when the element's metadata has no file_id.
  Json index_chunk(const Json& element, const Json& options) override;
  Json delete_file_chunks(const std::string& file_id, const Json& options) override;
  Json delete_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) override;

  // One Chunk per element, in order; ValueError for an element without a
  // chunk id.
  static std::vector<vorn_core::Chunk> create_chunks(const std::vector<model::Element>& elements,
                                                     const std::string& file_id);

  const std::shared_ptr<vorn_datastore::GraphitiGraphRAGStore>& graph_store() const { return graph_store_; }

 private:
  std::shared_ptr<vorn_datastore::GraphitiGraphRAGStore> graph_store_;
};

}  // namespace vorn_tessary::indexer::graph
