#include "vorn_datastore/sqlite_store.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include <sqlite3.h>

#include "vorn_datastore/fulltext_form.h"
#include "vorn_datastore/record_packing.h"
#include "vorn_datastore/sqlite_setup.h"
#include "vorn_datastore/sqlite_sql.h"
#include "vorn_datastore/sqlite_wait.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/worker_pool.h"

namespace vorn_datastore {
namespace {

using sqlite_sql::BasicStatement;
using sqlite_sql::bind_all;
using sqlite_sql::bind_json;
using sqlite_sql::fail;
using sqlite_sql::field_sql;
using sqlite_sql::filter_sql;
using sqlite_sql::in_transaction;
using sqlite_sql::json_path;
using sqlite_sql::read_chunk;
using sqlite_sql::Statement;
using vorn_tessary::OSError;
using vorn_tessary::RuntimeError;
using vorn_tessary::ValueError;

}  // namespace

class SQLiteDataStore::Fulltext : public BaseFulltextCapability {
 public:
  explicit Fulltext(SQLiteDataStore& s) : s_(s) {}
  void create(const std::vector<Chunk>& chunks) override { s_.upsert(chunks, {}); }
  void create_taking(std::vector<Chunk>& chunks) override { s_.upsert_taking(chunks, {}); }
  std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options) override {
    return s_.retrieve(filters, options);
  }
  std::vector<StoredChunk> retrieve_stored(const std::optional<Filter>& filters,
                                           const QueryOptions& options) override {
    return s_.retrieve_stored(filters, options);
  }
  void update(const Json& update_values, const Filter& filters) override {
    s_.update(update_values, filters);
  }
  DeleteResult delete_(const Filter& filters, const std::string&) override { return s_.remove(filters); }
  std::vector<Chunk> search(const std::string& query, const std::optional<Filter>& filters,
                            int64_t limit) override {
    return s_.search(query, filters, limit);
  }

 private:
  SQLiteDataStore& s_;
};

class SQLiteDataStore::VectorCap : public BaseVectorCapability {
 public:
  VectorCap(SQLiteDataStore& s, std::shared_ptr<vorn_inference::BaseEMInvoker> invoker)
      : s_(s), invoker_(std::move(invoker)) {}
  void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& records) override {
    std::vector<Chunk> chunks;
    std::vector<const Vector*> vectors;
    chunks.reserve(records.size());
    vectors.reserve(records.size());
    for (const auto& [chunk, vec] : records) {
      chunks.push_back(chunk);
      vectors.push_back(&vec);
    }
    s_.upsert_taking(chunks, vectors);  // copies made here for the store
  }
  void update(const Json& update_values, const Filter& filters) override {
    s_.update(update_values, filters);
  }
  DeleteResult delete_(const Filter& filters, const std::string&) override { return s_.remove(filters); }
  std::vector<std::pair<Chunk, double>> search_by_vector(const Vector& query, int64_t k,
                                                         const std::optional<Filter>& filters) override {
    return s_.search_by_vector(query, k, filters);
  }
  std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker() const override { return invoker_; }

 private:
  SQLiteDataStore& s_;
  std::shared_ptr<vorn_inference::BaseEMInvoker> invoker_;
};

void SQLiteDataStore::open_main() {
  int rc = sqlite3_open_v2(path_.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw OSError("cannot open the store database: " + message);
  }
  main_.db = db_;
  wait_when_busy(db_, kBusyTimeoutMs);
  try {
    register_packing_functions(db_);
    register_fulltext_function(db_);
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    main_.db = nullptr;
    throw;
  }
}

void SQLiteDataStore::reopen_main() {
  open_main();
  if (read_only_) return;
  try {
    set_connection_pragmas();
  } catch (...) {
    sqlite3_close(db_);
    db_ = main_.db = nullptr;
    throw;
  }
}

SQLiteDataStore::SQLiteDataStore(const std::string& path, std::string collection)
    : collection_(std::move(collection)), path_(path) {
  sqlite_setup::configure_library();
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  open_main();
  if (path != ":memory:" && sqlite3_db_readonly(db_, "main") == 1) {
    // A file this user may read but not write: nothing is set up, reads go
    // through read-only connections and a write fails as SQLite refuses it.
    read_only_ = true;
    reader_uri_ = read_only_uri(path);
    return;
  }
  // Setting up a file another connection is setting up at the same moment
  // (two stores on one new file) can be refused at once as busy: SQLite does
  // not wait on the lock the switch to WAL takes. The setup only makes what
  // is missing, so it is run again, for as long as a statement would wait.
  // The pauses observe the calling operation: an interrupt ends the wait
  // with the interrupt, not with a busy database.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (int attempt = 0;; ++attempt) {
    try {
      try {
        set_up(path);
        return;
      } catch (const OSError&) {
        const bool busy = (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_BUSY;
        rethrow_if_interrupted();
        if (!busy || std::chrono::steady_clock::now() >= deadline) throw;
      }
      vorn_tessary::sleep_observing(std::min(1 << std::min(attempt, 5), 20) / 1000.0);
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      rethrow_if_interrupted();
      throw;
    }
  }
}

std::string SQLiteDataStore::read_only_uri(const std::string& path) {
  return sqlite_setup::read_only_uri(path, "the store database");
}

void SQLiteDataStore::set_connection_pragmas() {
  exec("PRAGMA synchronous=NORMAL");
  // Room for the pages one large write touches, so they are not spilled
  // to the log and written again before the commit.
  exec("PRAGMA cache_size=-32768");
  // Statement journals (a multi-row write inside a long transaction
  // keeps one per statement) stay in memory instead of a temporary file.
  exec("PRAGMA temp_store=MEMORY");
}

void SQLiteDataStore::set_up(const std::string& path) {
  // A new file gets pages that hold several records: a record with its
  // vector (about 2.5 KB) fills a 4 KB page alone and leaves a third of it
  // empty. Set before the switch to WAL, which fixes the size; a file that
  // exists keeps the size it was made with.
  exec("PRAGMA page_size=16384");
  // Set before the switch, so the switch of a new file (nothing in it yet)
  // is not flushed to disk as a full-sync commit would be.
  set_connection_pragmas();
  if (path != ":memory:") exec("PRAGMA journal_mode=WAL");
  exec(
      "CREATE TABLE IF NOT EXISTS vt_records ("
      " rid INTEGER PRIMARY KEY,"
      " collection TEXT NOT NULL,"
      " id TEXT NOT NULL,"
      " content TEXT NOT NULL,"
      " metadata TEXT NOT NULL,"
      " embedding BLOB,"
      // Copies of metadata file_id, chunk_id and order, kept by every
      // write, for the indexes.
      " file_id, chunk_id, ord,"
      " UNIQUE (collection, id));"
      // Pages of a file in (order, id) order straight from the index; a
      // skipped row (OFFSET) is never read from the table.
      "CREATE INDEX IF NOT EXISTS vt_records_page ON vt_records (collection, file_id, ord, id);"
      "CREATE INDEX IF NOT EXISTS vt_records_chunk ON vt_records (collection, chunk_id);");
  upgrade_schema();
  upgrade_fulltext();
}

namespace {

// The full-text table, fed what fulltext_form makes of each text; its
// tokenizer clause marks an index made so. Inserts and changed texts
// reach it from the writes themselves (see upsert); a delete of any size
// is one statement, so its trigger costs nothing extra. The table holds
// the text packed (record_packing.h).
std::string fulltext_schema() {
  return std::string(
             "CREATE VIRTUAL TABLE vt_records_fts USING fts5("
             " content, content='vt_records', content_rowid='rid', tokenize='") +
         kFulltextTokenizer +
         "');"
         "CREATE TRIGGER vt_records_delete AFTER DELETE ON vt_records BEGIN"
         " INSERT INTO vt_records_fts (vt_records_fts, rowid, content)"
         " VALUES ('delete', old.rid, vt_fulltext(old.content)); END;";
}

}  // namespace

void SQLiteDataStore::upgrade_fulltext() {
  // A new file gets the full-text table; a file written before, whose
  // index holds the texts as written under the plain tokenizer, gets it
  // rebuilt from the stored texts, once, by its first writer.
  auto current = [this] {
    Statement s(db_, "SELECT sql FROM sqlite_master WHERE name = 'vt_records_fts'");
    if (sqlite3_step(s.stmt) != SQLITE_ROW) return false;
    const unsigned char* sql = sqlite3_column_text(s.stmt, 0);
    return sql && std::strstr(reinterpret_cast<const char*>(sql), kFulltextTokenizer) != nullptr;
  };
  if (current()) return;
  exec("BEGIN IMMEDIATE");
  try {
    if (!current()) {  // another connection may have done it meanwhile
      const std::string sql =
          "DROP TRIGGER IF EXISTS vt_records_delete;"
          "DROP TABLE IF EXISTS vt_records_fts;" +
          fulltext_schema() +
          "INSERT INTO vt_records_fts (rowid, content)"
          " SELECT rid, vt_fulltext(content) FROM vt_records;";
      exec(sql.c_str());
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SQLiteDataStore::Connection::close() {
  sqlite_fork::close(db, prepared);
  sizes.clear();
}

SQLiteDataStore::~SQLiteDataStore() {
  enrolment_.end();  // before its connections go
  for (auto& r : readers_) r->close();
  main_.db = db_;
  main_.close();
  db_ = nullptr;
}

void SQLiteDataStore::lock_for_fork() {
  mu_.hold_for_fork();
  readers_mu_.lock();
  for (Connection* r : open_readers_) r->lock.hold_for_fork();
}

void SQLiteDataStore::unlock_after_fork() {
  for (Connection* r : open_readers_) r->lock.release_after_fork();
  readers_mu_.unlock();
  mu_.release_after_fork();
}

void SQLiteDataStore::close_in_child() {
  // A private database is the child's own copy, locked by nothing.
  // Every other one is closed (a no-op when a child closed it before and
  // forked again), to be opened again on use.
  const bool file = path_ != ":memory:";
  if (file) {
    main_.db = db_;
    main_.close();
    db_ = nullptr;
  }
  transaction_depth_ = 0;
  mu_.reset_in_child(file);
  // Idle readers go; those the parent's threads had taken stay with those
  // threads (never here to give them back), closed all the same.
  for (Connection* r : open_readers_) {
    r->close();
    r->lock.reset_in_child(false);
  }
  open_readers_.clear();
  readers_.clear();
  readers_mu_.unlock();
}

template <typename Read>
auto SQLiteDataStore::on_reader(Read&& read) {
  start_pending();  // a read inside a replace's write sees its writes
  // The thread inside a write transaction holds mu_ (recursively) and must
  // see its own writes; an in-memory database exists on db_ only.
  bool main = path_ == ":memory:";
  if (read_only_) {
    // Reads only, on the read-only connections.
  } else if (!main && mu_.try_lock()) {
    main = transaction_depth_ > 0;
    if (!main) mu_.unlock();
  } else if (main) {
    mu_.lock();
  }
  if (main) {
    std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_, std::adopt_lock);
    main_.db = db_;
    return read(main_);
  }
  std::unique_ptr<Connection> reader;
  {
    std::lock_guard<std::mutex> lock(readers_mu_);
    if (!readers_.empty()) {
      reader = std::move(readers_.back());
      readers_.pop_back();
    }
  }
  // Given back to the idle ones after the read, or closed past 16 of them.
  struct GiveBack {
    SQLiteDataStore& s;
    std::unique_ptr<Connection>& r;
    ~GiveBack() {
      r->lock.unlock();
      std::lock_guard<std::mutex> lock(s.readers_mu_);
      if (r->db && s.readers_.size() < 16) {
        s.readers_.push_back(std::move(r));
      } else {
        // Closed under readers_mu_, which a fork waits for, once out of the list.
        std::erase(s.open_readers_, r.get());
        r->close();
      }
    }
  };
  if (reader) {
    reader->lock.lock();
  } else {
    // Listed, and so waited for by a fork, before it is opened.
    auto made = std::make_unique<Connection>();
    made->lock.lock();
    {
      std::lock_guard<std::mutex> lock(readers_mu_);
      open_readers_.push_back(made.get());
    }
    reader = std::move(made);
  }
  GiveBack give_back{*this, reader};
  if (!reader->db) {
    const bool uri = !reader_uri_.empty();
    if (sqlite3_open_v2(uri ? reader_uri_.c_str() : path_.c_str(), &reader->db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI : 0),
                        nullptr) != SQLITE_OK) {
      std::string message = reader->db ? sqlite3_errmsg(reader->db) : "out of memory";
      sqlite3_close(reader->db);
      reader->db = nullptr;
      throw OSError("cannot open the store database: " + message);
    }
    wait_when_busy(reader->db, kBusyTimeoutMs);
    try {
      register_packing_functions(reader->db);
    } catch (...) {
      sqlite3_close(reader->db);
      reader->db = nullptr;
      throw;
    }
  }
  return read(*reader);
}

void SQLiteDataStore::on_any_reader(const std::function<void(Connection&)>& read) {
  on_reader([&](Connection& c) { read(c); });
}

void SQLiteDataStore::upgrade_schema() {
  // Files written by earlier versions have an index on (collection,
  // file_id, ord), which the page index above replaces, triggers that fed
  // the full-text index row by row, which the writes now do, and a delete
  // trigger that read texts unpacked, which vt_records_delete replaces.
  {
    Statement s(db_,
                "SELECT 1 FROM sqlite_master WHERE name IN"
                " ('vt_records_ai', 'vt_records_au', 'vt_records_ad', 'vt_records_file')");
    if (sqlite3_step(s.stmt) != SQLITE_ROW) return;
  }
  exec("BEGIN IMMEDIATE");
  try {
    exec(
        "DROP TRIGGER IF EXISTS vt_records_ai;"
        "DROP TRIGGER IF EXISTS vt_records_au;"
        "DROP TRIGGER IF EXISTS vt_records_ad;"
        "DROP INDEX IF EXISTS vt_records_file;"
        "COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SQLiteDataStore::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "unknown error";
    sqlite3_free(err);
    throw OSError("store statement failed: " + message);
  }
}

void SQLiteDataStore::with_vector(const Json&, std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker) {
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  vector_ = std::make_unique<VectorCap>(*this, std::move(em_invoker));
}

void SQLiteDataStore::with_fulltext(const Json&) {
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  fulltext_ = std::make_unique<Fulltext>(*this);
}

BaseVectorCapability& SQLiteDataStore::vector() {
  if (!vector_) throw RuntimeError("the store's vector capability was not set up");
  return *vector_;
}

BaseFulltextCapability& SQLiteDataStore::fulltext() {
  if (!fulltext_) throw RuntimeError("the store's full-text capability was not set up");
  return *fulltext_;
}

namespace {

// Full-text index entries to change once a write's rows are in place.
struct TextChange {
  int64_t rid;
  const std::string* text;  // the new text
  std::string old;          // the text indexed before, when `had_old`
  bool had_old;
};

// Applies `changes` in order. Called after the rows are written: the
// full-text index keeps its pending terms in memory until a statement that
// may need rolling back starts (every table write with indexes does), so
// feeding it row by row between such writes would flush a tiny segment per
// row and merge them again and again.
template <typename Connection>
void index_texts(Connection& conn, const std::vector<TextChange>& changes) {
  if (changes.empty()) return;
  sqlite3* db = conn.db;
  // The removal is prepared only for a write that changes a stored text.
  std::optional<BasicStatement<Connection>> remove;
  BasicStatement<Connection> add(conn, "INSERT INTO vt_records_fts (rowid, content) VALUES (?, ?)");
  auto run = [db](BasicStatement<Connection>& s, int64_t rid, const std::string& text) {
    sqlite3_bind_int64(s.stmt, 1, rid);
    const std::string folded = fulltext_form(text);
    sqlite3_bind_text(s.stmt, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) fail(db, "cannot index a record's text");
    sqlite3_reset(s.stmt);
  };
  for (const TextChange& c : changes) {
    if (c.had_old) {
      if (!remove) {
        remove.emplace(conn,
                       "INSERT INTO vt_records_fts (vt_records_fts, rowid, content)"
                       " VALUES ('delete', ?, ?)");
      }
      run(*remove, c.rid, c.old);
    }
    run(add, c.rid, *c.text);
  }
}

}  // namespace

// A record's row values, checked and packed before the write lock is
// taken: threads writing to one store pack side by side, and only the
// writes themselves take turns.
struct SQLiteDataStore::PackedRow {
  // A value bound packed (BLOB) when packing made it shorter, else as TEXT.
  struct BoundText {
    const std::string* text = nullptr;
    std::string packed;
    bool is_packed = false;
    void bind(sqlite3_stmt* st, int i) const {
      if (is_packed) {
        sqlite3_bind_blob64(st, i, packed.data(), packed.size(), SQLITE_STATIC);
      } else {
        sqlite3_bind_text64(st, i, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
      }
    }
  };
  std::string metadata_text;  // a tree's metadata written out
  BoundText content, metadata;
  std::string vector;  // packed, when that is shorter
  bool vector_packed = false;
  const ChunkKeys* keys = nullptr;  // the chunk's own, or own_keys
  ChunkKeys own_keys;
};

std::vector<SQLiteDataStore::PackedRow> SQLiteDataStore::pack_rows(
    const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
  std::vector<PackedRow> rows(chunks.size());
  auto pack = [&](size_t i) {
    const Chunk& c = chunks[i];
    PackedRow& r = rows[i];
    if (c.id.empty()) throw ValueError("a record needs a non-empty id");
    // Metadata made as stored text was checked by its maker.
    if (!c.has_stored_metadata()) check_storable(c.metadata);
    r.metadata.text = &c.stored_metadata(r.metadata_text);
    r.content.text = &c.content;
    r.content.is_packed = pack_prose(c.content, r.content.packed);
    r.metadata.is_packed = pack_text(*r.metadata.text, r.metadata.packed);
    if (i < vectors.size() && vectors[i]) {
      r.vector_packed = pack_vector(vectors[i]->data(), vectors[i]->size(), r.vector);
    }
    if (c.has_stored_metadata()) {
      r.keys = &c.keys;
    } else {
      r.own_keys = c.indexed_keys();
      r.keys = &r.own_keys;
    }
  };
  // Blocks of rows are packed side by side on cores this process leaves
  // idle. A failure is the first failing record's, as packed in order: a
  // block is passed over only after a failed one.
  constexpr size_t kBlock = 16;
  const size_t blocks = (rows.size() + kBlock - 1) / kBlock;
  if (blocks < 3 || !vorn_tessary::cores_idle()) {
    for (size_t i = 0; i < rows.size(); ++i) pack(i);
    return rows;
  }
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{blocks};
  std::vector<std::exception_ptr> errors(blocks);
  vorn_tessary::run_parallel_on_idle(static_cast<unsigned>(std::min<size_t>(blocks, 8)), [&](unsigned) {
    for (size_t b = next++; b < blocks && b < first_failed.load(); b = next++) {
      try {
        for (size_t i = b * kBlock; i < std::min(rows.size(), (b + 1) * kBlock); ++i) pack(i);
      } catch (...) {
        errors[b] = std::current_exception();
        for (size_t f = first_failed.load(); b < f && !first_failed.compare_exchange_weak(f, b);) {
        }
      }
    }
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return rows;
}

// The writes a replace collects on the thread running its `write`, each
// batch kept with its own copy of the records its packed rows point into.
struct SQLiteDataStore::PendingReplace {
  struct Batch {
    std::vector<Chunk> chunks;
    std::vector<Vector> vector_values;
    std::vector<const Vector*> vectors;  // into vector_values
    std::vector<PackedRow> rows;
  };
  SQLiteDataStore* store;
  const Filter* scope;
  std::vector<Batch> batches;
  DeleteResult removed;
  bool started = false;  // mu_ held for the replace
  bool in_transaction = false;
  bool outer = false;  // its transaction began here

  // Takes `chunks` over; when packing raises, they are given back.
  void add(std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
    Batch b;
    b.chunks = std::move(chunks);
    b.vector_values.reserve(vectors.size());
    for (const Vector* v : vectors) {
      if (v) b.vector_values.push_back(*v);
      b.vectors.push_back(v ? &b.vector_values.back() : nullptr);
    }
    try {
      b.rows = pack_rows(b.chunks, b.vectors);
    } catch (...) {
      chunks = std::move(b.chunks);
      throw;
    }
    batches.push_back(std::move(b));
  }
};

thread_local SQLiteDataStore::PendingReplace* SQLiteDataStore::pending_ = nullptr;

SQLiteDataStore::PendingReplace* SQLiteDataStore::collecting() const {
  PendingReplace* p = pending_;
  return p && p->store == this && !p->started ? p : nullptr;
}

void SQLiteDataStore::upsert(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
  if (chunks.empty()) return;
  if (PendingReplace* p = collecting()) {
    std::vector<Chunk> copy = chunks;
    p->add(copy, vectors);  // written in the replace's transaction
    return;
  }
  const std::vector<PackedRow> rows = pack_rows(chunks, vectors);
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  in_transaction(db_, transaction_depth_, [&] { write_rows(chunks, vectors, rows); });
}

void SQLiteDataStore::upsert_taking(std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
  if (PendingReplace* p = collecting(); p && !chunks.empty()) {
    p->add(chunks, vectors);
    return;
  }
  upsert(chunks, vectors);
}

void SQLiteDataStore::write_rows(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors,
                                 const std::vector<PackedRow>& rows) {
  // A new id is inserted; a stored one is found and rewritten in place.
  // OR IGNORE skips only the stored id here (no value bound is NULL) and,
  // unlike a conflict clause or RETURNING, lets SQLite write the row
  // without a statement journal.
  BasicStatement<Connection> insert(main_,
                                    "INSERT OR IGNORE INTO vt_records (collection, id, content, metadata,"
                                    " embedding, file_id, chunk_id, ord) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // Prepared at the first stored id (a new file has none).
  std::optional<BasicStatement<Connection>> stored, rewrite;
  std::vector<TextChange> texts;
  texts.reserve(chunks.size());
  // Binds content, metadata, embedding, file_id, chunk_id and order of
  // record `i` from position `at`, packed (record_packing.h).
  auto bind_record = [&](sqlite3_stmt* st, int at, size_t i) {
    const PackedRow& r = rows[i];
    r.content.bind(st, at);
    r.metadata.bind(st, at + 1);
    if (r.vector_packed) {
      sqlite3_bind_blob64(st, at + 2, r.vector.data(), r.vector.size(), SQLITE_STATIC);
    } else if (i < vectors.size() && vectors[i]) {
      const Vector& v = *vectors[i];
      sqlite3_bind_blob(st, at + 2, v.data(), static_cast<int>(v.size() * sizeof(float)), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(st, at + 2);
    }
    bind_json(st, at + 3, r.keys->file_id, SQLITE_STATIC);
    bind_json(st, at + 4, r.keys->chunk_id, SQLITE_STATIC);
    bind_json(st, at + 5, r.keys->order, SQLITE_STATIC);
  };
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    sqlite3_bind_text(insert.stmt, 1, collection_.data(), static_cast<int>(collection_.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert.stmt, 2, c.id.data(), static_cast<int>(c.id.size()), SQLITE_STATIC);
    bind_record(insert.stmt, 3, i);
    if (sqlite3_step(insert.stmt) != SQLITE_DONE) fail(db_, "cannot write a record");
    sqlite3_reset(insert.stmt);
    const bool inserted = sqlite3_changes64(db_) == 1;
    if (inserted) texts.push_back({sqlite3_last_insert_rowid(db_), &c.content, {}, false});
    if (inserted) continue;
    if (!stored) {
      stored.emplace(main_, "SELECT rid, content FROM vt_records WHERE collection = ? AND id = ?");
      rewrite.emplace(main_,
                      "UPDATE vt_records SET content = ?, metadata = ?, embedding = ?,"
                      " file_id = ?, chunk_id = ?, ord = ? WHERE rid = ?");
    }
    sqlite3_bind_text(stored->stmt, 1, collection_.data(), static_cast<int>(collection_.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(stored->stmt, 2, c.id.data(), static_cast<int>(c.id.size()), SQLITE_STATIC);
    if (sqlite3_step(stored->stmt) != SQLITE_ROW) fail(db_, "cannot find a stored record");
    const int64_t rid = sqlite3_column_int64(stored->stmt, 0);
    std::string old_text = column_text(stored->stmt, 1);
    sqlite3_reset(stored->stmt);
    bind_record(rewrite->stmt, 1, i);
    sqlite3_bind_int64(rewrite->stmt, 7, rid);
    if (sqlite3_step(rewrite->stmt) != SQLITE_DONE) fail(db_, "cannot write a record");
    sqlite3_reset(rewrite->stmt);
    if (old_text != c.content) texts.push_back({rid, &c.content, std::move(old_text), true});
  }
  index_texts(main_, texts);
}

template <typename Row>
void SQLiteDataStore::read_rows(const std::optional<Filter>& filters, const QueryOptions& options,
                                Row&& row) {
  std::vector<Json> binds;
  std::string where = "collection = ?";
  if (filters) {
    where += " AND ";
    filter_sql(*filters, where, binds);
  }
  std::vector<Json> order_binds;
  std::string order = "rid";
  if (options.order_by) {
    std::string col = field_sql(*options.order_by, order_binds);
    const char* dir = options.descending ? " DESC" : " ASC";
    order = col + dir + ", id" + dir;
  }
  std::string sql = "SELECT id, content, metadata FROM vt_records WHERE " + where + " ORDER BY " + order +
                    " LIMIT ? OFFSET ?";
  on_reader([&](Connection& c) {
    BasicStatement<Connection> s(c, sql);
    sqlite3_bind_text(s.stmt, 1, collection_.data(), static_cast<int>(collection_.size()), SQLITE_STATIC);
    int next = bind_all(s.stmt, binds, 2);
    next = bind_all(s.stmt, order_binds, next);
    sqlite3_bind_int64(s.stmt, next++, options.limit ? *options.limit : -1);
    sqlite3_bind_int64(s.stmt, next, options.offset);
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) row(s.stmt);
    if (rc != SQLITE_DONE) fail(c.db, "cannot read records");
  });
}

std::vector<Chunk> SQLiteDataStore::retrieve(const std::optional<Filter>& filters,
                                             const QueryOptions& options) {
  std::vector<Chunk> out;
  read_rows(filters, options, [&](sqlite3_stmt* s) { out.push_back(read_chunk(s, 0)); });
  return out;
}

std::vector<StoredChunk> SQLiteDataStore::retrieve_stored(const std::optional<Filter>& filters,
                                                          const QueryOptions& options) {
  std::vector<StoredChunk> out;
  // Room for a usual page; a larger limit says at most, not how many.
  if (options.limit && *options.limit > 0) {
    out.reserve(static_cast<size_t>(std::min<int64_t>(*options.limit, 4096)));
  }
  read_rows(filters, options, [&](sqlite3_stmt* s) {
    StoredChunk& c = out.emplace_back();
    c.id = column_text(s, 0);
    c.content = column_text(s, 1);
    c.metadata_json = column_text(s, 2);
    if (c.metadata_json.empty()) c.metadata = Json::object();
  });
  return out;
}

int64_t SQLiteDataStore::get_size(const std::optional<Filter>& filters) {
  std::vector<Json> binds;
  std::string where = "collection = ?";
  if (filters) {
    where += " AND ";
    filter_sql(*filters, where, binds);
  }
  return on_reader([&](Connection& c) { return count_on(c, where, binds); });
}

int64_t SQLiteDataStore::count_on(Connection& c, const std::string& where, const std::vector<Json>& binds) {
  // A page walk asks the same count once per page: it is counted again only
  // after the database changed.
  std::string key = where;
  for (const Json& b : binds) key += '\x1f' + b.dump();
  int64_t version = 0;
  {
    BasicStatement<Connection> v(c, "PRAGMA data_version");
    if (sqlite3_step(v.stmt) != SQLITE_ROW) fail(c.db, "cannot read the data version");
    version = sqlite3_column_int64(v.stmt, 0);
  }
  const int64_t changes = sqlite3_total_changes64(c.db);
  auto cached = c.sizes.find(key);
  if (cached != c.sizes.end() && cached->second.data_version == version &&
      cached->second.changes == changes) {
    return cached->second.count;
  }
  BasicStatement<Connection> s(c, "SELECT count(*) FROM vt_records WHERE " + where);
  sqlite3_bind_text(s.stmt, 1, collection_.data(), static_cast<int>(collection_.size()), SQLITE_STATIC);
  bind_all(s.stmt, binds, 2);
  if (sqlite3_step(s.stmt) != SQLITE_ROW) fail(c.db, "cannot count records");
  const int64_t count = sqlite3_column_int64(s.stmt, 0);
  if (c.sizes.size() >= 64) c.sizes.clear();
  c.sizes[key] = {version, changes, count};
  return count;
}

void SQLiteDataStore::update(const Json& update_values, const Filter& filters) {
  if (!update_values.is_object()) throw vorn_tessary::TypeError("update_values must be a mapping");
  std::string set;
  std::vector<Json> set_binds;
  for (auto it = update_values.begin(); it != update_values.end(); ++it) {
    if (it.key() == kMetadataKey) {
      const Json& patch = it.value();
      if (!patch.is_object()) throw vorn_tessary::TypeError("the metadata patch must be a mapping");
      if (patch.empty()) continue;
      check_storable(patch);
      // json_set keeps every key it is not given: a patch never removes one.
      std::string expr = "vt_pack(json_set(vt_text(metadata)";
      for (auto p = patch.begin(); p != patch.end(); ++p) {
        expr += ", ?, json(?)";
        set_binds.push_back(json_path({p.key()}, 0));
        set_binds.push_back(vorn_tessary::dump_compact(p.value()));
      }
      expr += "))";
      if (!set.empty()) set += ", ";
      set += "metadata = " + expr;
      // The indexed copies follow the patch.
      for (const auto& [key, column] :
           {std::pair{"file_id", "file_id"}, std::pair{"chunk_id", "chunk_id"}, std::pair{"order", "ord"}}) {
        auto v = patch.find(key);
        if (v == patch.end()) continue;
        set += std::string(", ") + column + (v->is_structured() ? " = json(?)" : " = ?");
        set_binds.push_back(v->is_structured() ? Json(v->dump()) : *v);
      }
    } else if (it.key() == kContentKey) {
      if (!it.value().is_string()) throw vorn_tessary::TypeError("content must be text");
      if (!set.empty()) set += ", ";
      set += "content = vt_pack(?)";
      set_binds.push_back(it.value());
    } else {
      throw ValueError("update_values takes 'metadata' and 'content', not '" + it.key() + "'");
    }
  }
  if (set.empty()) return;
  std::vector<Json> binds;
  std::string where = "collection = ? AND ";
  filter_sql(filters, where, binds);
  start_pending();
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  const Json* content = update_values.contains(kContentKey) ? &update_values[kContentKey] : nullptr;
  in_transaction(db_, transaction_depth_, [&] {
    // A new text replaces the old one in the full-text index too.
    std::vector<TextChange> texts;
    if (content) {
      Statement old(db_, "SELECT rid, content FROM vt_records WHERE " + where);
      sqlite3_bind_text(old.stmt, 1, collection_.data(), static_cast<int>(collection_.size()), SQLITE_STATIC);
      bind_all(old.stmt, binds, 2);
      const std::string& text = content->get_ref<const std::string&>();
      int rc;
      while ((rc = sqlite3_step(old.stmt)) == SQLITE_ROW) {
        std::string before = column_text(old.stmt, 1);
        if (before == text) continue;
        texts.push_back({sqlite3_column_int64(old.stmt, 0), &text, std::move(before), true});
      }
      if (rc != SQLITE_DONE) fail(db_, "cannot read records");
    }
    Statement s(db_, "UPDATE vt_records SET " + set + " WHERE " + where);
    int next = bind_all(s.stmt, set_binds, 1);
    sqlite3_bind_text(s.stmt, next++, collection_.data(), static_cast<int>(collection_.size()),
                      SQLITE_STATIC);
    bind_all(s.stmt, binds, next);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) fail(db_, "cannot update records");
    index_texts(main_, texts);
  });
}

DeleteResult SQLiteDataStore::remove(const Filter& filters) {
  std::vector<Json> binds;
  std::string where = "collection = ? AND ";
  filter_sql(filters, where, binds);
  start_pending();
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  int64_t deleted = 0;
  in_transaction(db_, transaction_depth_, [&] {
    Statement s(db_, "DELETE FROM vt_records WHERE " + where);
    sqlite3_bind_text(s.stmt, 1, collection_.data(), static_cast<int>(collection_.size()), SQLITE_STATIC);
    bind_all(s.stmt, binds, 2);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) fail(db_, "cannot delete records");
    deleted = sqlite3_changes64(db_);
  });
  return Json{{"deleted", deleted}, {"version_conflicts", 0}};
}

void SQLiteDataStore::apply(PendingReplace& p) {
  p.removed = remove(*p.scope);
  for (PendingReplace::Batch& b : p.batches) {
    write_rows(b.chunks, b.vectors, b.rows);
    b = {};
  }
  p.batches.clear();
}

void SQLiteDataStore::start_pending() {
  PendingReplace* p = pending_;
  if (!p || p->store != this || p->started) return;
  mu_.lock();
  p->started = true;  // the replace unlocks
  p->outer = transaction_depth_ == 0;
  if (p->outer) exec("BEGIN IMMEDIATE");
  ++transaction_depth_;
  p->in_transaction = true;
  apply(*p);
}

DeleteResult SQLiteDataStore::replace(const Filter& scope, const std::function<void()>& write, int64_t) {
  start_pending();  // inside another replace's write: that one's transaction first
  if (pending_) {
    // Nested in another replace: written straight inside its transaction.
    std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
    DeleteResult removed;
    in_transaction(db_, transaction_depth_, [&] {
      removed = remove(scope);
      write();
    });
    return removed;
  }
  PendingReplace p{this, &scope, {}, {}};
  struct Collecting {
    PendingReplace& p;
    SQLiteDataStore& s;
    ~Collecting() {
      pending_ = nullptr;
      if (!p.started) return;
      if (p.in_transaction) {
        // Left by an error: the transaction is rolled back as a whole.
        --s.transaction_depth_;
        if (p.outer) sqlite3_exec(s.db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      s.mu_.unlock();
    }
  } collecting{p, *this};
  pending_ = &p;
  write();
  pending_ = nullptr;
  if (!p.started) {
    std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
    in_transaction(db_, transaction_depth_, [&] { apply(p); });
    return std::move(p.removed);
  }
  p.in_transaction = false;
  --transaction_depth_;
  if (p.outer) {
    char* err = nullptr;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
      std::string message = err ? err : "unknown error";
      sqlite3_free(err);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw OSError("store transaction failed: " + message);
    }
  }
  return std::move(p.removed);
}

std::vector<Chunk> SQLiteDataStore::search(const std::string& query, const std::optional<Filter>& filters,
                                           int64_t limit) {
  // Each word becomes a quoted FTS5 string, so the caller's text is never
  // read as query syntax; any word may match, bm25 ranks. The words are
  // folded as the indexed texts were.
  std::string match;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::string quoted = "\"";
    for (char ch : word) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += "\"";
    if (!match.empty()) match += " OR ";
    match += quoted;
    word.clear();
  };
  // Folded before it is split and quoted: a compatibility form may fold
  // to a space or a quote. A NUL separates words, as the tokenizer reads it
  // (FTS5's query parser would take it for the end of the query).
  for (char ch : fulltext_form(query)) {
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == '\0') {
      flush();
    } else {
      word += ch;
    }
  }
  flush();
  if (match.empty() || limit <= 0) return {};
  std::vector<Json> binds;
  std::string where = "r.collection = ?";
  if (filters) {
    where += " AND ";
    filter_sql(*filters, where, binds);
  }
  std::string sql =
      "SELECT r.id, r.content, r.metadata FROM vt_records_fts f JOIN vt_records r"
      " ON r.rid = f.rowid WHERE vt_records_fts MATCH ? AND " +
      where + " ORDER BY bm25(vt_records_fts), r.id LIMIT ?";
  std::vector<Chunk> out;
  on_reader([&](Connection& c) {
    BasicStatement<Connection> s(c, sql);
    sqlite3_bind_text(s.stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.stmt, 2, collection_.data(), static_cast<int>(collection_.size()), SQLITE_STATIC);
    int next = bind_all(s.stmt, binds, 3);
    sqlite3_bind_int64(s.stmt, next, limit);
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) out.push_back(read_chunk(s.stmt, 0));
    if (rc != SQLITE_DONE) fail(c.db, "cannot search records");
  });
  return out;
}

}  // namespace vorn_datastore
