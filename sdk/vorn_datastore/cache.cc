/*
 * Keeps JSON values as text in one SQLite table and builds hash keys for them. The constructor
 * opens the database and creates the table; retrieve and store then hold mu_ while they use db_
 * and report SQLite failures as OSError. After a fork the child drops its connection to a file,
 * and the callback given to mu_ opens it again. Expired rows stay in the table: retrieve treats
 * them as a miss, and a later store under the same key replaces them.
 */
#include "vorn_datastore/cache.h"

#include <chrono>

#include <sqlite3.h>
#include <sys/stat.h>

#include "vorn_datastore/sqlite_setup.h"
#include "vorn_datastore/sqlite_wait.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"

namespace vorn_datastore {
namespace {

// Wall-clock time, because expiry times are kept in the file and compared by later processes.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Finalizes a statement however the scope is left.
struct CacheStatement {
  sqlite3_stmt* stmt = nullptr;
  // Finalizing null does nothing, so this also holds when the prepare failed.
  ~CacheStatement() { sqlite3_finalize(stmt); }
};

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  // Comes first so that an interrupt, if one is rethrown here, takes the place of the OSError.
  rethrow_if_interrupted();
  throw vorn_tessary::OSError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

void SQLiteHybridCache::open() {
  int rc = sqlite3_open_v2(path_.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle. Its message must be copied before the close frees
    // it, and db_ goes back to null so that it is not closed twice.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw vorn_tessary::OSError("cannot open cache database: " + message);
  }
  wait_when_busy(db_, kCacheBusyTimeoutMs);
}

SQLiteHybridCache::SQLiteHybridCache(const std::string& path) : path_(path) {
  sqlite_setup::configure_library();
  // enrolment_ already exists when this body runs, so a fork in another thread can ask for mu_;
  // holding it makes the fork wait until the table is ready.
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  open();
  const char* schema =
      "CREATE TABLE IF NOT EXISTS kv_cache ("
      " key TEXT PRIMARY KEY, value TEXT NOT NULL, expires_at REAL)";
  if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    // The destructor does not run when a constructor throws, so the connection is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw vorn_tessary::OSError("cannot prepare cache database: " + message);
  }
}

SQLiteHybridCache::~SQLiteHybridCache() {
  enrolment_.end();  // before its connection goes
  sqlite3_close(db_);
}

void SQLiteHybridCache::close_in_child() {
  // A private database is the child's own copy, locked by nothing.
  // Every other one is closed (a no-op when a child closed it before and
  // forked again), to be opened again on use.
  const bool file = path_ != ":memory:";
  if (file) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  mu_.reset_in_child(file);
}

Json SQLiteHybridCache::retrieve(const std::string& key) {
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  // Declared after the lock, so the statement is finalized while mu_ is still held.
  CacheStatement s;
  if (sqlite3_prepare_v2(db_, "SELECT value, expires_at FROM kv_cache WHERE key = ?", -1, &s.stmt, nullptr) !=
      SQLITE_OK) {
    fail(db_, "cannot read the cache");
  }
  sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) fail(db_, "cannot read the cache");
  // An entry ends at its exact expiry time: stored at 1000 with a lifetime of 60, it is a miss
  // from 1060 on. A null expires_at means no expiry.
  if (sqlite3_column_type(s.stmt, 1) != SQLITE_NULL && sqlite3_column_double(s.stmt, 1) <= now_seconds()) {
    return nullptr;
  }
  // The text belongs to the statement and must be parsed before s is finalized. The length is
  // asked for after the text, so that it counts the bytes of that UTF-8 form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
  const int len = sqlite3_column_bytes(s.stmt, 0);
  return vorn_tessary::loads(std::string_view(text ? text : "", static_cast<size_t>(len)));
}

void SQLiteHybridCache::store(const std::string& key, const Json& value, std::optional<int64_t> ttl) {
  // Written out before the lock is taken, so other threads do not wait for it and a value that
  // cannot be written leaves the old row alone.
  const std::string text = vorn_tessary::dumps(value);
  std::lock_guard<sqlite_fork::ConnectionLock> lock(mu_);
  CacheStatement s;
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv_cache (key, value, expires_at) VALUES (?, ?, ?)", -1,
                         &s.stmt, nullptr) != SQLITE_OK) {
    fail(db_, "cannot write the cache");
  }
  sqlite3_bind_text(s.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s.stmt, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (ttl) {
    sqlite3_bind_double(s.stmt, 3, now_seconds() + static_cast<double>(*ttl));
  } else {
    sqlite3_bind_null(s.stmt, 3);
  }
  if (sqlite3_step(s.stmt) != SQLITE_DONE) fail(db_, "cannot write the cache");
}

std::string generate_cache_key(const std::string& source, const std::string& prefix) {
  // The length marks where the source ends, so a source that itself contains "\nprefix:" cannot be
  // mistaken for another source and prefix. "ab" gives "source:2:ab".
  std::string material = "source:" + std::to_string(source.size()) + ":" + source;
  struct stat st;
  // A directory or a missing path has no content part and keys on its text alone.
  if (::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    material += "\ncontent:" + vorn_tessary::sha256_file_hex(source);
  }
  material += "\nprefix:" + prefix;
  return vorn_tessary::sha256_hex(material);
}

std::string generate_content_cache_key(const std::string& path, const std::string& prefix) {
  // The file digest has a fixed length, so no length field is needed to separate it from the
  // prefix.
  return vorn_tessary::sha256_hex("content:" + vorn_tessary::sha256_file_hex(path) + "\nprefix:" + prefix);
}

}  // namespace vorn_datastore
