// GraphRAGEngine: the least knowledge-graph engine the graph RAG stores
// need, over the embedded SQLite graph or Neo4j. Chunks become "Chunk" nodes
// under their chunk id, carrying their document id, text and the index name
// (the namespace: one graph holds many indexes). A language model reads
// each chunk and answers entity-relation triplets through a JSON schema;
// entities merge by name and type into nodes the chunk MENTIONS, relations
// become relationships the chunk owns. Deleting a document or a chunk
// removes its chunk nodes, the relationships they wrote and the entities no
// other chunk of the index mentions.
//   GraphRAGEngine engine(std::make_shared<SqliteGraphCapability>("g.db"), "docs",
//                         {{"model_id", "openai/m"}, {"credentials", {{"base_url", url}}}});
//   engine.insert({{"c1", "Ann works at Acme.", "file-1", {}}}, &extractor);
//   engine.delete_document("file-1");
// What the model answers is outside input: types must be identifiers
// ([A-Za-z_][A-Za-z0-9_]*, at most 64 characters) and, in schema mode, in
// the closed vocabulary (others are dropped); names past 1,000 bytes are
// dropped; triplets past the extractor's count per chunk are cut; an answer
// that does not match the schema gives that chunk no triplets. Each is
// logged. Values always travel as query parameters. Threads may share one
// engine as far as its graph allows.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorn_datastore/graph_rag_store.h"
#include "vorn_datastore/graph_store.h"

namespace vorn_datastore {

class Neo4jGraphCapability;

// One chunk handed to the engine.
struct GraphRAGText {
  std::string chunk_id;
  std::string text;
  std::string document_id;         // empty: recorded later (assign_document)
  Json metadata = Json::object();  // scalar values kept on the chunk node
};

// One checked triplet.
struct Triplet {
  std::string subject, subject_type, relation, object, object_type;
  bool operator==(const Triplet&) const = default;
};

class GraphRAGEngine {
 public:
  // `graph`: SqliteGraphCapability or Neo4jGraphCapability (TypeError for
  // any other). `lm_invoker_kwargs`: the language model, as
  // build_lm_invoker takes it, or null for none (no extraction).
  GraphRAGEngine(std::shared_ptr<BaseGraphCapability> graph, std::string index_name,
                 Json lm_invoker_kwargs = nullptr);

  const std::string& index_name() const { return index_name_; }
  bool has_model() const { return !lm_invoker_kwargs_.is_null(); }
  // The model's "model_id" (empty without a model); never its credentials.
  std::string model_id() const;
  const std::shared_ptr<BaseGraphCapability>& graph() const { return graph_; }

  // Writes the chunks and, for each model extractor among `extractors`
  // when a model is set, the triplets it extracts (the first model
  // extractor only). Raises the model's errors (a failed call fails the
  // insert); interrupts are checked per batch of calls.
  void insert(const std::vector<GraphRAGText>& texts, const std::vector<PathExtractor>& extractors);
  // Records `document_id` on the chunk nodes of `chunk_ids`.
  void assign_document(const std::string& document_id, const std::vector<std::string>& chunk_ids);
  void delete_document(const std::string& document_id);
  void delete_chunks(const std::vector<std::string>& chunk_ids);

  // The triplets of each text, checked as above.
  std::vector<std::vector<Triplet>> extract(const std::vector<std::string>& texts,
                                            const PathExtractor& extractor) const;
  // Checks one answer against the extractor: the triplets kept.
  static std::vector<Triplet> checked_triplets(const Json& answer, const PathExtractor& extractor,
                                               const std::string& chunk_id);

 private:
  void write(const std::vector<GraphRAGText>& texts, const std::vector<std::vector<Triplet>>& triplets);
  void write_neo4j(Neo4jGraphCapability& neo4j, const std::vector<GraphRAGText>& texts,
                   const std::vector<std::vector<Triplet>>& triplets);
  void write_neo4j_batch(Neo4jGraphCapability& neo4j, const std::vector<GraphRAGText>& texts,
                         const std::vector<std::vector<Triplet>>& triplets);
  // Chunks per Neo4j write transaction.
  static constexpr size_t kNeo4jBatch = 2000;

  std::shared_ptr<BaseGraphCapability> graph_;
  std::string index_name_;
  Json lm_invoker_kwargs_;
  std::shared_ptr<std::once_flag> neo4j_indexes_ = std::make_shared<std::once_flag>();
};

}  // namespace vorn_datastore
