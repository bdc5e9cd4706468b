/*
 * Writes filters as SQL, binds their values and reads rows back as records. filter_sql recurses
 * through a Filter and asks field_sql for each field's column or JSON expression. Wherever either
 * writes a `?` it appends the value to `binds`, and bind_all later binds those values by position,
 * so marks and values must be added in the same order.
 */
#include "vorn_datastore/sqlite_sql.h"

#include "vorn_datastore/record_packing.h"
#include "vorn_datastore/sqlite_wait.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore::sqlite_sql {

using vorn_tessary::OSError;
using vorn_tessary::ValueError;

// The caller owns the result. Only the first statement in `sql` is compiled; text after it is
// ignored.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    rethrow_if_interrupted();
    throw OSError(std::string("store query failed: ") + sqlite3_errmsg(db));
  }
  return stmt;
}

[[noreturn]] void fail(sqlite3* db, const char* what) {
  rethrow_if_interrupted();
  throw OSError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void bind_json(sqlite3_stmt* s, int i, const Json& v, sqlite3_destructor_type text) {
  if (v.is_string()) {
    const std::string& t = v.get_ref<const std::string&>();
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), text);
  } else if (v.is_boolean()) {
    sqlite3_bind_int64(s, i, v.get<bool>() ? 1 : 0);
  } else if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      sqlite3_bind_double(s, i, static_cast<double>(v.get<uint64_t>()));
    } else {
      sqlite3_bind_int64(s, i, v.get<int64_t>());
    }
  } else if (v.is_number_float()) {
    sqlite3_bind_double(s, i, v.get<double>());
  } else if (v.is_null()) {
    sqlite3_bind_null(s, i);
  } else {
    // `t` dies with this branch, so SQLite must copy it even when the caller passed SQLITE_STATIC
    // for `v`.
    std::string t = vorn_tessary::dump_compact(v);
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  }
}

// Binds `binds` from position `first`; returns the next free position.
int bind_all(sqlite3_stmt* s, const std::vector<Json>& binds, int first) {
  for (const Json& v : binds) bind_json(s, first++, v);
  return first;
}

// A JSON path for SQLite's json functions: $."a"."b". Keys holding a double
// quote cannot be written in such a path and are refused.
std::string json_path(const std::vector<std::string>& keys, size_t from) {
  std::string path = "$";
  for (size_t i = from; i < keys.size(); ++i) {
    if (keys[i].find('"') != std::string::npos) {
      throw ValueError("a metadata key used in a filter cannot hold '\"': " + keys[i]);
    }
    // Quoting keeps a key with a dot in it one step: update() passes a patch key a.b whole and
    // gets $."a.b".
    path += ".\"" + keys[i] + "\"";
  }
  return path;
}

// SQL for one field, with the values it binds appended to `binds`.
std::string field_sql(const std::string& field, std::vector<Json>& binds) {
  std::vector<std::string> keys = field_path(field);
  if (keys.size() == 1 && keys[0] == "id") return "id";
  if (keys.size() == 1 && keys[0] == "content") return "vt_text(content)";
  if (keys[0] != "metadata" || keys.size() < 2) {
    throw ValueError("a filter field is 'id', 'content' or 'metadata.<key>': " + field);
  }
  // These three read the table's own copies, which its indexes cover; a deeper key such as
  // metadata.x.order still goes through json_extract.
  if (keys.size() == 2 && keys[1] == "file_id") return "file_id";
  if (keys.size() == 2 && keys[1] == "chunk_id") return "chunk_id";
  if (keys.size() == 2 && keys[1] == "order") return "ord";
  binds.push_back(json_path(keys, 1));
  return "json_extract(vt_text(metadata), ?)";
}

void filter_sql(const Filter& f, std::string& sql, std::vector<Json>& binds) {
  switch (f.op) {
    case Filter::Op::kAnd:
      if (f.operands.empty()) {
        sql += "1";
        return;
      }
      sql += "(";
      for (size_t i = 0; i < f.operands.size(); ++i) {
        if (i) sql += " AND ";
        filter_sql(f.operands[i], sql, binds);
      }
      sql += ")";
      return;
    case Filter::Op::kEq: {
      // Called before the value is appended, because its path mark comes first in the text:
      // metadata.page equal to 2 gives json_extract(vt_text(metadata), ?) = ? with the path bound
      // first, then 2.
      std::string col = field_sql(f.field, binds);
      if (f.value.is_null()) {
        // `= NULL` never holds in SQL; IS NULL matches an absent key as well as a stored null.
        sql += col + " IS NULL";
      } else if (f.value.is_structured()) {
        sql += col + " = json(?)";
        binds.push_back(f.value.dump());
      } else {
        sql += col + " = ?";
        binds.push_back(f.value);
      }
      return;
    }
    case Filter::Op::kIn: {
      std::string col = field_sql(f.field, binds);
      // The list travels as one JSON array, so the SQL is the same for any length, and an empty
      // list matches nothing.
      sql += col + " IN (SELECT value FROM json_each(?))";
      binds.push_back(f.value.dump());
      return;
    }
  }
}

void run_transaction_statement(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "unknown error";
    // Freed before the calls below, which may throw.
    sqlite3_free(err);
    // A lock another connection held, whose wait an interrupt ended.
    rethrow_if_interrupted();
    throw OSError("store transaction failed: " + message);
  }
}

Chunk read_chunk(sqlite3_stmt* s, int first) {
  Chunk c;
  c.id = column_text(s, first);
  c.content = column_text(s, first + 1);
  const std::string meta = column_text(s, first + 2);
  c.metadata = meta.empty() ? Json::object() : vorn_tessary::loads(meta);
  return c;
}

}  // namespace vorn_datastore::sqlite_sql
