// vorn_datastore caches: the hybrid-cache contract, its embedded SQLite
// implementation and the cache-key builder.
//   SQLiteHybridCache cache("/var/cache/vt.sqlite3");
//   std::string key = generate_cache_key("report.pdf", prefix);
//   cache.store(key, elements, 3600);
//   Json hit = cache.retrieve(key);  // null on a miss
// Stores may be shared between threads, and the process may fork while
// they are used (sqlite_fork.h).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vorn_datastore/sqlite_fork.h"
#include "vorn_tessary/base/json_fwd.h"

struct sqlite3;

namespace vorn_datastore {

using Json = vorn_tessary::Json;

// A key-value cache of JSON values with an optional lifetime per entry.
class BaseHybridCache {
 public:
  virtual ~BaseHybridCache() = default;
  // The value stored under `key`, or null when there is none or it expired.
  virtual Json retrieve(const std::string& key) = 0;
  // Stores `value` under `key` for `ttl` seconds (none: no expiry),
  // replacing any earlier value.
  virtual void store(const std::string& key, const Json& value, std::optional<int64_t> ttl) = 0;
  // The cache's class name, for log lines.
  virtual std::string class_name() const { return "BaseHybridCache"; }
};

// The embedded cache: one SQLite file (":memory:" for a private in-memory
// database). Values are kept as JSON text with Python's json rules. Raises
// OSError when the database cannot be opened or written.
class SQLiteHybridCache : public BaseHybridCache, private sqlite_fork::ConnectionHolder {
 public:
  explicit SQLiteHybridCache(const std::string& path);
  ~SQLiteHybridCache() override;
  SQLiteHybridCache(const SQLiteHybridCache&) = delete;
  SQLiteHybridCache& operator=(const SQLiteHybridCache&) = delete;

  Json retrieve(const std::string& key) override;
  void store(const std::string& key, const Json& value, std::optional<int64_t> ttl) override;
  std::string class_name() const override { return "SQLiteHybridCache"; }

 private:
  // Opens db_ on path_ with its busy wait; raises OSError.
  void open();
  void lock_for_fork() override { mu_.hold_for_fork(); }
  void unlock_after_fork() override { mu_.release_after_fork(); }
  void close_in_child() override;

  std::string path_;
  sqlite3* db_ = nullptr;
  // Held by every use of db_.
  sqlite_fork::ConnectionLock mu_{[this] { open(); }};
  sqlite_fork::Enrolment enrolment_{this};  // last: the rest is made first
};

// The SHA-256 hex digest of the source, the digest of the source file's
// content when it names a readable regular file (so a changed file gets a
// new key), and the prefix.
std::string generate_cache_key(const std::string& source, const std::string& prefix);

// The SHA-256 hex digest of the file's content and the prefix alone, so
// copies of one file under any path share a key. Raises FileNotFoundError
// when `path` cannot be read.
std::string generate_content_cache_key(const std::string& path, const std::string& prefix);

}  // namespace vorn_datastore
