/*
 * Supplies the common ground of graph indexers: store operations that all refuse with
 * NotImplementedError, and helpers that shape answers and read element lists. The result builders
 * give success and error_message keys, and answered runs a piece of work and puts the text of a
 * caught error into a prepared failure map.
 */
#include "vorn_tessary/indexer/graph/graph_rag_indexer.h"

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::indexer::graph {

Json BaseGraphRAGIndexer::indexing_result(bool success, std::string error_message, int64_t total) {
  Json out = Json::object();
  out["success"] = success;
  out["error_message"] = std::move(error_message);
  out["total"] = total;
  return out;
}

Json BaseGraphRAGIndexer::deletion_result(bool success, std::string error_message) {
  Json out = Json::object();
  out["success"] = success;
  out["error_message"] = std::move(error_message);
  return out;
}

// Leaves by throwing on every call. The operations below have no return statement and depend on
// that. For index_chunk the text starts "index_chunk() is not yet implemented for".
void BaseGraphRAGIndexer::not_implemented(std::string_view operation) const {
  throw NotImplementedError(std::string(operation) + "() is not yet implemented for " + component_name() +
                            ".");
}

Json BaseGraphRAGIndexer::index_file_chunks(const Json&, const std::string&, const Json&) {
  not_implemented("index_file_chunks");
}
Json BaseGraphRAGIndexer::get_file_chunks(const std::string&, int64_t, int64_t, const Json&) {
  not_implemented("get_file_chunks");
}
Json BaseGraphRAGIndexer::delete_file_chunks(const std::string&, const Json&) {
  not_implemented("delete_file_chunks");
}
Json BaseGraphRAGIndexer::index_chunks(const Json&, const Json&) { not_implemented("index_chunks"); }
Json BaseGraphRAGIndexer::index_chunk(const Json&, const Json&) { not_implemented("index_chunk"); }
Json BaseGraphRAGIndexer::get_chunk(const std::string&, const std::string&, const Json&) {
  not_implemented("get_chunk");
}
Json BaseGraphRAGIndexer::update_chunk(const Json&, const Json&) { not_implemented("update_chunk"); }
Json BaseGraphRAGIndexer::update_chunk_metadata(const std::string&, const std::string&, const Json&,
                                                const Json&) {
  not_implemented("update_chunk_metadata");
}
Json BaseGraphRAGIndexer::delete_chunk(const std::string&, const std::string&, const Json&) {
  not_implemented("delete_chunk");
}

// The caller supplies the failure map, so its other keys, such as a total of 0, go out as given
// and only error_message is overwritten.
Json BaseGraphRAGIndexer::answered(const std::function<Json()>& work, Json failure) {
  return failure_as_result(work, [&](std::exception_ptr error) {
    failure["error_message"] = describe_error(error).message;
    return failure;
  });
}

// Null stands for no elements; other values go to the parser.
std::vector<model::Element> BaseGraphRAGIndexer::elements_of(const Json& elements) {
  if (elements.is_null()) return {};
  return model::Element::from_list_dict(elements);
}

// An empty object is not an empty list: {} gives false, null and [] give true.
bool BaseGraphRAGIndexer::is_empty_list(const Json& elements) {
  return elements.is_null() || (elements.is_array() && elements.empty());
}

}  // namespace vorn_tessary::indexer::graph
