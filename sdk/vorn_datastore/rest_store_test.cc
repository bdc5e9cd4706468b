// Filters and vector search answering alike on the embedded store and on
// real OpenSearch and Elasticsearch nodes (VT_OPENSEARCH_URL and
// VT_ELASTICSEARCH_URL, set by scripts/with-test-servers; without them the
// server cases skip and say why).
#include "vorn_datastore/rest_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "vorn_datastore/sqlite_store.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {
namespace {

struct Engine {
  const char* name;
  const char* var;  // the server's URL variable; null for the embedded store
};

const Engine kEngines[] = {
    {"chroma", nullptr}, {"opensearch", "VT_OPENSEARCH_URL"}, {"elasticsearch", "VT_ELASTICSEARCH_URL"}};

std::string fresh_index(const std::string& prefix) {
  static std::atomic<int> n{0};
  std::random_device rd;
  return prefix + std::to_string(rd()) + "-" + std::to_string(n++);
}

std::string server_url(const Engine& e) {
  const char* url = e.var ? std::getenv(e.var) : nullptr;
  return url ? url : "";
}

std::string skip_reason(const Engine& e) {
  const char* errors = std::getenv("VT_SERVER_ERRORS");
  return std::string(e.var) + " is not set (" +
         (errors ? std::string(errors) : "run the tests through scripts/with-test-servers") + ")";
}

Chunk store_record(const std::string& id, const std::string& file, double order, Json extra) {
  Chunk c;
  c.id = id;
  c.content = "text of " + id;
  c.metadata = {{"file_id", file}, {"chunk_id", id}, {"order", order}};
  for (auto it = extra.begin(); it != extra.end(); ++it) c.metadata[it.key()] = it.value();
  return c;
}

std::vector<std::string> record_ids(const std::vector<Chunk>& chunks) {
  std::vector<std::string> out;
  for (const Chunk& c : chunks) out.push_back(c.id);
  return out;
}

class StoresTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam().var) {
      url_ = server_url(GetParam());
      if (url_.empty()) GTEST_SKIP() << skip_reason(GetParam());
      index_ = fresh_index("vt-stores-");
      store_ = make_rest_store(GetParam().name, {{"index_name", index_}, {"url", url_}});
    } else {
      store_ = std::make_shared<SQLiteDataStore>(":memory:", "docs");
    }
    store_->with_vector(Json::object(), std::make_shared<vorn_inference::HashedEMInvoker>(4));
    store_->with_fulltext(Json::object());
  }
  std::vector<std::string> find(const Filter& f) {
    QueryOptions o;
    o.order_by = "metadata.order";
    return record_ids(store_->fulltext().retrieve(f, o));
  }
  std::string url_, index_;
  std::shared_ptr<BaseDataStore> store_;
};

using Ids = std::vector<std::string>;

TEST_P(StoresTest, FiltersOnAnyMetadataKeyCompareValuesAsTheEmbeddedStoreDoes) {
  const std::string long_text(40000, 'x');
  Json deep = "bottom";  // deeper than the engines' flattened fields take
  std::string deep_path = "metadata.deep";
  for (int i = 0; i < 30; ++i) {
    deep = Json{{"d", deep}};
    deep_path += ".d";
  }
  store_->fulltext().create({
      store_record("a", "f", 1,
                   {{"n", 1},
                    {"f", 1.5},
                    {"b", true},
                    {"s", "1"},
                    {"big", 10.0},
                    {"nested", {{"k", "v"}, {"deep", {{"x", 2}}}}},
                    {"arr", {1, 2}},
                    {"long", long_text},
                    {"x.y", 1},
                    {"page_number", 3},
                    {"note", nullptr}}),
      store_record("b", "g", 2,
                   {{"n", "1"},
                    {"f", "1.5"},
                    {"b", "true"},
                    {"s", 1},
                    {"big", 10},
                    {"nested", {{"k", "w"}}},
                    {"arr", {2}},
                    {"long", long_text + "y"}}),
      store_record("c", "f", 3,
                   {{"n", 1.0}, {"b", false}, {"s", "one"}, {"big", 10.5}, {"arr", 2}, {"deep", deep}}),
      store_record("d", "g", 4, {{"n", true}, {"b", 0}}),
      store_record("e", "", 5, {{"file_id", 7}}),  // an id of another kind than text
  });
  struct Case {
    Filter f;
    Ids want;
  };
  const Case cases[] = {
      // Numbers and booleans equal by value (1 == 1.0 == true), never a string.
      {F::eq("metadata.n", 1), {"a", "c", "d"}},
      {F::eq("metadata.n", 1.0), {"a", "c", "d"}},
      {F::eq("metadata.n", true), {"a", "c", "d"}},
      {F::eq("metadata.n", "1"), {"b"}},
      {F::eq("metadata.f", 1.5), {"a"}},
      {F::eq("metadata.f", "1.5"), {"b"}},
      {F::eq("metadata.b", true), {"a"}},
      {F::eq("metadata.b", false), {"c", "d"}},
      {F::eq("metadata.s", 1), {"b"}},
      {F::eq("metadata.s", "1"), {"a"}},
      {F::eq("metadata.big", 10), {"a", "b"}},
      {F::eq("metadata.big", 10.5), {"c"}},
      // Nested keys; a list equals a list, not one of its items.
      {F::eq("metadata.nested.k", "v"), {"a"}},
      {F::eq("metadata.nested.deep.x", 2), {"a"}},
      {F::eq("metadata.nested.deep.x", "2"), {}},
      {F::eq(deep_path, "bottom"), {"c"}},
      {F::eq("metadata.arr", 2), {"c"}},
      {F::eq("metadata.arr", Json::array({1, 2})), {"a"}},
      // Values longer than an engine's longest term.
      {F::eq("metadata.long", long_text), {"a"}},
      {F::eq("metadata.long", long_text + "y"), {"b"}},
      // A dotted path names nested keys, not a key holding a dot.
      {F::eq("metadata.x.y", 1), {}},
      // Null: the key is missing or null.
      {F::eq("metadata.page_number", nullptr), {"b", "c", "d", "e"}},
      {F::eq("metadata.note", nullptr), {"a", "b", "c", "d", "e"}},
      {F::eq("metadata.nested", nullptr), {"c", "d", "e"}},  // an object is a value
      {F::in("metadata.n", {"1", 1.5}), {"b"}},
      {F::in("metadata.s", {1, "one", nullptr}), {"b", "c"}},
      {F::in("metadata.b", {true, false}), {"a", "c", "d"}},
      // Ids and order, also with values of another kind than theirs.
      {F::and_(F::eq("metadata.file_id", "f"), F::eq("metadata.n", 1)), {"a", "c"}},
      {F::in("metadata.chunk_id", {"a", "d"}), {"a", "d"}},
      {F::eq("metadata.order", 2), {"b"}},
      {F::eq("metadata.order", "2"), {}},
      {F::eq("metadata.file_id", 7), {"e"}},
      {F::in("metadata.file_id", {"f", 7}), {"a", "c", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.op == Filter::Op::kAnd ? "and" : c.f.field + " " + c.f.value.dump().substr(0, 40));
    EXPECT_EQ(find(c.f), c.want);
  }
  EXPECT_EQ(store_->get_size(F::eq("metadata.n", 1)), 3);
  // A patch keeps the filters in step with the metadata.
  store_->fulltext().update({{"metadata", {{"n", "changed"}, {"added", 7}}}}, F::eq("id", "c"));
  EXPECT_EQ(find(F::eq("metadata.n", 1)), (Ids{"a", "d"}));
  EXPECT_EQ(find(F::eq("metadata.added", 7)), (Ids{"c"}));
  EXPECT_EQ(find(F::eq("metadata.s", "one")), (Ids{"c"}));
  // Deletes go through the same filters.
  EXPECT_EQ(store_->fulltext().delete_(F::eq("metadata.b", false))["deleted"], 2);
  EXPECT_EQ(find(F::eq("metadata.file_id", "f")), (Ids{"a"}));
  EXPECT_THROW(find(F::eq("other", 1)), vorn_tessary::ValueError);
}

TEST_P(StoresTest, VectorSearchRanksByCosineAndScoresZeroVectorsZero) {
  auto with = [](Chunk c, Vector v) { return std::pair<Chunk, Vector>{std::move(c), std::move(v)}; };
  // b's zero vector is what the hashed embedder gives an empty text.
  store_->vector().create_from_vector({
      with(store_record("a", "f", 1, Json::object()), {1, 0, 0, 0}),
      with(store_record("b", "f", 2, Json::object()), {0, 0, 0, 0}),
      with(store_record("c", "g", 3, Json::object()), {-1, 0, 0, 0}),
      with(store_record("d", "g", 4, {{"tag", "x"}}), {3, 4, 0, 0}),
  });
  store_->fulltext().create({store_record("e", "g", 5, Json::object())});  // no vector
  auto search = [&](const Vector& q, int64_t k, const std::optional<Filter>& f = std::nullopt) {
    std::vector<std::pair<std::string, double>> out;
    for (auto& [c, score] : store_->vector().search_by_vector(q, k, f)) out.emplace_back(c.id, score);
    return out;
  };
  auto expect = [](const std::vector<std::pair<std::string, double>>& got,
                   const std::vector<std::pair<std::string, double>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << i;
      EXPECT_NEAR(got[i].second, want[i].second, 1e-4) << i;
    }
  };
  expect(search({2, 0, 0, 0}, 10), {{"a", 1}, {"d", 0.6}, {"b", 0}, {"c", -1}});
  expect(search({2, 0, 0, 0}, 2), {{"a", 1}, {"d", 0.6}});
  expect(search({0, 1, 0, 0}, 10, F::eq("metadata.file_id", "g")), {{"d", 0.8}, {"c", 0}});
  expect(search({0, 1, 0, 0}, 10, F::eq("metadata.tag", "x")), {{"d", 0.8}});
  // A zero query has no direction: every record with a vector scores 0.
  auto zero = search({0, 0, 0, 0}, 10);
  std::sort(zero.begin(), zero.end());
  expect(zero, {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}});
  // A query of another dimension has no neighbours.
  EXPECT_TRUE(search({1, 0, 0}, 10).empty());
}

TEST_P(StoresTest, RecordsComeBackAsWritten) {
  Chunk c = store_record("q\"1\\", "f", 1,
                         {{"text", "line\n\"quoted\" \\ caf\u00e9 \u2028"},
                          {"nested", {{"k\"ey", {1.0, 2, -0.5, "\t"}}, {"empty", Json::object()}}},
                          {"big", vorn_tessary::big_integer("100000000000000000000")},
                          {"none", nullptr}});
  c.content = "caf\u00e9 \"x\" \\n";
  store_->fulltext().create({c});
  auto got = store_->fulltext().retrieve(F::eq("metadata.file_id", "f"), QueryOptions{});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, c.id);
  EXPECT_EQ(got[0].content, c.content);
  EXPECT_EQ(vorn_tessary::dump_compact(got[0].metadata), vorn_tessary::dump_compact(c.metadata));
  EXPECT_TRUE(got[0].metadata["nested"]["k\"ey"][0].is_number_float());
}

// A record whose metadata arrives as stored text (as the Python edge writes
// it) is kept, found by filters and read back as the same record given as
// a tree: "s" holds the text of "t"'s metadata, spelled as another writer
// spells it (escapes, exponents).
TEST_P(StoresTest, MetadataGivenAsTextAnswersAsTheTreeDoes) {
  const std::string long_text(2000, 'z');  // past the keyword limit: kept as a digest
  const std::string text = R"({"file_id":"f","chunk_id":"s","order":2.0,"n":1,"f":1.5e1,"b":true,)"
                           R"("café":"\u00e9\n","nested":{"k":"v","deep":{"x":2}},"arr":[1,2.0,"a"],)"
                           R"("x.y":1,"none":null,"empty":{},"big":100000000000000000000,"long":")" +
                           long_text + R"("})";
  Chunk tree = store_record("t", "f", 1, Json::object());
  Json md = vorn_tessary::loads(text);
  md["chunk_id"] = "t";
  md["order"] = 1.0;
  tree.metadata = md;
  Chunk stored = Chunk::with_stored_metadata("text of s", "s", text, {Json("f"), Json("s"), Json(2.0)});
  store_->fulltext().create({tree, stored});
  struct Case {
    Filter f;
    Ids want;
  };
  const Case cases[] = {
      {F::eq("metadata.file_id", "f"), {"t", "s"}},
      {F::eq("metadata.chunk_id", "s"), {"s"}},
      {F::eq("metadata.order", 2), {"s"}},
      {F::eq("metadata.n", 1.0), {"t", "s"}},
      {F::eq("metadata.f", 15), {"t", "s"}},
      {F::eq("metadata.b", true), {"t", "s"}},
      {F::eq("metadata.caf\u00e9", "\u00e9\n"), {"t", "s"}},
      {F::eq("metadata.nested.deep.x", 2), {"t", "s"}},
      {F::eq("metadata.arr", Json::array({1, 2.0, "a"})), {"t", "s"}},
      {F::eq("metadata.none", nullptr), {"t", "s"}},
      {F::eq("metadata.long", long_text), {"t", "s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.field);
    EXPECT_EQ(find(c.f), c.want);
  }
  auto got = store_->fulltext().retrieve(F::eq("id", "s"), QueryOptions{});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(vorn_tessary::dump_compact(got[0].metadata),
            vorn_tessary::dump_compact(vorn_tessary::loads(text)));
}

// Values strict JSON cannot hold are refused alike by every store, by a
// write and by a patch, before anything is written.
TEST_P(StoresTest, RefusesNonFiniteNumbersAndLoneSurrogates) {
  store_->fulltext().create({store_record("a", "f", 1, {{"tag", "kept"}})});
  const std::string lone =
      "ab\xed\xa0\x80"
      "c";  // U+D800 between "ab" and "c"
  struct Case {
    const char* what;
    Json metadata;
    std::string message;
  };
  const Case cases[] = {
      {"nan",
       {{"score", std::nan("")}},
       "Out of range float values are not JSON compliant: metadata 'score' holds nan"},
      {"infinity in a list",
       {{"xs", {1.0, -HUGE_VAL}}},
       "Out of range float values are not JSON compliant: metadata 'xs' holds -inf"},
      {"surrogate in a text",
       {{"tag", lone}},
       "'utf-8' codec can't encode character '\\ud800' in position 2: surrogates not allowed"},
      {"surrogate in a nested key",
       {{"o", {{lone, 1}}}},
       "'utf-8' codec can't encode character '\\ud800' in position 2: surrogates not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto expect_refused = [&](auto&& write) {
      try {
        write();
        ADD_FAILURE() << "written";
      } catch (const vorn_tessary::ValueError& e) {
        EXPECT_EQ(e.what(), c.message);
      }
    };
    expect_refused([&] { store_->fulltext().create({store_record("b", "f", 2, c.metadata)}); });
    expect_refused([&] { store_->fulltext().update({{"metadata", c.metadata}}, F::eq("id", "a")); });
  }
  auto got = store_->fulltext().retrieve(std::nullopt, QueryOptions{});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].metadata.value("tag", ""), "kept");
  EXPECT_FALSE(got[0].metadata.contains("score"));
}

// An index made with the earlier mapping (no metadata copy, no dense_vector
// field) keeps being read and written.
TEST_P(StoresTest, IndexMadeWithTheEarlierMappingKeepsWorking) {
  if (!GetParam().var) GTEST_SKIP() << "a server index";
  vorn_tessary::HttpClient http;
  auto send = [&](const std::string& method, const std::string& path, const std::string& body,
                  const char* type = "application/json") {
    vorn_tessary::HttpRequest r;
    r.method = method;
    r.url = url_ + path;
    r.body = body;
    r.headers = {{"Content-Type", type}};
    vorn_tessary::HttpResponse got = http.send(r);
    ASSERT_LT(got.status, 300) << got.body;
  };
  const std::string old = fresh_index("vt-old-");
  send("PUT", "/" + old, R"({"mappings": {"dynamic": false, "properties": {
      "id": {"type": "keyword"}, "content": {"type": "text"},
      "metadata": {"type": "object", "dynamic": false, "properties": {
        "file_id": {"type": "keyword"}, "chunk_id": {"type": "keyword"},
        "order": {"type": "double"}}}}}})");
  send(
      "POST", "/_bulk?refresh=true",
      "{\"index\":{\"_index\":\"" + old +
          "\",\"_id\":\"old\"}}\n"
          R"({"id":"old","content":"x","metadata":{"file_id":"f","chunk_id":"old","order":1,"tag":"t"},"embedding":[1,0,0,0]})"
          "\n",
      "application/x-ndjson");
  auto store = make_rest_store(GetParam().name, {{"index_name", old}, {"url", url_}});
  store->with_vector(Json::object(), std::make_shared<vorn_inference::HashedEMInvoker>(4));
  store->with_fulltext(Json::object());
  store->vector().create_from_vector({{store_record("new", "f", 2, {{"tag", "t"}}), Vector{0, 1, 0, 0}}});
  QueryOptions o;
  o.order_by = "metadata.order";
  EXPECT_EQ(record_ids(store->fulltext().retrieve(F::eq("metadata.file_id", "f"), o)), (Ids{"old", "new"}));
  // Records written before the copy existed are found by other keys once
  // written again (here by a patch).
  EXPECT_EQ(record_ids(store->fulltext().retrieve(F::eq("metadata.tag", "t"), o)), (Ids{"new"}));
  store->fulltext().update({{"metadata", {{"more", 1}}}}, F::eq("id", "old"));
  EXPECT_EQ(record_ids(store->fulltext().retrieve(F::eq("metadata.tag", "t"), o)), (Ids{"old", "new"}));
  if (std::string(GetParam().name) == "opensearch") {
    // Vectors in the source are searched by script (Elasticsearch needs its
    // painless module for that, which the test node lacks).
    auto hits = store->vector().search_by_vector({1, 0, 0, 0}, 1, std::nullopt);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first.id, "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StoresTest, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<Engine>& p) {
                           return std::string(p.param.name == std::string("chroma") ? "embedded"
                                                                                    : p.param.name);
                         });

}  // namespace
}  // namespace vorn_datastore
