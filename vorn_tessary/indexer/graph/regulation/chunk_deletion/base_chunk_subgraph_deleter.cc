#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.h"

#include <algorithm>

#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

const std::vector<std::string>& owned_types() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> t;
    for (auto r : id_regulation::OWNED_RELATION_TYPES) t.emplace_back(to_string(r));
    std::sort(t.begin(), t.end());
    return t;
  }();
  return types;
}

}  // namespace

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_chunk_subgraph(const std::string& chunk_id,
                                                                      const std::string& index_name) {
  return store_->delete_chunks({chunk_id}, index_name, use_namespaced_id_, owned_types());
}

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_chunks_subgraph(
    const std::vector<std::string>& chunk_ids, const std::string& index_name) {
  if (chunk_ids.empty()) return {};
  return store_->delete_chunks(chunk_ids, index_name, use_namespaced_id_, owned_types());
}

GraphDeleteCounts EmbeddedChunkSubgraphDeleter::delete_file_subgraph(const std::string& file_id,
                                                                     const std::string& index_name) {
  return store_->delete_file(file_id, index_name, owned_types());
}

bool EmbeddedChunkSubgraphDeleter::check_chunk_exists(const std::string& chunk_id,
                                                      const std::string& index_name) {
  return store_->chunk_exists(chunk_id, index_name, use_namespaced_id_);
}

}  // namespace vorn_tessary::indexer::graph::regulation
