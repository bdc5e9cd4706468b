#include "vorn_datastore/sqlite_store.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "vorn_core/logging.h"
#include "vorn_datastore/fulltext_form.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

Chunk chunk(const std::string& id, const std::string& file, double order, const std::string& text = "text") {
  Chunk c;
  c.id = id;
  c.content = text;
  c.metadata = {{"file_id", file}, {"chunk_id", id}, {"order", order}};
  return c;
}

QueryOptions q(std::optional<int64_t> limit, int64_t offset = 0,
               std::optional<std::string> order_by = std::nullopt) {
  QueryOptions o;
  o.limit = limit;
  o.offset = offset;
  o.order_by = std::move(order_by);
  return o;
}

std::vector<std::string> ids(const std::vector<Chunk>& chunks) {
  std::vector<std::string> out;
  for (const Chunk& c : chunks) out.push_back(c.id);
  return out;
}

class SQLiteStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    store.with_fulltext({});
    store.with_vector({}, std::make_shared<vorn_inference::HashedEMInvoker>(32));
  }
  SQLiteDataStore store{":memory:", "docs"};
};

TEST_F(SQLiteStoreTest, UpsertsPagesInOrderAndCounts) {
  // Written out of order, one id twice: the second write wins.
  store.fulltext().create({chunk("c3", "f", 3.0), chunk("c1", "f", 1.0), chunk("x", "g", 1.0)});
  store.fulltext().create({chunk("c2", "f", 2.0), chunk("c1", "f", 1.0, "new")});
  Filter file = F::eq("metadata.file_id", "f");
  EXPECT_EQ(store.get_size(file), 3);
  EXPECT_EQ(store.get_size(std::nullopt), 4);
  QueryOptions page = q(2, 0, "metadata.order");
  EXPECT_EQ(ids(store.fulltext().retrieve(file, page)), (std::vector<std::string>{"c1", "c2"}));
  page.offset = 2;
  EXPECT_EQ(ids(store.fulltext().retrieve(file, page)), (std::vector<std::string>{"c3"}));
  page.offset = 4;
  EXPECT_TRUE(store.fulltext().retrieve(file, page).empty());
  auto one = store.fulltext().retrieve(F::and_(F::eq("metadata.chunk_id", "c1"), file), q(1));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].content, "new");
  EXPECT_TRUE(one[0].metadata["order"].is_number_float());  // 1.0 stays a float
  // Another collection in the same database sees none of it.
  EXPECT_TRUE(store.fulltext().retrieve(F::eq("metadata.chunk_id", "x"), {}).size() == 1);
}

TEST_F(SQLiteStoreTest, MetadataPatchSetsKeysAndNeverRemovesOne) {
  Chunk a = chunk("a", "f", 1.0);
  a.metadata["keep"] = "k";
  store.fulltext().create({a});
  store.fulltext().update({{"metadata", {{"keep2", nullptr}, {"order", 5.0}, {"new", {1, 2}}}}},
                          F::eq("id", "a"));
  Json md = store.fulltext().retrieve(F::eq("id", "a"), {})[0].metadata;
  EXPECT_EQ(md["keep"], "k");
  EXPECT_TRUE(md.contains("keep2") && md["keep2"].is_null());  // a null is a value, not a removal
  EXPECT_EQ(md["order"], 5.0);
  EXPECT_EQ(md["new"], Json::array({1, 2}));
  EXPECT_EQ(md["file_id"], "f");
}

TEST_F(SQLiteStoreTest, IntegersBeyond64BitsKeepTheirDigits) {
  // Written and patched, nested or not: they come back as the same digits,
  // not as a float or nlohmann's binary record.
  Chunk a = chunk("a", "f", 1.0);
  a.metadata["big"] = vorn_tessary::big_integer("100000000000000000000");
  a.metadata["list"] = Json::array({vorn_tessary::big_integer("-9223372036854775809"), 1});
  store.fulltext().create({a});
  store.fulltext().update({{"metadata", {{"patched", vorn_tessary::big_integer("18446744073709551616")}}}},
                          F::eq("id", "a"));
  Json md = store.fulltext().retrieve(F::eq("id", "a"), {})[0].metadata;
  EXPECT_EQ(vorn_tessary::big_integer_digits(md["big"]), "100000000000000000000");
  EXPECT_EQ(vorn_tessary::big_integer_digits(md["list"][0]), "-9223372036854775809");
  EXPECT_EQ(md["list"][1], 1);
  EXPECT_EQ(vorn_tessary::big_integer_digits(md["patched"]), "18446744073709551616");
  EXPECT_EQ(vorn_tessary::dump_compact(Json{{"n", vorn_tessary::big_integer("-10")}, {"s", "\u00e9"}}),
            "{\"n\":-10,\"s\":\"\u00e9\"}");
}

TEST_F(SQLiteStoreTest, DeleteAnswersItsCount) {
  store.fulltext().create({chunk("a", "f", 1.0), chunk("b", "f", 2.0), chunk("c", "g", 1.0)});
  Json r = store.vector().delete_(F::eq("metadata.file_id", "f"));
  EXPECT_EQ(r, (Json{{"deleted", 2}, {"version_conflicts", 0}}));
  EXPECT_EQ(store.get_size(std::nullopt), 1);
}

TEST_F(SQLiteStoreTest, FailedReplaceKeepsTheEarlierRecords) {
  store.fulltext().create({chunk("a", "f", 1.0), chunk("b", "f", 2.0)});
  EXPECT_THROW(store.replace(F::eq("metadata.file_id", "f"),
                             [&] {
                               store.fulltext().create({chunk("n1", "f", 1.0)});
                               throw vorn_tessary::RuntimeError("write failed");
                             }),
               vorn_tessary::RuntimeError);
  EXPECT_EQ(ids(store.fulltext().retrieve(std::nullopt, q(std::nullopt, 0, "metadata.order"))),
            (std::vector<std::string>{"a", "b"}));
  Json removed = store.replace(F::eq("metadata.file_id", "f"),
                               [&] { store.fulltext().create({chunk("n1", "f", 1.0)}); });
  EXPECT_EQ(removed["deleted"], 2);
  EXPECT_EQ(ids(store.fulltext().retrieve(std::nullopt, {})), (std::vector<std::string>{"n1"}));
}

// A replace keeps the batches its write gives by taking them over; one it
// cannot pack comes back whole, so that it can be sent again.
TEST_F(SQLiteStoreTest, AReplaceTakesItsBatchesOverAndGivesBackOneThatFails) {
  store.fulltext().create({chunk("a", "f", 1.0)});
  std::vector<Chunk> bad = {chunk("n1", "f", 1.0), chunk("", "f", 2.0)};
  std::vector<Chunk> good = {chunk("n1", "f", 1.0, "new text"), chunk("n2", "f", 2.0)};
  Json removed = store.replace(F::eq("metadata.file_id", "f"), [&] {
    EXPECT_THROW(store.fulltext().create_taking(bad), vorn_tessary::ValueError);
    EXPECT_EQ(ids(bad), (std::vector<std::string>{"n1", ""}));
    store.fulltext().create_taking(good);
    EXPECT_TRUE(good.empty());
  });
  EXPECT_EQ(removed["deleted"], 1);
  const std::vector<Chunk> read =
      store.fulltext().retrieve(std::nullopt, q(std::nullopt, 0, "metadata.order"));
  EXPECT_EQ(ids(read), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(read[0].content, "new text");
  // Written at once outside a replace, the caller's chunks stay with it.
  std::vector<Chunk> kept = {chunk("k", "g", 1.0)};
  store.fulltext().create_taking(kept);
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"k"}));
  EXPECT_EQ(store.get_size(std::nullopt), 3);
}

// A large write is packed side by side on idle cores: the records read back
// as written, in order, and a failing write raises its first bad record's
// error (as a write packed in order does) and leaves nothing behind.
TEST_F(SQLiteStoreTest, ALargeWriteFailsAtItsFirstBadRecord) {
  auto many = [](size_t n) {
    std::vector<Chunk> out;
    for (size_t i = 0; i < n; ++i) {
      std::string text;
      for (int w = 0; w < 30; ++w) text += "keeper log " + std::to_string(i * 31 + w) + "; ";
      out.push_back(chunk("c" + std::to_string(i), "f", static_cast<double>(i), text));
    }
    return out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    size_t bad_id, bad_float;  // positions; past the end is none
    const char* first;         // the error's opening words
  };
  const Case cases[] = {
      {170, 37, "Out of range float"},  // blocks far apart
      {37, 170, "a record needs"},
      {38, 37, "Out of range float"},    // one block
      {300, 199, "Out of range float"},  // the last record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + std::to_string(c.bad_id));
    std::vector<Chunk> chunks = many(200);
    if (c.bad_id < chunks.size()) chunks[c.bad_id].id.clear();
    if (c.bad_float < chunks.size()) chunks[c.bad_float].metadata["score"] = nan;
    try {
      store.fulltext().create(chunks);
      ADD_FAILURE() << "no error";
    } catch (const vorn_tessary::ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.first, 0), 0u) << e.what();
    }
    EXPECT_EQ(store.get_size(std::nullopt), 0);
  }
  const std::vector<Chunk> good = many(200);
  store.fulltext().create(good);
  const std::vector<Chunk> read = store.fulltext().retrieve(std::nullopt, {});
  ASSERT_EQ(read.size(), good.size());
  for (size_t i = 0; i < good.size(); ++i) {
    EXPECT_EQ(read[i].id, good[i].id);
    EXPECT_EQ(read[i].content, good[i].content);
    EXPECT_EQ(read[i].metadata, good[i].metadata);
  }
}

TEST_F(SQLiteStoreTest, SearchesTextAndVectors) {
  vorn_inference::HashedEMInvoker em(32);
  std::vector<std::pair<Chunk, Vector>> records;
  for (auto [id, text] : {std::pair{"a", "tax law on imports"},
                          {"b", "marriage law"},
                          {"c", "weather report \"quoted\" OR NEAR"}}) {
    Chunk c = chunk(id, "f", 1.0, text);
    records.emplace_back(c, em.embed(text));
  }
  store.vector().create_from_vector(records);
  EXPECT_EQ(ids(store.fulltext().search("imports tax", std::nullopt, 10)), (std::vector<std::string>{"a"}));
  // Query syntax in the caller's text is read as words.
  EXPECT_EQ(ids(store.fulltext().search("\"quoted\" OR", std::nullopt, 10)).size(), 1u);
  auto near = store.vector().search_by_vector(em.embed("marriage law"), 2, std::nullopt);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].first.id, "b");
  EXPECT_NEAR(near[0].second, 1.0, 1e-5);
  EXPECT_TRUE(store.vector().search_by_vector(em.embed("law"), 5, F::eq("metadata.file_id", "none")).empty());
}

// The full text finds words as a reader sees them: ligature glyphs as their
// letters, compatibility forms, any case, other forms of a word; the stored
// text stays as written.
TEST_F(SQLiteStoreTest, FullTextFoldsCompatibilityFormsCaseAndWordForms) {
  store.fulltext().create({chunk("lig", "f", 1.0, "damaged \uFB01les are e\uFB00aced"),
                           chunk("plain", "f", 2.0, "The File was Copied"),
                           chunk("wide", "f", 3.0, "\uFF26\uFF35\uFF2C\uFF2C width, Stra\u00DFe"),
                           chunk("soft", "f", 4.0, "hyphen\u00ADated word")});
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"files", {"lig", "plain"}}, {"FILE", {"lig", "plain"}}, {"\uFB01le", {"lig", "plain"}},
      {"effaced", {"lig"}},        {"copying", {"plain"}},     {"full strasse", {"wide"}},
      {"damaged", {"lig"}},        {"hyphenated", {"soft"}},   {"\uFF02files\uFF02 OR", {"lig", "plain"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> found = ids(store.fulltext().search(c.query, std::nullopt, 10));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.want);
  }
  EXPECT_EQ(store.fulltext().retrieve(F::eq("id", "lig"), {})[0].content,
            "damaged \uFB01les are e\uFB00aced");
}

// A folder of this test process's own: runs of the suite from several
// checkouts at once share the temporary folder.
std::filesystem::path test_dir(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("vt_sqlite_" + std::to_string(getpid()) + "_" + name);
}

TEST(SQLiteStore, KeepsRecordsInItsFileAcrossInstances) {
  auto dir = test_dir("store_test");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = (dir / "s.sqlite3").string();
  {
    SQLiteDataStore s(path, "one");
    s.with_fulltext({});
    s.fulltext().create({chunk("a", "f", 1.0)});
  }
  SQLiteDataStore again(path, "one"), other(path, "two");
  EXPECT_EQ(again.get_size(std::nullopt), 1);
  EXPECT_EQ(other.get_size(std::nullopt), 0);
  // A count seen before is not answered again once the file changed, by
  // this connection or by another one.
  SQLiteDataStore writer(path, "one");
  writer.with_fulltext({});
  writer.fulltext().create({chunk("b", "f", 2.0)});
  EXPECT_EQ(again.get_size(std::nullopt), 2);
  again.with_fulltext({});
  again.fulltext().delete_(F::eq("id", "a"), "");
  EXPECT_EQ(again.get_size(std::nullopt), 1);
  std::filesystem::remove_all(dir);
}

// A database file of its own, removed afterwards, with raw SQL access.
class SQLiteFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = test_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = (dir / "s.sqlite3").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  // Every term with its row and instance counts in full-text index
  // `schema`.`table` of `db`.
  static std::vector<std::string> text_index_terms(sqlite3* db, const std::string& schema,
                                                   const std::string& table) {
    sqlite3_exec(db, "DROP TABLE IF EXISTS temp.v", nullptr, nullptr, nullptr);
    EXPECT_EQ(
        sqlite3_exec(
            db, ("CREATE VIRTUAL TABLE temp.v USING fts5vocab(" + schema + ", " + table + ", 'row')").c_str(),
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    std::vector<std::string> out;
    sqlite3_exec(
        db, "SELECT term || ' ' || doc || ' ' || cnt FROM temp.v ORDER BY term",
        [](void* o, int, char** v, char**) {
          static_cast<std::vector<std::string>*>(o)->push_back(v[0]);
          return 0;
        },
        &out, nullptr);
    return out;
  }
  // The full-text index holds what indexing the stored texts (unpacked)
  // afresh gives.
  void expect_text_index_sound() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    register_packing_functions(db);
    register_fulltext_function(db);
    std::vector<std::string> kept = text_index_terms(db, "main", "vt_records_fts");
    const std::string fresh = std::string(
                                  "CREATE VIRTUAL TABLE temp.fresh USING fts5(content,"
                                  " tokenize='") +
                              kFulltextTokenizer +
                              "');"
                              "INSERT INTO temp.fresh (rowid, content)"
                              " SELECT rid, vt_fulltext(content) FROM vt_records";
    ASSERT_EQ(sqlite3_exec(db, fresh.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(kept, text_index_terms(db, "temp", "fresh"));
    sqlite3_close(db);
  }
  std::filesystem::path dir;
  std::string path;
};

// Stores of one new file opened at the same moment from several threads (two
// indexers' collections, each on its worker): none may fail with a lock.
TEST_F(SQLiteFileTest, StoresOpenedTogetherOnANewFileAllOpen) {
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::atomic<int> ready{0};
    std::vector<std::string> errors(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < 6) std::this_thread::yield();
        try {
          SQLiteDataStore s(path, "c" + std::to_string(i));
          s.with_fulltext({});
          s.fulltext().create({chunk(std::to_string(i), "f", 1.0)});
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) ASSERT_EQ(e, "") << "round " << round;
  }
}

// A store waiting for a lock another connection holds ends its wait when
// the calling operation is interrupted, with that interrupt: opening a file
// another connection keeps locked, and writing to one whose write lock is
// taken.
TEST_F(SQLiteFileTest, BusyWaitsEndWithTheInterrupt) {
  struct HostInterrupt {};
  struct Case {
    const char* name;
    const char* lock;  // what the other connection holds
    std::function<void()> call;
  };
  std::unique_ptr<SQLiteDataStore> store;
  const Case cases[] = {
      {"open", "BEGIN EXCLUSIVE", [&] { SQLiteDataStore s(path, "docs"); }},
      {"write", "BEGIN IMMEDIATE", [&] { store->fulltext().create({chunk("b", "f", 2.0)}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    store = std::make_unique<SQLiteDataStore>(path, "docs");
    store->with_fulltext({});
    store->fulltext().create({chunk("a", "f", 1.0)});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    if (std::string(c.lock) == "BEGIN EXCLUSIVE") {
      // Out of WAL, so that the lock keeps every other connection out.
      store.reset();
      ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_exec(other, c.lock, nullptr, nullptr, nullptr), SQLITE_OK);
    {
      auto op = std::make_shared<vorn_tessary::Interruption>();
      op->interrupt(std::make_exception_ptr(HostInterrupt{}));
      vorn_tessary::InterruptionScope scope(op);
      EXPECT_THROW(c.call(), HostInterrupt);
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    store.reset();
  }
}

// A host interrupt (Ctrl-C) ends a write's wait for the write lock with
// Interrupted, which the host turns into its own error: the writer holds the
// connection's lock meanwhile and must not ask the host itself.
TEST_F(SQLiteFileTest, BusyWaitsEndWithAHostInterrupt) {
  SQLiteDataStore store(path, "docs");
  store.with_fulltext({});
  store.fulltext().create({chunk("a", "f", 1.0)});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<bool> done{false};
  std::thread presses([&] {
    while (!done) {
      vorn_tessary::note_host_interrupt();
      std::this_thread::yield();
    }
  });
  EXPECT_THROW(store.fulltext().create({chunk("b", "f", 2.0)}), vorn_tessary::Interrupted);
  done = true;
  presses.join();
  vorn_tessary::acknowledge_host_interrupts(vorn_tessary::host_interrupts());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  store.fulltext().create({chunk("b", "f", 2.0)});
  EXPECT_EQ(store.get_size(std::nullopt), 2);
}

// A replace gathers and packs its records before it takes the writer: a
// write of another file meanwhile goes through; a read inside its write sees
// the removal and the records given before; a failure after that read
// still leaves the file as it was.
TEST_F(SQLiteFileTest, ReplaceTakesTheWriterOnlyToWrite) {
  SQLiteDataStore s(path, "docs");
  s.with_fulltext({});
  vorn_inference::HashedEMInvoker em(32);
  s.with_vector({}, std::make_shared<vorn_inference::HashedEMInvoker>(32));
  s.fulltext().create({chunk("old1", "f", 1.0), chunk("old2", "f", 2.0), chunk("g1", "g", 1.0)});
  const Filter f = F::eq("metadata.file_id", "f");
  const Filter g = F::eq("metadata.file_id", "g");
  auto in_order = [&](const Filter& file) {
    return ids(s.fulltext().retrieve(file, q(std::nullopt, 0, "metadata.order")));
  };
  std::vector<std::string> seen;
  Json removed = s.replace(f, [&] {
    s.fulltext().create({chunk("n1", "f", 1.0, "first new")});
    auto other = std::async(std::launch::async, [&] { s.fulltext().create({chunk("g2", "g", 2.0)}); });
    other.get();  // a writer held here would make it wait out the busy time-out and fail
    {
      // Records whose vectors are gone before the transaction starts.
      std::vector<std::pair<Chunk, Vector>> records;
      records.emplace_back(chunk("n2", "f", 2.0, "second new"), em.embed("second new"));
      s.vector().create_from_vector(records);
    }
    seen = in_order(f);
    s.fulltext().create({chunk("n3", "f", 3.0, "third new")});
  });
  EXPECT_EQ(removed["deleted"], 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(in_order(f), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(in_order(g), (std::vector<std::string>{"g1", "g2"}));
  auto near = s.vector().search_by_vector(em.embed("second new"), 1, f);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].first.id, "n2");
  EXPECT_NEAR(near[0].second, 1.0, 1e-5);

  EXPECT_THROW(s.replace(f,
                         [&] {
                           s.fulltext().create({chunk("n9", "f", 9.0)});
                           EXPECT_EQ(s.get_size(f), 1);
                           throw vorn_tessary::RuntimeError("write failed");
                         }),
               vorn_tessary::RuntimeError);
  EXPECT_EQ(in_order(f), (std::vector<std::string>{"n1", "n2", "n3"}));
  s.fulltext().create({chunk("g3", "g", 3.0)});  // the writer was given back
  EXPECT_EQ(s.get_size(g), 3);
  expect_text_index_sound();
}

TEST_F(SQLiteFileTest, FullTextFollowsEveryWrite) {
  SQLiteDataStore s(path, "docs");
  s.with_fulltext({});
  auto& ft = s.fulltext();
  // One id twice in a write: the later text is the one found.
  ft.create({chunk("a", "f", 1.0, "alpha"), chunk("b", "f", 2.0, "beta"), chunk("a", "f", 1.0, "gamma")});
  ft.create({chunk("b", "f", 2.0, "beta")});           // same text again
  ft.create({chunk("c", "f", 3.0, "delta epsilon")});  // a later write
  ft.update({{"content", "zeta"}}, F::eq("id", "c"));
  ft.create({chunk("b", "f", 2.0, "eta")});
  ft.delete_(F::eq("id", "a"), "");
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const Case cases[] = {{"alpha", {}}, {"gamma", {}},   {"beta", {}},
                        {"delta", {}}, {"zeta", {"c"}}, {"eta", {"b"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(ft.search(c.query, std::nullopt, 10)), c.want);
  }
  expect_text_index_sound();
}

TEST_F(SQLiteFileTest, ReadsAndRewritesFilesOfTheEarlierLayout) {
  // The layout earlier versions wrote: a (collection, file_id, ord) index
  // and triggers feeding the full-text index on insert and update.
  sql("CREATE TABLE vt_records (rid INTEGER PRIMARY KEY, collection TEXT NOT NULL,"
      " id TEXT NOT NULL, content TEXT NOT NULL, metadata TEXT NOT NULL, embedding BLOB,"
      " file_id, chunk_id, ord, UNIQUE (collection, id));"
      "CREATE INDEX vt_records_file ON vt_records (collection, file_id, ord);"
      "CREATE INDEX vt_records_chunk ON vt_records (collection, chunk_id);"
      "CREATE VIRTUAL TABLE vt_records_fts USING fts5(content, content='vt_records',"
      " content_rowid='rid');"
      "CREATE TRIGGER vt_records_ai AFTER INSERT ON vt_records BEGIN"
      " INSERT INTO vt_records_fts (rowid, content) VALUES (new.rid, new.content); END;"
      "CREATE TRIGGER vt_records_ad AFTER DELETE ON vt_records BEGIN"
      " INSERT INTO vt_records_fts (vt_records_fts, rowid, content)"
      " VALUES ('delete', old.rid, old.content); END;"
      "CREATE TRIGGER vt_records_au AFTER UPDATE OF content ON vt_records BEGIN"
      " INSERT INTO vt_records_fts (vt_records_fts, rowid, content)"
      " VALUES ('delete', old.rid, old.content);"
      " INSERT INTO vt_records_fts (rowid, content) VALUES (new.rid, new.content); END;"
      "INSERT INTO vt_records (collection, id, content, metadata, file_id, chunk_id, ord) VALUES"
      " ('docs', 'b', 'second text', '{\"file_id\":\"f\",\"chunk_id\":\"b\",\"order\":2.0}', 'f', 'b', 2.0),"
      " ('docs', 'a', 'first text', '{\"file_id\":\"f\",\"chunk_id\":\"a\",\"order\":1.0}', 'f', 'a', 1.0),"
      " ('docs', 'l', 'damaged \uFB01les', '{\"file_id\":\"g\",\"chunk_id\":\"l\",\"order\":1.0}', 'g', 'l', "
      "1.0);");
  {
    SQLiteDataStore s(path, "docs");
    s.with_fulltext({});
    auto page = s.fulltext().retrieve(F::eq("metadata.file_id", "f"), q(10, 0, "metadata.order"));
    EXPECT_EQ(ids(page), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1].metadata, (Json{{"file_id", "f"}, {"chunk_id", "b"}, {"order", 2.0}}));
    EXPECT_EQ(ids(s.fulltext().search("first", std::nullopt, 5)), (std::vector<std::string>{"a"}));
    // Its full-text index was rebuilt as the store feeds it now.
    EXPECT_EQ(ids(s.fulltext().search("file", std::nullopt, 5)), (std::vector<std::string>{"l"}));
    s.fulltext().create({chunk("a", "f", 1.0, "rewritten"), chunk("c", "f", 3.0, "third")});
    s.fulltext().update({{"content", "changed"}}, F::eq("id", "b"));
    EXPECT_TRUE(s.fulltext().search("first second", std::nullopt, 5).empty());
    EXPECT_EQ(ids(s.fulltext().search("rewritten changed third", std::nullopt, 5)).size(), 3u);
  }
  expect_text_index_sound();
  // Opened again, the upgraded file is simply used.
  SQLiteDataStore again(path, "docs");
  EXPECT_EQ(again.get_size(F::eq("metadata.file_id", "f")), 3);
}

// Long texts and metadata are kept packed and mostly-zero vectors sparse;
// every operation answers exactly what was written, as for rows of the
// plain layout.
TEST_F(SQLiteFileTest, PackedRecordsReadBackAsWritten) {
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "lamp record " + std::to_string(i) + " of the harbour light; ";
  Chunk big = chunk("big", "f", 1.0, long_text);
  big.metadata["title"] = "Harbour Light Service Manual";
  big.metadata["position"] = Json::array({{{"coordinates", {63, 185, 258, 240}}, {"page_number", 265}}});
  big.metadata["note"] = "\u00e9\u0000 and \"quotes\"";
  Vector sparse(64, 0.0f), dense(64, 0.5f);
  sparse[3] = 0.25f;
  sparse[40] = -1.5f;
  sparse[63] = -0.0f;
  {
    SQLiteDataStore s(path, "docs");
    s.with_fulltext({});
    s.with_vector({}, std::make_shared<vorn_inference::HashedEMInvoker>(64));
    s.vector().create_from_vector({{big, sparse}, {chunk("small", "f", 2.0, "short text"), dense}});
    auto read = s.fulltext().retrieve(F::eq("metadata.title", "Harbour Light Service Manual"), {});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].content, long_text);
    EXPECT_EQ(read[0].metadata, big.metadata);
    auto stored = s.fulltext().retrieve_stored(F::eq("content", long_text), {});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].metadata_json, vorn_tessary::dump_compact(big.metadata));
    EXPECT_EQ(ids(s.fulltext().search("harbour", std::nullopt, 5)), (std::vector<std::string>{"big"}));
    // A vector is found by itself with the same score as when it was dense.
    auto near = s.vector().search_by_vector(sparse, 2, std::nullopt);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0].first.id, "big");
    EXPECT_NEAR(near[0].second, 1.0, 1e-6);
    EXPECT_EQ(s.vector().search_by_vector(dense, 1, std::nullopt)[0].first.id, "small");
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::vector<std::string> kinds;
    sqlite3_exec(
        db,
        "SELECT id || ' ' || typeof(content) || ' ' || typeof(metadata) || ' ' ||"
        " (length(embedding) % 4 = 0) FROM vt_records ORDER BY id",
        [](void* o, int, char** v, char**) {
          static_cast<std::vector<std::string>*>(o)->push_back(v[0]);
          return 0;
        },
        &kinds, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(kinds, (std::vector<std::string>{"big blob blob 0", "small text text 1"}));
  }
  // Patched, rewritten and deleted: the text index follows the plain texts.
  SQLiteDataStore s(path, "docs");
  s.with_fulltext({});
  s.fulltext().update({{"metadata", {{"title", "Beacon"}}}, {"content", long_text + " beacon"}},
                      F::eq("id", "big"));
  auto read = s.fulltext().retrieve(F::eq("metadata.title", "Beacon"), {});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].content, long_text + " beacon");
  EXPECT_EQ(read[0].metadata["position"], big.metadata["position"]);
  EXPECT_EQ(ids(s.fulltext().search("beacon", std::nullopt, 5)), (std::vector<std::string>{"big"}));
  s.fulltext().create({chunk("small", "f", 2.0, long_text + " rewritten")});
  expect_text_index_sound();
  s.fulltext().delete_(F::eq("id", "big"), "");
  EXPECT_EQ(ids(s.fulltext().search("harbour", std::nullopt, 5)), (std::vector<std::string>{"small"}));
  expect_text_index_sound();
}

// A record logged while a connection's lock is held (a graph write logs
// inside its transaction) reaches the host's sink once the lock is let go:
// the host takes its interpreter lock there, which a forking thread holds.
TEST(ConnectionLock, HandsLogRecordsOverOnceLetGo) {
  std::vector<std::pair<std::string, bool>> emitted;
  sqlite_fork::ConnectionLock lock;
  vorn_core::LoggerManager::set_sink({[](const std::string&, int) { return true; },
                                      [&](const vorn_core::LogRecord& r) {
                                        emitted.emplace_back(vorn_core::percent_format(r.format, r.args),
                                                             vorn_tessary::host_waits_barred());
                                      }});
  const vorn_core::Logger log("test");
  {
    std::lock_guard outer(lock);
    std::lock_guard inner(lock);
    log.warning("written %d", Json::array({1}));
  }
  log.warning("after");
  vorn_core::LoggerManager::set_sink({});
  EXPECT_EQ(emitted, (std::vector<std::pair<std::string, bool>>{{"written 1", false}, {"after", false}}));
}

}  // namespace
}  // namespace vorn_datastore
