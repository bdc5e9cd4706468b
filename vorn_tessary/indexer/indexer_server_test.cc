// The indexers against real store servers, started on loopback by
// scripts/with-test-servers (VT_OPENSEARCH_URL, VT_ELASTICSEARCH_URL,
// VT_CHROMA_URL). Without a
// server the suite skips and says why.
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "testing/tcp_proxy.h"
#include "vorn_datastore/store.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

namespace vorn_tessary::indexer {
namespace {

std::string server_url(const char* var) {
  const char* url = std::getenv(var);
  return url ? url : "";
}

std::string skip_reason(const char* var) {
  const char* errors = std::getenv("VT_SERVER_ERRORS");
  return std::string(var) + " is not set (" +
         (errors ? std::string(errors) : "run the tests through scripts/with-test-servers") + ")";
}

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A name no earlier run used.
std::string fresh_name(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + sha256_hex(std::to_string(std::rand()) + std::to_string(n++) +
                             std::to_string(reinterpret_cast<uintptr_t>(&n)))
                      .substr(0, 12);
}

struct Engine {
  std::string engine;
  const char* var;
  // db_config for a new index or collection behind `url`.
  Json (*config)(const std::string& url, const std::string& name);
  // Chunks past which a file's pages take another path: the engine's result
  // window (from + size) for the REST engines, past which pages are walked
  // with search_after; for Chroma, which cannot sort, two of the store's
  // 1,000-record reads that it merges and orders itself.
  int window;
};

Json rest_config(const std::string& url, const std::string& name) {
  return {{"index_name", name}, {"url", url}};
}

Json chroma_config(const std::string& url, const std::string& name) {
  return {{"collection_name", name}, {"host", "127.0.0.1"}, {"port", port_of(url)}};
}

const Engine kEngines[] = {{"opensearch", "VT_OPENSEARCH_URL", rest_config, 10000},
                           {"elasticsearch", "VT_ELASTICSEARCH_URL", rest_config, 10000},
                           {"chroma", "VT_CHROMA_URL", chroma_config, 2000}};

class StoreServerTest : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    url_ = server_url(GetParam().var);
    if (url_.empty()) GTEST_SKIP() << skip_reason(GetParam().var);
  }
  Json fulltext_opts(const std::string& url, const std::string& name) const {
    return {{"db_engine", GetParam().engine}, {"db_config", GetParam().config(url, name)}};
  }
  Json vector_opts(const std::string& url, const std::string& name) const {
    Json o = fulltext_opts(url, name);
    o["em_invoker_kwargs"] = {{"model_id", "hashed/16"}, {"credentials", "sk-secret"}};
    return o;
  }
  std::string url_;
};

Json server_element(const std::string& file, int n, const std::string& text = "") {
  std::string id = file + "-" + std::to_string(n);
  return {{"text", text.empty() ? "chunk number " + std::to_string(n) : text},
          {"structure", "paragraph"},
          {"metadata",
           {{"source", "a.pdf"},
            {"source_type", "pdf"},
            {"loaded_datetime", "2024-01-01 00:00:00"},
            {"file_id", file},
            {"chunk_id", id},
            {"order", static_cast<double>(n)},
            {"page_number", n / 10}}}};
}

Json server_elements(const std::string& file, int count) {
  Json out = Json::array();
  for (int i = 1; i <= count; ++i) out.push_back(server_element(file, i));
  return out;
}

TEST_P(StoreServerTest, PagesPastTheResultWindowInOrder) {
  FulltextDBIndexer indexer;
  Json opts = fulltext_opts(url_, fresh_name("vt-pages-"));
  opts["batch_size"] = 1000;
  const int window = GetParam().window, count = window + 250;
  ASSERT_EQ(indexer.index_file_chunks(server_elements("f", count), "f", opts)["success"], true);
  indexer.index_chunks(server_elements("g", 5), opts);
  // The last page of 1,000 starts right after the window and holds the rest.
  Json last = indexer.get_file_chunks("f", window / 1000, 1000, opts);
  EXPECT_EQ(last["pagination"], (Json{{"page", window / 1000},
                                      {"size", 1000},
                                      {"total_chunks", count},
                                      {"total_pages", window / 1000 + 1},
                                      {"has_next", false},
                                      {"has_previous", true}}));
  ASSERT_EQ(last["chunks"].size(), 250u);
  for (int i = 0; i < 250; ++i) {  // in order, none lost or twice
    ASSERT_EQ(last["chunks"][i]["metadata"]["chunk_id"], "f-" + std::to_string(window + 1 + i));
  }
  EXPECT_EQ(last["chunks"][249]["metadata"]["order"], static_cast<double>(count));
  Json deep = indexer.get_file_chunks("f", window / 10 + 1, 10, opts);
  EXPECT_EQ(deep["chunks"][0]["metadata"]["chunk_id"], "f-" + std::to_string(window + 11));
  EXPECT_TRUE(indexer.get_file_chunks("f", 2 * window / 10, 10, opts)["chunks"].empty());
}

TEST_P(StoreServerTest, VectorIndexerReadsPatchesUpdatesAndDeletes) {
  VectorDBIndexer indexer;
  Json opts = vector_opts(url_, fresh_name("vt-vector-"));
  EXPECT_EQ(indexer.index_file_chunks(server_elements("f", 30), "f", opts)["total"], 30);
  Json c = indexer.get_chunk("f-7", "f", opts);
  EXPECT_EQ(c["text"], "chunk number 7");
  EXPECT_EQ(c["metadata"]["em_invoker_kwargs"], (Json{{"model_id", "hashed/16"}}));
  EXPECT_TRUE(indexer.get_chunk("f-7", "other", opts).is_null());

  EXPECT_EQ(
      indexer.update_chunk_metadata("f-7", "f", {{"tag", "x"}, {"page_number", nullptr}}, opts)["success"],
      true);
  Json patched = indexer.get_chunk("f-7", "f", opts)["metadata"];
  EXPECT_EQ(patched["tag"], "x");
  EXPECT_TRUE(patched.contains("page_number") && patched["page_number"].is_null());
  EXPECT_EQ(patched["source"], "a.pdf");  // kept

  EXPECT_EQ(indexer.update_chunk(server_element("f", 7, "rewritten"), opts)["success"], true);
  EXPECT_EQ(indexer.get_chunk("f-7", "f", opts)["text"], "rewritten");
  EXPECT_EQ(indexer.delete_chunk("f-7", "f", opts)["success"], true);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 50, opts)["pagination"]["total_chunks"], 29);
  // A new version of the file with fewer chunks leaves no stale one behind.
  EXPECT_EQ(indexer.index_file_chunks(server_elements("f", 3), "f", opts)["total"], 3);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 50, opts)["pagination"]["total_chunks"], 3);
  EXPECT_EQ(indexer.delete_file_chunks("f", opts), (Json{{"success", true}, {"error_message", ""}}));
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 50, opts)["pagination"]["total_chunks"], 0);
}

TEST_P(StoreServerTest, DeletesInAMissingIndexSucceedAndReadsRaise) {
  FulltextDBIndexer indexer;
  Json opts = fulltext_opts(url_, fresh_name("vt-missing-"));
  EXPECT_EQ(indexer.delete_file_chunks("f", opts)["success"], true);
  EXPECT_EQ(indexer.delete_chunk("c", "f", opts)["success"], true);
  if (GetParam().engine != "chroma") {
    EXPECT_THROW(indexer.get_chunk("c", "f", opts), vorn_datastore::StoreNotFoundError);
  }
}

TEST_P(StoreServerTest, FailedWriteLeavesThePreviousChunksInPlace) {
  FulltextDBIndexer indexer;
  VectorDBIndexer vectors;
  const std::string name = fresh_name("vt-failed-");
  Json opts = fulltext_opts(url_, name);
  Json vopts = vector_opts(url_, name);
  ASSERT_EQ(vectors.index_file_chunks(server_elements("f", 5), "f", vopts)["success"], true);
  // The server refuses records of the new version: OpenSearch an order that
  // is not a number, Chroma vectors of another dimension than the
  // collection's.
  Json next = server_elements("f", 8);
  if (GetParam().engine == "chroma") {
    vopts["em_invoker_kwargs"]["model_id"] = "hashed/8";
  } else {
    next[6]["metadata"]["order"] = "seventh";
  }
  EXPECT_ANY_THROW(indexer.index_file_chunks(next, "f", opts));
  Json r = vectors.index_file_chunks(next, "f", vopts);
  EXPECT_EQ(r["success"], false);
  Json page = indexer.get_file_chunks("f", 0, 20, opts);
  EXPECT_GE(page["pagination"]["total_chunks"].get<int>(), 5);
  EXPECT_FALSE(indexer.get_chunk("f-5", "f", opts).is_null());
  if (GetParam().engine != "chroma") {
    // The records of the refused bulk that the server took are taken back.
    EXPECT_EQ(page["pagination"]["total_chunks"], 5);
    EXPECT_TRUE(indexer.get_chunk("f-6", "f", opts).is_null());
  }
}

TEST_P(StoreServerTest, WritesToAStoppedServerAreRetriedThenReported) {
  vorn_testing::TcpProxy proxy(port_of(url_));
  const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
  VectorDBIndexer indexer;
  Json opts = vector_opts(via, fresh_name("vt-stopped-"));
  ASSERT_EQ(indexer.index_file_chunks(server_elements("f", 4), "f", opts)["success"], true);
  proxy.stop();  // the server goes away mid-run
  Json r = indexer.index_file_chunks(server_elements("f", 6), "f", opts);
  EXPECT_EQ(r["success"], false);
  EXPECT_NE(r["error_message"].get<std::string>(), "");
  FulltextDBIndexer fulltext;
  Json fopts = opts;
  fopts.erase("em_invoker_kwargs");
  EXPECT_THROW(fulltext.index_chunks(server_elements("f", 2), fopts), vorn_datastore::StoreConnectionError);
  proxy.start();  // back: the earlier version is whole, and writes go through again
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 20, opts)["pagination"]["total_chunks"], 4);
  EXPECT_EQ(indexer.index_file_chunks(server_elements("f", 6), "f", opts)["total"], 6);
}

TEST_P(StoreServerTest, DeletesMeetingConcurrentWritesReportVersionConflicts) {
  if (GetParam().engine == "chroma") GTEST_SKIP() << "Chroma keeps no record versions";
  FulltextDBIndexer indexer;
  Json opts = fulltext_opts(url_, fresh_name("vt-conflicts-"));
  opts["batch_size"] = 500;
  const Json chunks = server_elements("f", 2000);
  indexer.index_chunks(chunks, opts);
  // Another writer rewrites the file's chunks while they are being deleted:
  // records changed between the delete's read and its write are skipped
  // and counted, and the file delete reports them once its attempts are
  // spent. Bounded: the writer is fast enough to meet the first delete or
  // one of the next few.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    FulltextDBIndexer other;
    while (!stop) other.index_chunks(chunks, opts);
  });
  Json once = opts;
  once["max_retries"] = 0;
  std::string message;
  for (int i = 0; i < 30 && message.empty(); ++i) {
    Json r = indexer.delete_file_chunks("f", once);
    if (r["success"] == false) message = r["error_message"];
  }
  stop = true;
  writer.join();
  EXPECT_EQ(message.rfind("Delete for file_id 'f' still had ", 0), 0u) << message;
  EXPECT_NE(message.find(" version conflict(s) after 1 attempt(s)."), std::string::npos) << message;
  // Alone again, the delete goes through and nothing is left.
  EXPECT_EQ(indexer.delete_file_chunks("f", opts)["success"], true);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, StoreServerTest, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<Engine>& p) { return p.param.engine; });

}  // namespace
}  // namespace vorn_tessary::indexer
