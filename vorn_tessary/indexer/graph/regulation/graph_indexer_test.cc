/*
 * Exercises GraphIndexer end to end: small chunks go in through its write calls, and the checks
 * read back the result dictionaries, the node and edge counts and the surviving articles. The
 * parameterised fixture runs the same cases against the embedded store and a Neo4j server, with a
 * unique index name per test. Its helpers hide which store is in use, and extra indexers share the
 * fixture's store and index, so what one writes another can find and delete. The plain tests at
 * the end cover unreachable servers, interrupts, skipped-edge text and the mapping of Neo4j
 * errors.
 */
#include "vorn_tessary/indexer/graph/regulation/graph_indexer.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/loopback_http_server.h"
#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

using vorn_datastore::BaseGraphCapability;
using vorn_datastore::Neo4jGraphCapability;
using vorn_datastore::SqliteGraphCapability;

// A chunk whose Chunk node MENTIONS each of `mentions` (Article nodes), with
// an owned CITES edge from its first mention to `cites` when given.
Json chunk(const std::string& id, const std::string& file, const std::vector<std::string>& mentions,
           const std::string& cites = "", int order = 0) {
  // The Chunk node is first and the mentions follow in order, so nodes[1] is the first mention and
  // edges[0] its MENTIONS edge. The refusal cases spoil those positions and expect them back in
  // the reported field path.
  Json nodes =
      Json::array({{{"id", id}, {"type", "Chunk"}, {"properties", {{"chunk_id", id}, {"file_id", file}}}}});
  Json edges = Json::array();
  for (const auto& m : mentions) {
    nodes.push_back({{"id", m}, {"type", "Article"}, {"properties", {{"number", m}}}});
    edges.push_back({{"type", "MENTIONS"},
                     {"source", id},
                     {"target", m},
                     {"source_type", "Chunk"},
                     {"target_type", "Article"}});
  }
  if (!cites.empty()) {
    // The chunk_id property is what marks this edge as owned by the chunk. A caller that passes
    // `cites` must also pass at least one mention, since at(0) throws on an empty list.
    edges.push_back({{"type", "CITES"},
                     {"source", mentions.at(0)},
                     {"target", cites},
                     {"source_type", "Article"},
                     {"target_type", "Article"},
                     {"properties", {{"chunk_id", id}}}});
  }
  // `order` is stored as chunk_index, which decides the place of the chunk when a file is read in
  // pages.
  return {
      {"text", "Pasal " + id},
      {"structure", "article"},
      {"metadata",
       {{"chunk_id", id}, {"file_id", file}, {"chunk_index", order}, {"nodes", nodes}, {"edges", edges}}}};
}

// The same behaviour on the embedded store and, when the test scripts
// started one (VT_NEO4J_URL), on a real Neo4j; each test has its own index.
class GraphIndexerTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    static int counter = 0;
    // Process id, clock and counter together keep index names apart between tests and between
    // runs, which matters on a Neo4j server that outlives the process.
    index = "t" + std::to_string(getpid()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
            std::to_string(counter++);
    if (GetParam() == "neo4j") {
      const char* url = std::getenv("VT_NEO4J_URL");
      // A skip in SetUp returns before `graph` and `ix` are set; gtest then does not run the test
      // body, so nothing dereferences the null pointers.
      if (!url || !*url) GTEST_SKIP() << "no Neo4j server (VT_NEO4J_URL unset)";
      neo4j = std::make_shared<Neo4jGraphCapability>(url);
      graph = neo4j;
    } else {
      sqlite = std::make_shared<SqliteGraphCapability>();
      graph = sqlite;
    }
    ix = std::make_unique<GraphIndexer>(graph, index);
  }
  // Makes a second indexer over the same store and index name as `ix`, so a test can mix raw and
  // prefixed ids or start with strategies that are not made yet.
  std::unique_ptr<GraphIndexer> indexer(bool use_namespaced_id = true,
                                        std::optional<bool> requires_ns = std::nullopt) {
    return std::make_unique<GraphIndexer>(graph, index, use_namespaced_id, requires_ns);
  }
  // The embedded store is new for each test, so its whole count is the test's own. A Neo4j server
  // may hold other data, so there the count is limited to this index name.
  int64_t node_count() {
    if (sqlite) return sqlite->node_count();
    return neo4j->query("MATCH (n {index_name: $i}) RETURN count(n) AS c", {{"i", index}})[0]["c"];
  }
  int64_t edge_count() {
    if (sqlite) return sqlite->edge_count();
    return neo4j->query("MATCH ()-[r {index_name: $i}]->() RETURN count(r) AS c", {{"i", index}})[0]["c"];
  }
  // Looks up the prefixed id form only, such as "t1_2_0:N" for N. A node written with raw ids is
  // not found here; tests that use raw ids check counts instead.
  bool has(const std::string& label, const std::string& id) {
    if (sqlite) return !sqlite->node_properties(label, index + ":" + id).is_null();
    return neo4j->query("MATCH (n:" + label + " {id: $id}) RETURN count(n) AS c",
                        {{"id", index + ":" + id}})[0]["c"] > 0;
  }

  std::string index;
  std::shared_ptr<BaseGraphCapability> graph;
  // At most one of the two typed pointers is set, and it shares its object with `graph`. The
  // helpers test `sqlite` to choose a branch, so a third store would need its own branch in each
  // of them.
  std::shared_ptr<SqliteGraphCapability> sqlite;
  std::shared_ptr<Neo4jGraphCapability> neo4j;
  std::unique_ptr<GraphIndexer> ix;
};

// The generator puts the store name in the test name, in place of a bare index. gtest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Stores, GraphIndexerTest, testing::Values("embedded", "neo4j"),
                         [](const auto& info) { return info.param; });

// For failure results only: the result must carry an "error" record with a string "code".
std::string code_of(const Json& result) { return result["error"]["code"].get<std::string>(); }

TEST_P(GraphIndexerTest, DeleteRemovesExactlyWhatTheChunksOwn) {
  // A mentions M and N and cites N; B mentions N; C (file G) mentions N.
  Json r = ix->index_file_chunks(
      Json::array({chunk("A", "F", {"M", "N"}, "N", 0), chunk("B", "F", {"N"}, "", 1)}), "F", {});
  ASSERT_TRUE(r["success"]) << r.dump();
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["edges_skipped"], 0);
  ASSERT_TRUE(ix->index_chunks(Json::array({chunk("C", "G", {"N"})}), {})["success"]);

  // The empty file id shows that the chunk id alone is enough to find the chunk.
  Json d = ix->delete_chunk("A", "", {});
  EXPECT_EQ(d["nodes_deleted"], 1);  // M; N is still mentioned
  EXPECT_EQ(d["edges_deleted"], 0);  // the CITES edge went with M
  EXPECT_EQ(d["chunks_deleted"], 1);
  EXPECT_FALSE(has("Article", "M"));
  EXPECT_TRUE(has("Article", "N"));

  // The file delete keeps N, which a chunk of file G still mentions.
  d = ix->delete_file_chunks("F", {});
  // Only B is left in file F after the delete of A, hence one chunk and not two.
  EXPECT_EQ(d["chunks_deleted"], 1);
  EXPECT_EQ(d["nodes_deleted"], 0);
  EXPECT_TRUE(has("Article", "N"));
  d = ix->delete_file_chunks("G", {});
  // C goes and takes N, now mentioned by nobody, with it. The answer counts N under nodes_deleted
  // and the Chunk node apart, under chunks_deleted.
  EXPECT_EQ(d["nodes_deleted"], 1);
  EXPECT_EQ(node_count(), 0);
  EXPECT_EQ(edge_count(), 0);
}

// B owns the CITES edge N->P, and A mentions both ends, so neither article may go. The edge
// therefore cannot vanish along with an endpoint and has to be deleted by its owner id; B's
// MENTIONS edges are not in the count of one.
TEST_P(GraphIndexerTest, OwnedEdgeBetweenSurvivingNodesGoesWithItsChunk) {
  // B cites from N to P; A and C keep N and P alive.
  ASSERT_TRUE(ix->index_chunks(Json::array({chunk("A", "F", {"N", "P"}), chunk("B", "F", {"N", "P"}, "P")}),
                               {})["success"]);
  Json d = ix->delete_chunk("B", "F", {});
  EXPECT_EQ(d["nodes_deleted"], 0);
  EXPECT_EQ(d["edges_deleted"], 1);
  EXPECT_TRUE(has("Article", "N"));
}

TEST_P(GraphIndexerTest, MissingChunkDeletesNothingAndIsNotUpdated) {
  ASSERT_TRUE(ix->index_chunks(Json::array({chunk("A", "F", {"N", "P"}, "P")}), {})["success"]);
  // Three edges: A to N, A to P, and the CITES edge from N to P that A owns.
  const int64_t edges = edge_count();
  // An owned edge that names a chunk id with no Chunk node stays.
  Json d = ix->delete_chunk("Z", "F", {});
  EXPECT_EQ(d["chunks_deleted"], 0);
  EXPECT_EQ(edge_count(), edges);
  // update_chunk of a chunk that is not there answers before any delete.
  Json fresh = chunk("Z", "F", {"N"});
  fresh["metadata"]["chunk_id"] = "Z";
  Json u = ix->update_chunk(fresh, {});
  EXPECT_EQ(code_of(u), "VORN-KRV-INDEX-CHUNK-NOT-FOUND");
  EXPECT_EQ(edge_count(), edges);
  EXPECT_TRUE(has("Article", "N"));
}

TEST_P(GraphIndexerTest, OwnedEdgesOfAChunkWithoutItsChunkNodeGoToo) {
  // A keeps N and P alive; an edge B owns runs between them, but B has no
  // Chunk node (a half-finished earlier delete left it behind).
  for (bool namespaced : {true, false}) {
    SCOPED_TRACE(namespaced);
    auto writer = indexer(namespaced);
    ASSERT_TRUE(writer->index_chunks(Json::array({chunk("A", "F", {"N", "P"})}), {})["success"]);
    const std::string prefix = namespaced ? index + ":" : "";
    // Written straight to the store, because index_chunks would also create a Chunk node for B.
    // The ids must carry the same prefix the indexer uses, or the endpoints would not match; the
    // result 1 confirms that the edge was written.
    ASSERT_EQ(graph->upsert_relationship({.type = "CITES",
                                          .source_id = prefix + "N",
                                          .target_id = prefix + "P",
                                          .source_type = "Article",
                                          .target_type = "Article",
                                          .metadata = {{"chunk_id", "B"}, {"index_name", index}}}),
              1);
    // Two MENTIONS edges from A plus the stray edge make three; deleting B must leave two.
    const int64_t edges = edge_count();
    Json d = writer->delete_chunk("B", "F", {});
    EXPECT_EQ(d["chunks_deleted"], 0);
    EXPECT_EQ(d["nodes_deleted"], 0);
    EXPECT_EQ(d["edges_deleted"], 1);
    EXPECT_EQ(edge_count(), edges - 1);
    // Empties the store so that the raw-id pass starts from zero, as the prefixed pass did.
    ASSERT_TRUE(writer->delete_file_chunks("F", {})["success"]);
    EXPECT_EQ(edge_count(), 0);
    EXPECT_EQ(node_count(), 0);
  }
}

TEST_P(GraphIndexerTest, ChunkStoredUnderBothIdFormsIsDeletedAsOne) {
  // The same chunk written before (raw ids) and after (prefixed) namespacing.
  auto raw = indexer(false);
  auto& prefixed = *ix;
  ASSERT_TRUE(prefixed.index_chunks(Json::array({chunk("A", "F", {"M"})}), {})["success"]);
  ASSERT_TRUE(raw->index_chunks(Json::array({chunk("A", "F", {"M"})}), {})["success"]);
  // The store holds four nodes here, a Chunk and an M under each id form. The prefixed indexer
  // must match the raw form as well, or two nodes would remain.
  Json d = prefixed.delete_chunk("A", "F", {});
  EXPECT_EQ(d["chunks_deleted"], 2);
  EXPECT_EQ(d["nodes_deleted"], 2);  // M under both id forms, no orphan left
  EXPECT_EQ(node_count(), 0);
}

TEST_P(GraphIndexerTest, FileDeleteSparesContentOfChunksWithoutFileId) {
  Json other = chunk("B", "G", {"N"});
  ASSERT_TRUE(ix->index_chunks(Json::array({chunk("A", "F", {"N"}), other}), {})["success"]);
  // Chunk B's node loses its file_id (as one written by an older pipeline).
  vorn_core::Node b{index + ":B", "Chunk", {{"file_id", nullptr}}};
  graph->upsert_node(b);
  // N must survive although B no longer names a file. In SQL and Cypher a comparison with null is
  // not true, so a check for mentions from another file written as file_id <> 'F' would overlook B
  // and delete N.
  Json d = ix->delete_file_chunks("F", {});
  EXPECT_EQ(d["chunks_deleted"], 1);
  EXPECT_TRUE(has("Article", "N"));
}

TEST_P(GraphIndexerTest, BadLabelsTypesAndValuesAreRefusedBeforeAnyDelete) {
  struct Case {
    const char* what;
    // Damages one spot of an otherwise valid chunk, so that `field` is the single entry expected
    // in missingFields.
    std::function<void(Json&)> spoil;
    const char* field;
  };
  const Case cases[] = {
      {"label", [](Json& c) { c["metadata"]["nodes"][1]["type"] = "Article`) DETACH DELETE n //"; },
       "nodes[1].type"},
      {"relation", [](Json& c) { c["metadata"]["edges"][0]["type"] = "MENTIONS\\u0060"; }, "edges[0].type"},
      {"endpoint label", [](Json& c) { c["metadata"]["edges"][0]["target_type"] = "Secret"; },
       "edges[0].target_type"},
      {"map value",
       [](Json& c) {
         c["metadata"]["nodes"][1]["properties"]["x"] = {{"a", 1}};
       },
       "nodes[1].properties.x"},
      {"mixed list",
       [](Json& c) {
         c["metadata"]["nodes"][1]["properties"]["x"] = {1, "a"};
       },
       "nodes[1].properties.x"},
      {"list of maps",
       [](Json& c) {
         c["metadata"]["edges"][0]["properties"] = {{"x", {{{"a", 1}}}}};
       },
       "edges[0].properties.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing the same chunk again replaces it, so every case starts from the same two nodes, A
    // and N.
    ASSERT_TRUE(ix->index_file_chunks(Json::array({chunk("A", "F", {"N"})}), "F", {})["success"]);
    const int64_t nodes = node_count();
    Json bad = chunk("A", "F", {"N"});
    c.spoil(bad);
    // All three calls finish while the braced list is built, before the first check runs. The node
    // count after the loop therefore covers the whole-file, single-chunk and update paths
    // together.
    for (const Json& r : {ix->index_file_chunks(Json::array({bad}), "F", {}), ix->index_chunk(bad, {}),
                          ix->update_chunk(bad, {})}) {
      EXPECT_EQ(code_of(r), "VORN-KRV-INDEX-VALIDATION-FAILED");
      EXPECT_EQ(r["error"]["context"]["missingFields"], Json::array({c.field}));
    }
    // Had a delete come before validation, the two stored nodes would be gone and the count would
    // drop.
    EXPECT_EQ(node_count(), nodes);
  }
}

TEST_P(GraphIndexerTest, NamespacingThatLookupsCannotFindIsRefused) {
  EXPECT_THROW(indexer(false, true), id_regulation::IndexInvalidArgumentError);
  EXPECT_THROW(GraphIndexer(graph, "  "), id_regulation::IndexInvalidArgumentError);
  // Raw ids are refused only when namespacing is explicitly required; left unset, as here, they
  // are accepted.
  EXPECT_NO_THROW(indexer(false));
}

TEST_P(GraphIndexerTest, ReadsPagesInOrderAndPatchesThePayload) {
  Json chunks = Json::array();
  // Written from C4 down to C0, so pages in the right order must come from chunk_index and not
  // from the order of insertion.
  for (int i = 4; i >= 0; --i) chunks.push_back(chunk("C" + std::to_string(i), "F", {"N"}, "", i));
  ASSERT_TRUE(ix->index_file_chunks(chunks, "F", {})["success"]);
  // Pages count from zero: page 2 of size 2 starts at offset 4 and holds only C4. Five chunks in
  // twos make three pages, so this is the last.
  Json page = ix->get_file_chunks("F", 2, 2, {});
  ASSERT_EQ(page["chunks"].size(), 1u);
  EXPECT_EQ(page["chunks"][0]["metadata"]["chunk_id"], "C4");
  EXPECT_EQ(page["pagination"]["total_pages"], 3);
  EXPECT_FALSE(page["pagination"]["has_next"]);
  EXPECT_FALSE(page["pagination"].contains("errors"));

  // The chunk is found by its id although the file id does not match.
  Json got = ix->get_chunk("C1", "other-file", {});
  EXPECT_EQ(got["text"], "Pasal C1");
  // The payload holds domain ids and no payload of its own.
  EXPECT_EQ(got["metadata"]["nodes"][0]["id"], "C1");
  EXPECT_FALSE(got["metadata"]["nodes"][0]["properties"].contains("element_json"));
  EXPECT_TRUE(ix->get_chunk("nope", "F", {}).is_null());

  // chunk_index has to reach the stored order as well as the payload: the orders become 0, 2, 3, 4
  // and 9, which moves C1 from second place to last.
  Json p = ix->update_chunk_metadata("C1", "F", {{"title", "x"}, {"chunk_index", 9}}, {});
  ASSERT_TRUE(p["success"]) << p.dump();
  got = ix->get_chunk("C1", "F", {});
  EXPECT_EQ(got["metadata"]["title"], "x");
  EXPECT_EQ(ix->get_file_chunks("F", 0, 5, {})["chunks"][4]["metadata"]["chunk_id"], "C1");
  EXPECT_EQ(code_of(ix->update_chunk_metadata("nope", "F", {{"title", "x"}}, {})),
            "VORN-KRV-INDEX-CHUNK-NOT-FOUND");

  EXPECT_THROW(ix->get_file_chunks("F", 0, 0, {}), id_regulation::IndexInvalidArgumentError);
  // page * size past the offsets a store can reach is refused, not wrapped
  // round to an earlier page.
  EXPECT_THROW(ix->get_file_chunks("F", INT64_MAX / 2, 4, {}), id_regulation::IndexInvalidArgumentError);
}

TEST_P(GraphIndexerTest, RebuildPatchStartsFromTheStoredMetadata) {
  Json c = chunk("A", "F", {"N"});
  c["metadata"]["regulation_id"] = "pp-21-2024";
  ASSERT_TRUE(ix->index_chunks(Json::array({c}), {})["success"]);
  Json fresh = chunk("A", "F", {"P"});
  // The patch holds only nodes and edges, so regulation_id and the text can come only from the
  // stored payload. N goes because A was its sole mention.
  Json r = ix->update_chunk_metadata(
      "A", "F", {{"nodes", fresh["metadata"]["nodes"]}, {"edges", fresh["metadata"]["edges"]}}, {});
  ASSERT_TRUE(r["success"]) << r.dump();
  Json got = ix->get_chunk("A", "F", {});
  EXPECT_EQ(got["metadata"]["regulation_id"], "pp-21-2024");
  EXPECT_EQ(got["text"], "Pasal A");
  EXPECT_TRUE(has("Article", "P"));
  EXPECT_FALSE(has("Article", "N"));
}

TEST_P(GraphIndexerTest, MissingEndpointIsSkippedNotFailed) {
  Json c = chunk("A", "F", {"N"});
  // No node "elsewhere" exists, and the edge names no endpoint types. It passes validation and is
  // counted as skipped, while the MENTIONS edge is still written.
  c["metadata"]["edges"].push_back(
      {{"type", "CITES"}, {"source", "N"}, {"target", "elsewhere"}, {"properties", {{"chunk_id", "A"}}}});
  Json r = ix->index_chunk(c, {});
  ASSERT_TRUE(r["success"]) << r.dump();
  EXPECT_EQ(r["edges_written"], 1);
  EXPECT_EQ(r["edges_skipped"], 1);
}

TEST_P(GraphIndexerTest, ThreadsShareAFreshIndexer) {
  // The first calls race to make the strategies; each is made once and kept.
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates. The results are read only after the joins.
  std::vector<Json> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string f = "F" + std::to_string(t);
      results[t] = ix->index_file_chunks(
          Json::array({chunk(f + "a", f, {f + "M"}), chunk(f + "b", f, {f + "N"})}), f, {});
    });
  }
  for (auto& th : threads) th.join();
  for (const Json& r : results) EXPECT_TRUE(r["success"]) << r.dump();
  // Each thread writes two chunks and two articles of its own. The file name is part of the
  // article id, so no article is shared and the totals are exact.
  EXPECT_EQ(node_count(), kThreads * 4);
  EXPECT_EQ(edge_count(), kThreads * 2);
}

TEST(GraphIndexerFailures, BecomeResultsButAnInterruptAlwaysPropagates) {
  // A store that refuses the connection: each operation answers its failure
  // result (the reads raise a regulation error). A store that accepts the
  // connection and never answers, inside an interrupted operation: each
  // operation ends with the interrupt, never a result.
  GraphIndexer refused(std::make_shared<Neo4jGraphCapability>("http://127.0.0.1:1"), "idx");
  int port = 0;
  // The call fills in `port`, so it must come before the URL is built. A listening socket
  // completes connections in the kernel without an accept, so a client connects and then waits for
  // an answer.
  const int silent_fd = vorn_testing::listen_on_loopback(64, port);
  GraphIndexer silent(std::make_shared<Neo4jGraphCapability>("http://127.0.0.1:" + std::to_string(port)),
                      "idx");
  const Json c = chunk("A", "F", {"N"});
  struct Case {
    const char* name;
    std::function<Json(GraphIndexer&)> call;
  };
  const Case cases[] = {
      {"index_file_chunks",
       [&](GraphIndexer& ix) { return ix.index_file_chunks(Json::array({c}), "F", {}); }},
      {"index_chunks", [&](GraphIndexer& ix) { return ix.index_chunks(Json::array({c}), {}); }},
      {"index_chunk", [&](GraphIndexer& ix) { return ix.index_chunk(c, {}); }},
      {"update_chunk", [&](GraphIndexer& ix) { return ix.update_chunk(c, {}); }},
      {"update_chunk_metadata rebuild",
       [&](GraphIndexer& ix) {
         // An empty list is enough: the presence of the key, not its content, selects the rebuild.
         return ix.update_chunk_metadata("A", "F", {{"nodes", Json::array()}}, {});
       }},
      {"update_chunk_metadata patch",
       [&](GraphIndexer& ix) {
         return ix.update_chunk_metadata("A", "F", {{"k", 1}}, {});
       }},
      {"delete_chunk", [&](GraphIndexer& ix) { return ix.delete_chunk("A", "F", {}); }},
      {"delete_file_chunks", [&](GraphIndexer& ix) { return ix.delete_file_chunks("F", {}); }},
      {"get_chunk", [&](GraphIndexer& ix) { return ix.get_chunk("A", "F", {}); }},
      {"get_file_chunks", [&](GraphIndexer& ix) { return ix.get_file_chunks("F", 0, 20, {}); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      Json r = k.call(refused);
      EXPECT_FALSE(r["success"]) << r.dump();
    } catch (const id_regulation::IDRegulationBaseError&) {
      // Only the calls whose name starts with "get_" may raise a regulation error; a write or
      // delete that raises one fails here.
      EXPECT_EQ(std::string(k.name).rfind("get_", 0), 0u);
    }
    auto op = std::make_shared<Interruption>();
    // The interrupt is already pending when the call starts, and the scope opens only after the
    // refused call. It closes at the end of the pass, so the next refused call runs uninterrupted.
    op->interrupt(std::make_exception_ptr(Interrupted()));
    InterruptionScope scope(op);
    EXPECT_THROW(k.call(silent), Interrupted);
  }
  ::close(silent_fd);
}

TEST(SkippedEdgeSummary, RendersGroupsInInsertionOrder) {
  SkippedByGroup groups = {{{"MENTIONS", std::nullopt, "Regulation"}, {1, 3}},
                           {{"CITES", "Clause", "Article"}, {17, 17}}};
  // MENTIONS stays ahead of CITES, so groups are not sorted by name. A missing endpoint label
  // prints as None, and the pair {1, 3} as 1/3.
  EXPECT_EQ(format_skipped_edge_summary(groups),
            "MENTIONS (None->Regulation) 1/3; CITES (Clause->Article) 17/17");
  EXPECT_EQ(format_skipped_edge_summary({}), "");
}

}  // namespace
}  // namespace vorn_tessary::indexer::graph::regulation

namespace vorn_tessary::indexer::graph::regulation {
namespace {

TEST(Neo4jGraphCapability, ServerAnswersMapToTheDriverErrorClasses) {
  const char* url = std::getenv("VT_NEO4J_URL");
  if (!url || !*url) GTEST_SKIP() << "no Neo4j server (VT_NEO4J_URL unset)";
  Neo4jGraphCapability neo(url);
  std::exception_ptr rejected;
  try {
    // The expression has no right operand, so the server itself must reject it as a syntax error.
    neo.query("RETURN 1 +", Json::object());
  } catch (const vorn_datastore::Neo4jError& e) {
    EXPECT_STREQ(e.name(), "CypherSyntaxError");
    EXPECT_EQ(e.code_text(), "Neo.ClientError.Statement.SyntaxError");
    // Keeps the exception alive past the handler, so that the classifier below gets the real
    // driver error. It stays null if the query does not throw, which the assertion catches.
    rejected = std::current_exception();
  }
  ASSERT_TRUE(rejected);
  EXPECT_EQ(id_regulation::classify_indexer_exception(id_regulation::caught_error(rejected), "write").first,
            id_regulation::IDRegulationErrorCode::INDEX_BACKEND_REJECTED);

  // A server that does not answer: a retryable delete failure, nothing raised.
  GraphIndexer gone(std::make_shared<Neo4jGraphCapability>("http://127.0.0.1:1"), "idx");
  Json r = gone.delete_chunk("A", "F", {});
  EXPECT_FALSE(r["success"]);
  EXPECT_EQ(r["error"]["code"], "VORN-KRV-INDEX-DELETE-FAILED");
  EXPECT_TRUE(r["error"]["retryable"]);
}

}  // namespace
}  // namespace vorn_tessary::indexer::graph::regulation
