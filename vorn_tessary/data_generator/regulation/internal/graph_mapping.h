// The pieces of the regulation graph mapping
// (id_regulation_graph_data_generator.cc), by element kind: graph_mapping.cc
// the values and ids every kind uses; graph_structure.cc the regulation, its
// hierarchy, articles, their versions and clauses; graph_citations.cc
// citations and explanations; graph_relations.cc the relations between
// regulations; graph_extractions.cc the concepts and obligations of
// compliance extractions. Texts built while mapping are kept by the document
// of the innermost DocumentScope on the calling thread.
//   DocumentScope scope(document);
//   GraphNode n = regulation_node(need(chunk, Key::regulation_id), chunk);
#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/data_generator/regulation/graph_chunk.h"
#include "vorn_tessary/data_generator/regulation/graph_record.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::data_generator::regulation::internal {

namespace reg = vorn_tessary::id_regulation;
using reg::IDRegulationErrorCode;
using reg::NodeLabel;
using reg::RelationType;
using Key = GraphKey;

// An absent value: walked as no items.
const ChunkValue& no_value();

// The metadata value under a key the mapping needs: KeyError naming the key
// when it is absent; TypeError when the chunk's metadata is none.
const ChunkValue& need(const GraphChunk& chunk, Key key);

// The entry under `key` of a nested map (a clause, an item): KeyError when
// absent, TypeError when `m` is no map.
const ChunkValue& need(const ChunkValue& m, std::string_view key);

bool is_owned(RelationType type);

std::string str(const GraphValue& v);

bool truthy(const GraphValue& v);

// Article numbers as every id of the graph writes them: trimmed, upper case.
std::string normalize_article(const ChunkValue& article);

std::string digest16(const std::string& s);

// A list of regulation ids: a text is one id; a value of any other shape
// than a list of texts is recorded and gives none.
std::vector<std::string> id_list(const ChunkValue& value, std::string_view operation);

// The amended regulations: the list key when the chunk has it, else the
// single-id key older chunks carry (a reported fallback).
std::vector<std::string> amends_regulations_of(const GraphChunk& chunk);

void log_graph_regulation_error(const vorn_core::Logger& logger, reg::IDRegulationBaseError& error,
                                const reg::ExcInfo& exc_info = {});

Json graph_context(std::string_view operation);

std::string clause_id(const std::string& reg_id, const std::string& article_number,
                      const std::string& version_tag, const ChunkValue& clause);

// The texts every id of one article version repeats.
struct VersionIds {
  std::string owner;  // str() of the owning regulation's id
  std::string article_number;
  std::string version_tag;
  GraphValue article_number_value;
  GraphValue version_id;
};

struct Contribution {
  std::optional<GraphValue> article_version_id;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// Calls fn for each item a value yields when iterated as the mapping walks
// it: a list's items, a map's values, nothing for none, any other value
// once as itself.
template <class Fn>
void for_each_item(const ChunkValue& v, Fn fn) {
  if (v.is_none()) return;
  if (v.is_list()) {
    for (const ChunkValue& item : v.items) fn(item);
  } else if (v.is_map()) {
    for (const ChunkEntry& e : v.entries) fn(e.value);
  } else {
    fn(v);
  }
}

inline GraphValue fixed(std::string_view text) { return GraphValue::of_fixed(text); }

// The document whose chunks this thread maps: it keeps the texts built for
// their records.
inline thread_local GraphDocument* t_document = nullptr;

class DocumentScope {
 public:
  explicit DocumentScope(GraphDocument& document) : previous_(t_document) { t_document = &document; }
  ~DocumentScope() { t_document = previous_; }
  DocumentScope(const DocumentScope&) = delete;
  DocumentScope& operator=(const DocumentScope&) = delete;

 private:
  GraphDocument* previous_;
};

// A text built here, kept by the document being mapped.
inline GraphValue own(std::string_view text) { return GraphValue::of_text(t_document->keep_text(text)); }

inline GraphProperties properties(size_t room) {
  GraphProperties p;
  p.items.reserve(room);
  return p;
}

inline GraphNode node(GraphValue id, NodeLabel type, GraphProperties properties) {
  return GraphNode{std::move(id), type, std::move(properties)};
}

inline GraphEdge edge(RelationType type, GraphValue source, GraphValue target, NodeLabel source_type,
                      NodeLabel target_type) {
  return GraphEdge{type, std::move(source), std::move(target), source_type, target_type, std::nullopt};
}

// The regulation's own node (graph_structure.cc).
GraphNode regulation_node(const ChunkValue& reg_id, const GraphChunk& chunk);

// A body chunk's article, its version, hierarchy and clauses, by the
// chunk's amendment operation (graph_structure.cc).
Contribution handle_body(const vorn_core::Logger& logger, const ChunkValue& reg_id,
                         const GraphValue& amends_reg_id, const GraphChunk& chunk,
                         const ChunkValue& chunk_text, GraphGenerationMeta& gen_meta);

// The citations of one article version as edges (graph_citations.cc).
void add_citation_edges(const ChunkValue& citations, const VersionIds& ids,
                        const std::set<std::string>& local_clauses, GraphGenerationMeta& gen_meta,
                        std::vector<GraphEdge>& edges);

// An explanation chunk's node and its edge from what it explains
// (graph_citations.cc).
Contribution handle_explanation(const ChunkValue& reg_id, const GraphValue& amends_reg_id,
                                const GraphChunk& chunk, const ChunkValue& chunk_text);

// The relations between regulations a front matter declares, and the nodes
// of the regulations they point at (graph_relations.cc).
std::vector<GraphEdge> front_matter_relation_edges(const ChunkValue& reg_id, const GraphChunk& chunk,
                                                   const std::vector<std::string>& amends_regulations,
                                                   const GraphValue& amends_reg_id,
                                                   const std::vector<std::string>& revokes_regulations,
                                                   const std::vector<std::string>& legal_bases);
std::vector<GraphNode> regulation_stub_nodes(const ChunkValue& reg_id, const std::vector<GraphEdge>& edges);

// The compliance extractions' concepts and obligations
// (graph_extractions.cc).
void process_concepts(const GraphChunk& chunk, const std::optional<GraphValue>& version_id,
                      GraphGenerationMeta& gen_meta, std::vector<GraphNode>& nodes,
                      std::vector<GraphEdge>& edges);
void process_obligations(const GraphChunk& chunk, const std::optional<GraphValue>& version_id,
                         GraphGenerationMeta& gen_meta, std::vector<GraphNode>& nodes,
                         std::vector<GraphEdge>& edges);

}  // namespace vorn_tessary::data_generator::regulation::internal
