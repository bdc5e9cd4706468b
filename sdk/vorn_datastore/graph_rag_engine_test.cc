// The graph RAG engine on the embedded graph and on the real Neo4j (when
// VT_NEO4J_URL names one), with a scripted language model answering
// triplets; and the checks on what the model answers.
#include "vorn_datastore/graph_rag_engine.h"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "testing/scripted_lm_server.h"
#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/uuid.h"

namespace vorn_datastore {
namespace {

using vorn_testing::ScriptedLMServer;

// All five parameters are strings, so swapping two still compiles. The order is subject, subject
// type, relation, object, object type.
Json triplet(const std::string& s, const std::string& st, const std::string& r, const std::string& o,
             const std::string& ot) {
  return {{"subject", s}, {"subject_type", st}, {"relation", r}, {"object", o}, {"object_type", ot}};
}

// The list starts as an explicit JSON array, so an empty vector gives an empty "triplets" array
// rather than null. The body goes to the server as text because the model's answer is a string
// inside the completion.
std::string answer(const std::vector<Json>& triplets) {
  Json list = Json::array();
  for (const Json& t : triplets) list.push_back(t);
  Json body = Json::object();
  body["triplets"] = list;
  return ScriptedLMServer::completion(body.dump());
}

// Everything but the kind keeps its default, so there are no type hints and a chunk may yield up
// to 10 triplets.
PathExtractor open_extractor() {
  PathExtractor e;
  e.kind = PathExtractor::Kind::kDynamicLLM;
  return e;
}

TEST(GraphRAGTriplets, ModelAnswersAreCheckedBeforeTheyReachTheGraph) {
  PathExtractor open = open_extractor();
  // Set before the copy below, so both extractors share the cap of 3.
  open.max_triplets_per_chunk = 3;
  PathExtractor closed = open;
  closed.kind = PathExtractor::Kind::kSchemaLLM;
  closed.possible_entities = std::vector<std::string>{"PERSON", "ORG"};
  closed.strict = true;
  // ORG is an allowed entity type but has no entry here. The triplet from Acme to Ann therefore
  // passes the entity vocabulary and is dropped by this schema alone.
  closed.kg_validation_schema = {{"PERSON", {"WORKS_AT"}}};
  const Json good = triplet("Ann", "PERSON", "WORKS_AT", "Acme", "ORG");
  Json many = Json::array();
  // Each subject name is different, so the 3 that remain come from the cap and not from merging
  // duplicates.
  for (int i = 0; i < 10000; ++i)
    many.push_back(triplet("n" + std::to_string(i), "PERSON", "KNOWS", "m", "PERSON"));
  // The extractor is held by reference, so open and closed must outlive the array and stay
  // unchanged while the cases run.
  struct Case {
    const char* what;
    Json answer;
    const PathExtractor& extractor;
    size_t kept;
  };
  // "Chunk" is a well-formed identifier; its case is dropped because that label belongs to the
  // engine's own chunk nodes. The long name is 10 << 20 = 10,485,760 bytes against a limit of
  // 1,000.
  const Case cases[] = {
      {"a good triplet", {{"triplets", {good}}}, open, 1},
      {"a type with query syntax",
       {{"triplets", {triplet("a", "X`) DETACH DELETE n //", "R", "b", "T")}}},
       open,
       0},
      {"a relation with a space", {{"triplets", {triplet("a", "T", "WORKS AT", "b", "T")}}}, open, 0},
      {"a reserved label", {{"triplets", {triplet("a", "Chunk", "R", "b", "T")}}}, open, 0},
      {"10,000 triplets are cut", {{"triplets", many}}, open, 3},
      {"a 10 MB name", {{"triplets", {triplet(std::string(10 << 20, 'x'), "T", "R", "b", "T")}}}, open, 0},
      {"an empty name", {{"triplets", {triplet("", "T", "R", "b", "T")}}}, open, 0},
      {"no triplets key", {{"items", {good}}}, open, 0},
      {"a field of the wrong type", {{"triplets", {{{"subject", 1}}}}}, open, 0},
      {"not JSON at all", nullptr, open, 0},
      {"schema mode: an allowed triplet", {{"triplets", {good}}}, closed, 1},
      {"schema mode: a type outside the schema",
       {{"triplets", {triplet("Ann", "PLACE", "WORKS_AT", "Acme", "ORG")}}},
       closed,
       0},
      {"schema mode: a relation the schema does not allow from ORG",
       {{"triplets", {triplet("Acme", "ORG", "WORKS_AT", "Ann", "PERSON")}}},
       closed,
       0},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace names the failing one. EXPECT_EQ does not stop
    // the loop, and later cases still run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GraphRAGEngine::checked_triplets(c.answer, c.extractor, "c1").size(), c.kept);
  }
}

// What a test reads of the graph: node and relationship counts of the
// index, and whether a node is there.
struct GraphView {
  std::function<int64_t()> nodes;
  std::function<int64_t()> edges;
  std::function<bool(const std::string& label, const std::string& id)> has;
};

// A file of two chunks, and a second file whose chunk shares an entity.
void index_and_delete(const std::shared_ptr<BaseGraphCapability>& graph, const std::string& index,
                      const GraphView& view) {
  ScriptedLMServer server;
  server.add_rule("Ann works at Acme", {200, answer({triplet("Ann", "PERSON", "WORKS_AT", "Acme", "ORG")})});
  server.add_rule("Bob founded Acme", {200, answer({triplet("Bob", "PERSON", "FOUNDED", "Acme", "ORG")})});
  // Chunk c2 matches neither rule and gets this empty answer, so it becomes a chunk node with no
  // relationships.
  server.set_default({200, answer(std::vector<Json>{})});
  GraphRAGEngine engine(graph, index,
                        {{"model_id", "openai/test"},
                         {"credentials", {{"api_key", "k"}, {"base_url", server.url() + "/v1"}}},
                         {"config", {{"retry_config", {{"max_retries", 0}}}}}});
  engine.insert({{"c1", "Ann works at Acme.", "f1", {{"page", 1}}}, {"c2", "Nothing here.", "f1", {}}},
                {open_extractor()});
  // A separate insert makes Acme merge with a node already stored by an earlier write, not just
  // within one batch.
  engine.insert({{"c3", "Bob founded Acme.", "f2", {}}}, {open_extractor()});
  // One request per chunk, c2 included. The count is exact because retries are turned off above.
  EXPECT_EQ(server.request_count(), 3);
  // 3 chunks and Ann, Bob, Acme (merged by name and type); 4 MENTIONS and
  // the two relations.
  EXPECT_EQ(view.nodes(), 6);
  EXPECT_EQ(view.edges(), 6);
  // Entity ids join index, type and name, as in "docs:ORG:Acme", while chunk ids join only index
  // and chunk id.
  EXPECT_TRUE(view.has("ORG", index + ":ORG:Acme"));
  EXPECT_TRUE(view.has("Chunk", index + ":c2"));

  engine.delete_document("f1");
  EXPECT_FALSE(view.has("Chunk", index + ":c1"));
  EXPECT_FALSE(view.has("PERSON", index + ":PERSON:Ann"));
  EXPECT_TRUE(view.has("ORG", index + ":ORG:Acme"));  // still mentioned by c3
  // Left are c3, Bob and Acme, with two MENTIONS and FOUNDED between them. Gone are c1, c2, Ann
  // and three relationships.
  EXPECT_EQ(view.nodes(), 3);
  EXPECT_EQ(view.edges(), 3);

  engine.delete_chunks({"c3"});
  // c3 held the last mention of Bob and Acme, so removing it must take both entities along.
  EXPECT_EQ(view.nodes(), 0);
  EXPECT_EQ(view.edges(), 0);
}

TEST(GraphRAGEngine, IndexesAndDeletesOnTheEmbeddedGraph) {
  // The counts below cover the whole database, not one index, so they hold only on a fresh graph.
  auto sqlite = std::make_shared<SqliteGraphCapability>(":memory:");
  index_and_delete(sqlite, "docs",
                   {[&] { return sqlite->node_count(); }, [&] { return sqlite->edge_count(); },
                    [&](const std::string& label, const std::string& id) {
                      return !sqlite->node_properties(label, id).is_null();
                    }});
}

TEST(GraphRAGEngine, IndexesAndDeletesOnNeo4j) {
  const char* url = std::getenv("VT_NEO4J_URL");
  if (!url || !*url)
    GTEST_SKIP() << "no Neo4j server: VT_NEO4J_URL is unset (scripts/with-test-servers sets it)";
  auto neo4j = std::make_shared<Neo4jGraphCapability>(url);
  // The server may keep data from other runs, so a new index name per run keeps the expected
  // counts exact.
  const std::string index = "ix-" + vorn_tessary::new_uuid4();
  // The parameters are taken by value so the index can be added; an empty {} arrives as null and
  // becomes an object on that assignment. Each query must name its result n, and a bare count
  // returns one row even when nothing matches, so reading row 0 works.
  auto count = [&](const std::string& query, Json params) {
    params["index"] = index;
    return neo4j->query(query, params)[0]["n"].get<int64_t>();
  };
  index_and_delete(
      neo4j, index,
      {[&] { return count("MATCH (n) WHERE n.index_name = $index RETURN count(n) AS n", {}); },
       [&] { return count("MATCH ()-[r]->() WHERE r.index_name = $index RETURN count(r) AS n", {}); },
       [&](const std::string& label, const std::string& id) {
         // The label is joined into the query text, while the id travels as a parameter. Comparing
         // with 1 also fails if a merge left two nodes with the same id.
         return count("MATCH (n:" + label + " {id: $id}) RETURN count(n) AS n", {{"id", id}}) == 1;
       }});
}

}  // namespace
}  // namespace vorn_datastore
