// The graph RAG indexers over recording stores: the calls each operation
// makes (arguments, order), the failure results, and the operations that
// are not implemented.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/indexer/graph/graphiti_graph_rag_indexer.h"
#include "vorn_tessary/indexer/graph/light_rag_graph_rag_indexer.h"
#include "vorn_tessary/indexer/graph/llama_index_graph_rag_indexer.h"

namespace vorn_tessary::indexer::graph {
namespace {

using vorn_datastore::PathExtractor;

// Builds an element dictionary. An empty chunk_id or file_id leaves its key out instead of storing
// "", so element("") stands for an element whose metadata lacks chunk_id. Without a text,
// element("c1") gets "text of c1".
Json element(const std::string& chunk_id, const std::string& file_id = "", const std::string& text = "") {
  Json metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01"}};
  if (!chunk_id.empty()) metadata["chunk_id"] = chunk_id;
  if (!file_id.empty()) metadata["file_id"] = file_id;
  return {{"text", text.empty() ? "text of " + chunk_id : text},
          {"structure", "paragraph"},
          {"metadata", metadata}};
}

// Calls as lines of text; `fail_on` names a call that raises.
struct Recorder {
  std::vector<std::string> calls;
  std::string fail_on;
  // Takes the call's name up to its first space, or the whole line if there is none: "map f1
  // c1,c2" gives "map". The name is copied before the line is moved into calls, and the line is
  // stored before the throw, so a failing call still shows up in calls.
  void note(std::string call) {
    std::string name = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (name == fail_on) throw ValueError(name + " failed");
  }
};

// Joins the values with commas, in order and with duplicates kept: c1, c2, c1 gives "c1,c2,c1".
std::string ids(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : ",") + v;
  return out;
}

struct GraphitiStore : vorn_datastore::GraphitiGraphRAGStore, Recorder {
  // Answer of has_index_name(); with false, the indexer's constructor refuses the store.
  bool named = true;
  bool has_index_name() const override { return named; }
  // Writes the whole insert as one line, each chunk as id=content@metadata and the options last,
  // so one string comparison covers the order, content and metadata of the chunks.
  void insert(const std::vector<vorn_core::Chunk>& chunks, const Json& options) override {
    std::string line = "insert";
    for (const auto& c : chunks) line += " " + c.id + "=" + c.content + "@" + c.metadata.dump();
    note(line + " " + options.dump());
  }
  void delete_by_document_id(const std::string& document_id, const Json& options) override {
    note("delete_by_document_id " + document_id + " " + options.dump());
  }
  void delete_by_chunk_id(const std::string& chunk_id) override { note("delete_by_chunk_id " + chunk_id); }
};

struct LightStore : vorn_datastore::LightRAGStore, Recorder {
  // The indexer's constructor makes this call, so tests that compare later calls clear the list
  // once the indexer is built.
  void ensure_initialized() override { note("ensure_initialized"); }
  void insert(const std::vector<std::string>& input, const std::vector<std::string>& chunk_ids) override {
    note("insert " + ids(input) + " " + ids(chunk_ids));
  }
  // Recorded under the short name "map", which is also the name fail_on needs to make the file
  // mapping raise.
  void map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                            const std::vector<std::string>& chunk_ids) override {
    note("map " + file_id + " " + ids(chunk_ids));
  }
  void delete_by_document_id(const std::string& file_id) override {
    note("delete_by_document_id " + file_id);
  }
  // Recorded as "delete". Since note compares whole names, fail_on = "delete" fails this call but
  // not delete_by_document_id.
  void delete_chunk(const std::string& chunk_id) override { note("delete " + chunk_id); }
};

struct LlamaStore : vorn_datastore::LlamaIndexGraphRAGStore, Recorder {
  // Decides whether inserted nodes carry the element's metadata; a test may switch it between two
  // inserts on the same store.
  bool neo4j = false;
  bool llm = true;
  bool embed = true;
  std::vector<vorn_datastore::TextNode> nodes;
  std::vector<PathExtractor> extractors;
  bool has_llm() const override { return llm; }
  bool has_embed_model() const override { return embed; }
  bool is_neo4j() const override { return neo4j; }
  // Keeps the nodes and extractors before note can raise. Each insert replaces those of the one
  // before, so nodes[0] belongs to the latest call.
  void insert_nodes(const std::vector<vorn_datastore::TextNode>& given,
                    const std::vector<PathExtractor>& used, bool) override {
    nodes = given;
    extractors = used;
    note("insert_nodes " + std::to_string(given.size()));
  }
  void delete_by_document_id(const std::string& document_id, const Json& options) override {
    note("delete_by_document_id " + document_id + " " + options.dump());
  }
};

// Log records of one test.
struct Logs {
  std::vector<std::string> lines;
  // Collects each record as "<level> <message>", with 20 for info, 30 for a warning and 40 for an
  // error. The sink is set through a static function and holds this object's address, so only one
  // Logs should be active at a time and it must not be copied or moved.
  Logs() {
    vorn_core::LoggerManager::set_sink({[](const std::string&, int) { return true; },
                                        [this](const vorn_core::LogRecord& r) {
                                          lines.push_back(std::to_string(r.level) + " " +
                                                          vorn_core::percent_format(r.format, r.args));
                                        }});
  }
  // Replaces the sink while lines still exists, since members are destroyed after the destructor's
  // body; later log records then cannot reach a dead object.
  ~Logs() { vorn_core::LoggerManager::set_sink({}); }
};

// Only NotImplementedError is caught, so an error of another type leaves this function and fails
// the test. A call that returns normally yields a fixed text that matches no expected message.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const NotImplementedError& e) {
    return e.what();
  }
  return "no NotImplementedError";
}

TEST(GraphRAGIndexers, UnsupportedOperationsRaiseTheirMessageAndTouchNoStore) {
  auto graphiti_store = std::make_shared<GraphitiStore>();
  auto light_store = std::make_shared<LightStore>();
  auto llama_store = std::make_shared<LlamaStore>();
  GraphitiGraphRAGIndexer graphiti(graphiti_store);
  LightRAGGraphRAGIndexer light(light_store);
  LlamaIndexGraphRAGIndexer llama(llama_store);
  // Drops the ensure_initialized call made by the constructor, so the final check sees only what
  // the unsupported operations do.
  light_store->calls.clear();
  std::vector<std::pair<BaseGraphRAGIndexer*, std::vector<std::string>>> unsupported = {
      {&graphiti, {"get_file_chunks", "get_chunk", "update_chunk", "update_chunk_metadata"}},
      {&light,
       {"get_file_chunks", "index_chunks", "index_chunk", "get_chunk", "update_chunk",
        "update_chunk_metadata"}},
      {&llama,
       {"get_file_chunks", "index_chunks", "index_chunk", "get_chunk", "update_chunk",
        "update_chunk_metadata", "delete_chunk"}},
  };
  const Json x = Json::object();
  // The arguments are deliberately thin, with null elements and empty ids: an operation that read
  // or checked them first would give another error than the expected one.
  std::map<std::string, std::function<void(BaseGraphRAGIndexer&)>> call = {
      {"get_file_chunks", [&](BaseGraphRAGIndexer& i) { i.get_file_chunks("f", -1, 0, x); }},
      {"index_chunks", [&](BaseGraphRAGIndexer& i) { i.index_chunks(nullptr, x); }},
      {"index_chunk", [&](BaseGraphRAGIndexer& i) { i.index_chunk(nullptr, x); }},
      {"get_chunk", [&](BaseGraphRAGIndexer& i) { i.get_chunk("", "", x); }},
      {"update_chunk", [&](BaseGraphRAGIndexer& i) { i.update_chunk(element("c1"), x); }},
      {"update_chunk_metadata", [&](BaseGraphRAGIndexer& i) { i.update_chunk_metadata("c", "f", x, x); }},
      {"delete_chunk", [&](BaseGraphRAGIndexer& i) { i.delete_chunk("c", "f", x); }},
  };
  int cases = 0;
  for (auto& [target, operations] : unsupported) {
    // The lambda below captures this plain pointer rather than the structured binding, whose
    // capture standard C++ allows only from C++20.
    BaseGraphRAGIndexer* indexer = target;
    for (const std::string& op : operations) {
      // A name missing from the map would insert an empty function here, and calling it raises
      // std::bad_function_call, which message_of lets through.
      EXPECT_EQ(message_of([&] { call[op](*indexer); }),
                op + "() is not yet implemented for " + indexer->class_name() + ".");
      ++cases;
    }
  }
  // 4 operations for Graphiti, 6 for LightRAG and 7 for LlamaIndex. An operation that becomes
  // supported has to leave its list, and this sum changes with it.
  EXPECT_EQ(cases, 17);
  EXPECT_TRUE(graphiti_store->calls.empty());
  EXPECT_TRUE(light_store->calls.empty());
  EXPECT_TRUE(llama_store->calls.empty());
}

// Pins the form in which elements reach the store: source, structure and the element's own file id
// are left behind.
TEST(GraphitiIndexer, ChunkRecordsCarryOnlyIdTextAndDocumentId) {
  auto store = std::make_shared<GraphitiStore>();
  GraphitiGraphRAGIndexer indexer(store);
  Logs logs;
  // Both ids are given, so file_id wins and "f1" becomes the document id, even for c1, whose
  // metadata names the file "other". Both keys are taken out of the options, which leaves
  // {"extra":1} for the store.
  Json r = indexer.index(Json::array({element("c1", "other"), element("c2")}),
                         {{"file_id", "f1"}, {"document_id", "d"}, {"extra", 1}});
  EXPECT_EQ(r, Json::parse(R"({"success": true, "error_message": "", "total": 2})"));
  // Checks that keys keep their insertion order; sorted keys would put "error_message" first.
  EXPECT_EQ(r.begin().key(), "success");
  ASSERT_EQ(store->calls.size(), 1u);
  EXPECT_EQ(store->calls[0],
            R"(insert c1=text of c1@{"document_id":"f1"} c2=text of c2@{"document_id":"f1"} {"extra":1})");
  EXPECT_EQ(logs.lines, std::vector<std::string>{"20 Indexing elements with file_id: f1, document_id: d"});

  store->calls.clear();
  // An empty file_id counts as not given, so document_id "d" takes its place.
  indexer.index(Json::array({element("c1")}), {{"file_id", ""}, {"document_id", "d"}});
  EXPECT_EQ(store->calls[0], R"(insert c1=text of c1@{"document_id":"d"} {})");
  // With neither id the call raises instead of answering a failure, because index checks this
  // before any work runs inside answered.
  EXPECT_THROW(indexer.index(Json::array({element("c1")}), Json::object()), ValueError);
  // The log line is written before the ids are checked, so the refused call is logged too, with
  // absent ids shown as None.
  EXPECT_EQ(logs.lines.back(), "20 Indexing elements with file_id: None, document_id: None");
}

TEST(GraphitiIndexer, FailuresAreAnsweredAndStopTheInsert) {
  auto store = std::make_shared<GraphitiStore>();
  GraphitiGraphRAGIndexer indexer(store);
  struct Case {
    Json elements;
    std::string file_id;
    std::string fail_on;
    std::string message;
  };
  // The first case puts the bad element second: c1 is valid, yet nothing is inserted, because all
  // chunks are built before the store is called. The second case has no text, and its message is
  // just the quoted key.
  const Case cases[] = {
      {Json::array({element("c1"), element("")}), "f1", "",
       "Element must have metadata with 'chunk_id' field"},
      {Json::array({Json{{"metadata", element("c1")["metadata"]}}}), "f1", "", "'text'"},
      {Json::array({element("c1")}), "f1", "insert", "insert failed"},
      {Json::array({element("c1")}), "", "", "file_id must be a non-empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    store->calls.clear();
    store->fail_on = c.fail_on;
    Json r = indexer.index_file_chunks(c.elements, c.file_id, Json::object());
    EXPECT_EQ(r, (Json{{"success", false}, {"error_message", c.message}, {"total", 0}}));
    // Only the case with fail_on reaches the store, and its call is recorded before it raises; the
    // other cases stop earlier and leave no call.
    EXPECT_EQ(store->calls.size(), c.fail_on.empty() ? 0u : 1u);
  }
  store->fail_on.clear();
  store->calls.clear();
  // The empty list is answered before the file id is looked at, so even an empty file id succeeds
  // here.
  EXPECT_EQ(indexer.index_file_chunks(Json::array(), "", Json::object())["success"], true);
  // A null list counts as empty and gives total 0.
  EXPECT_EQ(indexer.index_chunks(nullptr, Json::object())["total"], 0);
  EXPECT_TRUE(store->calls.empty());
}

TEST(GraphitiIndexer, IndexChunksGroupsByFileInFirstOccurrenceOrder) {
  auto store = std::make_shared<GraphitiStore>();
  GraphitiGraphRAGIndexer indexer(store);
  // a1 and a2 share file A although b1 stands between them. The result is one insert for A with
  // both chunks, then one for B, and the total is 2 + 1 = 3.
  Json r = indexer.index_chunks(Json::array({element("a1", "A"), element("b1", "B"), element("a2", "A")}),
                                Json::object());
  EXPECT_EQ(r["total"], 3);
  ASSERT_EQ(store->calls.size(), 2u);
  EXPECT_EQ(store->calls[0].substr(0, 10), "insert a1=");
  EXPECT_NE(store->calls[0].find(" a2="), std::string::npos);
  EXPECT_EQ(store->calls[1].substr(0, 10), "insert b1=");

  store->calls.clear();
  // x has no file id. Grouping runs over the whole list before the first insert, so a1 is not
  // written either.
  r = indexer.index_chunks(Json::array({element("a1", "A"), element("x")}), Json::object());
  EXPECT_EQ(r["error_message"], "Each element must have metadata with 'file_id' field");
  EXPECT_TRUE(store->calls.empty());

  // The second file fails: its result is answered, the first file's write stays.
  int inserts = 0;
  // Fails on the second insert whatever its content. The base call comes first, so the failing
  // insert is recorded as well.
  struct SecondFails : GraphitiStore {
    int* n;
    void insert(const std::vector<vorn_core::Chunk>& c, const Json& o) override {
      GraphitiStore::insert(c, o);
      if (++*n == 2) throw ValueError("B is down");
    }
  };
  auto failing = std::make_shared<SecondFails>();
  failing->n = &inserts;
  GraphitiGraphRAGIndexer second(failing);
  r = second.index_chunks(Json::array({element("a1", "A"), element("b1", "B"), element("c1", "C")}),
                          Json::object());
  // The total is 0 although file A was written: a failure answers the failed file's own result,
  // not the sum so far.
  EXPECT_EQ(r, (Json{{"success", false}, {"error_message", "B is down"}, {"total", 0}}));
  // Two calls, for A and B; the failure of B ends the loop before C is tried.
  EXPECT_EQ(failing->calls.size(), 2u);
}

TEST(GraphitiIndexer, IndexChunkAndDeleteSelectors) {
  auto store = std::make_shared<GraphitiStore>();
  GraphitiGraphRAGIndexer indexer(store);
  // A missing file id raises here, while a failing store, further down, is answered as a result.
  EXPECT_THROW(indexer.index_chunk(element("c1"), Json::object()), ValueError);
  EXPECT_EQ(indexer.index_chunk(element("c1", "f"), Json::object()),
            Json::parse(R"({"success": true, "error_message": "", "chunk_id": "c1"})"));
  store->fail_on = "insert";
  // On failure chunk_id is null, so a caller cannot mistake the id for that of a stored chunk.
  EXPECT_EQ(indexer.index_chunk(element("c1", "f"), Json::object()),
            Json::parse(R"({"success": false, "error_message": "insert failed", "chunk_id": null})"));
  store->fail_on.clear();
  store->calls.clear();

  Logs logs;
  using S = std::optional<std::string>;
  // No selector and two selectors both raise; exactly one must be given.
  EXPECT_THROW(indexer.delete_(S(), S(), S(), Json::object()), ValueError);
  EXPECT_THROW(indexer.delete_(S("f"), S("c"), S(), Json::object()), ValueError);
  // An entity id alone is a valid selection but an unsupported one, so it is answered as a failure
  // and logged as a warning rather than raised.
  EXPECT_EQ(
      indexer.delete_(S(), S(), S("e1"), Json::object()),
      Json::parse(
          R"({"success": false, "error_message": "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead."})"));
  EXPECT_EQ(logs.lines,
            std::vector<std::string>{
                "30 Entity deletion not supported for entity_id=e1. Use chunk_id or file_id instead."});
  // An empty string counts as a given selector, so the check for exactly one passes, but it
  // selects nothing: the answer is success and the store is not called.
  EXPECT_EQ(indexer.delete_(S(""), S(), S(), Json::object())["success"], true);
  EXPECT_TRUE(store->calls.empty());
  // delete_ does not pass its options on, so the store sees {}. The direct call to
  // delete_file_chunks below hands over {"x":1}.
  indexer.delete_(S("f1"), S(), S(), {{"x", 1}});
  indexer.delete_file_chunks("f1", {{"x", 1}});
  // The file id plays no part in deleting a chunk; only c9 reaches the store.
  indexer.delete_chunk("c9", "ignored", {{"x", 1}});
  indexer.delete_(S(), S("c8"), S(), Json::object());
  EXPECT_EQ(store->calls,
            (std::vector<std::string>{"delete_by_document_id f1 {}", R"(delete_by_document_id f1 {"x":1})",
                                      "delete_by_chunk_id c9", "delete_by_chunk_id c8"}));
  // An empty file id would read as "every document" to a store.
  EXPECT_EQ(indexer.delete_file_chunks("", Json::object()),
            Json::parse(R"({"success": false, "error_message": "file_id must be a non-empty string"})"));
  // Still the four deletions from above: the empty file id was refused before the store was
  // called.
  EXPECT_EQ(store->calls.size(), 4u);

  auto unnamed = std::make_shared<GraphitiStore>();
  // A store without an index name is refused on construction, before any operation can run.
  unnamed->named = false;
  EXPECT_THROW(GraphitiGraphRAGIndexer{unnamed}, ValueError);
}

TEST(LightRAGIndexer, OneInsertThenTheFileMapping) {
  auto store = std::make_shared<LightStore>();
  LightRAGGraphRAGIndexer indexer(store);
  // The store is initialized by the constructor, and by nothing else at this point.
  EXPECT_EQ(store->calls, std::vector<std::string>{"ensure_initialized"});
  store->calls.clear();
  // The repeated c1 is passed on as given, both to the insert and to the mapping, and total counts
  // elements, not distinct ids. The option x reaches no store call.
  Json r =
      indexer.index_file_chunks(Json::array({element("c1"), element("c2"), element("c1")}), "f1", {{"x", 1}});
  EXPECT_EQ(r, Json::parse(R"({"success": true, "error_message": "", "total": 3})"));
  EXPECT_EQ(store->calls, (std::vector<std::string>{"insert text of c1,text of c2,text of c1 c1,c2,c1",
                                                    "map f1 c1,c2,c1"}));
  store->calls.clear();
  // The second element lacks chunk_id. The message is the quoted key alone, unlike Graphiti's full
  // sentence, and the valid c1 is not inserted.
  EXPECT_EQ(indexer.index_file_chunks(Json::array({element("c1"), element("")}), "f1", Json::object()),
            Json::parse(R"({"success": false, "error_message": "'chunk_id'", "total": 0})"));
  // An empty file id is refused when there is something to index, but accepted on the next line,
  // where the null list leaves nothing to do.
  EXPECT_EQ(indexer.index_file_chunks(Json::array({element("c1")}), "", Json::object())["success"], false);
  EXPECT_EQ(indexer.index_file_chunks(nullptr, "", Json::object())["success"], true);
  EXPECT_TRUE(store->calls.empty());

  // The second argument, a file id, has no effect on the call made to the store.
  indexer.delete_chunk("c1", "any", Json::object());
  indexer.delete_file_chunks("f1", Json::object());
  EXPECT_EQ(store->calls, (std::vector<std::string>{"delete c1", "delete_by_document_id f1"}));
  store->fail_on = "delete";
  EXPECT_EQ(indexer.delete_chunk("c1", "", Json::object()),
            Json::parse(R"({"success": false, "error_message": "delete failed"})"));
}

// Insert and file mapping are two separate store calls, so a failure of the second must undo the
// first or texts would stay behind without a file.
TEST(LightRAGIndexer, FailedMappingRemovesTheInsertedTexts) {
  auto store = std::make_shared<LightStore>();
  LightRAGGraphRAGIndexer indexer(store);
  store->calls.clear();
  store->fail_on = "map";
  Logs logs;
  // The insert succeeds and the mapping raises; c1 and c2 are then deleted one by one, in the
  // order they were inserted.
  Json r = indexer.index_file_chunks(Json::array({element("c1"), element("c2")}), "f1", Json::object());
  EXPECT_EQ(r, Json::parse(R"({"success": false, "error_message": "map failed", "total": 0})"));
  EXPECT_EQ(store->calls, (std::vector<std::string>{"insert text of c1,text of c2 c1,c2", "map f1 c1,c2",
                                                    "delete c1", "delete c2"}));
  // A clean-up that fails too is logged; the mapping's error is answered.
  store->calls.clear();
  struct BothFail : LightStore {
    // Raises without recording, so the clean-up leaves its trace in the log and not in calls.
    void delete_chunk(const std::string& id) override { throw ValueError("gone " + id); }
  };
  auto both = std::make_shared<BothFail>();
  LightRAGGraphRAGIndexer second(both);
  both->fail_on = "map";
  r = second.index_file_chunks(Json::array({element("c1")}), "f1", Json::object());
  // The caller gets the cause, "map failed", and not the later error from the clean-up.
  EXPECT_EQ(r["error_message"], "map failed");
  EXPECT_EQ(logs.lines.back(), "30 Could not remove chunk c1 after the file mapping failed: gone c1");
}

TEST(LlamaIndexIndexer, ExtractorChoiceAndStrictFallback) {
  auto store = std::make_shared<LlamaStore>();
  using Kind = PathExtractor::Kind;
  using utils::KgSchema;
  std::vector<std::string> people{"PERSON"}, works{"WORKS_AT"};
  {
    Logs logs;
    // Relation types alone do not satisfy strict mode; it needs entity types or a schema. The
    // indexer warns and goes on as not strict.
    LlamaIndexGraphRAGIndexer indexer(store, {.allowed_relation_types = works, .strict_mode = true});
    EXPECT_FALSE(indexer.strict_mode());
    EXPECT_EQ(logs.lines,
              std::vector<std::string>{
                  "30 strict_mode=True but no allowed_entity_types or kg_validation_schema provided. "
                  "Falling back to non-strict mode."});
    // The default pair, in this order: the implicit extractor, then one that uses the LLM. Strict
    // mode decides the kind of the second.
    ASSERT_EQ(indexer.index().kg_extractors.size(), 2u);
    EXPECT_EQ(indexer.index().kg_extractors[0].kind, Kind::kImplicit);
    EXPECT_EQ(indexer.index().kg_extractors[1].kind, Kind::kDynamicLLM);
    // The relation types are kept in the fallback, handed to the dynamic extractor.
    EXPECT_EQ(indexer.index().kg_extractors[1].allowed_relation_types, works);
  }
  {
    // Entity types alone are enough for strict mode. Relations and schema stay unset rather than
    // becoming empty lists.
    LlamaIndexGraphRAGIndexer indexer(store, {.allowed_entity_types = people, .strict_mode = true});
    const PathExtractor& e = indexer.index().kg_extractors[1];
    EXPECT_EQ(e.kind, Kind::kSchemaLLM);
    EXPECT_EQ(e.possible_entities, people);
    EXPECT_FALSE(e.possible_relations);
    EXPECT_TRUE(e.kg_validation_schema.is_null());
    EXPECT_TRUE(e.strict);
  }
  {
    // A schema alone is enough as well, and the entity types then stay unset.
    KgSchema schema = KgSchema::from_json({{"PERSON", {"WORKS_AT"}}});
    LlamaIndexGraphRAGIndexer indexer(store, {.kg_validation_schema = schema, .strict_mode = true});
    EXPECT_EQ(indexer.index().kg_extractors[1].kg_validation_schema,
              Json::parse(R"({"PERSON": ["WORKS_AT"]})"));
    EXPECT_FALSE(indexer.index().kg_extractors[1].possible_entities);
  }
  // An invalid schema raises; it never falls back.
  EXPECT_THROW(LlamaIndexGraphRAGIndexer(store, {.allowed_entity_types = people,
                                                 .kg_validation_schema = KgSchema::from_json(Json::object()),
                                                 .strict_mode = true}),
               ValueError);
  // The entity types alone would allow strict mode, as shown above, yet a schema that was given is
  // still checked and its error wins.
  EXPECT_THROW(
      LlamaIndexGraphRAGIndexer(store, {.allowed_entity_types = people,
                                        .kg_validation_schema = KgSchema::from_json({{"ORG", Json::array()}}),
                                        .strict_mode = true}),
      ValueError);
  // Not strict: the schema is neither validated nor passed on.
  LlamaIndexGraphRAGIndexer open(store, {.kg_validation_schema = KgSchema::from_json(Json::array())});
  EXPECT_EQ(open.index().kg_extractors[1].kind, Kind::kDynamicLLM);
  // Given extractors are used unchanged, even none.
  LlamaIndexGraphRAGIndexer given(store, {.kg_extractors = std::vector<PathExtractor>{}});
  // An empty list of extractors differs from none given: it switches the default pair off.
  EXPECT_TRUE(given.index().kg_extractors.empty());
  store->embed = false;
  // Node embedding follows the store: without an embedding model it is turned off rather than
  // raising.
  EXPECT_FALSE(LlamaIndexGraphRAGIndexer(store).index().embed_kg_nodes);
  // The option llm may not come in through index_options; the constructor raises for it.
  EXPECT_THROW(LlamaIndexGraphRAGIndexer(store, {.index_options = {{"llm", 1}}}), TypeError);
  // Building an indexer, with success or not, neither inserts nor deletes anything in the store.
  EXPECT_TRUE(store->calls.empty());
}

TEST(LlamaIndexIndexer, NodesCarryTheFileAndTheirMetadataOnlyOnNeo4j) {
  auto store = std::make_shared<LlamaStore>();
  LlamaIndexGraphRAGIndexer indexer(store);
  // The element names its own file, f-own, while the calls pass f1, so the checks show which of
  // the two wins. The metadata then gets a list, a mapping, a number and a null, one for each way
  // a value may be treated.
  Json e = element("c1", "f-own");
  e["metadata"]["coordinates"] = Json::array({1, 2});
  e["metadata"]["links"] = Json::object();
  e["metadata"]["page"] = 3;
  e["metadata"]["none"] = nullptr;
  Json elements = Json::array({e, element("c2")});
  EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Json::object()),
            Json::parse(R"({"success": true, "error_message": "", "total": 2})"));
  ASSERT_EQ(store->nodes.size(), 2u);
  EXPECT_EQ(store->nodes[0].metadata, Json::object());  // not the Neo4j store
  EXPECT_EQ(store->nodes[0].document_id, "f1");         // recorded all the same
  // Without a chunk_id option each node gets a fresh 36-character id of its own; the element's c1
  // is not used as the node id.
  EXPECT_NE(store->nodes[0].id_, store->nodes[1].id_);
  EXPECT_EQ(store->nodes[0].id_.size(), 36u);

  // The indexer built before this change picks it up, so the kind of store is asked on insert and
  // not fixed at construction.
  store->neo4j = true;
  indexer.index_file_chunks(elements, "f1", Json::object());
  const Json& m = store->nodes[0].metadata;
  EXPECT_EQ(m["structure"], "paragraph");
  EXPECT_EQ(m["document_id"], "f1");
  EXPECT_EQ(m["chunk_id"], "c1");
  EXPECT_EQ(m["page"], 3);
  // A null value is kept under its key; only lists and mappings are left out.
  EXPECT_TRUE(m.contains("none"));
  EXPECT_FALSE(m.contains("coordinates") || m.contains("links"));
  // A value the caller gave as a tuple is kept; lists and mappings are not.
  indexer.index_file_chunks(elements, "f1", Json::object(), {{"coordinates", "links"}, {}});
  EXPECT_EQ(store->nodes[0].metadata["coordinates"], Json::array({1, 2}));
  EXPECT_FALSE(store->nodes[0].metadata.contains("links"));
  Json with_keys = element("c3");
  with_keys["metadata"]["document_id"] = "meta-doc";
  with_keys["metadata"]["structure"] = "meta-structure";
  // The element's metadata overrides the structure and document_id that the indexer adds, while
  // the node's own document_id field stays at f1. With a single element, the chunk_id option sets
  // the node id.
  indexer.index_file_chunks(Json::array({with_keys}), "f1", {{"chunk_id", "fixed"}});
  EXPECT_EQ(store->nodes[0].metadata["document_id"], "meta-doc");
  EXPECT_EQ(store->nodes[0].metadata["structure"], "meta-structure");
  EXPECT_EQ(store->nodes[0].id_, "fixed");
  EXPECT_EQ(store->nodes[0].document_id, "f1");
  // With include_metadata false the metadata stays empty even on the Neo4j store.
  indexer.index_file_chunks(Json::array({element("c4")}), "f1", {{"include_metadata", false}});
  EXPECT_EQ(store->nodes[0].metadata, Json::object());
}

TEST(LlamaIndexIndexer, RefusedCallsAndFailuresAreAnswered) {
  auto store = std::make_shared<LlamaStore>();
  LlamaIndexGraphRAGIndexer indexer(store);
  Logs logs;
  struct Case {
    Json elements;
    std::string file_id;
    Json options;
    std::string message;
  };
  // Each case is refused before the store is called. One fixed node id cannot serve two elements,
  // and a document_id option would clash with the file id, which already fills that place.
  const Case cases[] = {
      {Json::array({element("c1")}), "", Json::object(), "file_id must be a non-empty string"},
      {Json::array({element("c1"), element("c2")}),
       "f",
       {{"chunk_id", "one"}},
       "the chunk_id option names one node, but 2 elements were given"},
      {Json::array({element("c1")}),
       "f",
       {{"document_id", "d"}},
       "LlamaIndexGraphRAGIndexer._create_text_nodes() got multiple values for keyword argument "
       "'document_id'"},
      {Json::array({Json{{"text", "t"}}}), "f", Json::object(), "'metadata'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(indexer.index_file_chunks(c.elements, c.file_id, c.options),
              (Json{{"success", false}, {"error_message", c.message}, {"total", 0}}));
  }
  EXPECT_TRUE(store->calls.empty());
  // Refused arguments are answered without a log record; only a failing insert, below, is logged
  // as an error.
  EXPECT_TRUE(logs.lines.empty());
  EXPECT_EQ(indexer.index_file_chunks(Json::array(), "f", Json::object())["total"], 0);
  // An empty list still makes an insert with 0 nodes, whereas the Graphiti and LightRAG indexers
  // skip the store.
  EXPECT_EQ(store->calls, std::vector<std::string>{"insert_nodes 0"});

  store->fail_on = "insert_nodes";
  EXPECT_EQ(indexer.index_file_chunks(Json::array({element("c1")}), "f", Json::object())["error_message"],
            "insert_nodes failed");
  // The error is both logged at level 40 and answered to the caller.
  EXPECT_EQ(logs.lines, std::vector<std::string>{"40 Failed to insert nodes: insert_nodes failed"});

  store->calls.clear();
  EXPECT_EQ(indexer.delete_file_chunks("", Json::object())["success"], false);
  EXPECT_EQ(indexer.delete_file_chunks("f", {{"document_id", "x"}})["success"], false);
  EXPECT_EQ(indexer.delete_file_chunks("f", {{"x", 1}}),
            Json::parse(R"({"success": true, "error_message": ""})"));
  // One call for three requests: the empty file id and the document_id option were both refused
  // before reaching the store.
  EXPECT_EQ(store->calls, std::vector<std::string>{R"(delete_by_document_id f {"x":1})"});
}

}  // namespace
}  // namespace vorn_tessary::indexer::graph
