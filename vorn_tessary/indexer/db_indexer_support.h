// What the vector and full-text indexers share: their base class (the store
// map, retryable errors, store cache and logger), option reading, the chunk
// filters, result maps, retry matching and the conflict-aware file delete.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_datastore/store.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/indexer/utils.h"
#include "vorn_tessary/utils/component.h"

namespace vorn_tessary::indexer {

inline constexpr const char* METADATA_FILE_ID_KEY = "metadata.file_id";
inline constexpr const char* METADATA_CHUNK_ID_KEY = "metadata.chunk_id";
inline constexpr const char* METADATA_ORDER_KEY = "metadata.order";
inline const std::vector<std::string> CHUNK_IDENTITY_METADATA_KEYS = {"chunk_id", "file_id"};

// The chunks a write operation indexes: element maps, converted inside the
// operation (where their errors belong), or chunk records that the
// caller's edge made from them already, having found nothing a conversion
// would refuse (the Python edge writes a caller's plain dicts straight to
// stored text this way). Copies share what they hold.
class ChunkInput {
 public:
  ChunkInput() = default;
  // Element maps the caller keeps alive for the call.
  static ChunkInput of(const Json& elements);
  static ChunkInput of(Json&& elements);
  static ChunkInput of(std::vector<vorn_core::Chunk> chunks);

  size_t size() const;
  bool has_chunks() const { return chunks_ != nullptr; }
  // The element maps (not for ready chunks).
  const Json& elements() const;
  // The ready chunks, taken over.
  std::vector<vorn_core::Chunk> take_chunks() { return std::move(*chunks_); }

 private:
  std::shared_ptr<std::vector<vorn_core::Chunk>> chunks_;
  const Json* borrowed_ = nullptr;
  std::shared_ptr<const Json> owned_;
};

// Engine name -> data-store class, in insertion order.
using DataStoreMap = std::vector<std::pair<std::string, vorn_datastore::DataStoreClass>>;
DataStoreMap default_data_store_map();

// Tells whether a failed write may be repeated. The default list holds the
// store clients' connection and timeout errors.
using RetryableError = std::function<bool(const std::exception_ptr&)>;
std::vector<RetryableError> default_retryable_errors();
bool matches_any(const std::vector<RetryableError>& list, const std::exception_ptr& error);

// The class the map holds for `db_engine`; ValueError "<prefix><engine>"
// when it holds none.
const vorn_datastore::DataStoreClass& find_store_class(const DataStoreMap& map,
                                                       const Json& db_engine,
                                                       const std::string& unsupported_prefix);

// An id or setting in its plain text form.
std::string setting_text(const Json& v);

// "Chunk not found for chunk_id '<c>' and file_id '<f>'"
std::string not_found_text(const std::string& chunk_id, const std::string& file_id);

// The answer of a single-chunk delete: a failure, with a warning, when the
// store skipped changed records; success otherwise.
Json chunk_delete_result(const Json& response, const std::string& chunk_id,
                         const std::string& file_id, const vorn_core::Logger& log);

// A metadata patch without the identity keys; TypeError for a non-mapping.
Json metadata_patch(const Json& metadata);

// The store settings and write settings every write reads: "db_engine" and
// "db_config" required (KeyError), "batch_size" and "max_retries" integers
// (a boolean as 0 or 1) defaulting to the given values.
struct WriteOptions {
  const Json& engine;
  const Json& config;
  int64_t batch_size;
  int64_t max_retries;
};
WriteOptions read_write_options(const Json& options, int64_t batch_size, int64_t max_retries);

// Python's truth value of a configuration value.
bool is_empty_setting(const Json& v);

vorn_datastore::Filter file_filter(const std::string& file_id);
vorn_datastore::Filter chunk_filter(const std::string& chunk_id, const std::string& file_id);

// {"success": true/false, "error_message": ...}
Json result_map(bool success, const std::string& error_message);

// The Python class name and text of an error; rethrows interrupts.
std::pair<std::string, std::string> describe_or_rethrow(const std::exception_ptr& error);

// {"deleted", "version_conflicts"} of a delete response, or {} for a
// response that is not a map.
Json normalise_delete_response(const Json& response);

// Whether the error says the index or collection does not exist.
bool is_not_found(const std::exception_ptr& error);

// The file delete that repeats while the store reports version conflicts:
// at most `attempts` deletes; answers the result map.
Json delete_file_with_conflict_retries(vorn_datastore::BaseDataStore& store,
                                       const std::function<Json()>& delete_once,
                                       const std::string& file_id, int64_t attempts,
                                       const vorn_core::Logger& log);

// The largest page size: the widest size the search engines take.
inline constexpr int64_t kMaxPageSize = 2147483647;
// The store query of page `page` (from 0) of `size` records in chunk order.
// Raises ValueError for a size below 1 or a page below 0, InvalidConfigError
// for a size past kMaxPageSize or a page whose first record lies past the
// last position a store can count to.
vorn_datastore::QueryOptions file_page_query(int64_t page, int64_t size);

// One page of `get_file_chunks` as the store keeps it: its records, the
// file's total and the page requested.
struct StoredPage {
  std::vector<vorn_datastore::StoredChunk> records;
  int64_t total = 0;
  int64_t page = 0;
  int64_t size = 0;
};
// {"page", "size", "total_chunks", "total_pages", "has_next", "has_previous"}
Json pagination_map(const StoredPage& page);
// A stored record as an element map ({"text", "structure", "metadata"}),
// as Element::from_chunk reads it.
Json stored_element_map(vorn_datastore::StoredChunk record);
// The answer of `get_file_chunks`: {"chunks": element maps, "pagination"}.
Json page_map(StoredPage page);

// The base of the store-backed indexers: an engine map and a retryable
// error list (empty ones take the defaults), a cache of `cache_size` stores
// and a logger named after the class. Errors do not pass through
// normalize_errors.
class DBIndexer : public BaseIndexer, public Component {
 public:
  DBIndexer(std::string class_name, DataStoreMap data_store_map, int64_t cache_size,
            std::vector<RetryableError> retryable_exceptions);

  std::string class_name() const override { return class_name_; }
  const vorn_core::Logger& logger() const { return logger_; }
  // A host's subclass logs under its own name.
  void set_logger_name(const std::string& name) { logger_ = vorn_core::Logger(name); }
  const DataStoreMap& data_store_map() const { return data_store_map_; }
  // The page get_file_chunks answers, as the store keeps its records.
  virtual StoredPage get_file_page(const std::string& file_id, int64_t page, int64_t size,
                                   const Json& options) = 0;

 protected:
  std::string class_name_;
  vorn_core::Logger logger_;
  DataStoreMap data_store_map_;
  std::vector<RetryableError> retryable_exceptions_;
  StoreCache cache_;
};

}  // namespace vorn_tessary::indexer
