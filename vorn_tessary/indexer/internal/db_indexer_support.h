// What the vector and full-text indexers share behind their base class
// (indexer/db_indexer.h): option reading, the chunk filters, result maps,
// retry matching and the conflict-aware file delete.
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
#include "vorn_tessary/indexer/db_indexer.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::indexer {

inline constexpr const char* METADATA_FILE_ID_KEY = "metadata.file_id";
inline constexpr const char* METADATA_CHUNK_ID_KEY = "metadata.chunk_id";
inline constexpr const char* METADATA_ORDER_KEY = "metadata.order";
inline const std::vector<std::string> CHUNK_IDENTITY_METADATA_KEYS = {"chunk_id", "file_id"};

// ValueError "Missing required metadata field: 'chunk_id'" (or 'file_id')
// when the element's metadata lacks that identity or holds an empty one.
void require_chunk_identity(const model::Element& element);

// The chunk an update writes over its stored record, with its identity: a
// ready chunk as the caller's edge made it, or the element map parsed
// (ValueError as require_chunk_identity for an element without identity).
struct UpdateTarget {
  std::string chunk_id;
  std::string file_id;
  // The chunk records to write, taken over.
  std::vector<vorn_core::Chunk> take_chunks();

  std::vector<vorn_core::Chunk> ready;
  std::optional<model::Element> parsed;
};
UpdateTarget update_target(ElementInput element);

// Whether `error` is one that an entry of `list` lets a write repeat.
bool matches_any(const std::vector<RetryableError>& list, const std::exception_ptr& error);

// The class the map holds for `db_engine`; InvalidConfigValueError
// "<prefix><engine> (known engines: <the map's names>)" from `component`
// when it holds none.
const vorn_datastore::DataStoreClass& find_store_class(const DataStoreMap& map, const Json& db_engine,
                                                       const std::string& unsupported_prefix,
                                                       const std::string& component);

// The store setting `name` (em_invoker_kwargs, db_engine, db_config) of a
// call's options, None included; MissingConfigKeyError (an
// InvalidConfigError and a KeyError) "<name> is required" from `component`
// when it is absent.
const Json& store_setting(const Json& options, const char* name, const std::string& component);

// InvalidConfigValueError (an InvalidConfigError and a ValueError) "<name>
// is required" from `component` when the setting is None or empty. The
// store lookup checks this, after the option checks of the operation.
void require_store_setting(const Json& value, const char* name, const std::string& component);

// An id or setting in its plain text form.
std::string setting_text(const Json& v);

// "Chunk not found for chunk_id '<c>' and file_id '<f>'"
std::string not_found_text(const std::string& chunk_id, const std::string& file_id);

// The answer of a single-chunk delete: a failure, with a warning, when the
// store skipped changed records; success otherwise.
Json chunk_delete_result(const Json& response, const std::string& chunk_id, const std::string& file_id,
                         const vorn_core::Logger& log);

// A metadata patch without the identity keys; TypeError for a non-mapping.
Json metadata_patch(const Json& metadata);

// The store settings and write settings every write reads: "db_engine" and
// "db_config" required (MissingConfigKeyError), "batch_size" and "max_retries" integers
// (a boolean as 0 or 1) defaulting to the given values.
struct WriteOptions {
  const Json& engine;
  const Json& config;
  int64_t batch_size;
  int64_t max_retries;
};
WriteOptions read_write_options(const Json& options, int64_t batch_size, int64_t max_retries,
                                const std::string& component);

// Python's truth value of a configuration value.
bool is_empty_setting(const Json& v);

vorn_datastore::Filter file_filter(const std::string& file_id);
vorn_datastore::Filter chunk_filter(const std::string& chunk_id, const std::string& file_id);

// {"success": true/false, "error_message": ...}
Json result_map(bool success, const std::string& error_message);
// A write's answer: {"success": true, "error_message": "", "total": total}.
Json written_map(int64_t total);
// A failed write's answer: {"success": false, "error_message": the error's
// text, "total": 0}; rethrows interrupts.
Json failed_write_map(const std::exception_ptr& error);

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
                                       const std::function<Json()>& delete_once, const std::string& file_id,
                                       int64_t attempts, const vorn_core::Logger& log);

// The largest page size: the widest size the search engines take.
inline constexpr int64_t kMaxPageSize = 2147483647;
// The store query of page `page` (from 0) of `size` records in chunk order.
// Raises ValueError for a size below 1 or a page below 0, InvalidConfigError
// for a size past kMaxPageSize or a page whose first record lies past the
// last position a store can count to.
vorn_datastore::QueryOptions file_page_query(int64_t page, int64_t size);

}  // namespace vorn_tessary::indexer
