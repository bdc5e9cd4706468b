// The Neo4j schema of the regulation graph, created idempotently: an `id`
// uniqueness constraint per writable label and the five property indexes
// that deletes look chunks and owned relationships up by.
//   ensure_writer_schema(neo4j);  // constraints, then deletion indexes
// An equivalent index under any name counts as present unless it FAILED,
// in which case it is dropped and made again. Nothing is remembered between
// calls.
#pragma once
#include <string>
#include <vector>

#include "vorn_datastore/neo4j_graph.h"

namespace vorn_tessary::indexer::graph::regulation {

inline constexpr const char* DEFAULT_NODE_LABEL = "Node";
// The index listing, sent unchanged, and the code of the error that says an
// equivalent index exists under another name.
inline constexpr const char* SHOW_INDEXES_QUERY =
    "SHOW INDEXES YIELD name, type, entityType, labelsOrTypes, properties, state, failureMessage "
    "RETURN name, type, entityType, labelsOrTypes, properties, state, failureMessage";
inline constexpr const char* EQUIVALENT_INDEX_ERROR_CODE =
    "Neo.ClientError.Schema.EquivalentSchemaRuleAlreadyExists";

// The owned relationship types, sorted: "CITES", "CONTAINS_OBLIGATION",
// "MENTIONS_CONCEPT".
const std::vector<std::string>& owned_types();

// The node labels in vocabulary order, then "Node".
const std::vector<std::string>& writable_node_labels();
// "`CITES`|`CONTAINS_OBLIGATION`|`MENTIONS_CONCEPT`".
const std::string& owned_relation_match();

// A backtick-quoted identifier, inner backticks doubled.
std::string escape_identifier(const std::string& identifier);

// Raises the store's error (logged) when a statement fails; ValueError
// "Conflicting definition for index <name>" when a reserved index name
// holds another definition.
void ensure_writer_schema(vorn_datastore::Neo4jGraphCapability& capability);
void ensure_deletion_schema(vorn_datastore::Neo4jGraphCapability& capability);

}  // namespace vorn_tessary::indexer::graph::regulation
