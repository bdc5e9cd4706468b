// vorn_datastore stores: records (chunks with metadata, optionally with a
// vector) kept by an engine, read and changed through filters.
//   auto store = make_data_store("chroma", {{"collection_name", "docs"},
//                                           {"persist_directory", "/srv/idx"}});
//   store->with_fulltext({});
//   store->fulltext().create({chunk});
//   auto page = store->fulltext().retrieve(F::eq("metadata.file_id", "f1"),
//                                          QueryOptions{.limit = 20, .order_by = "metadata.order"});
// Every backend (embedded SQLite, Chroma over HTTP, OpenSearch and
// Elasticsearch over REST) answers the same operations the same way:
// create upserts by id, retrieve pages in a stable order, update patches
// metadata keys without removing others, delete answers its counts.
// A store and its capabilities may be shared between threads.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn_core/exceptions.h"
#include "vorn_core/schema.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_inference {
class BaseEMInvoker;
}

namespace vorn_datastore {

using Json = vorn_tessary::Json;
using vorn_core::Chunk;
using vorn_core::ChunkKeys;
using Vector = std::vector<float>;

// ---- filters and query options ------------------------------------------

// A condition on a record field: "id", "content" or "metadata.<key>[.<key>...]".
struct Filter {
  enum class Op { kEq, kAnd, kIn };
  Op op = Op::kAnd;
  std::string field;             // kEq, kIn
  Json value;                    // kEq: the value; kIn: an array of values
  std::vector<Filter> operands;  // kAnd
};

namespace F {
Filter eq(std::string field, Json value);
// Holds when `field` equals one of `values` (an array).
Filter in(std::string field, Json values);
Filter and_(Filter a, Filter b);
}  // namespace F

// The field names, checked: raises ValueError for an empty or malformed path.
std::vector<std::string> field_path(const std::string& field);

struct QueryOptions {
  std::optional<int64_t> limit;  // none: every match
  int64_t offset = 0;
  std::optional<std::string> order_by;  // a field; ties are broken by id
  bool descending = false;
};

// Keys of update_values.
inline constexpr const char* kMetadataKey = "metadata";
inline constexpr const char* kContentKey = "content";

// ---- errors ---------------------------------------------------------------

// A store request that failed. `engine`: "opensearch", "elasticsearch",
// "chroma". Python sees each kind under the name its engine's own client
// gives it (OpenSearch's ConnectionError, httpx's ConnectError, ...).
class StoreError : public vorn_core::BaseError {
 public:
  StoreError(std::string engine, std::string message, long status = 0)
      : vorn_core::BaseError(std::move(message)), engine_(std::move(engine)), status_(status) {}
  const char* name() const noexcept override;
  const char* py_module() const noexcept override { return "vorn_datastore.exceptions"; }
  Json py_attributes() const override;
  const std::string& engine() const { return engine_; }
  long status() const { return status_; }

 protected:
  std::string engine_;
  long status_;
};

// No answer: the connection failed or timed out.
class StoreConnectionError : public StoreError {
 public:
  enum Kind { kConnect, kConnectTimeout, kReadTimeout };
  StoreConnectionError(std::string engine, Kind kind, std::string message)
      : StoreError(std::move(engine), std::move(message)), kind_(kind) {}
  const char* name() const noexcept override;
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The index or collection does not exist.
class StoreNotFoundError : public StoreError {
 public:
  using StoreError::StoreError;
  const char* name() const noexcept override;
};

// ---- capabilities -----------------------------------------------------------

// The counts of a delete: {"deleted": n, "version_conflicts": n}.
using DeleteResult = Json;

// A record as the engine keeps it: its metadata as the stored JSON text
// where the engine hands that over (`metadata_json`, not yet read), else
// already read (`metadata`, with `metadata_json` empty).
struct StoredChunk {
  std::string id;
  std::string content;
  std::string metadata_json;
  Json metadata;
};

class BaseFulltextCapability {
 public:
  virtual ~BaseFulltextCapability() = default;
  // Inserts each chunk, or replaces the record with its id.
  virtual void create(const std::vector<Chunk>& chunks) = 0;
  // As create, but a store that keeps the chunks for a later write (a
  // replace collecting them) may take them over, leaving `chunks` empty.
  // When it raises, `chunks` holds them as given. The default creates.
  virtual void create_taking(std::vector<Chunk>& chunks) { create(chunks); }
  // Matches of `filters` (none: all), skipping `offset`, at most `limit`,
  // sorted on `order_by` then id.
  virtual std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) = 0;
  // The records of retrieve, for readers that build their own values from
  // the stored metadata text. The default reads them through retrieve.
  virtual std::vector<StoredChunk> retrieve_stored(const std::optional<Filter>& filters,
                                                   const QueryOptions& options);
  // update_values: {"metadata": {key: value, ...}} sets those keys (keeping
  // the others); {"content": text} replaces the text.
  virtual void update(const Json& update_values, const Filter& filters) = 0;
  // Deletes the matches. `conflicts` "proceed" lets a server's delete go on
  // past records changed while it runs (counted in "version_conflicts").
  virtual DeleteResult delete_(const Filter& filters, const std::string& conflicts = "") = 0;
  // The best matches of a text query (words, any of them), best first.
  virtual std::vector<Chunk> search(const std::string& query, const std::optional<Filter>& filters,
                                    int64_t limit) = 0;
};

class BaseVectorCapability {
 public:
  virtual ~BaseVectorCapability() = default;
  // Stores each chunk with its vector, inserting or replacing by id.
  virtual void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& records) = 0;
  virtual void update(const Json& update_values, const Filter& filters) = 0;
  virtual DeleteResult delete_(const Filter& filters, const std::string& conflicts = "") = 0;
  // The `k` records nearest to `query` by cosine similarity, nearest first;
  // each chunk's metadata gains nothing, the scores come in the second member.
  virtual std::vector<std::pair<Chunk, double>> search_by_vector(const Vector& query, int64_t k,
                                                                 const std::optional<Filter>& filters) = 0;
  // The invoker given to with_vector (null when none was).
  virtual std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker() const = 0;
  // Whether deletes by query take the "conflicts" option (REST engines).
  virtual bool takes_conflicts_option() const { return false; }
};

// ---- stores ------------------------------------------------------------------

// A declared parameter of a constructor or set-up method.
struct Param {
  enum Kind { kPositionalOnly, kPositionalOrKeyword, kVarPositional, kKeywordOnly, kVarKeyword };
  std::string name;
  Kind kind = kPositionalOrKeyword;
  bool required = false;
};
using Signature = std::vector<Param>;

class BaseDataStore {
 public:
  virtual ~BaseDataStore() = default;
  // The engine's name: "chroma", "opensearch", "elasticsearch".
  virtual std::string engine() const = 0;
  // Sets up the vector capability with `options` (declared by the class)
  // and the invoker that embeds query texts.
  virtual void with_vector(const Json& options,
                           std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker) = 0;
  virtual void with_fulltext(const Json& options) = 0;
  // Raise RuntimeError when the capability was not set up.
  virtual BaseVectorCapability& vector() = 0;
  virtual BaseFulltextCapability& fulltext() = 0;
  virtual int64_t get_size(const std::optional<Filter>& filters) = 0;
  // Replaces every record matching `scope` by the records that `write`
  // stores through this store's capabilities, so that a failure leaves the
  // earlier records in place: embedded stores run the delete and the writes
  // in one transaction; servers write first, then delete the records of the
  // scope whose ids were not written, and when the write fails (Ctrl-C
  // included) write back the records it overwrote and delete those it added.
  // Servers repeat that delete up to `attempts` times while records changed
  // under it remain. Answers the counts of the (last) delete.
  virtual DeleteResult replace(const Filter& scope, const std::function<void()>& write,
                               int64_t attempts = 1) = 0;
};

// A data-store class: its name, the parameters its constructor, with_vector
// and with_fulltext declare (for filtering one flat configuration), and its
// constructor.
struct DataStoreClass {
  std::string name;
  Signature init;  // without self
  Signature with_vector;
  Signature with_fulltext;
  std::function<std::shared_ptr<BaseDataStore>(const Json& options)> construct;
};

// update_values taken apart: the metadata patch ({} when none) and the new
// text (null when none). Raises TypeError/ValueError for anything else.
struct UpdateValues {
  Json patch = Json::object();
  Json content;
};
UpdateValues parse_update_values(const Json& update_values);

// Checks that a record's metadata (or a metadata patch) can be kept as JSON
// text, the same in every store: NaN and infinities raise ValueError as
// Python's json does when it must write strict JSON, a lone surrogate in a
// key or text raises UnicodeEncodeError as Python's UTF-8 encoder does.
void check_storable(const Json& metadata);

// Checks an index or collection name against the engine's naming rules;
// raises ValueError naming the rule broken.
void validate_store_name(const std::string& engine, const std::string& name);

}  // namespace vorn_datastore
