/*
 * Writes elements as text chunks into a Graphiti store, one insert per file, and deletes them by
 * file or by chunk. The indexing calls all end in index_file_chunks, which has create_chunks build
 * the complete batch before the store is touched. Work run inside answered turns failures into
 * result dictionaries, while the checks in the constructor, index, index_chunk and delete_ stand
 * outside it and raise to the caller. The methods share only the store pointer, which the
 * constructor checks, so they use it without testing it again.
 */
#include "vorn_tessary/indexer/graph/graphiti_graph_rag_indexer.h"

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::indexer::graph {

namespace {

const vorn_core::Logger& graphiti_logger() {
  // Created on the first call and then shared; C++ makes this initialization safe between threads.
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.indexer.graph.graphiti_graph_rag_indexer");
  return log;
}

constexpr const char* kEmptyFileId = "file_id must be a non-empty string";

// metadata[key] of an element dictionary: null when absent; a missing
// "metadata" reads as an empty mapping.
Json metadata_value(const Json& element, const char* key) {
  if (!element.is_object())
    throw TypeError("element must be a dictionary, not " + std::string(py_type_name(element)));
  auto metadata = element.find("metadata");
  if (metadata == element.end()) return nullptr;
  // Only a missing "metadata" key reads as empty. One that is present but null or a list raises.
  if (!metadata->is_object()) {
    throw AttributeError("'" + std::string(py_type_name(*metadata)) + "' object has no attribute 'get'");
  }
  auto value = metadata->find(key);
  return value == metadata->end() ? Json() : *value;
}

// Ids may arrive as numbers: 7 becomes "7", while a string is taken unchanged.
std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : py_str(value);
}

}  // namespace

GraphitiGraphRAGIndexer::GraphitiGraphRAGIndexer(
    std::shared_ptr<vorn_datastore::GraphitiGraphRAGStore> graph_store)
    : graph_store_(std::move(graph_store)) {
  // Tests the member, because the parameter has been moved from. A null store gets the same error
  // as one without an index name.
  if (!graph_store_ || !graph_store_->has_index_name()) {
    throw ValueError(
        "GraphitiGraphRAGIndexer requires graph_store.index_name to be a non-empty string. It maps to "
        "Graphiti's group_id for namespace isolation. Without it, similarity search runs against all "
        "entities in the database, which causes embedding dimension mismatch errors when multiple "
        "embedding models have been used.");
  }
}

Json GraphitiGraphRAGIndexer::index(const Json& elements, const Json& options) {
  // Works on a copy, since the two ids are removed below; options that are not a dictionary count
  // as none.
  Json rest = options.is_object() ? options : Json::object();
  Json file_id = rest.contains("file_id") ? rest["file_id"] : Json();
  Json document_id = rest.contains("document_id") ? rest["document_id"] : Json();
  // The ids are consumed here and must not reach the store as options.
  rest.erase("file_id");
  rest.erase("document_id");
  graphiti_logger().info("Indexing elements with file_id: " + py_str(file_id) +
                         ", document_id: " + py_str(document_id));
  if (!py_truthy(file_id) && !py_truthy(document_id)) {
    throw ValueError("Missing required keyword argument: 'file_id' or 'document_id'");
  }
  // file_id goes first: "f1" with "d" gives f1, while "" with "d" gives d.
  return index_file_chunks(elements, text_of(py_truthy(file_id) ? file_id : document_id), rest);
}

Json GraphitiGraphRAGIndexer::delete_(const std::optional<std::string>& file_id,
                                      const std::optional<std::string>& chunk_id,
                                      const std::optional<std::string>& entity_id, const Json&) {
  // Counts selectors that are present, even if empty, so "" together with a chunk id is already
  // too many.
  int given = int(file_id.has_value()) + int(chunk_id.has_value()) + int(entity_id.has_value());
  if (given == 0) throw ValueError("Must provide exactly one of: file_id, chunk_id, entity_id");
  if (given > 1) throw ValueError("Cannot provide multiple deletion parameters simultaneously");
  // Stands outside the block below because delete_file_chunks answers its own failures. The
  // caller's options are not passed on.
  if (file_id && !file_id->empty()) return delete_file_chunks(*file_id, Json::object());
  return answered(
      [&] {
        if (chunk_id && !chunk_id->empty()) {
          graph_store_->delete_by_chunk_id(*chunk_id);
        } else if (entity_id && !entity_id->empty()) {
          graphiti_logger().warning("Entity deletion not supported for entity_id=" + *entity_id +
                                    ". Use chunk_id or file_id instead.");
          return deletion_result(
              false, "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.");
        }
        // Also reached when the one given selector is an empty string: nothing is deleted and the
        // answer is success.
        return deletion_result(true, "");
      },
      deletion_result(false, ""));
}

Json GraphitiGraphRAGIndexer::index_file_chunks(const Json& elements, const std::string& file_id,
                                                const Json& options) {
  return answered(
      [&] {
        // Comes before the file id check, so an empty list succeeds even without a file id.
        if (is_empty_list(elements)) return indexing_result(true, "", 0);
        if (file_id.empty()) throw ValueError(kEmptyFileId);
        // Builds every chunk first; one bad element raises here and nothing of the batch is
        // written.
        std::vector<vorn_core::Chunk> chunks = create_chunks(elements_of(elements), file_id);
        graph_store_->insert(chunks, options.is_object() ? options : Json::object());
        return indexing_result(true, "", static_cast<int64_t>(elements.size()));
      },
      indexing_result(false, "", 0));
}

std::vector<vorn_core::Chunk> GraphitiGraphRAGIndexer::create_chunks(
    const std::vector<model::Element>& elements, const std::string& file_id) {
  std::vector<vorn_core::Chunk> chunks;
  chunks.reserve(elements.size());
  for (const model::Element& element : elements) {
    // Both the metadata and the key may be absent; either case ends in the same error, as does an
    // empty id.
    const Json* chunk_id = element.metadata ? element.metadata->find("chunk_id") : nullptr;
    if (!chunk_id || !py_truthy(*chunk_id))
      throw ValueError("Element must have metadata with 'chunk_id' field");
    // The file id is the only metadata stored; everything else in the element's metadata is
    // dropped.
    chunks.emplace_back(element.text, Json{{"document_id", file_id}}, text_of(*chunk_id));
  }
  return chunks;
}

Json GraphitiGraphRAGIndexer::index_chunks(const Json& elements, const Json& options) {
  return answered(
      [&] {
        if (is_empty_list(elements)) return indexing_result(true, "", 0);
        if (!elements.is_array())
          throw TypeError("elements must be a list, not " + std::string(py_type_name(elements)));
        // A list of pairs rather than a map, so files are written in the order they first appear:
        // A, B, A gives A with two elements, then B. Each element searches it from the start, so
        // the cost grows with the number of files.
        std::vector<std::pair<std::string, Json>> groups;
        for (const Json& element : elements) {
          Json file_id = metadata_value(element, "file_id");
          if (!py_truthy(file_id)) throw ValueError("Each element must have metadata with 'file_id' field");
          std::string id = text_of(file_id);
          auto group =
              std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == id; });
          if (group == groups.end()) {
            groups.emplace_back(id, Json::array());
            // emplace_back may move the storage and invalidate iterators, so the new group's
            // position is taken afresh.
            group = groups.end() - 1;
          }
          group->second.push_back(element);
        }
        int64_t total = 0;
        for (const auto& [file_id, group] : groups) {
          Json result = index_file_chunks(group, file_id, options);
          // Stops at the first file that fails and answers its result with total 0. Files written
          // before it stay in the store, and later ones are not tried.
          if (!result.value("success", false)) return result;
          total += result.value("total", int64_t{0});
        }
        return indexing_result(true, "", total);
      },
      indexing_result(false, "", 0));
}

Json GraphitiGraphRAGIndexer::index_chunk(const Json& element, const Json& options) {
  // Runs outside answered, so a missing file id or malformed metadata raises, while a store
  // failure comes back as a result.
  Json file_id = metadata_value(element, "file_id");
  if (!py_truthy(file_id)) throw ValueError("Element must have metadata with 'file_id' field");
  Json result = index_file_chunks(Json::array({element}), text_of(file_id), options);
  Json chunk_id = metadata_value(element, "chunk_id");
  Json out = Json::object();
  if (result.value("success", false) == true) {
    out["success"] = true;
    out["error_message"] = "";
    // Echoes the id as the element gave it, so a number stays a number here although the store
    // received text.
    out["chunk_id"] = chunk_id;
  } else {
    out["success"] = false;
    out["error_message"] = result.value("error_message", std::string());
    out["chunk_id"] = nullptr;
  }
  return out;
}

Json GraphitiGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Json& options) {
  return answered(
      [&] {
        // Stops an empty id before the store could take it as a selection of all documents.
        if (file_id.empty()) throw ValueError(kEmptyFileId);
        graph_store_->delete_by_document_id(file_id, options.is_object() ? options : Json::object());
        return deletion_result(true, "");
      },
      deletion_result(false, ""));
}

// The file id and the options are ignored; the chunk id alone selects what is deleted.
Json GraphitiGraphRAGIndexer::delete_chunk(const std::string& chunk_id, const std::string&, const Json&) {
  return answered(
      [&] {
        graph_store_->delete_by_chunk_id(chunk_id);
        return deletion_result(true, "");
      },
      deletion_result(false, ""));
}

}  // namespace vorn_tessary::indexer::graph
