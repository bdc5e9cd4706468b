// The embedded store: one SQLite database file (WAL) holding every
// collection's records in one table, with indexed file_id, chunk_id and
// order, FTS5 full text and float32 vectors; vector top-k through faiss.
//   SQLiteDataStore store("/srv/index/vorn_store.sqlite3", "docs");
// Every name and value travels as a bound parameter. A store may be shared
// between threads: writes take turns on one connection, reads of a file
// store run side by side on connections of their own (WAL readers). A
// process may fork while its threads use a store (sqlite_fork.h).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn_datastore/sqlite_fork.h"
#include "vorn_datastore/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorn_datastore {

class SQLiteDataStore : public BaseDataStore, private sqlite_fork::ConnectionHolder {
 public:
  // `path` ":memory:" keeps a private database. Raises OSError when the
  // database cannot be opened or prepared.
  SQLiteDataStore(const std::string& path, std::string collection);
  ~SQLiteDataStore() override;
  SQLiteDataStore(const SQLiteDataStore&) = delete;
  SQLiteDataStore& operator=(const SQLiteDataStore&) = delete;

  std::string engine() const override { return "chroma"; }
  void with_vector(const Json& options, std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker) override;
  void with_fulltext(const Json& options) override;
  BaseVectorCapability& vector() override;
  BaseFulltextCapability& fulltext() override;
  int64_t get_size(const std::optional<Filter>& filters) override;
  // The records `write` gives (upserts) are packed as they come, before
  // the writer's lock is taken; then, in one transaction, the scope's
  // records are removed and those written in their order. When `write`
  // uses this store another way meanwhile, the transaction starts there,
  // so that use sees the removal and the writes before it, as it would
  // inside one. An error leaves the store as it was.
  DeleteResult replace(const Filter& scope, const std::function<void()>& write,
                       int64_t attempts = 1) override;

  // Shared by both capabilities.
  void upsert(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors);
  // The same, taking the chunks over where a replace collects them
  // (BaseFulltextCapability::create_taking).
  void upsert_taking(std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors);
  std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options);
  std::vector<StoredChunk> retrieve_stored(const std::optional<Filter>& filters, const QueryOptions& options);
  void update(const Json& update_values, const Filter& filters);
  DeleteResult remove(const Filter& filters);
  std::vector<Chunk> search(const std::string& query, const std::optional<Filter>& filters, int64_t limit);
  std::vector<std::pair<Chunk, double>> search_by_vector(const Vector& query, int64_t k,
                                                         const std::optional<Filter>& filters);

 private:
  class Fulltext;
  class VectorCap;
  struct PackedRow;
  struct PendingReplace;
  // The replace collecting writes on this thread, if any.
  static thread_local PendingReplace* pending_;
  // pending_ when it collects this store's writes, else null.
  PendingReplace* collecting() const;
  // Checked and packed row values of `chunks` (and `vectors`, which may be
  // fewer, null where a record has none); they point into both.
  static std::vector<PackedRow> pack_rows(const std::vector<Chunk>& chunks,
                                          const std::vector<const Vector*>& vectors);
  // Writes packed rows; the caller holds mu_ inside a transaction.
  void write_rows(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors,
                  const std::vector<PackedRow>& rows);
  // Starts the transaction of the replace collecting writes for this
  // store on this thread, if one does: the scope removed, what was
  // collected written; the replace's write goes on inside it.
  void start_pending();
  // Removes the replace's scope and writes what it collected; the caller
  // holds mu_ inside a transaction.
  void apply(PendingReplace& p);
  void exec(const char* sql);
  // Opens db_ on path_ with its functions and busy wait; raises OSError.
  void open_main();
  // The settings a connection of a writable file takes (set_up's first).
  void set_connection_pragmas();
  // The file's settings, tables and indexes: what is missing is made.
  void set_up(const std::string& path);
  void upgrade_schema();
  // Makes or rebuilds the full-text table (see fulltext_form.h).
  void upgrade_fulltext();
  // How the readers of a file this user cannot write open it: "" for its
  // path, else a URI (see the definition). Raises OSError when the file
  // cannot be read at all.
  static std::string read_only_uri(const std::string& path);

  // The writing connection's lock: held by every use of db_.
  sqlite_fork::ConnectionLock mu_{[this] { reopen_main(); }};
  void reopen_main();
  sqlite3* db_ = nullptr;
  std::string collection_;
  int transaction_depth_ = 0;
  // A connection with the counts it answered before, keyed by their query:
  // each is good while neither this connection (sqlite3_total_changes64)
  // nor another one (PRAGMA data_version) has changed the database since.
  struct Size {
    int64_t data_version, changes, count;
  };
  // Its statements stay prepared between calls, idle ones keyed by their
  // SQL (a statement in use is taken out, so a nested use prepares another).
  struct Connection {
    sqlite3* db = nullptr;
    std::map<std::string, Size> sizes;
    std::unordered_map<std::string, sqlite3_stmt*> prepared;
    // Held by every use of a reader (the writing connection has mu_).
    sqlite_fork::ConnectionLock lock;
    // Finalizes the statements and closes the database.
    void close();
  };
  // Runs `read` on an idle reader, or on the writing connection for an
  // in-memory store and for the thread inside a write transaction.
  template <typename Read>
  auto on_reader(Read&& read);
  // on_reader for the files that do not see its definition (the vector
  // search).
  void on_any_reader(const std::function<void(Connection&)>& read);
  // Runs the SELECT of retrieve, handing each row to `row`.
  template <typename Row>
  void read_rows(const std::optional<Filter>& filters, const QueryOptions& options, Row&& row);
  int64_t count_on(Connection& c, const std::string& where, const std::vector<Json>& binds);

  std::string path_;
  bool read_only_ = false;  // the file is not writable to this user
  std::string reader_uri_;
  Connection main_;  // main_.db is db_
  std::mutex readers_mu_;
  std::vector<std::unique_ptr<Connection>> readers_;  // idle ones
  std::vector<Connection*> open_readers_;             // idle or in use, under readers_mu_
  std::unique_ptr<Fulltext> fulltext_;
  std::unique_ptr<VectorCap> vector_;

  void lock_for_fork() override;
  void unlock_after_fork() override;
  void close_in_child() override;
  sqlite_fork::Enrolment enrolment_{this};  // last: the rest is made first
};

}  // namespace vorn_datastore
