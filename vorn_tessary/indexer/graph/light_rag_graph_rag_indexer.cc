/*
 * Writes a file's chunks to a LightRAG store and deletes them by file or by chunk id. Indexing
 * builds two parallel lists, texts and chunk ids, inserts both, and then maps the file id to those
 * ids in the graph. The work of each operation runs inside answered, with a failure result beside
 * it, so a refusal thrown there comes back as an answer. The constructor initializes the store
 * before any operation can reach it.
 */
#include "vorn_tessary/indexer/graph/light_rag_graph_rag_indexer.h"

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::indexer::graph {

namespace {

// Only the clean-up after a failed mapping logs.
const vorn_core::Logger& light_rag_logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.indexer.graph.light_rag_graph_rag_indexer");
  return log;
}

}  // namespace

LightRAGGraphRAGIndexer::LightRAGGraphRAGIndexer(std::shared_ptr<vorn_datastore::LightRAGStore> graph_store)
    : graph_store_(std::move(graph_store)) {
  // Checked first because the next line already calls through the pointer.
  if (!graph_store_) throw TypeError("graph_store must be a LightRAG data store, not None");
  graph_store_->ensure_initialized();
}

Json LightRAGGraphRAGIndexer::index_file_chunks(const Json& elements, const std::string& file_id,
                                                const Json&) {
  return answered(
      [&] {
        // Comes before the file id check, so an empty list succeeds with total 0 whatever the file
        // id is.
        if (is_empty_list(elements)) return indexing_result(true, "", 0);
        if (file_id.empty()) throw ValueError("file_id must be a non-empty string");
        std::vector<model::Element> records = elements_of(elements);
        std::vector<std::string> ids, texts;
        ids.reserve(records.size());
        texts.reserve(records.size());
        // Position i in ids and texts must describe the same element. An element without a
        // chunk_id throws here, before the insert, so a bad second element leaves the first one
        // unstored too. A non-string id such as 7 is stored as "7".
        for (const model::Element& element : records) {
          const Json* chunk_id = element.metadata ? element.metadata->find("chunk_id") : nullptr;
          if (!chunk_id) throw KeyError("chunk_id");
          ids.push_back(chunk_id->is_string() ? chunk_id->get<std::string>() : py_str(*chunk_id));
          texts.push_back(element.text);
        }
        graph_store_->insert(texts, ids);
        try {
          graph_store_->map_file_id_to_chunk_ids_using_graph(file_id, ids);
        } catch (...) {
          std::exception_ptr error = std::current_exception();
          // An interrupt leaves at once, skipping the clean-up loop.
          rethrow_if_interrupt(error);
          // The texts would stay in the engine with no file to delete them by.
          for (const std::string& id : ids) {
            // Each removal is guarded separately: if c2 of c1, c2, c3 fails, c3 is still tried.
            log_and_go_on([&] { graph_store_->delete_chunk(id); },
                          [&](std::exception_ptr e) {
                            light_rag_logger().warning(
                                "Could not remove chunk %s after the file mapping failed: %s",
                                Json::array({id, describe_error(e).message}));
                          });
          }
          // The caller gets the mapping error, not one from the clean-up.
          std::rethrow_exception(error);
        }
        return indexing_result(true, "", static_cast<int64_t>(elements.size()));
      },
      indexing_result(false, "", 0));
}

Json LightRAGGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Json&) {
  return answered(
      [&] {
        if (file_id.empty()) throw ValueError("file_id must be a non-empty string");
        graph_store_->delete_by_document_id(file_id);
        return deletion_result(true, "");
      },
      deletion_result(false, ""));
}

Json LightRAGGraphRAGIndexer::delete_chunk(const std::string& chunk_id, const std::string&, const Json&) {
  return answered(
      [&] {
        graph_store_->delete_chunk(chunk_id);
        return deletion_result(true, "");
      },
      deletion_result(false, ""));
}

}  // namespace vorn_tessary::indexer::graph
