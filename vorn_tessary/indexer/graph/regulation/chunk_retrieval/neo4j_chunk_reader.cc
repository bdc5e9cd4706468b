/*
 * Reads chunk payloads from Neo4j with Cypher built as text and values passed as parameters.
 * get_chunk decodes one payload itself; get_file_chunks runs a count query and a page query, turns
 * the page into payload rows and leaves decoding and page arithmetic to build_page_result. Query
 * errors are logged at debug level and rethrown.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/neo4j_chunk_reader.h"

#include <atomic>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/worker_pool.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/graph_namespace_utils.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

// The function-local static is built once, on first use, and that step is thread-safe in C++.
const vorn_core::Logger& logger() {
  static const vorn_core::Logger log = vorn_core::LoggerManager().get_logger(
      "vorn_tessary.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader");
  return log;
}

constexpr const char* kIndent = "\n        ";

}  // namespace

Json Neo4jChunkReader::get_chunk(const std::string& chunk_id, const std::string& index_name) {
  // The returned params must also bind $index_name, since the MATCH line below uses it besides the
  // id condition.
  auto [id_match, params] = build_cypher_chunk_id_match(chunk_id, index_name, use_namespaced_id_);
  // A Chunk node without a payload is filtered out here, so it reads as a missing chunk and not as
  // a corrupt one.
  std::string q = std::string(kIndent) + "MATCH (c:Chunk {index_name: $index_name})" + kIndent + "WHERE " +
                  id_match + " AND c.element_json IS NOT NULL" + kIndent +
                  "RETURN c.element_json AS element_json" + kIndent + "LIMIT 1" + kIndent;
  Json rows;
  try {
    rows = store_->retrieve(q, params);
  } catch (const std::exception& e) {
    logger().debug("Failed to retrieve chunk (chunk_id=%s): %s", Json::array({chunk_id, e.what()}));
    throw;
  }
  if (rows.empty()) return nullptr;
  try {
    return loads(rows[0]["element_json"].get<std::string>());
  } catch (const ValueError&) {
    throw id_regulation::IndexPayloadCorruptError(
        std::nullopt, {.context = {{"stage", "reader"}, {"operation", "get_chunk"}, {"chunkId", chunk_id}}});
  }
}

Json Neo4jChunkReader::get_file_chunks(const std::string& file_id, const std::string& index_name,
                                       int64_t page, int64_t size) {
  Json base = {{"file_id", file_id}, {"index_name", index_name}};
  // Both queries share this head, so the total counts by the same filter that the page is cut
  // from. If one filter changed alone, total_pages would no longer fit the rows.
  const std::string head = std::string(kIndent) +
                           "MATCH (c:Chunk {file_id: $file_id, index_name: $index_name})" + kIndent +
                           "WHERE c.element_json IS NOT NULL";
  const std::string count_q = head + kIndent + "RETURN count(c) AS total" + kIndent;
  const std::string page_q = head + kIndent + "RETURN c.id AS chunk_node_id, c.element_json AS element_json" +
                             kIndent + "ORDER BY c.order" + kIndent + "SKIP $skip" + kIndent +
                             "LIMIT $limit" + kIndent;
  Json page_params = base;
  page_params["skip"] = page * size;
  page_params["limit"] = size;
  Json count_rows, page_rows;
  try {
    // The count and the page are asked for at once, on the shared pool.
    std::atomic<int> next{0};
    run_parallel(2, [&](unsigned) {
      // Each worker claims a job number by incrementing the counter, so each query runs at most
      // once, and a single worker would take both in turn. The jobs write to different variables
      // and therefore need no lock.
      for (int i = next++; i < 2; i = next++) {
        if (i == 0) {
          page_rows = store_->retrieve(page_q, page_params, size);
        } else {
          count_rows = store_->retrieve(count_q, base);
        }
      }
    });
  } catch (const std::exception& e) {
    logger().debug("Failed to retrieve file chunks (file_id=%s, page=%d, size=%d): %s",
                   Json::array({file_id, page, size, e.what()}));
    throw;
  }
  int64_t total = count_rows.empty() ? 0 : count_rows[0].value("total", 0);
  std::vector<vorn_datastore::ChunkPayloadRow> rows;
  for (const Json& row : page_rows) {
    // The node id serves to name a row whose payload fails to decode, so a missing or non-string
    // id becomes empty text instead of failing the page.
    std::string node_id = row.contains("chunk_node_id") && row["chunk_node_id"].is_string()
                              ? row["chunk_node_id"].get<std::string>()
                              : "";
    // The query's IS NOT NULL filter keeps null payloads from reaching this string conversion.
    rows.push_back({node_id, row["element_json"].get<std::string>()});
  }
  return build_page_result(file_id, page, size, total, rows);
}

}  // namespace vorn_tessary::indexer::graph::regulation
