// LlamaIndexGraphRAGIndexer: a file's chunks into a LlamaIndex-style
// property-graph index, one text node per chunk; the index's extractors pull
// entity-relation triplets from the node texts with the store's language
// model (dynamic mode: open types, with hints; schema mode: closed types and
// a validation schema) and the store writes nodes, entities and relations.
//   LlamaIndexGraphRAGIndexer indexer(store, {.strict_mode = true,
//                                             .allowed_entity_types = {{"PERSON"}}});
//   indexer.index_file_chunks(elements, "f1", {});
//   indexer.delete_file_chunks("f1", {});
// Construction raises the schema validator's TypeError or ValueError; the
// operations answer result dictionaries. The file id is the nodes'
// document id, recorded by our stores whatever the node metadata holds; an
// empty file id is refused, as is a "chunk_id" option over more than one
// element (every node would carry the same id). Inner calls go through the
// instance, so a subclass's build_kg_extractors, create_text_nodes and
// insert_nodes are honoured.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_datastore/graph_rag_store.h"
#include "vorn_tessary/indexer/graph/graph_rag_indexer.h"
#include "vorn_tessary/indexer/graph/utils/schema_validator.h"

namespace vorn_tessary::indexer::graph {

using vorn_datastore::PathExtractor;
using vorn_datastore::TextNode;

struct LlamaIndexSettings {
  utils::TypeList allowed_entity_types;
  utils::TypeList allowed_relation_types;
  std::optional<utils::KgSchema> kg_validation_schema;
  bool strict_mode = false;
  // Given (even empty): used as the index's extractors, none built.
  std::optional<std::vector<PathExtractor>> kg_extractors;
  int64_t max_triplets_per_chunk = 10;
  int64_t num_workers = 4;
  // The index's further creation options.
  Json index_options = Json::object();
};

// The property-graph index over an existing store.
struct PropertyGraphIndex {
  std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore> property_graph_store;
  std::vector<PathExtractor> kg_extractors;
  bool embed_kg_nodes = false;
  Json options = Json::object();

  // Raises TypeError when `options` repeats one of the named values.
  static PropertyGraphIndex from_existing(std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore> store,
                                          std::vector<PathExtractor> kg_extractors, bool embed_kg_nodes,
                                          Json options);
  void insert_nodes(const std::vector<TextNode>& nodes) const;
};

class LlamaIndexGraphRAGIndexer : public BaseGraphRAGIndexer {
 public:
  LlamaIndexGraphRAGIndexer(std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore> graph_store,
                            LlamaIndexSettings settings = {});
  std::string class_name() const override { return "LlamaIndexGraphRAGIndexer"; }

  // The implicit extractor, then the schema-bound one (strict mode with
  // entity types or a schema; the schema validated first) or the open one.
  virtual std::vector<PathExtractor> build_kg_extractors(
      bool has_llm, const utils::TypeList& allowed_entity_types,
      const utils::TypeList& allowed_relation_types,
      const std::optional<utils::KgSchema>& kg_validation_schema, bool strict_mode,
      int64_t max_triplets_per_chunk, int64_t num_workers);
  // Per element, the metadata keys whose values a Python caller gave as
  // tuples: they cross as arrays, and a node keeps them where it drops
  // lists and mappings.
  using TupleKeys = std::vector<std::vector<std::string>>;

  // One node per element. Options: "include_metadata" (default true),
  // "document_id" and "chunk_id" (default none); others are ignored. The
  // node's metadata holds the element's, less its lists and mappings (the
  // keys in `tuple_keys` excepted).
  virtual std::vector<TextNode> create_text_nodes(const std::vector<model::Element>& elements,
                                                  const Json& options, const TupleKeys& tuple_keys = {});
  // Hands the nodes to the index; an error is logged and raised again.
  virtual void insert_nodes(const std::vector<TextNode>& nodes);
  void resolve_entities() override {}

  Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) override {
    return index_file_chunks(elements, file_id, options, {});
  }
  Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options,
                         const TupleKeys& tuple_keys);
  Json delete_file_chunks(const std::string& file_id, const Json& options) override;

  const std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore>& graph_store() const { return graph_store_; }
  const PropertyGraphIndex& index() const { return index_; }
  bool strict_mode() const { return strict_mode_; }

 private:
  void build(LlamaIndexSettings settings);

  PropertyGraphIndex index_;
  std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore> graph_store_;
  bool strict_mode_ = false;
};

}  // namespace vorn_tessary::indexer::graph
