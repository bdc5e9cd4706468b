/*
 * Builds a knowledge graph from text chunks: a language model proposes triplets of subject,
 * relation and object, which are checked and stored as entity nodes and relationships beside a
 * node for each chunk. insert runs extract and then write; writing, assigning and deleting branch
 * on whether the graph is SQLite or Neo4j. Both branches build ids from the index name, so a chunk
 * or entity met again updates its node. Types become labels in Neo4j query text, so triplets have
 * to pass checked_triplets before they are written.
 */
#include "vorn_datastore/graph_rag_engine.h"

#include <map>
#include <set>

#include "vorn_core/logging.h"
#include "vorn_datastore/neo4j_graph.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {

namespace {

const vorn_core::Logger& engine_logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_datastore.graph_data_store");
  return log;
}

// Counted in bytes, not characters, so a name in a script with three-byte letters reaches the
// limit after 333 of them. Names become part of the entity ids.
constexpr size_t kMaxNameBytes = 1000;
constexpr size_t kMaxTypeLength = 64;
constexpr const char* kFields[] = {"subject", "subject_type", "relation", "object", "object_type"};

// A type that may stand as a label or relationship type in a query.
bool is_identifier(const std::string& type) {
  if (type.empty() || type.size() > kMaxTypeLength) return false;
  if (!(std::isalpha(static_cast<unsigned char>(type[0])) || type[0] == '_')) return false;
  for (char c : type) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  // These two are taken by the chunk nodes and by the links from chunks to entities. An entity
  // labelled Chunk would be matched by the queries that look for chunks.
  return type != "Chunk" && type != "MENTIONS";
}

bool in(const std::optional<std::vector<std::string>>& closed, const std::string& type) {
  // No list means that any type is allowed, while an empty list allows none.
  return !closed || std::find(closed->begin(), closed->end(), type) != closed->end();
}

// Whether the validation schema lets `relation` leave an entity of `type`.
bool schema_allows(const Json& schema, const std::string& type, const std::string& relation) {
  // Without a schema any relation may leave any type. With one, a type that it does not list may
  // have no outgoing relation at all.
  if (!schema.is_object()) return true;
  auto allowed = schema.find(type);
  if (allowed == schema.end() || !allowed->is_array()) return false;
  return std::find(allowed->begin(), allowed->end(), Json(relation)) != allowed->end();
}

// Describes the answer the model has to give. The lists of possible types become enums where they
// are set, and the five required fields with no others allowed are the same shape that
// checked_triplets tests again.
Json triplet_schema(const PathExtractor& e) {
  Json text = {{"type", "string"}};
  Json entity = text;
  Json relation = text;
  if (e.possible_entities) entity["enum"] = *e.possible_entities;
  if (e.possible_relations) relation["enum"] = *e.possible_relations;
  Json item = {{"type", "object"},
               {"properties",
                {{"subject", text},
                 {"subject_type", entity},
                 {"relation", relation},
                 {"object", text},
                 {"object_type", entity}}},
               {"required", {"subject", "subject_type", "relation", "object", "object_type"}},
               {"additionalProperties", false}};
  return {{"type", "object"},
          {"properties", {{"triplets", {{"type", "array"}, {"items", item}}}}},
          {"required", {"triplets"}},
          {"additionalProperties", false}};
}

std::string joined(const std::vector<std::string>& types) {
  std::string out;
  for (const auto& t : types) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// The instructions; the chunk text is the user message. No braces: the
// prompt builder reads them as placeholders.
std::string system_prompt(const PathExtractor& e) {
  std::string p = "Extract up to " + std::to_string(e.max_triplets_per_chunk) +
                  " knowledge triplets (subject, relation, object) from the text the user gives. Name each "
                  "subject and object as the text names it, give its entity type, and write types as single "
                  "words in upper case with underscores.";
  // The possible types come before the allowed ones when both are set. The wording below makes
  // them binding or only preferred, in line with checked_triplets, which enforces lists only for
  // the schema kind.
  const auto& entities = e.possible_entities ? e.possible_entities : e.allowed_entity_types;
  const auto& relations = e.possible_relations ? e.possible_relations : e.allowed_relation_types;
  bool closed = e.kind == PathExtractor::Kind::kSchemaLLM;
  if (entities)
    p += std::string(closed ? " Entity types allowed: " : " Entity types to prefer: ") + joined(*entities) +
         ".";
  if (relations) {
    p += std::string(closed ? " Relation types allowed: " : " Relation types to prefer: ") +
         joined(*relations) + ".";
  }
  if (e.kg_validation_schema.is_object()) {
    // Adds a sentence for each type in the schema, such as: From PERSON only: WORKS_AT, KNOWS.
    for (const auto& [type, allowed] : e.kg_validation_schema.items()) {
      std::vector<std::string> names;
      for (const Json& r : allowed) names.push_back(r.get<std::string>());
      p += " From " + type + " only: " + joined(names) + ".";
    }
  }
  return p;
}

std::string entity_id(const std::string& index, const std::string& type, const std::string& name) {
  // The type is part of the id, so Ann as a PERSON is one node across all chunks of an index,
  // while Ann as a SHIP is another.
  return index + ":" + type + ":" + name;
}

// The backticked form of a checked identifier.
std::string cypher_identifier(const std::string& identifier) { return "`" + identifier + "`"; }

}  // namespace

GraphRAGEngine::GraphRAGEngine(std::shared_ptr<BaseGraphCapability> graph, std::string index_name,
                               Json lm_invoker_kwargs)
    : graph_(std::move(graph)),
      index_name_(std::move(index_name)),
      lm_invoker_kwargs_(std::move(lm_invoker_kwargs)) {
  // The methods below try Neo4j first and otherwise cast to SQLite by reference, which would throw
  // for any other kind of graph.
  if (!dynamic_cast<SqliteGraphCapability*>(graph_.get()) &&
      !dynamic_cast<Neo4jGraphCapability*>(graph_.get())) {
    throw vorn_tessary::TypeError(
        "graph_capability must be a SqliteGraphCapability or a Neo4jGraphCapability");
  }
  if (index_name_.empty()) throw vorn_tessary::ValueError("index_name must be a non-empty string");
}

std::string GraphRAGEngine::model_id() const {
  // Settings that are not an object, or hold no text under model_id, give an empty string.
  if (!lm_invoker_kwargs_.is_object()) return "";
  auto id = lm_invoker_kwargs_.find("model_id");
  return id != lm_invoker_kwargs_.end() && id->is_string() ? id->get<std::string>() : "";
}

std::vector<Triplet> GraphRAGEngine::checked_triplets(const Json& answer, const PathExtractor& e,
                                                      const std::string& chunk_id) {
  // A missing list leaves a null pointer, which the shape test below turns into the same warning
  // as a malformed one.
  const Json* list = answer.is_object() && answer.contains("triplets") ? &answer["triplets"] : nullptr;
  bool matches = list && list->is_array();
  for (size_t i = 0; matches && i < list->size(); ++i) {
    const Json& item = (*list)[i];
    // Five members with all five names present means there are no others. One item of the wrong
    // shape rejects the whole answer, whereas a bad name or type further down costs only its own
    // triplet.
    matches = item.is_object() && item.size() == 5;
    for (const char* field : kFields) matches = matches && item.contains(field) && item[field].is_string();
  }
  if (!matches) {
    engine_logger().warning(
        "The model's answer for chunk %s does not match the triplet schema; no triplets taken",
        Json::array({chunk_id}));
    return {};
  }
  // A negative limit counts as zero. The limit applies to the answer as given, before the checks,
  // so dropped triplets are not made up for: with limit 2 and a bad first triplet out of three,
  // one is kept.
  size_t limit = e.max_triplets_per_chunk < 0 ? 0 : static_cast<size_t>(e.max_triplets_per_chunk);
  if (list->size() > limit) {
    engine_logger().warning("The model answered %d triplets for chunk %s; the first %d are kept",
                            Json::array({list->size(), chunk_id, limit}));
  }
  std::vector<Triplet> out;
  size_t dropped = 0;
  bool closed = e.kind == PathExtractor::Kind::kSchemaLLM;
  for (size_t i = 0; i < list->size() && i < limit; ++i) {
    const Json& item = (*list)[i];
    Triplet t{item["subject"].get<std::string>(), item["subject_type"].get<std::string>(),
              item["relation"].get<std::string>(), item["object"].get<std::string>(),
              item["object_type"].get<std::string>()};
    bool ok = !t.subject.empty() && !t.object.empty() && t.subject.size() <= kMaxNameBytes &&
              t.object.size() <= kMaxNameBytes && is_identifier(t.subject_type) &&
              is_identifier(t.object_type) && is_identifier(t.relation);
    // Types outside the lists are dropped only for the schema kind. The strict check looks at the
    // subject's type and the relation; the object's type is held only to the list of entities.
    if (ok && closed) {
      ok = in(e.possible_entities, t.subject_type) && in(e.possible_entities, t.object_type) &&
           in(e.possible_relations, t.relation) &&
           (!e.strict || schema_allows(e.kg_validation_schema, t.subject_type, t.relation));
    }
    if (ok) {
      out.push_back(std::move(t));
    } else {
      ++dropped;
    }
  }
  if (dropped) {
    engine_logger().warning(
        "Dropped %d triplets of chunk %s: a name empty or past %d bytes, or a type outside "
        "the allowed ones",
        Json::array({dropped, chunk_id, kMaxNameBytes}));
  }
  return out;
}

std::vector<std::vector<Triplet>> GraphRAGEngine::extract(const std::vector<std::string>& texts,
                                                          const PathExtractor& extractor) const {
  // The result has one entry for each text from the start, so without a model every text simply
  // has no triplets.
  std::vector<std::vector<Triplet>> out(texts.size());
  if (!has_model() || texts.empty()) return out;
  // Works on a copy, as the method is const and the response schema belongs to this call alone. A
  // schema already present in the config is replaced.
  Json kwargs = lm_invoker_kwargs_;
  if (!kwargs.contains("config") || !kwargs["config"].is_object()) kwargs["config"] = Json::object();
  kwargs["config"]["response_schema"] = {{"name", "knowledge_triplets"},
                                         {"schema", triplet_schema(extractor)}};
  vorn_inference::LMRequestProcessor processor(
      vorn_inference::PromptBuilder(system_prompt(extractor), "{text}"),
      vorn_inference::build_lm_invoker(kwargs));
  std::vector<vorn_inference::LMCall> calls;
  calls.reserve(texts.size());
  // The calls point to the local processor, which therefore has to stay alive until they have all
  // run.
  for (const std::string& text : texts) calls.push_back({&processor, {{"text", text}}});
  std::exception_ptr failure;
  size_t workers = extractor.num_workers < 1 ? 1 : static_cast<size_t>(extractor.num_workers);
  vorn_inference::run_concurrently(
      calls, workers, [&](size_t i, vorn_inference::LMOutput* output, std::exception_ptr error) {
        if (error) {
          // Keeps the first error and raises it once the run has returned, so a single failed call
          // makes the whole extraction fail.
          if (!failure) failure = error;
          return;
        }
        // The index ties an answer to its text whatever order the calls finish in. Warnings
        // therefore name a chunk by its position in this list, not by its chunk id.
        out[i] = checked_triplets(output->structured_output, extractor, std::to_string(i));
      });
  if (failure) std::rethrow_exception(failure);
  return out;
}

void GraphRAGEngine::insert(const std::vector<GraphRAGText>& texts,
                            const std::vector<PathExtractor>& extractors) {
  std::vector<std::vector<Triplet>> triplets(texts.size());
  for (const PathExtractor& extractor : extractors) {
    // Only the first extractor that uses a model is run and the rest are passed over. If there is
    // none, the chunks are written without triplets.
    if (extractor.kind != PathExtractor::Kind::kSchemaLLM &&
        extractor.kind != PathExtractor::Kind::kDynamicLLM) {
      continue;
    }
    std::vector<std::string> contents;
    contents.reserve(texts.size());
    for (const GraphRAGText& t : texts) contents.push_back(t.text);
    // Extraction is complete before anything is written, so an error from the model leaves the
    // graph as it was.
    triplets = extract(contents, extractor);
    break;
  }
  write(texts, triplets);
}

// Entry i of triplets belongs to entry i of texts, so the two lists must have the same length.
void GraphRAGEngine::write(const std::vector<GraphRAGText>& texts,
                           const std::vector<std::vector<Triplet>>& triplets) {
  if (auto* neo4j = dynamic_cast<Neo4jGraphCapability*>(graph_.get())) {
    write_neo4j(*neo4j, texts, triplets);
    return;
  }
  auto& sqlite = dynamic_cast<SqliteGraphCapability&>(*graph_);
  // The whole insert is one transaction, with a look for an interrupt at every 1024th chunk.
  sqlite.transaction([&] {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i % 1024 == 0) vorn_tessary::check_interrupt();
      const GraphRAGText& t = texts[i];
      Json props = {{"index_name", index_name_},
                    {"chunk_id", t.chunk_id},
                    {"text", t.text},
                    {"metadata", t.metadata.dump()}};
      // Left out when not known yet; assign_document can set it later.
      if (!t.document_id.empty()) props["file_id"] = t.document_id;
      const std::string chunk_node = index_name_ + ":" + t.chunk_id;
      sqlite.upsert_node({chunk_node, "Chunk", std::move(props)});
      for (const Triplet& tr : triplets[i]) {
        std::string subject = entity_id(index_name_, tr.subject_type, tr.subject);
        std::string object = entity_id(index_name_, tr.object_type, tr.object);
        sqlite.upsert_node({subject, tr.subject_type, {{"index_name", index_name_}, {"name", tr.subject}}});
        sqlite.upsert_node({object, tr.object_type, {{"index_name", index_name_}, {"name", tr.object}}});
        // Both ends of a triplet are linked to the chunk, which records where each entity was
        // found.
        for (const auto& [id, type] :
             {std::pair{subject, tr.subject_type}, std::pair{object, tr.object_type}}) {
          sqlite.upsert_relationship(
              {"MENTIONS", chunk_node, id, "Chunk", type, {{"index_name", index_name_}}});
        }
        sqlite.upsert_relationship({tr.relation,
                                    subject,
                                    object,
                                    tr.subject_type,
                                    tr.object_type,
                                    {{"index_name", index_name_}, {"chunk_id", t.chunk_id}}});
      }
    }
  });
}

void GraphRAGEngine::write_neo4j(Neo4jGraphCapability& neo4j, const std::vector<GraphRAGText>& texts,
                                 const std::vector<std::vector<Triplet>>& triplets) {
  // One transaction per batch of chunks: a server's transaction memory is
  // bounded, and a large file would not fit in one.
  for (size_t begin = 0; begin < texts.size(); begin += kNeo4jBatch) {
    // Checked between batches. When a run stops here the earlier batches stay written, and running
    // it again does not double them, as nodes and relationships are merged.
    vorn_tessary::check_interrupt();
    size_t end = std::min(texts.size(), begin + kNeo4jBatch);
    // Both lists are cut at the same places, so a chunk keeps its own triplets.
    write_neo4j_batch(neo4j, {texts.begin() + begin, texts.begin() + end},
                      {triplets.begin() + begin, triplets.begin() + end});
  }
}

void GraphRAGEngine::write_neo4j_batch(Neo4jGraphCapability& neo4j, const std::vector<GraphRAGText>& texts,
                                       const std::vector<std::vector<Triplet>>& triplets) {
  // If a statement throws, call_once does not count as done and the next write tries again. Neo4j
  // does not allow schema changes in a transaction that also writes data, so they run on their
  // own.
  std::call_once(*neo4j_indexes_, [&] {
    // The same schema the regulation graph writer makes for its chunk
    // nodes (one database may hold both): an index of another name on the
    // same properties would make its constraint fail.
    neo4j.query("CREATE CONSTRAINT IF NOT EXISTS FOR (n:Chunk) REQUIRE n.id IS UNIQUE", Json::object());
    neo4j.query(
        "CREATE INDEX vorn_tessary_chunk_file IF NOT EXISTS FOR (n:Chunk) ON (n.index_name, n.file_id)",
        Json::object());
  });
  Json chunks = Json::array();
  // Cypher takes no parameter for a label or a relationship type, so rows are grouped by them and
  // each group gets its own statement. PERSON WORKS_AT ORG and PERSON KNOWS PERSON make one
  // statement for chunks, two for entities and two for relations.
  std::map<std::string, Json> entities;                                         // by label
  std::map<std::tuple<std::string, std::string, std::string>, Json> relations;  // by type and end labels
  for (size_t i = 0; i < texts.size(); ++i) {
    const GraphRAGText& t = texts[i];
    const std::string chunk_node = index_name_ + ":" + t.chunk_id;
    Json props = {{"index_name", index_name_},
                  {"chunk_id", t.chunk_id},
                  {"text", t.text},
                  {"metadata", t.metadata.dump()}};
    if (!t.document_id.empty()) props["file_id"] = t.document_id;
    chunks.push_back({{"id", chunk_node}, {"props", std::move(props)}});
    for (const Triplet& tr : triplets[i]) {
      std::string subject = entity_id(index_name_, tr.subject_type, tr.subject);
      std::string object = entity_id(index_name_, tr.object_type, tr.object);
      // When both ends have the same type, s and o are the same array. Otherwise the second lookup
      // may insert, which leaves the first reference valid in a std::map.
      auto& s = entities[tr.subject_type];
      auto& o = entities[tr.object_type];
      if (s.is_null()) s = Json::array();
      if (o.is_null()) o = Json::array();
      s.push_back({{"chunk", chunk_node}, {"id", subject}, {"name", tr.subject}});
      o.push_back({{"chunk", chunk_node}, {"id", object}, {"name", tr.object}});
      auto& r = relations[{tr.relation, tr.subject_type, tr.object_type}];
      if (r.is_null()) r = Json::array();
      // The chunk id is stored on the relationship, where delete_neo4j looks for it.
      r.push_back({{"s", subject}, {"o", object}, {"chunk", t.chunk_id}});
    }
  }
  // The order matters: entity statements match the chunk nodes, and relation statements match both
  // entities. A MATCH that finds nothing drops its row without an error.
  std::vector<std::pair<std::string, Json>> statements;
  statements.push_back(
      {"UNWIND $rows AS r MERGE (c:Chunk {id: r.id}) SET c += r.props", {{"rows", std::move(chunks)}}});
  // Labels and relationship types are checked identifiers (checked_triplets).
  for (auto& [label, rows] : entities) {
    statements.push_back(
        {"UNWIND $rows AS r MATCH (c:Chunk {id: r.chunk}) MERGE (e:" + cypher_identifier(label) +
             " {id: r.id}) SET e.name = r.name, e.index_name = $index "
             "MERGE (c)-[m:MENTIONS]->(e) SET m.index_name = $index",
         {{"rows", std::move(rows)}, {"index", index_name_}}});
  }
  for (auto& [key, rows] : relations) {
    const auto& [type, source, target] = key;
    statements.push_back({"UNWIND $rows AS r MATCH (s:" + cypher_identifier(source) +
                              " {id: r.s}) MATCH (o:" + cypher_identifier(target) +
                              " {id: r.o}) MERGE (s)-[x:" + cypher_identifier(type) +
                              "]->(o) SET x.index_name = $index, x.chunk_id = r.chunk",
                          {{"rows", std::move(rows)}, {"index", index_name_}}});
  }
  neo4j.query_all(statements);
}

void GraphRAGEngine::assign_document(const std::string& document_id,
                                     const std::vector<std::string>& chunk_ids) {
  Json ids = Json::array();
  // Has to be the same form as the chunk node ids made at the write.
  for (const auto& id : chunk_ids) ids.push_back(index_name_ + ":" + id);
  if (auto* neo4j = dynamic_cast<Neo4jGraphCapability*>(graph_.get())) {
    // MATCH passes over ids that have no chunk node, so none is created here.
    neo4j->query("UNWIND $ids AS id MATCH (c:Chunk {id: id}) SET c.file_id = $doc",
                 {{"ids", ids}, {"doc", document_id}});
    return;
  }
  auto& sqlite = dynamic_cast<SqliteGraphCapability&>(*graph_);
  sqlite.transaction([&] {
    for (const Json& id : ids)
      sqlite.upsert_node({id.get<std::string>(), "Chunk", {{"file_id", document_id}}});
  });
}

namespace {

// Deletes the chunk nodes `match` selects (a predicate on c), the
// relationships they wrote and the entities no other chunk of the index
// mentions.
void delete_neo4j(Neo4jGraphCapability& neo4j, const std::string& match, Json params) {
  // The relationships go first, as they are found through the MENTIONS links that the second
  // statement removes with the chunks. Following only outgoing ones is enough, since the subject
  // of a triplet is always mentioned by its chunk. If c1 mentions Ann and Acme and c2 mentions
  // Acme, deleting c1 removes Ann and keeps Acme. The OPTIONAL MATCH lets chunks without entities
  // be deleted too.
  neo4j.query_all({
      {"MATCH (c:Chunk) WHERE " + match +
           " MATCH (c)-[:MENTIONS]->(e)-[x]->() WHERE x.index_name = $index AND x.chunk_id = c.chunk_id "
           "DELETE x",
       params},
      {"MATCH (c:Chunk) WHERE " + match +
           " OPTIONAL MATCH (c)-[:MENTIONS]->(e) WITH collect(DISTINCT c) AS cs, collect(DISTINCT e) AS es "
           "FOREACH (x IN cs | DETACH DELETE x) WITH es UNWIND es AS e WITH e WHERE NOT EXISTS "
           "{ MATCH (k:Chunk)-[:MENTIONS]->(e) WHERE k.index_name = $index } DETACH DELETE e",
       params},
  });
}

}  // namespace

void GraphRAGEngine::delete_document(const std::string& document_id) {
  if (auto* neo4j = dynamic_cast<Neo4jGraphCapability*>(graph_.get())) {
    // The parameters have to include index even where the predicate does not use it, as both
    // delete statements do.
    delete_neo4j(*neo4j, "c.index_name = $index AND c.file_id = $doc",
                 {{"index", index_name_}, {"doc", document_id}});
    return;
  }
  auto& sqlite = dynamic_cast<SqliteGraphCapability&>(*graph_);
  // SQLite takes the document id and the index name apart, with the relationship types that are in
  // use in this index.
  sqlite.delete_file(document_id, index_name_, sqlite.relationship_types(index_name_));
}

void GraphRAGEngine::delete_chunks(const std::vector<std::string>& chunk_ids) {
  if (auto* neo4j = dynamic_cast<Neo4jGraphCapability*>(graph_.get())) {
    Json ids = Json::array();
    for (const auto& id : chunk_ids) ids.push_back(index_name_ + ":" + id);
    // The ids already begin with the index name, so the predicate needs no condition on it.
    delete_neo4j(*neo4j, "c.id IN $ids", {{"index", index_name_}, {"ids", ids}});
    return;
  }
  auto& sqlite = dynamic_cast<SqliteGraphCapability&>(*graph_);
  // Unlike the Neo4j branch, this passes the chunk ids without the index prefix, and the index
  // name as its own argument.
  sqlite.delete_chunks(chunk_ids, index_name_, true, sqlite.relationship_types(index_name_));
}

}  // namespace vorn_datastore
