/*
 * Adapts three store interfaces to a GraphRAGEngine held by each store. Input in the caller's
 * shape is turned into GraphRAGText records and handed to the engine with path extractors: two
 * stores use the fixed open extractor, the third passes on its caller's. Deletes go straight to
 * the engine by document or chunk id. The LightRAG-style insert records no document, so a later
 * mapping call has to name it.
 */
#include "vorn_datastore/graph_rag_stores.h"

#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/base/json.h"

namespace vorn_datastore {

namespace {

// Open extraction: what a Graphiti- or LightRAG-style engine does.
std::vector<PathExtractor> open_extraction() {
  PathExtractor model;
  model.kind = PathExtractor::Kind::kDynamicLLM;
  return {model};
}

}  // namespace

// Makes a new capability on each call, so stores built from the same settings do not share one.
std::shared_ptr<BaseGraphCapability> Neo4jSettings::capability() const {
  return std::make_shared<Neo4jGraphCapability>(url, database, username, password);
}

GraphitiGraphRAGDataStore::GraphitiGraphRAGDataStore(std::shared_ptr<BaseGraphCapability> graph,
                                                     std::string index_name, Json lm_invoker_kwargs)
    : engine_(std::move(graph), std::move(index_name), std::move(lm_invoker_kwargs)) {}

void GraphitiGraphRAGDataStore::insert(const std::vector<vorn_core::Chunk>& chunks, const Json&) {
  std::vector<GraphRAGText> texts;
  texts.reserve(chunks.size());
  for (const vorn_core::Chunk& c : chunks) {
    Json metadata = c.metadata_tree();
    // The checks run left to right, so the lookup happens only on an object that has the key. A
    // missing or non-string id gives an empty document, not an error: the number 7 counts as
    // absent, "7" is kept.
    std::string document =
        metadata.is_object() && metadata.contains("document_id") && metadata["document_id"].is_string()
            ? metadata["document_id"].get<std::string>()
            : std::string();
    // The chunk's other metadata is not passed on, unlike in insert_nodes.
    texts.push_back({c.id, c.content, std::move(document), Json::object()});
  }
  engine_.insert(texts, open_extraction());
}

void GraphitiGraphRAGDataStore::delete_by_document_id(const std::string& document_id, const Json&) {
  engine_.delete_document(document_id);
}

void GraphitiGraphRAGDataStore::delete_by_chunk_id(const std::string& chunk_id) {
  engine_.delete_chunks({chunk_id});
}

BaseLightRAGDataStore::BaseLightRAGDataStore(std::shared_ptr<BaseGraphCapability> graph,
                                             std::string index_name, Json lm_invoker_kwargs)
    : engine_(std::move(graph), std::move(index_name), std::move(lm_invoker_kwargs)) {}

void BaseLightRAGDataStore::insert(const std::vector<std::string>& input,
                                   const std::vector<std::string>& ids) {
  // Texts and ids are paired by position, so 3 texts with 2 ids would read past the end of ids.
  if (input.size() != ids.size()) throw std::invalid_argument("insert: as many ids as texts are needed");
  std::vector<GraphRAGText> texts;
  texts.reserve(input.size());
  // The document stays empty here; map_file_id_to_chunk_ids_using_graph assigns it afterwards from
  // the same chunk ids.
  for (size_t i = 0; i < input.size(); ++i) texts.push_back({ids[i], input[i], "", Json::object()});
  engine_.insert(texts, open_extraction());
}

void BaseLightRAGDataStore::map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                                                 const std::vector<std::string>& chunk_ids) {
  engine_.assign_document(file_id, chunk_ids);
}

void BaseLightRAGDataStore::delete_by_document_id(const std::string& file_id) {
  engine_.delete_document(file_id);
}

void BaseLightRAGDataStore::delete_chunk(const std::string& chunk_id) { engine_.delete_chunks({chunk_id}); }

LlamaIndexGraphRAGDataStore::LlamaIndexGraphRAGDataStore(std::shared_ptr<BaseGraphCapability> graph,
                                                         std::string index_name, Json lm_invoker_kwargs)
    : engine_(std::move(graph), std::move(index_name), std::move(lm_invoker_kwargs)) {}

// The unnamed flag, embed_kg_nodes, has no effect. The extractors go to the engine as given, even
// an empty list.
void LlamaIndexGraphRAGDataStore::insert_nodes(const std::vector<TextNode>& nodes,
                                               const std::vector<PathExtractor>& extractors, bool) {
  std::vector<GraphRAGText> texts;
  texts.reserve(nodes.size());
  for (const TextNode& n : nodes) texts.push_back({n.id_, n.text, n.document_id, n.metadata});
  engine_.insert(texts, extractors);
}

void LlamaIndexGraphRAGDataStore::delete_by_document_id(const std::string& document_id, const Json&) {
  engine_.delete_document(document_id);
}

}  // namespace vorn_datastore
