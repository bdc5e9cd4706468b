// The graph RAG stores: what the graph RAG indexers call on a Graphiti-,
// LightRAG- or LlamaIndex-style store, as one small interface per engine,
// and the text node and extractor records the LlamaIndex-style index
// takes. Our own stores implement them over a graph capability
// (graph_rag_engine.h); a host's Python store object stands behind the
// same interfaces at the Python edge. Calls block until the store has
// finished and raise what the store raised.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/schema.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_datastore {

using Json = vorn_tessary::Json;

// A Graphiti-style store: chunks become episodes under the store's index
// name (its group id).
class GraphitiGraphRAGStore {
 public:
  virtual ~GraphitiGraphRAGStore() = default;
  // Whether the store's index name is set (non-empty).
  virtual bool has_index_name() const = 0;
  virtual void insert(const std::vector<vorn_core::Chunk>& chunks, const Json& options) = 0;
  virtual void delete_by_document_id(const std::string& document_id, const Json& options) = 0;
  virtual void delete_by_chunk_id(const std::string& chunk_id) = 0;
};

// A LightRAG-style store: texts inserted under their ids, and a record in
// the graph of which ids belong to which file.
class LightRAGStore {
 public:
  virtual ~LightRAGStore() = default;
  virtual void ensure_initialized() = 0;
  // The engine's insert: `input[i]` indexed under `ids[i]`.
  virtual void insert(const std::vector<std::string>& input, const std::vector<std::string>& ids) = 0;
  virtual void map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                                    const std::vector<std::string>& chunk_ids) = 0;
  virtual void delete_by_document_id(const std::string& file_id) = 0;
  // The store's `delete` of one chunk id.
  virtual void delete_chunk(const std::string& chunk_id) = 0;
};

// How a text node's metadata joins its text for embedding; only EMBED is
// used here.
enum class MetadataMode { ALL, EMBED, LLM, NONE };

// One chunk as a LlamaIndex-style text node.
struct TextNode {
  std::string id_;
  std::string text;
  Json metadata;  // an object
  MetadataMode metadata_mode = MetadataMode::EMBED;
  // The file the node belongs to, which our stores record whatever the
  // metadata holds (deletion per file goes by it).
  std::string document_id;
};

// A knowledge-graph extractor as the index runs it: the implicit one (no
// model), the schema-bound or the open language-model one, or a host's own
// (`host` holds it; the Python edge runs it).
struct PathExtractor {
  enum class Kind { kImplicit, kSchemaLLM, kDynamicLLM, kHost };
  Kind kind = Kind::kImplicit;
  // Schema-bound: closed vocabularies (null: open) and the validation
  // schema (null: none).
  std::optional<std::vector<std::string>> possible_entities;
  std::optional<std::vector<std::string>> possible_relations;
  Json kg_validation_schema;
  bool strict = false;
  // Open: type hints (null: none).
  std::optional<std::vector<std::string>> allowed_entity_types;
  std::optional<std::vector<std::string>> allowed_relation_types;
  int64_t max_triplets_per_chunk = 10;
  int64_t num_workers = 4;
  std::shared_ptr<void> host;
};

// A LlamaIndex-style property-graph store.
class LlamaIndexGraphRAGStore {
 public:
  virtual ~LlamaIndexGraphRAGStore() = default;
  // Whether the store has a language model / an embedding model.
  virtual bool has_llm() const = 0;
  virtual bool has_embed_model() const = 0;
  // Whether it is the Neo4j-backed store (or derived from it): only its
  // nodes carry the chunks' metadata.
  virtual bool is_neo4j() const = 0;
  // The index's insert: runs `extractors` over the nodes and writes nodes,
  // entities and relations.
  virtual void insert_nodes(const std::vector<TextNode>& nodes, const std::vector<PathExtractor>& extractors,
                            bool embed_kg_nodes) = 0;
  virtual void delete_by_document_id(const std::string& document_id, const Json& options) = 0;
};

}  // namespace vorn_datastore
