// How the SQLite store speaks SQL: statements prepared for one use or
// borrowed from a connection's prepared ones, Json values bound as SQLite
// values, a Filter written as a WHERE clause whose values travel as bound
// parameters, and writes grouped in one transaction.
//   std::vector<Json> binds;
//   std::string where = "collection = ? AND ";
//   filter_sql(F::eq("metadata.file_id", "a.pdf"), where, binds);
//   // where += "file_id = ?", binds == {"a.pdf"}
// Nothing here is shared between threads: a connection is used by one
// thread at a time.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "vorn_datastore/store.h"

namespace vorn_datastore::sqlite_sql {

// A prepared statement; raises OSError naming SQLite's complaint.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql);

// Idle prepared statements a connection keeps.
constexpr size_t kPreparedPerConnection = 32;

// A statement for one use: prepared afresh, or borrowed from a connection's
// prepared ones and given back reset, its values unbound.
template <typename Connection>
struct BasicStatement {
  sqlite3_stmt* stmt = nullptr;
  Connection* owner = nullptr;
  std::string sql;
  BasicStatement(sqlite3* db, const std::string& text) : stmt(prepare(db, text)) {}
  BasicStatement(Connection& c, std::string text) : owner(&c), sql(std::move(text)) {
    auto it = c.prepared.find(sql);
    if (it != c.prepared.end()) {
      stmt = it->second;
      c.prepared.erase(it);
    } else {
      stmt = prepare(c.db, sql);
    }
  }
  ~BasicStatement() {
    if (!owner) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (owner->prepared.size() >= kPreparedPerConnection ||
        !owner->prepared.emplace(std::move(sql), stmt).second) {
      sqlite3_finalize(stmt);
    }
  }
  BasicStatement(const BasicStatement&) = delete;
  BasicStatement& operator=(const BasicStatement&) = delete;
};

// A statement used once.
struct NoCache {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> prepared;
};
using Statement = BasicStatement<NoCache>;

// Raises the calling operation's interrupt when it has one (a busy wait
// that an interrupt ended), else OSError with `what` and SQLite's message.
[[noreturn]] void fail(sqlite3* db, const char* what);

// Binds `v` at `i`: texts, flags (0/1), numbers and null as themselves,
// integers beyond 64 bits as reals, lists and maps as their compact JSON.
// `text` says how a text is bound: SQLITE_STATIC where `v` outlives the
// statement's use of it.
void bind_json(sqlite3_stmt* s, int i, const Json& v, sqlite3_destructor_type text = SQLITE_TRANSIENT);
// Binds `binds` from position `first`; returns the next free position.
int bind_all(sqlite3_stmt* s, const std::vector<Json>& binds, int first);

// A JSON path for SQLite's json functions over keys[from..]: $."a"."b".
// Raises ValueError for a key holding a double quote, which such a path
// cannot hold.
std::string json_path(const std::vector<std::string>& keys, size_t from);
// SQL for one field ("id", "content", "metadata.<key>..."), with the
// values it binds appended to `binds`. Raises ValueError for another field.
std::string field_sql(const std::string& field, std::vector<Json>& binds);
// Appends the condition `f` to `sql`, its values to `binds`.
void filter_sql(const Filter& f, std::string& sql, std::vector<Json>& binds);

// The record of a row whose columns from `first` are id, content and
// metadata (packed or not).
Chunk read_chunk(sqlite3_stmt* s, int first);

// Runs BEGIN IMMEDIATE, COMMIT or another statement without values;
// fails as fail() does ("store transaction failed").
void run_transaction_statement(sqlite3* db, const char* sql);

// Runs `body` in a transaction, or as part of the caller's.
template <typename Body>
void in_transaction(sqlite3* db, int& depth, Body&& body) {
  auto run = [db](const char* sql) { run_transaction_statement(db, sql); };
  // Inside the caller's transaction a step simply joins it: a failure ends
  // the whole transaction, which the outermost level rolls back. (No
  // savepoints: each would make FTS5 flush its pending terms.)
  const bool outer = depth == 0;
  if (outer) run("BEGIN IMMEDIATE");
  ++depth;
  try {
    body();
  } catch (...) {
    --depth;
    if (outer) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  --depth;
  if (outer) run("COMMIT");
}

}  // namespace vorn_datastore::sqlite_sql
