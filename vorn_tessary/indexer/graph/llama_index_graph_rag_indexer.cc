/*
 * Builds a property-graph index over a LlamaIndex store and feeds it text nodes made from
 * elements. Construction settles the effective strict mode, picks or builds the extractors and
 * fixes them in the index; later calls only read that state. Indexing a file goes from elements to
 * nodes to the store's insert, which receives the extractors and the embedding flag along with the
 * nodes. Deletion bypasses the index and asks the store directly by document id.
 */
#include "vorn_tessary/indexer/graph/llama_index_graph_rag_indexer.h"

#include <algorithm>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/uuid.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::indexer::graph {

namespace {

const vorn_core::Logger& llama_index_logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.indexer.graph.llama_index_graph_rag_indexer");
  return log;
}

// An absent list and an empty one count the same: no types given.
bool non_empty(const utils::TypeList& types) { return types && !types->empty(); }

// Null stands for a missing option and also for options that are not an object, so callers need
// only test the value's type.
Json option(const Json& options, const char* name) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(name);
  return it == options.end() ? Json() : *it;
}

}  // namespace

PropertyGraphIndex PropertyGraphIndex::from_existing(
    std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore> store, std::vector<PathExtractor> kg_extractors,
    bool embed_kg_nodes, Json options) {
  // Null or any other non-object becomes an empty object, which keeps the stored options an object
  // for later readers.
  if (!options.is_object()) options = Json::object();
  for (const char* name :
       {"llm", "kg_extractors", "embed_model", "embed_kg_nodes", "property_graph_store", "vector_store"}) {
    // These values are settled by the arguments or by the store, so a second one in the options is
    // refused rather than silently ignored. For example, {"llm": "x"} raises, and with several
    // repeats the first in this list is the one named.
    if (options.contains(name)) {
      throw TypeError(
          std::string("PropertyGraphIndex.from_existing() got multiple values for keyword argument '") +
          name + "'");
    }
  }
  return {std::move(store), std::move(kg_extractors), embed_kg_nodes, std::move(options)};
}

void PropertyGraphIndex::insert_nodes(const std::vector<TextNode>& nodes) const {
  property_graph_store->insert_nodes(nodes, kg_extractors, embed_kg_nodes);
}

LlamaIndexGraphRAGIndexer::LlamaIndexGraphRAGIndexer(
    std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore> graph_store, LlamaIndexSettings settings)
    : graph_store_(std::move(graph_store)) {
  if (!graph_store_) throw TypeError("graph_store must be a LlamaIndex graph RAG data store, not None");
  build(std::move(settings));
}

void LlamaIndexGraphRAGIndexer::build(LlamaIndexSettings settings) {
  bool strict = settings.strict_mode;
  // A schema that is present but not truthy does not count as one when strict mode is decided.
  bool has_schema = settings.kg_validation_schema && settings.kg_validation_schema->truthy;
  // Relation types alone cannot keep strict mode: it needs entity types or a schema. The local
  // flag is lowered here, before it reaches the extractors and strict_mode_, so strict_mode()
  // reports the mode in effect, not the one requested.
  if (strict && !non_empty(settings.allowed_entity_types) && !has_schema) {
    llama_index_logger().warning(
        "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. Falling back to "
        "non-strict mode.");
    strict = false;
  }
  bool has_llm = graph_store_->has_llm();
  bool has_embed_model = graph_store_->has_embed_model();
  std::vector<PathExtractor> extractors =
      settings.kg_extractors
          ? std::move(*settings.kg_extractors)
          : build_kg_extractors(has_llm, settings.allowed_entity_types, settings.allowed_relation_types,
                                settings.kg_validation_schema, strict, settings.max_triplets_per_chunk,
                                settings.num_workers);
  // Nodes are embedded exactly when the store has an embedding model.
  index_ = PropertyGraphIndex::from_existing(graph_store_, std::move(extractors), has_embed_model,
                                             std::move(settings.index_options));
  strict_mode_ = strict;
}

std::vector<PathExtractor> LlamaIndexGraphRAGIndexer::build_kg_extractors(
    bool, const utils::TypeList& allowed_entity_types, const utils::TypeList& allowed_relation_types,
    const std::optional<utils::KgSchema>& kg_validation_schema, bool strict_mode,
    int64_t max_triplets_per_chunk, int64_t num_workers) {
  // Starts with one default-constructed extractor; the configured one is appended after it, so the
  // result has two entries in that order.
  std::vector<PathExtractor> extractors(1);
  PathExtractor model;
  model.max_triplets_per_chunk = max_triplets_per_chunk;
  model.num_workers = num_workers;
  bool has_schema = kg_validation_schema && kg_validation_schema->truthy;
  // The test is repeated here because this method can be called without build: strict mode with
  // neither entity types nor a schema still gets the open extractor.
  if (strict_mode && (non_empty(allowed_entity_types) || has_schema)) {
    // Validation runs for a schema that is present even if it is not truthy, which happens when
    // entity types alone made the mode strict. A validation error leaves before any extractor is
    // returned.
    if (kg_validation_schema) {
      utils::validate_kg_schema(*kg_validation_schema, allowed_entity_types, allowed_relation_types);
      model.kg_validation_schema = kg_validation_schema->to_json();
    }
    model.kind = PathExtractor::Kind::kSchemaLLM;
    if (non_empty(allowed_entity_types)) model.possible_entities = allowed_entity_types;
    if (non_empty(allowed_relation_types)) model.possible_relations = allowed_relation_types;
    model.strict = true;
  } else {
    model.kind = PathExtractor::Kind::kDynamicLLM;
    model.allowed_entity_types = allowed_entity_types;
    model.allowed_relation_types = allowed_relation_types;
  }
  extractors.push_back(std::move(model));
  return extractors;
}

std::vector<TextNode> LlamaIndexGraphRAGIndexer::create_text_nodes(
    const std::vector<model::Element>& elements, const Json& options, const TupleKeys& tuple_keys) {
  Json include = option(options, "include_metadata");
  // Missing and null both mean true; other values follow Python truthiness, so 0 turns metadata
  // off.
  bool include_metadata = include.is_null() ? true : py_truthy(include);
  Json document_id = option(options, "document_id");
  Json chunk_id = option(options, "chunk_id");
  // Only a Neo4j store gets filled metadata. For other stores it stays an empty object, and the
  // file is known by node.document_id alone.
  bool fill = include_metadata && graph_store_->is_neo4j();
  std::vector<TextNode> nodes;
  nodes.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    const model::Element& element = elements[i];
    // tuple_keys may be shorter than elements; the elements past its end simply have no tuple
    // keys.
    const std::vector<std::string>* tuples = i < tuple_keys.size() ? &tuple_keys[i] : nullptr;
    auto is_tuple = [&](const std::string& key) {
      return tuples != nullptr && std::find(tuples->begin(), tuples->end(), key) != tuples->end();
    };
    TextNode node;
    // The option's id goes to each node of the call, which is why index_file_chunks refuses it for
    // several elements. Without it each node gets a fresh UUID; the element's own metadata
    // chunk_id is not used as the node id.
    node.id_ = chunk_id.is_string() && !chunk_id.get_ref<const std::string&>().empty()
                   ? chunk_id.get<std::string>()
                   : new_uuid4();
    node.text = element.text;
    // Without a document_id option this draws a new UUID per node, so nodes of one call would not
    // share a document.
    node.document_id = document_id.is_string() && !document_id.get_ref<const std::string&>().empty()
                           ? document_id.get<std::string>()
                           : new_uuid4();
    node.metadata = Json::object();
    if (fill) {
      // Set before the element's metadata is copied, so an element key of the same name replaces
      // the metadata entry, while node.document_id stays as it was.
      node.metadata["structure"] = element.structure;
      node.metadata["document_id"] = node.document_id;
      if (element.metadata) {
        Json dumped = element.metadata->dump();
        for (auto& [key, value] : dumped.items()) {
          // With {"page": 3, "tags": ["a"], "box": [0, 1]} and the tuple key "box", page and box
          // are kept and tags is dropped. A mapping is dropped even if its key is listed.
          if ((!value.is_array() && !value.is_object()) || (value.is_array() && is_tuple(key))) {
            node.metadata[key] = std::move(value);
          }
        }
      }
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void LlamaIndexGraphRAGIndexer::insert_nodes(const std::vector<TextNode>& nodes) {
  try {
    index_.insert_nodes(nodes);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // An interrupt is not logged as a failed insert, but it is raised again like the rest.
    if (!is_interrupt(error))
      llama_index_logger().error("Failed to insert nodes: " + describe_error(error).message);
    throw;
  }
}

Json LlamaIndexGraphRAGIndexer::index_file_chunks(const Json& elements, const std::string& file_id,
                                                  const Json& options, const TupleKeys& tuple_keys) {
  return answered(
      [&] {
        if (file_id.empty()) throw ValueError("file_id must be a non-empty string");
        // The file id fills this option below, so a caller's own value is refused, even an equal
        // one.
        if (options.is_object() && options.contains("document_id")) {
          throw TypeError(
              "LlamaIndexGraphRAGIndexer._create_text_nodes() got multiple values for keyword argument "
              "'document_id'");
        }
        std::vector<model::Element> records = elements_of(elements);
        Json chunk_id = option(options, "chunk_id");
        if (records.size() > 1 && chunk_id.is_string() && !chunk_id.get_ref<const std::string&>().empty()) {
          throw ValueError("the chunk_id option names one node, but " + std::to_string(records.size()) +
                           " elements were given");
        }
        // Works on a copy, leaving the caller's options unchanged.
        Json node_options = options.is_object() ? options : Json::object();
        node_options["document_id"] = file_id;
        insert_nodes(create_text_nodes(records, node_options, tuple_keys));
        // Does nothing in this class; a subclass's override runs once the nodes are stored.
        resolve_entities();
        // The total counts the given elements, not the nodes, and is 0 when elements is not an
        // array.
        return indexing_result(true, "", elements.is_array() ? static_cast<int64_t>(elements.size()) : 0);
      },
      indexing_result(false, "", 0));
}

Json LlamaIndexGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Json& options) {
  return answered(
      [&] {
        if (file_id.empty()) throw ValueError("file_id must be a non-empty string");
        if (options.is_object() && options.contains("document_id")) {
          throw TypeError("delete_by_document_id() got multiple values for keyword argument 'document_id'");
        }
        // Remaining options go on to the store; anything but an object is replaced by an empty
        // one.
        graph_store_->delete_by_document_id(file_id, options.is_object() ? options : Json::object());
        return deletion_result(true, "");
      },
      deletion_result(false, ""));
}

}  // namespace vorn_tessary::indexer::graph
