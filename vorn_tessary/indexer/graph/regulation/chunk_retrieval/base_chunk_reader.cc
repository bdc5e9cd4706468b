/*
 * Reads stored chunk payloads out of the embedded graph store and shapes the paged answer, which
 * the Neo4j reader builds through the same build_page_result. A single lookup throws on a corrupt
 * payload, while a page keeps its good rows and reports the bad ones beside them.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.h"

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"

namespace vorn_tessary::indexer::graph::regulation {

Json EmbeddedChunkReader::get_chunk(const std::string& chunk_id, const std::string& index_name) {
  auto text = store_->chunk_payload(chunk_id, index_name, use_namespaced_id_);
  if (!text) return nullptr;
  try {
    return loads(*text);
  } catch (const ValueError&) {
    throw id_regulation::IndexPayloadCorruptError(
        std::nullopt, {.context = {{"stage", "reader"}, {"operation", "get_chunk"}, {"chunkId", chunk_id}}});
  }
}

Json EmbeddedChunkReader::get_file_chunks(const std::string& file_id, const std::string& index_name,
                                          int64_t page, int64_t size) {
  // Pages count from zero: page 2 of size 20 starts at offset 40.
  auto [total, rows] = store_->file_chunk_payloads(file_id, index_name, page * size, size);
  return build_page_result(file_id, page, size, total, rows);
}

Json build_page_result(const std::string& file_id, int64_t page, int64_t size, int64_t total,
                       const std::vector<vorn_datastore::ChunkPayloadRow>& rows) {
  Json chunks = Json::array();
  Json errors = Json::array();
  for (const auto& row : rows) {
    try {
      chunks.push_back(loads(row.element_json));
    } catch (const ValueError&) {
      // Built for its dictionary form and not thrown, so one bad row does not cost the caller the
      // page. The row still counts in total_chunks.
      id_regulation::IndexPayloadCorruptError err(std::nullopt, {.context = {{"stage", "reader"},
                                                                             {"operation", "get_file_chunks"},
                                                                             {"fileId", file_id},
                                                                             {"chunkId", row.node_id}}});
      errors.push_back(err.to_dict());
    }
  }
  // Rounds up: 41 chunks at size 20 give 60 / 20 = 3 pages, so page 1 has a next page and page 2
  // has none. Size 0 would divide by zero and answers 0 pages instead.
  int64_t total_pages = size != 0 ? (total + size - 1) / size : 0;
  Json pagination = {{"page", page},
                     {"size", size},
                     {"total_chunks", total},
                     {"total_pages", total_pages},
                     {"has_next", page < total_pages - 1},
                     {"has_previous", page > 0}};
  if (!errors.empty()) pagination["errors"] = std::move(errors);
  return Json{{"chunks", std::move(chunks)}, {"pagination", std::move(pagination)}};
}

}  // namespace vorn_tessary::indexer::graph::regulation
