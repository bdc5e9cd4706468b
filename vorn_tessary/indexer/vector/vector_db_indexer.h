// VectorDBIndexer: embeds chunk text and keeps chunks with their vectors in
// a store chosen per call (embedded SQLite for "chroma" with a local path or
// none, Chroma over HTTP, OpenSearch, Elasticsearch).
//   VectorDBIndexer indexer;
//   Json opts = {{"em_invoker_kwargs", {{"model_id", "hashed"}}},
//                {"db_engine", "chroma"},
//                {"db_config", {{"collection_name", "docs"}, {"persist_directory", dir}}}};
//   Json r = indexer.index_file_chunks(chunks, "file-1", opts);  // {"success", "error_message", "total"}
// Options: em_invoker_kwargs, db_engine, db_config (required; KeyError when
// absent), batch_size (100), max_retries (3 write attempts). The options'
// errors and store-building errors are raised; later failures of writes,
// updates and deletes are answered with "success" false; reads raise.
// Replacing a file's chunks validates and embeds every chunk first, then
// replaces them at once, so a failure leaves the earlier chunks in place.
// Stored chunks carry "em_invoker_kwargs" without any secret. An instance
// may be shared between threads.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_datastore/store.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/indexer/db_indexer.h"
#include "vorn_tessary/indexer/utils.h"

namespace vorn_tessary::indexer {

inline constexpr int64_t VECTOR_DEFAULT_BATCH_SIZE = 100;
inline constexpr int64_t VECTOR_DEFAULT_MAX_RETRIES = 3;
inline constexpr int64_t VECTOR_DEFAULT_CACHE_SIZE = 128;
inline constexpr const char* EM_INVOKER_KWARGS_KEY = "em_invoker_kwargs";

class VectorDBIndexer : public DBIndexer {
 public:
  using Payload = std::vector<std::pair<vorn_core::Chunk, vorn_datastore::Vector>>;

  // An empty map or list takes the defaults.
  explicit VectorDBIndexer(DataStoreMap data_store_map = {}, int64_t cache_size = VECTOR_DEFAULT_CACHE_SIZE,
                           std::vector<RetryableError> retryable_exceptions = {});

  VT_DB_INDEXER_OPERATIONS

  // Raises ValueError "batch_size must be greater than 0" or
  // "max_retries must be greater than or equal to 0".
  static void validate_index_params(int64_t batch_size, int64_t max_retries);
  // The cached store for these settings (InvalidConfigValueError for an
  // empty setting or an engine outside the map).
  std::shared_ptr<vorn_datastore::BaseDataStore> get_or_create_datastore_instance(
      const Json& em_invoker_kwargs, const Json& db_engine, const Json& db_config);
  // The three store settings of a call's options, read in this order,
  // unchecked but for being there (MissingConfigKeyError naming the first
  // one absent); they live as long as the options do.
  struct StoreSettings {
    const Json& em_invoker_kwargs;
    const Json& db_engine;
    const Json& db_config;
  };
  StoreSettings store_settings(const Json& options) const;

  // Extension points: what is embedded and stored for a group of chunks.
  virtual Payload build_write_payload(const std::vector<vorn_core::Chunk>& chunks,
                                      vorn_datastore::BaseVectorCapability& vector_capability);
  virtual std::vector<vorn_datastore::Vector> embed_inputs(
      vorn_datastore::BaseVectorCapability& vector_capability, const std::vector<std::string>& inputs);
  // Builds the payload once, then writes it with max(max_retries, 1)
  // attempts; answers the pairs written.
  int64_t write_chunks_with_retry(const std::vector<vorn_core::Chunk>& chunks,
                                  vorn_datastore::BaseVectorCapability& vector_capability,
                                  int64_t max_retries, const std::string& label);
  int64_t write_payload_with_retry(const Payload& payload, size_t chunk_count,
                                   vorn_datastore::BaseVectorCapability& vector_capability,
                                   int64_t max_retries, const std::string& label);
  int64_t process_batches(const std::vector<std::vector<vorn_core::Chunk>>& batches,
                          vorn_datastore::BaseVectorCapability& vector_capability, int64_t max_retries);
  // The counts of one delete; "conflicts" proceed on REST stores.
  Json vector_delete_by_filter(vorn_datastore::BaseVectorCapability& vector_capability,
                               const vorn_datastore::Filter& filters);

 private:
  // A batched write's settings, embedding options and store
  // (index_file_chunks, index_chunks).
  struct BatchedWrite {
    int64_t batch_size;
    int64_t max_retries;
    const Json& em_invoker_kwargs;
    std::shared_ptr<vorn_datastore::BaseDataStore> store;
  };
  BatchedWrite batched_write(const Json& options);
  // Writes the one chunk of index_chunk or update_chunk; answers success
  // with its id. ValueError when its payload is empty.
  Json write_single_chunk(const std::vector<vorn_core::Chunk>& chunks,
                          vorn_datastore::BaseVectorCapability& cap, int64_t max_retries);
  // stamped_chunks cut into batches of `batch_size`.
  std::vector<std::vector<vorn_core::Chunk>> stamped_batches(ChunkInput elements,
                                                             const Json& em_invoker_kwargs,
                                                             bool check_identity, int64_t batch_size);
  std::vector<vorn_core::Chunk> stamped_chunks(ChunkInput elements, const Json& em_invoker_kwargs,
                                               bool check_identity);
};

}  // namespace vorn_tessary::indexer
