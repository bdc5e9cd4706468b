/*
 * Writes nodes and edges to Neo4j as parameterised MERGE statements and reports how many rows the
 * database took. upsert_subgraph finishes merge_nodes before merge_edges starts, because the edge
 * statement looks its endpoints up with MATCH. Both merge methods sort their input into groups
 * that can share one statement text, fill the template through substitute and hand the rows to
 * run_batched, whose result rows count_written adds up. patch_chunk_payload goes around that path
 * with a single statement of its own. check_values is a separate step that the upsert does not run
 * itself.
 */
#include "vorn_tessary/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.h"

#include <algorithm>
#include <optional>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/indexer/graph/regulation/schema_utils/neo4j_schema.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/graph_namespace_utils.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

// Replaces the first occurrence of key and returns the text unchanged when key is absent. The
// templates are not format strings, so their literal braces, as in {id: row.id}, stay as they are.
std::string substitute(std::string text, const std::string& key, const std::string& value) {
  size_t at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

// Sums the numeric written field over the result rows, one per batch: rows of 1000 and 250 give
// 1250. Rows without the field, or with a non-number in it, add nothing.
int64_t count_written(const Json& rows) {
  int64_t n = 0;
  for (const Json& r : rows) {
    if (r.contains("written") && r["written"].is_number()) n += r["written"].get<int64_t>();
  }
  return n;
}

// Builds the inside of an endpoint pattern. A given type yields one label; with no type, or an
// empty one, the writable labels are joined with |, so variable a with labels X and Y takes the
// form a:X|Y and an endpoint of either label matches. Labels are escaped because they become part
// of the statement text.
std::string label_match(const std::string& variable, const std::optional<std::string>& type) {
  if (type && !type->empty()) return variable + ":" + escape_identifier(*type);
  std::string union_;
  for (const auto& l : writable_node_labels()) {
    if (!union_.empty()) union_ += '|';
    union_ += escape_identifier(l);
  }
  return variable + ":" + union_;
}

// Why Neo4j would refuse `value` as a property value, or "".
std::string unstorable(const Json& value) {
  if (value.is_object()) return "a map";
  if (!value.is_array()) return "";
  // Unset until the first item, so an empty list passes. [1, 2.5] passes because both items count
  // as number_float, while [1, "a"] and [true, 1] stop at the second item as mixed types.
  std::optional<Json::value_t> kind;
  for (const Json& item : value) {
    if (item.is_object() || item.is_array() || item.is_null()) return "a list holding a map, a list or null";
    // Integers and floats are one kind here: a list of both is left to the store.
    Json::value_t t = item.is_number() ? Json::value_t::number_float : item.type();
    if (kind && *kind != t) return "a list of mixed types";
    kind = t;
  }
  return "";
}

void check_properties(const Json& properties, const std::string& where) {
  // Metadata that is not an object passes here because the merge methods write it as an empty
  // property map.
  if (!properties.is_object()) return;
  for (const auto& [key, value] : properties.items()) {
    std::string why = unstorable(value);
    if (!why.empty()) {
      throw ValueError(where + " property '" + key + "': " + why +
                       ", which Neo4j cannot store as a property");
    }
  }
}

}  // namespace

void Neo4jChunkSubgraphWriter::check_values(const std::vector<Node>& nodes,
                                            const std::vector<Edge>& edges) const {
  BaseChunkSubgraphWriter::check_values(nodes, edges);
  for (const Node& n : nodes) check_properties(n.metadata, "node of type " + n.type);
  for (const Edge& e : edges) check_properties(e.metadata, "edge of type " + e.type);
}

Neo4jChunkSubgraphWriter::Neo4jChunkSubgraphWriter(
    std::shared_ptr<vorn_datastore::Neo4jGraphCapability> capability, bool use_namespaced_id,
    bool requires_id_namespacing)
    : GraphStrategy(std::move(capability), use_namespaced_id),
      requires_id_namespacing_(requires_id_namespacing),
      logger_(vorn_core::LoggerManager().get_logger("Neo4jChunkSubgraphWriter")) {
  // Has to run in the body, after the base classes are built, since store_ comes from them.
  ensure_schema();
}

void Neo4jChunkSubgraphWriter::ensure_schema() { ensure_writer_schema(*store_); }

Json Neo4jChunkSubgraphWriter::run_batched(const std::string& query, const Json& rows) {
  Json result_rows = Json::array();
  int64_t batches = 0;
  for (size_t start = 0; start < rows.size(); start += WRITE_BATCH_SIZE) {
    size_t end = std::min(rows.size(), start + static_cast<size_t>(WRITE_BATCH_SIZE));
    // Copies the slice from start up to but not including end. For 2500 rows the slices are 0 to
    // 1000, 1000 to 2000 and 2000 to 2500; with no rows the loop does not run and the result is an
    // empty array.
    Json batch(rows.begin() + start, rows.begin() + end);
    try {
      for (Json& r : store_->query(query, {{"rows", batch}})) result_rows.push_back(std::move(r));
    } catch (const vorn_core::BaseError& e) {
      logger_.debug("Failed to write batch (offset=%d, size=%d, exceptionType=%s)",
                    Json::array({start, end - start, e.name()}));
      // The batch count and the written total cover the batches that finished earlier in this
      // call, so the failing batch is in neither. The cause must be taken here, while the store's
      // error is still the current exception.
      id_regulation::IndexPartialWriteError err(std::nullopt, {}, batches, count_written(result_rows));
      err.set_cause(std::current_exception());
      throw err;
    }
    ++batches;
  }
  return result_rows;
}

int64_t Neo4jChunkSubgraphWriter::merge_nodes(const std::vector<Node>& nodes) {
  // A label is part of the statement text, so each label needs its own statement. Groups keep
  // first-seen order: types Chunk, X, Chunk give a Chunk group of two rows, then an X group of
  // one.
  std::vector<std::pair<std::string, Json>> groups;
  for (const Node& n : nodes) {
    std::string label = n.type.empty() ? DEFAULT_NODE_LABEL : n.type;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == label; });
    if (it == groups.end()) it = groups.insert(groups.end(), {label, Json::array()});
    it->second.push_back(
        {{"id", n.id}, {"properties", n.metadata.is_object() ? n.metadata : Json::object()}});
  }
  int64_t written = 0;
  for (const auto& [label, rows] : groups) {
    written += count_written(
        run_batched(substitute(std::string(MERGE_NODES_QUERY), "{label}", escape_identifier(label)), rows));
  }
  return written;
}

int64_t Neo4jChunkSubgraphWriter::merge_edges(const std::vector<Edge>& edges, int skip_log_level) {
  std::vector<std::pair<SkippedEdgeGroupKey, Json>> groups;
  for (const Edge& e : edges) {
    SkippedEdgeGroupKey key{e.type, e.source_type, e.target_type};
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) it = groups.insert(groups.end(), {key, Json::array()});
    it->second.push_back({{"source", e.source_id},
                          {"target", e.target_id},
                          {"properties", e.metadata.is_object() ? e.metadata : Json::object()}});
  }
  int64_t written = 0;
  SkippedByGroup skipped;
  for (const auto& [key, rows] : groups) {
    std::string q = substitute(substitute(substitute(std::string(MERGE_EDGES_QUERY), "{source_match}",
                                                     label_match("a", key.source_type)),
                                          "{target_match}", label_match("b", key.target_type)),
                               "{relation}", escape_identifier(key.relation));
    int64_t group_written = count_written(run_batched(q, rows));
    int64_t n = static_cast<int64_t>(rows.size());
    // The query counts distinct row indexes, so an edge whose endpoints match several nodes still
    // counts once, and an edge with an unmatched endpoint counts zero. The shortfall is the number
    // of skipped edges: 5 rows with 3 written records {2, 5}.
    if (group_written < n) skipped.push_back({key, {n - group_written, n}});
    written += group_written;
  }
  if (!skipped.empty()) {
    logger_.log(skip_log_level, SKIPPED_EDGES_LOG_MESSAGE,
                Json::array({static_cast<int64_t>(edges.size()) - written, static_cast<int64_t>(edges.size()),
                             format_skipped_edge_summary(skipped)}));
  }
  return written;
}

std::pair<int64_t, int64_t> Neo4jChunkSubgraphWriter::upsert_subgraph(const std::vector<Node>& nodes,
                                                                      const std::vector<Edge>& edges,
                                                                      int skip_log_level) {
  int64_t n = merge_nodes(nodes);
  return {n, merge_edges(edges, skip_log_level)};
}

int64_t Neo4jChunkSubgraphWriter::patch_chunk_payload(const std::string& chunk_id,
                                                      const std::string& index_name,
                                                      const std::string& element_json, const Json& order) {
  auto [id_match, params] = build_cypher_chunk_id_match(chunk_id, index_name, use_namespaced_id_);
  params["element_json"] = element_json;
  // Setting a property to null in Cypher removes it, so a null order clears any order the chunk
  // node had.
  params["order"] = order;
  std::string statement = substitute(std::string(PATCH_CHUNK_PAYLOAD_QUERY), "{id_match}", id_match);
  statement = substitute(statement, "{element_json_key}", std::string(id_regulation::CHUNK_ELEMENT_JSON_KEY));
  statement = substitute(statement, "{order_key}", std::string(id_regulation::CHUNK_ORDER_KEY));
  Json rows;
  try {
    rows = store_->query(statement, params);
  } catch (const vorn_core::BaseError& e) {
    logger_.debug("Failed to patch chunk payload (chunk_id=%s, exceptionType=%s)",
                  Json::array({chunk_id, e.name()}));
    throw;
  }
  // No row, no updated field and a null one all read as zero chunks patched, which the indexer
  // reports as chunk not found.
  if (rows.empty() || !rows[0].contains("updated") || rows[0]["updated"].is_null()) return 0;
  return rows[0]["updated"].get<int64_t>();
}

}  // namespace vorn_tessary::indexer::graph::regulation
