// DBIndexer: the base of the store-backed indexers (vector and full text),
// with the pieces of their contract a host's edge takes and gives: the chunk
// input of a write, the engine map, the retryable errors and the stored page
// that get_file_chunks answers.
//   DataStoreMap map = default_data_store_map();
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_datastore/store.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/indexer/utils.h"

namespace vorn_tessary::indexer {

// The chunks a write operation indexes: element records or maps, converted
// inside the operation (where their errors belong), or ready chunks that
// the caller's edge made from them already, having found nothing a
// conversion would refuse (the Python edge writes a caller's plain dicts
// straight to stored text this way). Copies share what they hold.
class ChunkInput {
 public:
  ChunkInput() = default;
  // Element maps the caller keeps alive for the call.
  static ChunkInput of(const Json& elements);
  static ChunkInput of(Json&& elements);
  static ChunkInput of(std::vector<vorn_core::Chunk> chunks);
  static ChunkInput of(model::ElementList records);

  size_t size() const;
  bool has_chunks() const { return chunks_ != nullptr; }
  // The element maps (not for ready chunks or records).
  const Json& elements() const;
  // The element records, taken over, or the maps converted (not for ready
  // chunks).
  std::vector<model::Element> take_records();
  bool has_records() const { return records_ != nullptr; }
  // The ready chunks, taken over.
  std::vector<vorn_core::Chunk> take_chunks() { return std::move(*chunks_); }

 private:
  std::shared_ptr<std::vector<vorn_core::Chunk>> chunks_;
  std::shared_ptr<model::ElementList> records_;
  const Json* borrowed_ = nullptr;
  std::shared_ptr<const Json> owned_;
};

// The element of a single-chunk write: one element record or map, or the
// chunk the caller's edge made of it, as ChunkInput holds them.
struct ElementInput {
  ChunkInput one;
  static ElementInput of(const Json& element);
  static ElementInput of(model::Element element);
  // The element record, taken over, or the map converted (not for a ready
  // chunk).
  model::Element take_record();
};

// Engine name -> data-store class, in insertion order.
using DataStoreMap = std::vector<std::pair<std::string, vorn_datastore::DataStoreClass>>;
DataStoreMap default_data_store_map();

// Tells whether a failed write may be repeated. The default list holds the
// store clients' connection and timeout errors.
using RetryableError = std::function<bool(const std::exception_ptr&)>;
std::vector<RetryableError> default_retryable_errors();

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

// The operations a store-backed indexer writes through its own capability
// (the record forms of the writes, the metadata update and the deletes),
// declared in its class body: class FulltextDBIndexer : public DBIndexer {
// public: VT_DB_INDEXER_OPERATIONS ... };
#define VT_DB_INDEXER_OPERATIONS                                                                            \
  Json index_file_chunk_records(ChunkInput elements, const std::string& file_id, const Json& options)       \
      override;                                                                                             \
  Json index_chunk_records(ChunkInput elements, const Json& options) override;                              \
  Json index_chunk_record(ElementInput element, const Json& options) override;                              \
  Json update_chunk_record(ElementInput element, const Json& options) override;                             \
  Json update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Json& metadata, \
                             const Json& options) override;                                                 \
  Json delete_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) override; \
  Json delete_file_chunks(const std::string& file_id, const Json& options) override;                        \
  std::shared_ptr<vorn_datastore::BaseDataStore> store_for(const Json& options) override;

// The base of the store-backed indexers: an engine map and a retryable
// error list (empty ones take the defaults), a cache of `cache_size` stores
// and a logger named after the class. It gives the operations that read the
// store the same way whatever the capability (the page and chunk reads) and
// the writes over element maps; a derived indexer writes and deletes
// through its capability in the record forms. Errors do not pass through
// normalize_errors.
class DBIndexer : public BaseIndexer, public Component {
 public:
  // How get_file_chunks finds a file's total: counted by the store on every
  // call, or, for a first page that came back short, the page's own count.
  enum class PageTotal { kCountedEveryCall, kShortFirstPage };

  DBIndexer(std::string class_name, DataStoreMap data_store_map, int64_t cache_size,
            std::vector<RetryableError> retryable_exceptions, PageTotal page_total);

  std::string class_name() const override { return class_name_; }
  const vorn_core::Logger& logger() const { return logger_; }
  // A host's subclass logs under its own name.
  void set_logger_name(const std::string& name) { logger_ = vorn_core::Logger(name); }
  const DataStoreMap& data_store_map() const { return data_store_map_; }

  // The writes over element records and maps: the record forms below over
  // them.
  Json index_file_chunks(model::ElementList elements, const std::string& file_id,
                         const Json& options) override;
  Json index_chunks(model::ElementList elements, const Json& options) override;
  Json index_chunk(model::Element element, const Json& options) override;
  Json update_chunk(model::Element element, const Json& options) override;
  Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) override;
  Json index_chunks(const Json& elements, const Json& options) override;
  Json index_chunk(const Json& element, const Json& options) override;
  Json update_chunk(const Json& element, const Json& options) override;
  // index_file_chunks and index_chunks over element maps or ready chunks.
  virtual Json index_file_chunk_records(ChunkInput elements, const std::string& file_id,
                                        const Json& options) = 0;
  virtual Json index_chunk_records(ChunkInput elements, const Json& options) = 0;
  // index_chunk and update_chunk over an element map or a ready chunk.
  virtual Json index_chunk_record(ElementInput element, const Json& options) = 0;
  virtual Json update_chunk_record(ElementInput element, const Json& options) = 0;

  // The page of get_file_page as element maps: {"chunks", "pagination"}.
  Json get_file_chunks(const std::string& file_id, int64_t page, int64_t size, const Json& options) override;
  // The record of get_chunk_record as an element map; null when not found.
  Json get_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) override;
  // The page get_file_chunks answers, as the store keeps its records.
  // Raises as file_page_query does for a page or size out of range.
  StoredPage get_file_page(const std::string& file_id, int64_t page, int64_t size, const Json& options);
  // The record get_chunk answers, as the store keeps it (none: not found).
  std::optional<vorn_datastore::StoredChunk> get_chunk_record(const std::string& chunk_id,
                                                              const std::string& file_id,
                                                              const Json& options);

  // The cached store that a call's store settings name; "<setting> is
  // required" as MissingConfigKeyError (a KeyError too) for a setting that
  // is absent, as InvalidConfigValueError (a ValueError too) for one that
  // is None or empty.
  virtual std::shared_ptr<vorn_datastore::BaseDataStore> store_for(const Json& options) = 0;

 protected:
  std::string class_name_;
  vorn_core::Logger logger_;
  DataStoreMap data_store_map_;
  std::vector<RetryableError> retryable_exceptions_;
  StoreCache cache_;
  PageTotal page_total_;
};

}  // namespace vorn_tessary::indexer
