// Scoping regulation graph ids to one index, so that several pipelines can
// share one graph database: a namespaced id is "{index_name}:{raw_id}".
//   build_namespaced_id("article:PP 5/2021:12", "prod")  // "prod:article:PP 5/2021:12"
// Index names that are themselves node-id prefixes ("article", "chunk",
// "regulation", ...) are refused with IndexInvalidArgumentError: with such a
// name a raw id that begins with the prefix would pass as already namespaced
// and two different nodes would share one id. All functions are pure.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary {

// What joins an index name to a raw id; the node properties that hold node
// ids and are namespaced with the node; the chunk id predicates over the
// raw id alone and over both id forms.
inline constexpr std::string_view NAMESPACE_SEPARATOR = ":";
inline constexpr std::array<std::string_view, 2> ID_REFERENCE_PROPERTIES = {"id", "article_id"};
inline constexpr std::string_view CYPHER_RAW_ID_MATCH = "(c.id = $chunk_id)";
inline constexpr std::string_view CYPHER_DUAL_ID_MATCH = "(c.id = $namespaced_chunk_id OR c.id = $chunk_id)";

// The node-id prefixes of the regulation graph, which no index may be named.
const std::vector<std::string_view>& reserved_index_names();

// `raw_id` unchanged without an index name (an empty name is a name) or when
// it already begins with "{index_name}:"; otherwise the prefixed id.
// Throws IndexInvalidArgumentError for a reserved index name (alone or
// followed by ":").
std::string build_namespaced_id(std::string_view raw_id, const std::optional<std::string>& index_name);

// A new node record with "id" and, in "properties", "id" and "article_id"
// namespaced; the properties map is copied only when one of those is present.
// Throws KeyError without "id", TypeError for an id that is not text.
Json build_namespaced_node_dict(const Json& node_dict, const std::optional<std::string>& index_name);

// A new edge record with "source" and "target" namespaced.
Json build_namespaced_edge_dict(const Json& edge_dict, const std::optional<std::string>& index_name);

// The Cypher predicate over the chunk node `c` and its parameters:
// "(c.id = $chunk_id)" with chunk_id and index_name, or with
// `use_namespaced_id` "(c.id = $namespaced_chunk_id OR c.id = $chunk_id)" and
// namespaced_chunk_id too.
std::pair<std::string, Json> build_cypher_chunk_id_match(std::string_view chunk_id,
                                                         std::string_view index_name,
                                                         bool use_namespaced_id = true);

}  // namespace vorn_tessary
