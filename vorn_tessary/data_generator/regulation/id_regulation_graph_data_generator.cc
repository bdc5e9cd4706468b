#include "vorn_tessary/data_generator/regulation/id_regulation_graph_data_generator.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"
#include "vorn_tessary/utils/id_regulation/utils.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::data_generator::regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using reg::IDRegulationErrorCode;
using reg::NodeLabel;
using reg::RelationType;

const Json& null_json() {
  static const Json kNull = nullptr;
  return kNull;
}

// The value under `key`, null when absent (or when `m` is not a map).
const Json& get(const Json& m, std::string_view key) {
  if (!m.is_object()) return null_json();
  auto it = m.find(key);
  return it == m.end() ? null_json() : *it;
}

// The value under a key the mapping needs; KeyError naming the key when it
// is absent, TypeError when `m` is not a map.
const Json& need(const Json& m, std::string_view key) {
  if (!m.is_object()) throw TypeError(std::string("'") + py_type_name(m) + "' object is not subscriptable");
  auto it = m.find(key);
  if (it == m.end()) throw KeyError(std::string(key));
  return *it;
}

bool is_set(const Json& v) { return reg::py_truthy(v); }

const Json& empty_list() {
  static const Json kEmpty = Json::array();
  return kEmpty;
}

// The text form a value takes inside an id ("None" for null).
std::string text(const Json& v) { return py_str(v); }

std::string label(NodeLabel l) { return std::string(reg::to_string(l)); }
std::string relation(RelationType r) { return std::string(reg::to_string(r)); }

GraphProperties properties(size_t room) {
  GraphProperties p;
  p.items.reserve(room);
  return p;
}

GraphNode node(Json id, NodeLabel type, GraphProperties properties) {
  return GraphNode{std::move(id), type, std::move(properties)};
}

GraphEdge edge(RelationType type, Json source, Json target, NodeLabel source_type, NodeLabel target_type) {
  return GraphEdge{type, std::move(source), std::move(target), source_type, target_type, std::nullopt};
}

bool is_owned(RelationType type) {
  return std::find(reg::OWNED_RELATION_TYPES.begin(), reg::OWNED_RELATION_TYPES.end(), type) !=
         reg::OWNED_RELATION_TYPES.end();
}

// Article numbers as every id of the graph writes them: trimmed, upper case.
std::string normalize_article(const Json& article) { return to_upper(strip(text(article))); }

std::string digest16(const std::string& s) { return sha256_hex(s).substr(0, 16); }

// A list of regulation ids: a text is one id; a value of any other shape
// than a list of texts is recorded and gives none.
std::vector<std::string> id_list(const Json& value, std::string_view operation) {
  return reg::coerce_to_id_list(value, operation);
}

void log_graph_regulation_error(const vorn_core::Logger& logger, reg::IDRegulationBaseError& error,
                                const reg::ExcInfo& exc_info = {}) {
  reg::record_id_regulation_failure(error, {.logger = &logger, .exc_info = exc_info});
}

Json graph_context(std::string_view operation) {
  return Json{{"stage", "graph_generator"}, {"operation", operation}};
}

// ---------------------------------------------------------------------------
// Node builders.

GraphNode regulation_node(const Json& reg_id, const Json& meta) {
  auto title = meta.find("regulation_title");
  auto is_amendment = meta.find("is_amendment");
  GraphProperties props = properties(11);
  props.add("number", reg_id)
                   .add("legislation_type", need(meta, "legislation_type"))
                   .add("legislation_sub_type", get(meta, "legislation_sub_type"))
                   .add("about", title != meta.end() ? *title : Json(""))
                   .add("year", need(meta, "regulation_year"))
                   .add("date", get(meta, "issue_date"))
                   .add("effective_date", get(meta, "effective_date"))
                   .add("is_amendment", is_amendment != meta.end() ? *is_amendment : Json(false))
      .add("status", "berlaku");
  return node(reg_id, NodeLabel::REGULATION, std::move(props));
}

struct Level {
  const char* key;
  const char* title_key;
  const char* number_property;
  NodeLabel label;
  RelationType edge;
};
constexpr std::array<Level, 4> kLevels = {{
    {"chapter", "chapter_title", "chapter_number", NodeLabel::CHAPTER, RelationType::HAS_CHAPTER},
    {"part", "part_title", "part_number", NodeLabel::PART, RelationType::HAS_PART},
    {"paragraph", "paragraph_title", "paragraph_number", NodeLabel::PARAGRAPH, RelationType::HAS_PARAGRAPH},
    {"subparagraph", "subparagraph_title", "subparagraph_number", NodeLabel::SUBPARAGRAPH,
     RelationType::HAS_SUBPARAGRAPH},
}};

// The hierarchy node of level `depth` (0: chapter): its id lists every level
// from the chapter down.
GraphNode hierarchy_node(size_t depth, const Json& reg_id, const Json& meta) {
  const Level& level = kLevels[depth];
  std::string id = std::string(level.key) + ":" + text(reg_id);
  for (size_t i = 0; i <= depth; ++i) id += ":" + text(need(meta, kLevels[i].key));
  GraphProperties props = properties(6);
  props.add("id", id).add("regulation_number", reg_id).add(level.number_property, need(meta, level.key));
  const Json& title = get(meta, level.title_key);
  if (is_set(title)) props.add("title", title);
  return node(std::move(id), level.label, std::move(props));
}

GraphNode article_node(const std::string& article_id, const std::string& article_number, const Json& reg_id,
                       const Json& section_type) {
  GraphProperties props = properties(6);
  props.add("id", article_id)
      .add("regulation_number", reg_id)
      .add("article_number", article_number)
      .add("section_type", section_type);
  return node(article_id, NodeLabel::ARTICLE, std::move(props));
}

GraphNode article_version_node(const std::string& version_id, const std::string& article_id, const Json& version_index,
                          reg::VersionType version_type, const Json& chunk_text, const Json& meta,
                          std::optional<reg::AmendmentOperation> operation) {
  auto section_type = meta.find("section_type");
  GraphProperties props = properties(10);
  props.add("id", version_id)
      .add("article_id", article_id)
      .add("version_index", version_index)
      .add("version_type", std::string(reg::to_string(version_type)))
      .add("text", chunk_text)
      .add("section_type", section_type != meta.end() ? *section_type : Json("body"))
      .add("valid_from", get(meta, "effective_date"));
  if (operation) props.add("operation", std::string(reg::to_string(*operation)));
  return node(version_id, NodeLabel::ARTICLE_VERSION, std::move(props));
}

std::string clause_id(const Json& reg_id, const std::string& article_number, const Json& version_tag,
                      const Json& clause) {
  return "clause:" + text(reg_id) + ":" + article_number + ":" + text(version_tag) + ":" + text(clause);
}

void add_clause_nodes(const Json& clauses, const Json& reg_id, const std::string& article_number,
                      const Json& version_tag, const std::string& version_id, std::vector<GraphNode>& nodes,
                      std::vector<GraphEdge>& edges) {
  std::vector<GraphEdge> clause_edges;
  for (const Json& clause : clauses) {
    const Json& number = need(clause, "clause");
    const std::string id = clause_id(reg_id, article_number, version_tag, number);
    GraphProperties props = properties(8);
    props.add("id", id)
        .add("regulation_number", reg_id)
        .add("article_number", article_number)
        .add("version_index", version_tag)
        .add("clause_number", number)
        .add("text", need(clause, "text"));
    nodes.push_back(node(id, NodeLabel::CLAUSE, std::move(props)));
    clause_edges.push_back(edge(RelationType::HAS_CLAUSE, version_id, id, NodeLabel::ARTICLE_VERSION,
                                NodeLabel::CLAUSE));
  }
  for (GraphEdge& e : clause_edges) edges.push_back(std::move(e));
}

// ---------------------------------------------------------------------------
// Citations and elucidation.

Json resolve_citation_target(const Json& citation, const Json& reg_id, const std::string& article_number,
                             const Json& version_tag, const std::set<std::string>& local_clauses) {
  const Json& article = get(citation, "article");
  const Json& clause = get(citation, "clause");
  const bool own_article = !is_set(article) || normalize_article(article) == article_number;
  if (is_set(clause)) {
    if (own_article && local_clauses.count(text(clause))) {
      return clause_id(reg_id, article_number, version_tag, clause);
    }
    return nullptr;
  }
  if (is_set(article)) return "article:" + text(reg_id) + ":" + normalize_article(article);
  return nullptr;
}

void add_citation_edges(const Json& citations, const Json& reg_id, const std::string& article_number,
                        const Json& version_tag, const std::string& version_id,
                        const std::set<std::string>& local_clauses, GraphGenerationMeta& gen_meta,
                        std::vector<GraphEdge>& edges) {
  if (!citations.is_array()) throw TypeError(std::string("citations must be a list, not ") + py_type_name(citations));
  std::set<std::pair<std::string, std::string>> seen;
  for (const Json& citation : citations) {
    if (!citation.is_object()) throw TypeError("a citation must be a mapping");
    const Json& source_clause = get(citation, "source_clause");
    if (!seen.insert({source_clause.dump(), get(citation, "raw").dump()}).second) continue;
    Json target = resolve_citation_target(citation, reg_id, article_number, version_tag, local_clauses);
    if (target.is_null()) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      continue;
    }
    const bool from_clause = is_set(source_clause);
    GraphEdge e = edge(RelationType::CITES,
                  from_clause ? Json(clause_id(reg_id, article_number, version_tag, source_clause)) : Json(version_id),
                  std::move(target), from_clause ? NodeLabel::CLAUSE : NodeLabel::ARTICLE_VERSION,
                  is_set(get(citation, "clause")) ? NodeLabel::CLAUSE : NodeLabel::ARTICLE);
    e.properties = properties(6);
    e.properties->add("citation_type", get(citation, "type"))
        .add("raw", get(citation, "raw"))
        .add("article", get(citation, "article"))
        .add("clause", get(citation, "clause"))
        .add("source_clause", source_clause);
    edges.push_back(std::move(e));
  }
}

struct Contribution {
  Json article_version_id = nullptr;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

Contribution handle_explanation(const Json& reg_id, const Json& amends_reg_id, const Json& meta,
                                const Json& chunk_text) {
  const Json& target = get(meta, "target_article");
  const Json& explained = is_set(target) ? target : get(meta, "article");
  Contribution out;
  std::string source;
  NodeLabel source_type = NodeLabel::REGULATION;
  if (is_set(explained)) {
    const Json& regulation = is_set(target) && is_set(amends_reg_id) ? amends_reg_id : reg_id;
    source = "article_version:" + text(regulation) + ":" + normalize_article(explained) + ":" +
             text(need(meta, "version_tag"));
    source_type = NodeLabel::ARTICLE_VERSION;
    out.article_version_id = source;
  } else {
    source = text(reg_id);
  }
  const std::string id = "EXPL_" + digest16(source + "\n" + text(chunk_text));
  GraphProperties props = properties(4);
  props.add("id", id).add("text", chunk_text);
  out.nodes.push_back(node(id, NodeLabel::EXPLANATION, std::move(props)));
  out.edges.push_back(edge(RelationType::HAS_EXPLANATION, source, id, source_type, NodeLabel::EXPLANATION));
  return out;
}

// ---------------------------------------------------------------------------
// Article versions.

struct VersionSettings {
  reg::VersionType version_type;
  std::optional<reg::AmendmentOperation> operation;
  bool clauses_and_citations;
};

Contribution handle_article(const Json& reg_id, const Json& owner_reg_id, const Json& article, const Json& meta,
                            const Json& chunk_text, const VersionSettings& settings, bool connect,
                            GraphGenerationMeta& gen_meta) {
  const std::string article_number = normalize_article(article);
  const Json& version_tag = need(meta, "version_tag");
  auto section_found = meta.find("section_type");
  const Json section_type = section_found != meta.end() ? *section_found : Json("body");
  const std::string article_id = "article:" + text(owner_reg_id) + ":" + article_number;
  const std::string version_id = "article_version:" + text(owner_reg_id) + ":" + article_number + ":" + text(version_tag);
  Contribution out;
  out.article_version_id = version_id;
  out.nodes.push_back(article_node(article_id, article_number, owner_reg_id, section_type));
  out.nodes.push_back(article_version_node(version_id, article_id, version_tag, settings.version_type, chunk_text,
                                           meta, settings.operation));
  out.edges.push_back(edge(RelationType::HAS_VERSION, article_id, version_id, NodeLabel::ARTICLE,
                           NodeLabel::ARTICLE_VERSION));
  if (settings.operation) {
    GraphEdge amends =
        edge(RelationType::AMENDS, reg_id, version_id, NodeLabel::REGULATION, NodeLabel::ARTICLE_VERSION);
    amends.properties = properties(2);
    amends.properties->add("operation", std::string(reg::to_string(*settings.operation)))
        .add("effective_date", get(meta, "effective_date"));
    out.edges.push_back(std::move(amends));
  }
  if (connect) {
    Json parent = reg_id;
    NodeLabel parent_label = NodeLabel::REGULATION;
    for (size_t depth = 0; depth < kLevels.size(); ++depth) {
      if (!is_set(get(meta, kLevels[depth].key))) break;
      GraphNode level = hierarchy_node(depth, reg_id, meta);
      out.edges.push_back(edge(kLevels[depth].edge, parent, level.id, parent_label, kLevels[depth].label));
      parent = level.id;
      parent_label = kLevels[depth].label;
      out.nodes.push_back(std::move(level));
    }
    out.edges.push_back(edge(RelationType::HAS_ARTICLE, parent, article_id, parent_label, NodeLabel::ARTICLE));
  }
  if (settings.clauses_and_citations) {
    const Json& clauses = is_set(get(meta, "clauses")) ? meta["clauses"] : empty_list();
    add_clause_nodes(clauses, owner_reg_id, article_number, version_tag, version_id, out.nodes, out.edges);
    std::set<std::string> local;
    for (const Json& clause : clauses) local.insert(text(get(clause, "clause")));
    const Json& citations = is_set(get(meta, "citations")) ? meta["citations"] : empty_list();
    add_citation_edges(citations, owner_reg_id, article_number, version_tag, version_id, local, gen_meta, out.edges);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The records.

GraphProperties& GraphProperties::add(std::string_view key, Json value) {
  items.emplace_back(key, std::move(value));
  return *this;
}

void GraphProperties::set(std::string_view key, Json value) {
  for (auto& [k, v] : items) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  items.emplace_back(key, std::move(value));
}

const Json* GraphProperties::find(std::string_view key) const {
  for (const auto& [k, v] : items) {
    if (k == key) return &v;
  }
  return nullptr;
}

Json GraphProperties::to_json() const {
  Json out(Json::value_t::object);
  for (const auto& [key, value] : items) out[std::string(key)] = value;
  return out;
}

Json GraphNode::to_json() const {
  Json out(Json::value_t::object);
  out["id"] = id;
  out["type"] = label(type);
  out["properties"] = properties.to_json();
  return out;
}

Json GraphEdge::to_json() const {
  Json out(Json::value_t::object);
  out["type"] = relation(type);
  out["source"] = source;
  out["target"] = target;
  out["source_type"] = label(source_type);
  out["target_type"] = label(target_type);
  if (properties) out["properties"] = properties->to_json();
  return out;
}

Json GraphAdditions::to_json() const {
  Json out(Json::value_t::object);
  Json& node_list = out["nodes"] = Json::array();
  for (const GraphNode& n : nodes) node_list.push_back(n.to_json());
  Json& edge_list = out["edges"] = Json::array();
  for (const GraphEdge& e : edges) edge_list.push_back(e.to_json());
  if (!generation_meta.is_null()) out["graph_generation_meta"] = generation_meta;
  return out;
}

// ---------------------------------------------------------------------------
// The generation record.

void GraphGenerationMeta::add_omission(IDRegulationErrorCode code, long long count) {
  omission_counts_[std::string(reg::to_string(code))] += count;
}

void GraphGenerationMeta::add_error(const reg::IDRegulationBaseError& error) { errors_.push_back(error.to_dict()); }

Json GraphGenerationMeta::to_dict() const {
  Json omissions = Json::array();
  for (const auto& [code, count] : omission_counts_) {
    if (count > 0) omissions.push_back(Json{{"code", code}, {"count", count}});
  }
  return Json{{"omissions", std::move(omissions)}, {"errors", errors_}};
}

bool GraphGenerationMeta::empty() const {
  for (const auto& [code, count] : omission_counts_) {
    if (count > 0) return false;
  }
  return errors_.empty();
}

namespace {

// The document's seen node ids and edge keys. An owned edge's key holds the
// emitting chunk's id, so each chunk keeps its own copy.
struct SeenSets {
  std::unordered_set<std::string> nodes;
  std::unordered_set<std::string> edges;
};

// A value's key text: a text as itself, anything else as its JSON form
// (which never looks like a plain text, as it is not quoted the same way).
std::string key_text(const Json& v) { return v.is_string() ? "s" + v.get<std::string>() : v.dump(); }

std::string edge_key(const GraphEdge& e) {
  std::string key = key_text(e.source) + '\x1f' + "s" + relation(e.type) + '\x1f' + key_text(e.target);
  if (is_owned(e.type)) {
    const Json* chunk_id = e.properties ? e.properties->find("chunk_id") : nullptr;
    key += '\x1f' + key_text(chunk_id ? *chunk_id : null_json());
  }
  return key;
}

Contribution handle_unsupported_body(const vorn_core::Logger& logger, const Json& amends_reg_id, const Json& meta,
                                     GraphGenerationMeta& gen_meta) {
  const Json& operation = get(meta, "operation");
  const Json& target = get(meta, "target_article");
  const std::string op = operation.is_string() ? operation.get<std::string>() : std::string();
  const bool known_op = op == "update" || op == "insert" || op == "delete";
  Json context = graph_context("handle_body");
  context["chunkId"] = get(meta, "chunk_id");
  context["fileId"] = get(meta, "file_id");
  std::unique_ptr<reg::IDRegulationBaseError> error;
  if (known_op && !target.is_null() && amends_reg_id.is_null() &&
      reg::read_amends_regulations(meta, "amends_regulations", "amends_regulation").size() > 1) {
    context["amendmentOperation"] = operation;
    context["reason"] = "multi_amends";
    context["article"] = get(meta, "article");
    context["targetArticle"] = target;
    error = std::make_unique<reg::GraphMultiAmendsUnsupportedError>(std::nullopt, reg::ErrorOptions{.context = context});
  } else if (op == "insert" && target.is_null()) {
    const Json& level = get(meta, "amendment_group_level");
    context["amendmentOperation"] = "insert";
    context["reason"] = is_set(level) ? Json(text(level)) : Json("group_insert");
    context["article"] = get(meta, "article");
    error = std::make_unique<reg::GraphGroupAmendmentUnsupportedError>(std::nullopt, reg::ErrorOptions{.context = context});
  } else if (op == "delete" && target.is_null() && is_set(get(meta, "amendment_group_level"))) {
    context["amendmentOperation"] = "delete";
    context["reason"] = text(get(meta, "amendment_group_level"));
    context["article"] = get(meta, "article");
    error = std::make_unique<reg::GraphGroupAmendmentUnsupportedError>(std::nullopt, reg::ErrorOptions{.context = context});
  } else {
    context["amendmentOperation"] = operation;
    context["article"] = get(meta, "article");
    context["targetArticle"] = target;
    error = std::make_unique<reg::GraphUnhandledChunkShapeError>(std::nullopt, reg::ErrorOptions{.context = context});
  }
  log_graph_regulation_error(logger, *error);
  gen_meta.add_error(*error);
  return {};
}

Contribution handle_body(const vorn_core::Logger& logger, const Json& reg_id, const Json& amends_reg_id,
                         const Json& meta, const Json& chunk_text, GraphGenerationMeta& gen_meta) {
  const Json& operation = get(meta, "operation");
  const Json& article = get(meta, "article");
  const Json& target = get(meta, "target_article");
  const bool amended = !amends_reg_id.is_null() && !(amends_reg_id.is_string() && amends_reg_id.get<std::string>().empty());
  using reg::AmendmentOperation;
  using reg::VersionType;
  if (operation.is_null() && !article.is_null()) {
    return handle_article(reg_id, reg_id, need(meta, "article"), meta, chunk_text,
                          {VersionType::ORIGINAL, std::nullopt, true}, true, gen_meta);
  }
  const std::string op = operation.is_string() ? operation.get<std::string>() : std::string();
  if (!target.is_null() && amended) {
    if (op == "update") {
      return handle_article(reg_id, amends_reg_id, need(meta, "target_article"), meta, chunk_text,
                            {VersionType::AMENDED, AmendmentOperation::UPDATE, true}, false, gen_meta);
    }
    if (op == "insert") {
      return handle_article(reg_id, amends_reg_id, need(meta, "target_article"), meta, chunk_text,
                            {VersionType::ORIGINAL, AmendmentOperation::INSERT, true}, false, gen_meta);
    }
    if (op == "delete") {
      return handle_article(reg_id, amends_reg_id, need(meta, "target_article"), meta, chunk_text,
                            {VersionType::REPEALED, AmendmentOperation::DELETE, false}, false, gen_meta);
    }
  }
  return handle_unsupported_body(logger, amends_reg_id, meta, gen_meta);
}

std::vector<GraphEdge> front_matter_relation_edges(const Json& reg_id, const Json& meta, const std::vector<std::string>& amends_regulations,
                                 const Json& amends_reg_id, const std::vector<std::string>& revokes_regulations,
                                 const std::vector<std::string>& legal_bases) {
  const Json& index = get(meta, "chunk_index");
  const bool first = index.is_null() ? !meta.contains("chunk_index") : (index.is_number() && index == 1);
  const Json& section_type = need(meta, "section_type");
  const bool front_matter = section_type == "front_matter";
  const bool declares = front_matter && first;
  std::vector<GraphEdge> edges;
  auto to = [&](RelationType type, const std::string& target) {
    edges.push_back(edge(type, reg_id, target, NodeLabel::REGULATION, NodeLabel::REGULATION));
  };
  if (declares) {
    for (const std::string& id : amends_regulations) to(RelationType::AMENDS, id);
  }
  const bool delete_without_target =
      get(meta, "target_article").is_null() && get(meta, "operation") == "delete";
  if (is_set(amends_reg_id) && (!front_matter || declares) && !delete_without_target) {
    edges.push_back(edge(RelationType::AMENDS, reg_id, amends_reg_id, NodeLabel::REGULATION, NodeLabel::REGULATION));
  }
  if (declares) {
    for (const std::string& id : revokes_regulations) to(RelationType::REVOKES, id);
    for (const std::string& id : legal_bases) to(RelationType::IMPLEMENTS, id);
  }
  return edges;
}

std::vector<GraphNode> regulation_stub_nodes(const Json& reg_id, const std::vector<GraphEdge>& edges) {
  std::vector<GraphNode> stubs;
  std::unordered_set<std::string> kept;
  for (const GraphEdge& e : edges) {
    if (e.target_type != NodeLabel::REGULATION) continue;
    if (e.target == reg_id || !kept.insert(e.target.dump()).second) continue;
    stubs.push_back(node(e.target, NodeLabel::REGULATION, {}));
  }
  return stubs;
}

Json extraction_items(const Json& meta, std::string_view key) {
  const Json& extractions = get(meta, "extractions");
  if (!is_set(extractions)) return Json::array();
  if (!extractions.is_object()) throw TypeError("extractions must be a mapping");
  const Json& items = get(extractions, key);
  return is_set(items) ? items : Json::array();
}

const Json& item_text(const Json& item, std::string_view key) {
  static const Json kEmpty = "";
  if (!item.is_object()) throw TypeError("an extraction item must be a mapping");
  auto it = item.find(key);
  return it == item.end() ? kEmpty : *it;
}

void process_concepts(const Json& meta, const Json& version_id, GraphGenerationMeta& gen_meta,
                      std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges) {
  for (const Json& item : extraction_items(meta, "concepts")) {
    const Json& name = item_text(item, "name");
    if (!is_set(name)) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      continue;
    }
    GraphProperties props = properties(6);
    props.add("id", name)
        .add("name", name)
        .add("type", item_text(item, "type"))
        .add("description", item_text(item, "description"));
    nodes.push_back(node(name, NodeLabel::CONCEPT, std::move(props)));
    if (is_set(version_id)) {
      edges.push_back(edge(RelationType::MENTIONS_CONCEPT, version_id, name, NodeLabel::ARTICLE_VERSION,
                           NodeLabel::CONCEPT));
    }
  }
}

void process_obligations(const Json& meta, const Json& version_id, GraphGenerationMeta& gen_meta,
                         std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges) {
  static constexpr std::array<const char*, 9> kCopied = {"obligation_name", "obligation_text", "subject",
                                                         "action", "object", "condition", "constraint",
                                                         "modality", "sanction"};
  for (const Json& item : extraction_items(meta, "obligations")) {
    const Json& source_text = item_text(item, "source_text");
    if (!is_set(source_text)) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      continue;
    }
    if (!source_text.is_string()) throw TypeError("an obligation's source_text must be text");
    const std::string id = "OBL_" + digest16(source_text.get<std::string>());
    GraphProperties props = properties(kCopied.size() + 4);
    props.add("id", id);
    for (const char* key : kCopied) props.add(key, item_text(item, key));
    props.add("source_text", source_text);
    nodes.push_back(node(id, NodeLabel::OBLIGATION, std::move(props)));
    if (is_set(version_id)) {
      edges.push_back(edge(RelationType::CONTAINS_OBLIGATION, version_id, id, NodeLabel::ARTICLE_VERSION,
                           NodeLabel::OBLIGATION));
    }
  }
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  for (T& item : from) to.push_back(std::move(item));
}

// One chunk's road. The ids it emits enter `seen` only once the whole chunk
// has been mapped: a chunk that fails part-way leaves the sets as they were.
GraphAdditions generate_one_inner(const vorn_core::Logger& logger, const Json& chunk, SeenSets& seen,
                                  GraphGenerationMeta& gen_meta) {
  const Json& meta = need(chunk, "metadata");
  const Json& reg_id = need(meta, "regulation_id");
  const std::vector<std::string> amends_regulations =
      reg::read_amends_regulations(meta, "amends_regulations", "amends_regulation");
  const std::vector<std::string> revokes_regulations = id_list(get(meta, "revokes_regulations"), "revokes_regulations");
  Json amends_reg_id = nullptr;
  if (is_set(get(meta, "amends_regulation"))) {
    amends_reg_id = meta["amends_regulation"];
  } else if (is_set(get(meta, "amends_regulation_id"))) {
    amends_reg_id = meta["amends_regulation_id"];
  } else if (amends_regulations.size() == 1) {
    amends_reg_id = amends_regulations.front();
  }
  const std::vector<std::string> legal_bases = id_list(get(meta, "legal_bases"), "legal_bases");

  std::vector<GraphNode> nodes;
  nodes.push_back(regulation_node(reg_id, meta));
  std::vector<GraphEdge> edges = front_matter_relation_edges(reg_id, meta, amends_regulations, amends_reg_id, revokes_regulations,
                                           legal_bases);
  Json version_id = nullptr;
  const Json& sub = get(meta, "sub_chunk_index");
  if (!sub.is_null() && !sub.is_number()) throw TypeError("sub_chunk_index must be a number");
  const bool continuation = sub.is_number() && sub.get<double>() > 1;
  const Json& section_type = need(meta, "section_type");
  Contribution body;
  if (section_type == "body" && !continuation) {
    body = handle_body(logger, reg_id, amends_reg_id, meta, need(chunk, "text"), gen_meta);
  } else if (section_type == "explanation") {
    body = handle_explanation(reg_id, amends_reg_id, meta, need(chunk, "text"));
  }
  version_id = body.article_version_id;
  append(nodes, std::move(body.nodes));
  append(edges, std::move(body.edges));
  std::vector<GraphNode> concept_nodes, obligation_nodes;
  std::vector<GraphEdge> concept_edges, obligation_edges;
  process_concepts(meta, version_id, gen_meta, concept_nodes, concept_edges);
  process_obligations(meta, version_id, gen_meta, obligation_nodes, obligation_edges);
  append(nodes, std::move(concept_nodes));
  append(edges, std::move(concept_edges));
  append(nodes, std::move(obligation_nodes));
  append(edges, std::move(obligation_edges));

  const Json& chunk_id = get(meta, "chunk_id");
  const Json& file_id = get(meta, "file_id");
  for (GraphNode& n : nodes) {
    n.properties.set("chunk_id", chunk_id);
    n.properties.set("file_id", file_id);
  }
  append(nodes, regulation_stub_nodes(reg_id, edges));
  std::vector<GraphEdge> mentions;
  if (!chunk_id.is_null()) {
    mentions.reserve(nodes.size());
    for (const GraphNode& n : nodes) {
      mentions.push_back(edge(RelationType::MENTIONS, chunk_id, n.id, NodeLabel::CHUNK, n.type));
    }
  }
  for (GraphEdge& e : edges) {
    if (!is_owned(e.type)) continue;
    if (!e.properties) e.properties.emplace();
    e.properties->set("chunk_id", chunk_id);
  }

  std::unordered_set<std::string> new_nodes, new_edges;
  GraphAdditions out;
  out.nodes.reserve(nodes.size() + 1);
  for (GraphNode& n : nodes) {
    std::string key = key_text(n.id);
    if (seen.nodes.count(key) || !new_nodes.insert(std::move(key)).second) continue;
    out.nodes.push_back(std::move(n));
  }
  GraphProperties chunk_props = properties(3);
  chunk_props.add("id", chunk_id).add("chunk_id", chunk_id).add("file_id", file_id);
  out.nodes.push_back(node(chunk_id, NodeLabel::CHUNK, std::move(chunk_props)));
  out.edges.reserve(edges.size() + mentions.size());
  for (GraphEdge& e : edges) {
    std::string key = edge_key(e);
    if (seen.edges.count(key) || !new_edges.insert(std::move(key)).second) continue;
    out.edges.push_back(std::move(e));
  }
  append(out.edges, std::move(mentions));
  if (!gen_meta.empty()) out.generation_meta = gen_meta.to_dict();
  // The chunk is mapped: its ids now belong to the document.
  seen.nodes.merge(new_nodes);
  seen.edges.merge(new_edges);
  return out;
}

GraphAdditions generate_one(const vorn_core::Logger& logger, const Json& chunk, SeenSets& seen) {
  GraphGenerationMeta gen_meta;
  const Json& meta = get(chunk, "metadata");
  // Read for the error context only, before anything could change them.
  const Json& chunk_id = get(meta, "chunk_id");
  const Json& file_id = get(meta, "file_id");
  std::unique_ptr<reg::IDRegulationBaseError> error;
  reg::CaughtError caught;
  try {
    return generate_one_inner(logger, chunk, seen, gen_meta);
  } catch (const KeyError& e) {
    caught = reg::caught_error(std::current_exception());
    Json context = graph_context("generate_one");
    context["chunkId"] = chunk_id;
    context["fileId"] = file_id;
    context["missingFields"] = Json::array({e.key()});
    context["exceptionType"] = "KeyError";
    error = std::make_unique<reg::GraphInvalidChunkMetadataError>(
        std::nullopt, reg::ErrorOptions{.context = std::move(context), .exc = caught});
  } catch (...) {
    caught = reg::caught_error(std::current_exception());
    if (caught.is_interrupt) throw;
    Json context = graph_context("generate_one");
    context["chunkId"] = chunk_id;
    context["fileId"] = file_id;
    context["exceptionType"] = caught.type_name;
    error = std::make_unique<reg::GraphProcessingFailedError>(
        std::nullopt, reg::ErrorOptions{.context = std::move(context), .exc = caught});
  }
  log_graph_regulation_error(logger, *error, reg::ExcInfo::of(caught));
  gen_meta.add_error(*error);
  return GraphAdditions{{}, {}, gen_meta.to_dict()};
}

// "{'code': n, ...}" in first-met order.
std::string render_counts(const std::vector<std::pair<std::string, long long>>& counts) {
  std::string out = "{";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) out += ", ";
    out += repr_str(counts[i].first) + ": " + std::to_string(counts[i].second);
  }
  return out + "}";
}

void count(std::vector<std::pair<std::string, long long>>& counts, const std::string& code, long long n) {
  for (auto& [c, total] : counts) {
    if (c == code) {
      total += n;
      return;
    }
  }
  counts.emplace_back(code, n);
}

}  // namespace

IDRegulationGraphDataGenerator::IDRegulationGraphDataGenerator(std::string class_name)
    : logger_(vorn_core::LoggerManager().get_logger(class_name)) {}

Json IDRegulationGraphDataGenerator::generate(const Json& elements, const Json& /*options*/) {
  const Json additions = generate_additions(elements);
  Json out = Json::array();
  for (size_t i = 0; i < additions.size(); ++i) {
    Json copy = elements[i];
    Json meta = get(elements[i], "metadata").is_object() ? elements[i]["metadata"] : Json::object();
    for (auto& [key, value] : additions[i].items()) meta[key] = value;
    copy["metadata"] = std::move(meta);
    out.push_back(std::move(copy));
  }
  return out;
}

Json IDRegulationGraphDataGenerator::generate_additions(const Json& elements,
                                                        const vorn_core::Logger* call_logger) const {
  Json out = Json::array();
  for (const GraphAdditions& additions : generate_records(elements, call_logger)) out.push_back(additions.to_json());
  return out;
}

std::vector<GraphAdditions> IDRegulationGraphDataGenerator::generate_records(
    const Json& elements, const vorn_core::Logger* call_logger) const {
  const vorn_core::Logger& logger_ = call_logger != nullptr ? *call_logger : this->logger_;
  logger_.info("Starting IDRegulationGraphDataGenerator.");
  if (elements.is_null() || (elements.is_array() && elements.empty())) return {};
  if (!elements.is_array()) throw TypeError(std::string("elements must be a list, not ") + py_type_name(elements));
  for (const Json& element : elements) {
    if (!element.is_object()) throw TypeError(std::string("elements must be dictionaries, found ") + py_type_name(element));
    const Json& meta = get(element, "metadata");
    if (!meta.is_null() && !meta.is_object()) {
      throw TypeError(std::string("element metadata must be a dictionary, found ") + py_type_name(meta));
    }
  }
  const Json& first_meta = get(elements.front(), "metadata");
  std::vector<GraphAdditions> out;
  out.reserve(elements.size());
  if (!is_set(get(first_meta, "regulation_id"))) {
    Json context = graph_context("generate");
    context["fileId"] = get(first_meta, "file_id");
    reg::GraphSkipNoRegulationIdError error(std::nullopt, {.context = std::move(context)});
    log_graph_regulation_error(logger_, error);
    out.resize(elements.size());
    return out;
  }
  SeenSets seen;
  for (const Json& element : elements) out.push_back(generate_one(logger_, element, seen));

  std::vector<std::pair<std::string, long long>> omissions, errors;
  for (const GraphAdditions& additions : out) {
    const Json& record = additions.generation_meta;
    for (const Json& entry : get(record, "omissions").is_array() ? record["omissions"] : Json::array()) {
      const Json& n = get(entry, "count");
      count(omissions, py_str(get(entry, "code")), n.is_number_integer() ? n.get<long long>() : 0);
    }
    for (const Json& entry : get(record, "errors").is_array() ? record["errors"] : Json::array()) {
      count(errors, py_str(get(entry, "code")), 1);
    }
  }
  logger_.info("Graph generation document summary: chunk_count=%d omission_counts=%s error_counts=%s",
               Json::array({out.size(), render_counts(omissions), render_counts(errors)}));
  logger_.info("Generated graph data for %d chunks.", Json::array({out.size()}));
  return out;
}

}  // namespace vorn_tessary::data_generator::regulation
