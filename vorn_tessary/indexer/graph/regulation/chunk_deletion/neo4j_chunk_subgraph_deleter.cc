/*
 * Deletes chunks from a Neo4j graph by id, by id list or by file, together with the content that
 * just those chunks mention and the relationships that carry their ids. The public deletes differ
 * in the selector and parameters they hand to run(), which completes one shared Cypher template
 * and reads the counts from its row. Store errors are logged at debug level and rethrown. A long
 * id list is split into several statements, so it is not atomic as a whole.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.h"

#include "vorn_core/logging.h"
#include "vorn_tessary/indexer/graph/regulation/schema_utils/neo4j_schema.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

// {selector} picks the set S of Chunk nodes `c`. Content S mentions goes
// unless another Chunk node of the index mentions it; owned relationships
// carrying an S chunk's raw id, or one of the raw ids the caller named
// ($named, also when no Chunk node is left for them), go; then S.
constexpr const char* kDeleteOwned = R"(MATCH (c:Chunk {index_name: $index_name}) WHERE {selector}
WITH collect(c) AS cs
WITH cs, [c IN cs | coalesce(c.chunk_id, CASE WHEN c.id STARTS WITH $prefix THEN substring(c.id, size($prefix)) ELSE c.id END)] + $named AS owners
CALL {
  WITH cs
  UNWIND cs AS c
  MATCH (c)-[:MENTIONS]->(n)
  WHERE NOT n:Chunk
  WITH DISTINCT n, cs
  WHERE NOT EXISTS { MATCH (o:Chunk {index_name: $index_name})-[:MENTIONS]->(n) WHERE NOT o IN cs }
  DETACH DELETE n
  RETURN count(n) AS nodes_deleted
}
CALL {
  WITH owners
  MATCH ()-[r:{owned}]->()
  WHERE r.chunk_id IN owners AND r.index_name = $index_name
  DELETE r
  RETURN count(r) AS edges_deleted
}
CALL {
  WITH cs
  UNWIND cs AS c
  DETACH DELETE c
  RETURN count(c) AS chunks_deleted
}
RETURN nodes_deleted, edges_deleted, chunks_deleted)";

// Replaces the first occurrence of the key and returns the text unchanged if there is none, so
// each placeholder may stand just once in the template. A Cypher parameter cannot stand for a
// WHERE condition, which is why that part is spliced in as text while ids and index names travel
// as parameters.
std::string fill_placeholder(std::string text, const std::string& key, const std::string& value) {
  size_t at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

}  // namespace

Neo4jChunkSubgraphDeleter::Neo4jChunkSubgraphDeleter(
    std::shared_ptr<vorn_datastore::Neo4jGraphCapability> capability, bool use_namespaced_id)
    : GraphStrategy(std::move(capability), use_namespaced_id),
      logger_(vorn_core::LoggerManager().get_logger(
          "vorn_tessary.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter")) {
  // Uses store_, which the GraphStrategy base has set by now; the capability argument has been
  // moved from and must not be used here.
  ensure_deletion_schema(*store_);
}

// Lists the node ids under which the chunks may be stored. With namespacing on and index "prod",
// {"c1", "prod:c2"} gives "c1", "prod:c1", "prod:c2": an id that already starts with the prefix is
// not prefixed twice. With namespacing off, the ids pass through as given.
Json Neo4jChunkSubgraphDeleter::id_forms(const std::vector<std::string>& chunk_ids,
                                         const std::string& index_name) const {
  Json forms = Json::array();
  const std::string prefix = index_name + ":";
  for (const auto& id : chunk_ids) {
    forms.push_back(id);
    if (use_namespaced_id_ && id.rfind(prefix, 0) != 0) forms.push_back(prefix + id);
  }
  return forms;
}

// Takes params by value because it adds entries of its own; the caller must supply index_name and
// whatever the selector refers to.
GraphDeleteCounts Neo4jChunkSubgraphDeleter::run(const std::string& selector, Json params) {
  std::string q = fill_placeholder(fill_placeholder(kDeleteOwned, "{selector}", selector), "{owned}",
                                   owned_relation_match());
  // Relationships are matched by raw chunk id, so the query needs the prefix to turn a node id
  // such as "prod:c1" back into "c1" when the node has no chunk_id property.
  params["prefix"] = params["index_name"].get<std::string>() + ":";
  // The query appends $named to a list, so the parameter must exist even for the file delete,
  // which names no ids.
  if (!params.contains("named")) params["named"] = Json::array();
  Json rows = store_->query(q, params);
  GraphDeleteCounts c;
  // collect() and count() yield a row even when nothing matches, so an unmatched selector still
  // reports its counts through this branch.
  if (!rows.empty()) {
    c.nodes_deleted = rows[0].value("nodes_deleted", 0);
    c.edges_deleted = rows[0].value("edges_deleted", 0);
    c.chunks_deleted = rows[0].value("chunks_deleted", 0);
  }
  return c;
}

GraphDeleteCounts Neo4jChunkSubgraphDeleter::delete_chunk_subgraph(const std::string& chunk_id,
                                                                   const std::string& index_name) {
  try {
    return run("c.id IN $ids", {{"index_name", index_name},
                                {"ids", id_forms({chunk_id}, index_name)},
                                {"named", Json::array({chunk_id})}});
  } catch (const std::exception& e) {
    logger_.debug("Failed to delete chunk subgraph (chunk_id=%s): %s", Json::array({chunk_id, e.what()}));
    throw;
  }
}

GraphDeleteCounts Neo4jChunkSubgraphDeleter::delete_chunks_subgraph(const std::vector<std::string>& chunk_ids,
                                                                    const std::string& index_name) {
  if (chunk_ids.empty()) return {};
  GraphDeleteCounts total;
  constexpr size_t kBatch = DELETE_BATCH_SIZE;
  // With 2500 ids the slices are 0-999, 1000-1999 and 2000-2499; std::min cuts the last one short.
  // Content mentioned from two batches survives the first, because a chunk outside that set still
  // mentions it, and goes with the later one.
  for (size_t start = 0; start < chunk_ids.size(); start += kBatch) {
    std::vector<std::string> slice(chunk_ids.begin() + start,
                                   chunk_ids.begin() + std::min(chunk_ids.size(), start + kBatch));
    GraphDeleteCounts c;
    try {
      c = run("c.id IN $ids",
              {{"index_name", index_name}, {"ids", id_forms(slice, index_name)}, {"named", slice}});
    } catch (const std::exception& e) {
      logger_.debug("Failed to delete chunk subgraph batch (size=%d): %s",
                    Json::array({slice.size(), e.what()}));
      // Ends the loop at the first failing batch; the batches before it stay deleted and their
      // counts are not returned.
      throw;
    }
    total.nodes_deleted += c.nodes_deleted;
    total.edges_deleted += c.edges_deleted;
    total.chunks_deleted += c.chunks_deleted;
  }
  return total;
}

GraphDeleteCounts Neo4jChunkSubgraphDeleter::delete_file_subgraph(const std::string& file_id,
                                                                  const std::string& index_name) {
  try {
    // One statement covers the file however many chunks it has, as the selector tests a property
    // instead of an id list.
    return run("c.file_id = $file_id", {{"index_name", index_name}, {"file_id", file_id}});
  } catch (const std::exception& e) {
    logger_.debug("Failed to delete file subgraph (file_id=%s): %s", Json::array({file_id, e.what()}));
    throw;
  }
}

bool Neo4jChunkSubgraphDeleter::check_chunk_exists(const std::string& chunk_id,
                                                   const std::string& index_name) {
  Json rows;
  try {
    rows = store_->query(
        "MATCH (c:Chunk {index_name: $index_name}) WHERE c.id IN $ids RETURN count(c) > 0 AS found",
        {{"index_name", index_name}, {"ids", id_forms({chunk_id}, index_name)}});
  } catch (const std::exception& e) {
    logger_.debug("Failed to check chunk existence (chunk_id=%s): %s", Json::array({chunk_id, e.what()}));
    throw;
  }
  return !rows.empty() && rows[0].value("found", false);
}

}  // namespace vorn_tessary::indexer::graph::regulation
