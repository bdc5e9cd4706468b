// The graph RAG stores over our engine (graph_rag_engine.h), on the
// embedded SQLite graph or on Neo4j: the Graphiti-, LightRAG- and
// LlamaIndex-style stores the graph RAG indexers drive.
//   auto store = std::make_shared<LlamaIndexGraphRAGDataStore>(
//       std::make_shared<SqliteGraphCapability>("g.db"), "docs", lm_kwargs);
// The language model is given as build_lm_invoker takes it (null: none,
// so chunks are written without extraction). Chunks are recorded under the
// index name and their document id, and deleted by either.
#pragma once
#include <memory>
#include <string>

#include "vorn_datastore/graph_rag_engine.h"
#include "vorn_datastore/graph_rag_store.h"

namespace vorn_datastore {

// The language model of a store built on Neo4j, and its connection.
struct Neo4jSettings {
  std::string url;
  std::string username;
  std::string password;
  std::string database = "neo4j";
  std::shared_ptr<BaseGraphCapability> capability() const;
};

class GraphitiGraphRAGDataStore : public GraphitiGraphRAGStore {
 public:
  GraphitiGraphRAGDataStore(std::shared_ptr<BaseGraphCapability> graph, std::string index_name,
                            Json lm_invoker_kwargs = nullptr);
  const std::string& index_name() const { return engine_.index_name(); }
  bool has_index_name() const override { return !engine_.index_name().empty(); }
  // Each chunk's metadata "document_id" is its document; the model
  // extracts with open types.
  void insert(const std::vector<vorn_core::Chunk>& chunks, const Json& options) override;
  void delete_by_document_id(const std::string& document_id, const Json& options) override;
  void delete_by_chunk_id(const std::string& chunk_id) override;
  GraphRAGEngine& engine() { return engine_; }

 private:
  GraphRAGEngine engine_;
};

class GraphitiNeo4jGraphRAGDataStore : public GraphitiGraphRAGDataStore {
 public:
  GraphitiNeo4jGraphRAGDataStore(const Neo4jSettings& neo4j, std::string index_name,
                                 Json lm_invoker_kwargs = nullptr)
      : GraphitiGraphRAGDataStore(neo4j.capability(), std::move(index_name), std::move(lm_invoker_kwargs)) {}
};

// Chunks are inserted under their ids, then recorded as the file's.
class BaseLightRAGDataStore : public LightRAGStore {
 public:
  BaseLightRAGDataStore(std::shared_ptr<BaseGraphCapability> graph, std::string index_name,
                        Json lm_invoker_kwargs = nullptr);
  void ensure_initialized() override {}
  void insert(const std::vector<std::string>& input, const std::vector<std::string>& ids) override;
  void map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                            const std::vector<std::string>& chunk_ids) override;
  void delete_by_document_id(const std::string& file_id) override;
  void delete_chunk(const std::string& chunk_id) override;
  GraphRAGEngine& engine() { return engine_; }

 private:
  GraphRAGEngine engine_;
};

class LlamaIndexGraphRAGDataStore : public LlamaIndexGraphRAGStore {
 public:
  LlamaIndexGraphRAGDataStore(std::shared_ptr<BaseGraphCapability> graph, std::string index_name,
                              Json lm_invoker_kwargs = nullptr);
  bool has_llm() const override { return engine_.has_model(); }
  // Nodes are not embedded here.
  bool has_embed_model() const override { return false; }
  bool is_neo4j() const override { return false; }
  // Each node is recorded under its document id; its scalar metadata is
  // kept on the chunk node.
  void insert_nodes(const std::vector<TextNode>& nodes, const std::vector<PathExtractor>& extractors,
                    bool embed_kg_nodes) override;
  void delete_by_document_id(const std::string& document_id, const Json& options) override;
  GraphRAGEngine& engine() { return engine_; }

 private:
  GraphRAGEngine engine_;
};

class LlamaIndexNeo4jGraphRAGDataStore : public LlamaIndexGraphRAGDataStore {
 public:
  LlamaIndexNeo4jGraphRAGDataStore(const Neo4jSettings& neo4j, std::string index_name,
                                   Json lm_invoker_kwargs = nullptr)
      : LlamaIndexGraphRAGDataStore(neo4j.capability(), std::move(index_name), std::move(lm_invoker_kwargs)) {
  }
  bool is_neo4j() const override { return true; }
};

}  // namespace vorn_datastore
