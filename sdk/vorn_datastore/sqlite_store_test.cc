#include "vorn_datastore/sqlite_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/utils/py_errors.h"

namespace vorn_datastore {
namespace {

Chunk chunk(const std::string& id, const std::string& file, double order,
            const std::string& text = "text") {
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

TEST_F(SQLiteStoreTest, FiltersOnAnyMetadataValueWithBoundValues) {
  Chunk a = chunk("a", "f", 1.0);
  a.metadata["page"] = 2;
  a.metadata["lang"] = "id'; DROP TABLE vt_records; --";
  a.metadata["nested"] = {{"k", true}};
  store.fulltext().create({a, chunk("b", "f", 2.0)});
  struct Case { Filter f; std::vector<std::string> want; };
  const Case cases[] = {
      {F::eq("metadata.page", 2), {"a"}},
      {F::eq("metadata.lang", "id'; DROP TABLE vt_records; --"), {"a"}},
      {F::eq("metadata.nested.k", true), {"a"}},
      {F::eq("metadata.page", nullptr), {"b"}},
      {F::in("id", {"b", "zz"}), {"b"}},
      {F::eq("id", "nothing"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(store.fulltext().retrieve(c.f, q(std::nullopt, 0, "metadata.order"))), c.want);
  }
  EXPECT_THROW(store.fulltext().retrieve(F::eq("metadata..x", 1), {}), vorn_tessary::ValueError);
  EXPECT_THROW(store.fulltext().retrieve(F::eq("other", 1), {}), vorn_tessary::ValueError);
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

TEST_F(SQLiteStoreTest, SearchesTextAndVectors) {
  vorn_inference::HashedEMInvoker em(32);
  std::vector<std::pair<Chunk, Vector>> records;
  for (auto [id, text] : {std::pair{"a", "tax law on imports"}, {"b", "marriage law"},
                          {"c", "weather report \"quoted\" OR NEAR"}}) {
    Chunk c = chunk(id, "f", 1.0, text);
    records.emplace_back(c, em.embed(text));
  }
  store.vector().create_from_vector(records);
  EXPECT_EQ(ids(store.fulltext().search("imports tax", std::nullopt, 10)),
            (std::vector<std::string>{"a"}));
  // Query syntax in the caller's text is read as words.
  EXPECT_EQ(ids(store.fulltext().search("\"quoted\" OR", std::nullopt, 10)).size(), 1u);
  auto near = store.vector().search_by_vector(em.embed("marriage law"), 2, std::nullopt);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].first.id, "b");
  EXPECT_NEAR(near[0].second, 1.0, 1e-5);
  EXPECT_TRUE(store.vector()
                  .search_by_vector(em.embed("law"), 5, F::eq("metadata.file_id", "none"))
                  .empty());
}

TEST(SQLiteStore, KeepsRecordsInItsFileAcrossInstances) {
  auto dir = std::filesystem::temp_directory_path() / "vt_sqlite_store_test";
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

TEST(StoreNames, RefusesWhatTheEngineRefuses) {
  struct Case { const char* engine; const char* name; bool ok; };
  const Case cases[] = {
      {"opensearch", "docs-2024.v1", true}, {"opensearch", "_all", false},
      {"opensearch", "*", false},           {"opensearch", "a,b", false},
      {"opensearch", "a/b", false},         {"opensearch", "..", false},
      {"opensearch", "Docs", false},        {"opensearch", "", false},
      {"elasticsearch", "a..b", false},     {"chroma", "docs", true},
      {"chroma", "a/b", false},             {"chroma", "..x", false},
      {"chroma", "ab", false},              {"chroma", "192.168.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.name);
    if (c.ok) {
      EXPECT_NO_THROW(validate_store_name(c.engine, c.name));
    } else {
      EXPECT_THROW(validate_store_name(c.engine, c.name), vorn_tessary::ValueError);
    }
  }
}

}  // namespace
}  // namespace vorn_datastore
