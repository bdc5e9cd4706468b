// FulltextDBIndexer: keeps chunk text, unembedded, in a full-text store
// chosen per call (embedded SQLite FTS5 for "chroma" with a local path or
// none, Chroma over HTTP, OpenSearch, Elasticsearch).
//   FulltextDBIndexer indexer;
//   Json opts = {{"db_engine", "opensearch"},
//                {"db_config", {{"index_name", "docs"}, {"url", "http://127.0.0.1:9200"}}}};
//   Json r = indexer.index_file_chunks(chunks, "file-1", opts);
// Options: db_engine, db_config (required; KeyError when absent),
// batch_size (100), max_retries (3 repeats after the first attempt).
// Errors are raised, except a delete that still meets version conflicts,
// an update whose chunk is not found (answered with "success" false) and a
// missing index in a delete (success). Replacing a file's chunks validates
// every chunk first and replaces them at once, so a failure leaves the
// earlier chunks in place. An instance may be shared between threads.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_datastore/store.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/indexer/db_indexer.h"
#include "vorn_tessary/indexer/utils.h"

namespace vorn_tessary::indexer {

inline constexpr int64_t FULLTEXT_DEFAULT_BATCH_SIZE = 100;
inline constexpr int64_t FULLTEXT_DEFAULT_MAX_RETRIES = 3;
inline constexpr int64_t FULLTEXT_DEFAULT_CACHE_SIZE = 128;

class FulltextDBIndexer : public DBIndexer {
 public:
  explicit FulltextDBIndexer(DataStoreMap data_store_map = {},
                             int64_t cache_size = FULLTEXT_DEFAULT_CACHE_SIZE,
                             std::vector<RetryableError> retryable_exceptions = {});

  VT_DB_INDEXER_OPERATIONS

  // Raises ValueError "batch_size must be greater than 0" or
  // "max_retries must be non-negative".
  static void validate_index_params(int64_t batch_size, int64_t max_retries);
  // Raises ValueError "Missing required metadata field: 'chunk_id'" (or
  // 'file_id') for an absent or empty identity.
  static void validate_chunk_metadata(const Json& metadata);
  std::shared_ptr<vorn_datastore::BaseDataStore> get_or_create_datastore_instance(const Json& db_engine,
                                                                                  const Json& db_config);
  // Sends each batch in one create call, with max_retries + 1 attempts on
  // retryable errors. A store may take a batch over (create_taking); a
  // failed attempt leaves it in place for the next.
  void process_batches(std::vector<std::vector<vorn_core::Chunk>>& batches,
                       vorn_datastore::BaseFulltextCapability& fulltext, int64_t max_retries);
  Json delete_by_filter(vorn_datastore::BaseDataStore& store, const vorn_datastore::Filter& filters);

 private:
  // A batched write's settings and store (index_file_chunks, index_chunks).
  struct BatchedWrite {
    int64_t batch_size;
    int64_t max_retries;
    std::shared_ptr<vorn_datastore::BaseDataStore> store;
  };
  BatchedWrite batched_write(const Json& options);
};

}  // namespace vorn_tessary::indexer
