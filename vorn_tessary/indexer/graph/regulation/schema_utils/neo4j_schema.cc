/*
 * Builds the Cypher statements for constraints and indexes and sends them through schema_query,
 * which retries transient failures. The writer path makes the constraints, then runs the deletion
 * path, which lists the indexes once, works out which definitions are missing, and only then drops
 * failed ones and creates replacements. The label and type lists are built on first use and kept
 * from then on.
 */
#include "vorn_tessary/indexer/graph/regulation/schema_utils/neo4j_schema.h"

#include <algorithm>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

struct IndexDefinition {
  std::string name;
  std::string entity_type;  // "NODE" or "RELATIONSHIP"
  std::string label;
  std::vector<std::string> properties;
};

const vorn_core::Logger& schema_logger() {
  static const vorn_core::Logger log = vorn_core::LoggerManager().get_logger(
      "vorn_tessary.indexer.graph.regulation.schema_utils.neo4j_schema");
  return log;
}

// The index name takes the lowercased type while the label keeps its case: CITES gives
// vorn_tessary_cites_chunk on the type CITES.
std::vector<IndexDefinition> deletion_indexes() {
  std::vector<IndexDefinition> defs = {
      {"vorn_tessary_chunk_file", "NODE", "Chunk", {"index_name", "file_id"}},
      {"vorn_tessary_chunk_id", "NODE", "Chunk", {"index_name", "id"}}};
  for (const auto& type : owned_types()) {
    std::string lower = type;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    defs.push_back({"vorn_tessary_" + lower + "_chunk", "RELATIONSHIP", type, {"chunk_id"}});
  }
  return defs;
}

// The first definition yields CREATE INDEX `vorn_tessary_chunk_file` IF NOT EXISTS FOR
// (entity:`Chunk`) ON (entity.`index_name`, entity.`file_id`).
std::string create_index_query(const IndexDefinition& d) {
  std::string pattern = d.entity_type == "NODE" ? "(entity:" + escape_identifier(d.label) + ")"
                                                : "()-[entity:" + escape_identifier(d.label) + "]-()";
  std::string props;
  for (const auto& p : d.properties) props += (props.empty() ? "" : ", ") + std::string("entity.`") + p + "`";
  return "CREATE INDEX " + escape_identifier(d.name) + " IF NOT EXISTS FOR " + pattern + " ON (" + props +
         ")";
}

// Leaves name and state to the callers. Property order counts: an index on id, index_name does not
// match a definition on index_name, id.
bool equivalent(const Json& row, const IndexDefinition& d) {
  std::string type = row.value("type", "");
  return (type == "RANGE" || type == "BTREE") && row.value("entityType", "") == d.entity_type &&
         row.value("labelsOrTypes", Json()) == Json::array({d.label}) &&
         row.value("properties", Json()) == Json(d.properties);
}

// The equivalent usable index, none, or the conflict error. A FAILED index
// is dropped (when it holds the reserved name) and counts as absent.
const Json* find_index(const Json& rows, const IndexDefinition& d) {
  const Json* found = nullptr;
  // The scan goes on after a match, because a later row may hold the reserved name with another
  // definition and must still raise.
  for (const Json& row : rows) {
    bool same = equivalent(row, d);
    if (row.value("name", "") == d.name && !same) {
      throw ValueError("Conflicting definition for index " + d.name);
    }
    if (same && row.value("state", "") != "FAILED" && !found) found = &row;
  }
  return found;
}

// Schema statements change nothing when what they make exists already. Neo4j
// answers a transient error when another client changes the schema at the
// same moment (two first runs against a new database: each waits for the
// other's label lock), so such a statement is sent again, a few times, after
// a growing wait shortened at random so that the two clients fall out of step.
Json schema_query(vorn_datastore::Neo4jGraphCapability& cap, const std::string& statement) {
  static constexpr RetryPolicy kPolicy{.max_retries = 7, .initial_delay = 0.05, .max_delay = 1};
  // With max_retries at 7 the eighth failure is rethrown, so a statement is sent at most eight
  // times; an error that is not transient leaves at once.
  for (int retry = 1;; ++retry) {
    try {
      return cap.query(statement, Json::object());
    } catch (const vorn_datastore::Neo4jError& e) {
      if (retry > kPolicy.max_retries || e.code_text().rfind("Neo.TransientError.", 0) != 0) throw;
    }
    sleep_observing(retry_delay(kPolicy, retry, nullptr));
  }
}

// Matches by definition and drops under the row's own name, so a failed equivalent with another
// name goes too. IF EXISTS covers an index that vanished after the listing was taken.
void drop_failed(vorn_datastore::Neo4jGraphCapability& cap, const Json& rows, const IndexDefinition& d) {
  for (const Json& row : rows) {
    if (equivalent(row, d) && row.value("state", "") == "FAILED") {
      schema_query(cap, "DROP INDEX " + escape_identifier(row.value("name", "")) + " IF EXISTS");
    }
  }
}

void ensure_index(vorn_datastore::Neo4jGraphCapability& cap, const IndexDefinition& d) {
  try {
    schema_query(cap, create_index_query(d));
  } catch (const vorn_datastore::Neo4jError& e) {
    // An equivalent index under another name is accepted only when a fresh listing shows one that
    // has not failed; otherwise the bare throw passes on the original store error.
    if (e.code_text() != EQUIVALENT_INDEX_ERROR_CODE) throw;
    if (!find_index(schema_query(cap, SHOW_INDEXES_QUERY), d)) throw;
  }
}

}  // namespace

const std::vector<std::string>& owned_types() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> t;
    for (auto r : id_regulation::OWNED_RELATION_TYPES) t.emplace_back(to_string(r));
    std::sort(t.begin(), t.end());
    return t;
  }();
  return types;
}

const std::vector<std::string>& writable_node_labels() {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> l;
    for (const auto& row : members<id_regulation::NodeLabel>()) l.emplace_back(row.text);
    l.emplace_back(DEFAULT_NODE_LABEL);
    return l;
  }();
  return labels;
}

const std::string& owned_relation_match() {
  static const std::string match = [] {
    std::string m;
    for (const auto& t : owned_types()) m += (m.empty() ? "" : "|") + escape_identifier(t);
    return m;
  }();
  return match;
}

// Without the doubling an inner backtick would end the quoted name early: a`b becomes `a``b`.
std::string escape_identifier(const std::string& identifier) {
  std::string out = "`";
  for (char c : identifier) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

void ensure_writer_schema(vorn_datastore::Neo4jGraphCapability& capability) {
  for (const auto& label : writable_node_labels()) {
    try {
      schema_query(capability, "CREATE CONSTRAINT IF NOT EXISTS FOR (n:" + escape_identifier(label) +
                                   ") REQUIRE n.id IS UNIQUE");
    } catch (const std::exception&) {
      schema_logger().exception("Failed to ensure uniqueness constraint for label=%s", Json::array({label}),
                                std::current_exception());
      throw;
    }
  }
  // Sits outside the try, so a failure here is logged once, by ensure_deletion_schema itself.
  ensure_deletion_schema(capability);
}

void ensure_deletion_schema(vorn_datastore::Neo4jGraphCapability& capability) {
  try {
    auto defs = deletion_indexes();
    Json rows = schema_query(capability, SHOW_INDEXES_QUERY);
    std::vector<IndexDefinition> missing;
    // Every definition is checked before anything changes, so a name conflict found here raises
    // with no index dropped or created.
    for (const auto& d : defs) {
      if (!find_index(rows, d)) missing.push_back(d);
    }
    for (const auto& d : missing) {
      // A failed index still occupies its name and definition, and CREATE INDEX IF NOT EXISTS
      // would do nothing while it stands, so the drop comes first.
      drop_failed(capability, rows, d);
      ensure_index(capability, d);
    }
  } catch (const std::exception&) {
    schema_logger().exception("Failed to initialize regulation deletion indexes", Json::array(),
                              std::current_exception());
    throw;
  }
}

}  // namespace vorn_tessary::indexer::graph::regulation
