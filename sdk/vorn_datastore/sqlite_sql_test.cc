/*
 * Runs filters against a real in-memory database and compares the ids they select, so the SQL text
 * may change as long as its meaning holds. SetUp stores records a and b, and select() joins a
 * filter to the collection condition, binds the values and collects the ids. Refused fields must
 * raise before any SQL is prepared.
 */
#include "vorn_datastore/sqlite_sql.h"

#include <gtest/gtest.h>

#include "vorn_datastore/record_packing.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore::sqlite_sql {
namespace {

// The store's record columns in a private database, two records: a filter
// selects rows through the SQL it is written as, its values bound.
class FilterSqlTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The filters' SQL calls vt_text, which SQLite does not have built in; without this, preparing
    // it would fail.
    register_packing_functions(db);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE vt_records (collection, id, content, metadata,"
                           " file_id, chunk_id, ord)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // `lang` would close a quoted literal and drop the table if it were pasted into the SQL;
    // bound, it is plain text that must match itself.
    const Json a = {{"file_id", "f"},
                    {"chunk_id", "a"},
                    {"order", 1.0},
                    {"page", 2},
                    {"lang", "id'; DROP TABLE vt_records; --"},
                    {"nested", {{"k", true}}}};
    const Json b = {{"file_id", "f"}, {"chunk_id", "b"}, {"order", 2.0}};
    for (const Json& m : {a, b}) {
      Statement s(db, "INSERT INTO vt_records VALUES ('docs', ?, 'text', ?, ?, ?, ?)");
      bind_all(s.stmt, {m["chunk_id"], m.dump(), m["file_id"], m["chunk_id"], m["order"]}, 1);
      ASSERT_EQ(sqlite3_step(s.stmt), SQLITE_DONE);
    }
  }
  void TearDown() override { sqlite3_close(db); }

  std::vector<std::string> select(const Filter& f) {
    // "docs" fills the collection mark, which stands before the filter's own, so one bind_all from
    // position 1 covers them all.
    std::vector<Json> binds = {"docs"};
    std::string where = "collection = ? AND ";
    filter_sql(f, where, binds);
    Statement s(db, "SELECT id FROM vt_records WHERE " + where + " ORDER BY id");
    bind_all(s.stmt, binds, 1);
    std::vector<std::string> ids;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0)));
    }
    // The loop also ends on an error, which would otherwise pass for a shorter result.
    if (rc != SQLITE_DONE) fail(db, "cannot read records");
    return ids;
  }

  sqlite3* db = nullptr;
};

TEST_F(FilterSqlTest, SelectsByAnyFieldWithBoundValues) {
  struct Case {
    Filter f;
    std::vector<std::string> want;
  };
  // Record b has no page, so there `metadata.page` is NULL: comparing it with 2 selects only a,
  // and the null case selects only b.
  const Case cases[] = {
      {F::eq("metadata.page", 2), {"a"}},
      {F::eq("metadata.lang", "id'; DROP TABLE vt_records; --"), {"a"}},
      {F::eq("metadata.nested.k", true), {"a"}},
      {F::eq("metadata.nested", {{"k", true}}), {"a"}},  // a map compares as JSON
      {F::eq("metadata.page", nullptr), {"b"}},          // absent is null
      {F::eq("metadata.order", 2.0), {"b"}},             // the indexed copies
      {F::and_(F::eq("metadata.file_id", "f"), F::eq("metadata.chunk_id", "b")), {"b"}},
      {F::in("id", {"b", "zz"}), {"b"}},
      {F::eq("content", "text"), {"a", "b"}},
      {F::eq("id", "nothing"), {}},
      {Filter{}, {"a", "b"}},  // an empty AND holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.field);
    EXPECT_EQ(select(c.f), c.want);
  }
}

TEST_F(FilterSqlTest, RefusesFieldsItCannotWrite) {
  // "other" is no known field, "metadata" names no key, and json_path refuses the double quote.
  for (const char* field : {"metadata..x", "other", "metadata", "metadata.a\"b"}) {
    SCOPED_TRACE(field);
    EXPECT_THROW(select(F::eq(field, 1)), vorn_tessary::ValueError);
  }
}

}  // namespace
}  // namespace vorn_datastore::sqlite_sql
