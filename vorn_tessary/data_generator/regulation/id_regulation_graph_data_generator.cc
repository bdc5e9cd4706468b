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
#include "vorn_tessary/base/json.h"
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
using Key = GraphKey;

// An absent value: walked as no items.
const ChunkValue& no_value() {
  static const ChunkValue kAbsent{};
  return kAbsent;
}

std::string_view name_of(Key key) { return kGraphKeyNames[static_cast<size_t>(key)]; }

// The metadata value under a key the mapping needs: KeyError naming the key
// when it is absent; TypeError when the chunk's metadata is none.
const ChunkValue& need(const GraphChunk& chunk, Key key) {
  if (!chunk.metadata.is_map()) {
    throw TypeError(std::string("'") + chunk.metadata.type_name() + "' object is not subscriptable");
  }
  const ChunkValue& v = chunk.get(key);
  if (!v.present()) throw KeyError(std::string(name_of(key)));
  return v;
}

// The entry under `key` of a nested map (a clause, an item): KeyError when
// absent, TypeError when `m` is no map.
const ChunkValue& need(const ChunkValue& m, std::string_view key) {
  if (!m.is_map()) throw TypeError(std::string("'") + m.type_name() + "' object is not subscriptable");
  const ChunkValue& v = m.get(key);
  if (!v.present()) throw KeyError(std::string(key));
  return v;
}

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

GraphValue fixed(std::string_view text) { return GraphValue::of_fixed(text); }

// The document whose chunks this thread maps: it keeps the texts built for
// their records.
thread_local GraphDocument* t_document = nullptr;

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
GraphValue own(std::string_view text) { return GraphValue::of_text(t_document->keep_text(text)); }

GraphProperties properties(size_t room) {
  GraphProperties p;
  p.items.reserve(room);
  return p;
}

GraphNode node(GraphValue id, NodeLabel type, GraphProperties properties) {
  return GraphNode{std::move(id), type, std::move(properties)};
}

GraphEdge edge(RelationType type, GraphValue source, GraphValue target, NodeLabel source_type, NodeLabel target_type) {
  return GraphEdge{type, std::move(source), std::move(target), source_type, target_type, std::nullopt};
}

bool is_owned(RelationType type) {
  return std::find(reg::OWNED_RELATION_TYPES.begin(), reg::OWNED_RELATION_TYPES.end(), type) !=
         reg::OWNED_RELATION_TYPES.end();
}

std::string str(const GraphValue& v) {
  if (auto t = v.text_of()) return std::string(*t);
  return py_str(v.to_json());
}

bool truthy(const GraphValue& v) {
  switch (v.kind) {
    case GraphValue::Kind::null: return false;
    case GraphValue::Kind::boolean: return v.flag;
    case GraphValue::Kind::text:
    case GraphValue::Kind::fixed: return !v.text.empty();
    case GraphValue::Kind::chunk: return v.chunk->truthy();
  }
  return false;
}

// Article numbers as every id of the graph writes them: trimmed, upper case.
std::string normalize_article(const ChunkValue& article) {
  if (article.is_text()) return to_upper(strip(article.text));
  return to_upper(strip(article.str()));
}

std::string digest16(const std::string& s) { return sha256_hex(s).substr(0, 16); }

// A list of regulation ids: a text is one id; a value of any other shape
// than a list of texts is recorded and gives none.
std::vector<std::string> id_list(const ChunkValue& value, std::string_view operation) {
  if (!value.truthy()) return {};
  if (value.is_text()) return {std::string(value.text)};
  if (value.is_list()) {
    std::vector<std::string> out;
    out.reserve(value.items.size());
    for (const ChunkValue& item : value.items) {
      if (!item.is_text()) return reg::coerce_to_id_list(value.to_json(), operation);
      out.emplace_back(item.text);
    }
    return out;
  }
  return reg::coerce_to_id_list(value.to_json(), operation);
}

// The amended regulations: the list key when the chunk has it, else the
// single-id key older chunks carry (a reported fallback).
std::vector<std::string> amends_regulations_of(const GraphChunk& chunk) {
  const ChunkValue& current = chunk.get(Key::amends_regulations);
  if (current.present()) return id_list(current, "read_amends_regulations");
  const ChunkValue& legacy = chunk.get(Key::amends_regulation);
  if (!legacy.truthy()) return {};
  Json meta(Json::value_t::object);
  meta["amends_regulation"] = legacy.to_json();
  return reg::read_amends_regulations(meta, "amends_regulations", "amends_regulation");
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

GraphNode regulation_node(const ChunkValue& reg_id, const GraphChunk& chunk) {
  const ChunkValue& title = chunk.get(Key::regulation_title);
  const ChunkValue& is_amendment = chunk.get(Key::is_amendment);
  GraphProperties props = properties(11);
  props.add("number", reg_id)
      .add("legislation_type", need(chunk, Key::legislation_type))
      .add("legislation_sub_type", chunk.get(Key::legislation_sub_type))
      .add("about", title.present() ? GraphValue(title) : fixed(""))
      .add("year", need(chunk, Key::regulation_year))
      .add("date", chunk.get(Key::issue_date))
      .add("effective_date", chunk.get(Key::effective_date))
      .add("is_amendment", is_amendment.present() ? GraphValue(is_amendment) : GraphValue::of_flag(false))
      .add("status", fixed("berlaku"));
  return node(reg_id, NodeLabel::REGULATION, std::move(props));
}

struct Level {
  const char* name;
  Key key;
  Key title_key;
  const char* number_property;
  NodeLabel label;
  RelationType edge;
};
constexpr std::array<Level, 4> kLevels = {{
    {"chapter", Key::chapter, Key::chapter_title, "chapter_number", NodeLabel::CHAPTER, RelationType::HAS_CHAPTER},
    {"part", Key::part, Key::part_title, "part_number", NodeLabel::PART, RelationType::HAS_PART},
    {"paragraph", Key::paragraph, Key::paragraph_title, "paragraph_number", NodeLabel::PARAGRAPH,
     RelationType::HAS_PARAGRAPH},
    {"subparagraph", Key::subparagraph, Key::subparagraph_title, "subparagraph_number", NodeLabel::SUBPARAGRAPH,
     RelationType::HAS_SUBPARAGRAPH},
}};

// The hierarchy node of level `depth` (0: chapter): its id lists every level
// from the chapter down.
GraphNode hierarchy_node(size_t depth, const ChunkValue& reg_id, const GraphChunk& chunk) {
  const Level& level = kLevels[depth];
  std::string id = std::string(level.name) + ":" + reg_id.str();
  for (size_t i = 0; i <= depth; ++i) {
    id += ':';
    id += need(chunk, kLevels[i].key).str();
  }
  GraphProperties props = properties(6);
  const GraphValue id_value = own(id);
  props.add("id", id_value).add("regulation_number", reg_id).add(level.number_property, need(chunk, level.key));
  const ChunkValue& title = chunk.get(level.title_key);
  if (title.truthy()) props.add("title", title);
  return node(id_value, level.label, std::move(props));
}

GraphNode article_node(const GraphValue& article_id, const GraphValue& article_number, const GraphValue& reg_id,
                       const GraphValue& section_type) {
  GraphProperties props = properties(6);
  props.add("id", article_id)
      .add("regulation_number", reg_id)
      .add("article_number", article_number)
      .add("section_type", section_type);
  return node(article_id, NodeLabel::ARTICLE, std::move(props));
}

GraphValue section_type_or_body(const GraphChunk& chunk) {
  const ChunkValue& section_type = chunk.get(Key::section_type);
  return section_type.present() ? GraphValue(section_type) : fixed("body");
}

GraphNode article_version_node(const GraphValue& version_id, const GraphValue& article_id,
                               const ChunkValue& version_index, reg::VersionType version_type,
                               const ChunkValue& chunk_text, const GraphChunk& chunk,
                               std::optional<reg::AmendmentOperation> operation) {
  GraphProperties props = properties(10);
  props.add("id", version_id)
      .add("article_id", article_id)
      .add("version_index", version_index)
      .add("version_type", fixed(reg::to_string(version_type)))
      .add("text", chunk_text)
      .add("section_type", section_type_or_body(chunk))
      .add("valid_from", chunk.get(Key::effective_date));
  if (operation) props.add("operation", fixed(reg::to_string(*operation)));
  return node(version_id, NodeLabel::ARTICLE_VERSION, std::move(props));
}

std::string clause_id(const std::string& reg_id, const std::string& article_number, const std::string& version_tag,
                      const ChunkValue& clause) {
  return "clause:" + reg_id + ":" + article_number + ":" + version_tag + ":" + clause.str();
}

// The texts every id of one article version repeats.
struct VersionIds {
  std::string owner;  // str() of the owning regulation's id
  std::string article_number;
  std::string version_tag;
  GraphValue article_number_value;
  GraphValue version_id;
};

void add_clause_nodes(const ChunkValue& clauses, const GraphValue& owner, const ChunkValue& version_tag,
                      const VersionIds& ids, std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges) {
  std::vector<GraphEdge> clause_edges;
  for_each_item(clauses, [&](const ChunkValue& clause) {
    const ChunkValue& number = need(clause, "clause");
    const GraphValue id = own(clause_id(ids.owner, ids.article_number, ids.version_tag, number));
    GraphProperties props = properties(8);
    props.add("id", id)
        .add("regulation_number", owner)
        .add("article_number", ids.article_number_value)
        .add("version_index", version_tag)
        .add("clause_number", number)
        .add("text", need(clause, "text"));
    clause_edges.push_back(edge(RelationType::HAS_CLAUSE, ids.version_id, id, NodeLabel::ARTICLE_VERSION,
                                NodeLabel::CLAUSE));
    nodes.push_back(node(id, NodeLabel::CLAUSE, std::move(props)));
  });
  for (GraphEdge& e : clause_edges) edges.push_back(std::move(e));
}

// ---------------------------------------------------------------------------
// Citations and elucidation.

std::optional<std::string> resolve_citation_target(const ChunkValue& citation, const VersionIds& ids,
                                                   const std::set<std::string>& local_clauses) {
  const ChunkValue& article = citation.get("article");
  const ChunkValue& clause = citation.get("clause");
  const bool own_article = !article.truthy() || normalize_article(article) == ids.article_number;
  if (clause.truthy()) {
    if (own_article && local_clauses.count(clause.str())) {
      return clause_id(ids.owner, ids.article_number, ids.version_tag, clause);
    }
    return std::nullopt;
  }
  if (article.truthy()) return "article:" + ids.owner + ":" + normalize_article(article);
  return std::nullopt;
}

void add_citation_edges(const ChunkValue& citations, const VersionIds& ids,
                        const std::set<std::string>& local_clauses, GraphGenerationMeta& gen_meta,
                        std::vector<GraphEdge>& edges) {
  if (!citations.is_list() && !citations.is_none()) {
    throw TypeError(std::string("citations must be a list, not ") + citations.type_name());
  }
  std::set<std::pair<std::string, std::string>> seen;
  for_each_item(citations, [&](const ChunkValue& citation) {
    if (!citation.is_map()) throw TypeError("a citation must be a mapping");
    const ChunkValue& source_clause = citation.get("source_clause");
    if (!seen.insert({source_clause.key_text(), citation.get("raw").key_text()}).second) return;
    std::optional<std::string> target = resolve_citation_target(citation, ids, local_clauses);
    if (!target) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      return;
    }
    const bool from_clause = source_clause.truthy();
    GraphEdge e = edge(RelationType::CITES,
                       from_clause ? own(clause_id(ids.owner, ids.article_number, ids.version_tag, source_clause))
                                   : ids.version_id,
                       own(*target), from_clause ? NodeLabel::CLAUSE : NodeLabel::ARTICLE_VERSION,
                       citation.get("clause").truthy() ? NodeLabel::CLAUSE : NodeLabel::ARTICLE);
    e.properties = properties(6);
    e.properties->add("citation_type", citation.get("type"))
        .add("raw", citation.get("raw"))
        .add("article", citation.get("article"))
        .add("clause", citation.get("clause"))
        .add("source_clause", source_clause);
    edges.push_back(std::move(e));
  });
}

struct Contribution {
  std::optional<GraphValue> article_version_id;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

Contribution handle_explanation(const ChunkValue& reg_id, const GraphValue& amends_reg_id, const GraphChunk& chunk,
                                const ChunkValue& chunk_text) {
  const ChunkValue& target = chunk.get(Key::target_article);
  const ChunkValue& explained = target.truthy() ? target : chunk.get(Key::article);
  Contribution out;
  std::string source;
  NodeLabel source_type = NodeLabel::REGULATION;
  if (explained.truthy()) {
    const std::string regulation = target.truthy() && truthy(amends_reg_id) ? str(amends_reg_id) : reg_id.str();
    source = "article_version:" + regulation + ":" + normalize_article(explained) + ":" +
             need(chunk, Key::version_tag).str();
    source_type = NodeLabel::ARTICLE_VERSION;
  } else {
    source = reg_id.str();
  }
  const GraphValue id = own("EXPL_" + digest16(source + "\n" + chunk_text.str()));
  const GraphValue source_value = own(source);
  if (source_type == NodeLabel::ARTICLE_VERSION) out.article_version_id = source_value;
  GraphProperties props = properties(4);
  props.add("id", id).add("text", chunk_text);
  out.nodes.push_back(node(id, NodeLabel::EXPLANATION, std::move(props)));
  out.edges.push_back(edge(RelationType::HAS_EXPLANATION, source_value, id, source_type, NodeLabel::EXPLANATION));
  return out;
}

// ---------------------------------------------------------------------------
// Article versions.

struct VersionSettings {
  reg::VersionType version_type;
  std::optional<reg::AmendmentOperation> operation;
  bool clauses_and_citations;
};

Contribution handle_article(const ChunkValue& reg_id, const GraphValue& owner_reg_id, const ChunkValue& article,
                            const GraphChunk& chunk, const ChunkValue& chunk_text, const VersionSettings& settings,
                            bool connect, GraphGenerationMeta& gen_meta) {
  VersionIds ids;
  ids.article_number = normalize_article(article);
  const ChunkValue& version_tag = need(chunk, Key::version_tag);
  ids.owner = str(owner_reg_id);
  ids.version_tag = version_tag.str();
  const GraphValue article_id = own("article:" + ids.owner + ":" + ids.article_number);
  ids.article_number_value = own(ids.article_number);
  ids.version_id = own("article_version:" + ids.owner + ":" + ids.article_number + ":" + ids.version_tag);
  Contribution out;
  out.article_version_id = ids.version_id;
  out.nodes.push_back(article_node(article_id, ids.article_number_value, owner_reg_id, section_type_or_body(chunk)));
  out.nodes.push_back(article_version_node(ids.version_id, article_id, version_tag, settings.version_type, chunk_text,
                                           chunk, settings.operation));
  out.edges.push_back(edge(RelationType::HAS_VERSION, article_id, ids.version_id, NodeLabel::ARTICLE,
                           NodeLabel::ARTICLE_VERSION));
  if (settings.operation) {
    GraphEdge amends =
        edge(RelationType::AMENDS, reg_id, ids.version_id, NodeLabel::REGULATION, NodeLabel::ARTICLE_VERSION);
    amends.properties = properties(2);
    amends.properties->add("operation", fixed(reg::to_string(*settings.operation)))
        .add("effective_date", chunk.get(Key::effective_date));
    out.edges.push_back(std::move(amends));
  }
  if (connect) {
    GraphValue parent(reg_id);
    NodeLabel parent_label = NodeLabel::REGULATION;
    for (size_t depth = 0; depth < kLevels.size(); ++depth) {
      if (!chunk.get(kLevels[depth].key).truthy()) break;
      GraphNode level = hierarchy_node(depth, reg_id, chunk);
      out.edges.push_back(edge(kLevels[depth].edge, std::move(parent), level.id, parent_label, kLevels[depth].label));
      parent = level.id;
      parent_label = kLevels[depth].label;
      out.nodes.push_back(std::move(level));
    }
    out.edges.push_back(edge(RelationType::HAS_ARTICLE, std::move(parent), article_id, parent_label,
                             NodeLabel::ARTICLE));
  }
  if (settings.clauses_and_citations) {
    const ChunkValue& clauses = chunk.get(Key::clauses);
    const ChunkValue& no_items = no_value();
    add_clause_nodes(clauses.truthy() ? clauses : no_items, owner_reg_id, version_tag, ids, out.nodes, out.edges);
    std::set<std::string> local;
    if (clauses.truthy()) {
      for_each_item(clauses, [&](const ChunkValue& clause) { local.insert(clause.get("clause").str()); });
    }
    const ChunkValue& citations = chunk.get(Key::citations);
    add_citation_edges(citations.truthy() ? citations : no_items, ids, local, gen_meta, out.edges);
  }
  return out;
}

}  // namespace

namespace {

// The document's seen node ids and edge keys. An owned edge's key holds the
// emitting chunk's id, so each chunk keeps its own copy.
struct SeenSets {
  std::unordered_set<std::string_view> nodes;  // texts kept by the document
  std::unordered_set<std::string_view> edges;
  // The current chunk's new keys, and room to build a key in.
  std::unordered_set<std::string_view> new_nodes;
  std::unordered_set<std::string_view> new_edges;
  std::string key;
};

// Appends the key text of `v` (GraphValue::key_text) to `key`.
void append_key(std::string& key, const GraphValue& v) {
  if (std::optional<std::string_view> t = v.text_of()) {
    key += 's';
    key += *t;
  } else {
    key += v.to_json().dump();
  }
}

void edge_key(const GraphEdge& e, std::string& key) {
  key.clear();
  append_key(key, e.source);
  key += '\x1f';
  key += 's';
  key += reg::to_string(e.type);
  key += '\x1f';
  append_key(key, e.target);
  if (is_owned(e.type)) {
    const GraphValue* chunk_id = e.properties ? e.properties->find("chunk_id") : nullptr;
    key += '\x1f';
    if (chunk_id) {
      append_key(key, *chunk_id);
    } else {
      key += "null";
    }
  }
}

// True when `key` is neither seen in the document nor new in this chunk;
// it is then new in this chunk (its text kept by the document).
bool first_time(const std::unordered_set<std::string_view>& seen, std::unordered_set<std::string_view>& fresh,
                const std::string& key) {
  if (seen.count(key) || fresh.count(key)) return false;
  fresh.insert(t_document->keep_text(key));
  return true;
}

Contribution handle_unsupported_body(const vorn_core::Logger& logger, const GraphValue& amends_reg_id,
                                     const GraphChunk& chunk, GraphGenerationMeta& gen_meta) {
  const ChunkValue& operation = chunk.get(Key::operation);
  const ChunkValue& target = chunk.get(Key::target_article);
  const std::string op = operation.is_text() ? std::string(operation.text) : std::string();
  const bool known_op = op == "update" || op == "insert" || op == "delete";
  Json context = graph_context("handle_body");
  context["chunkId"] = chunk.get(Key::chunk_id).to_json();
  context["fileId"] = chunk.get(Key::file_id).to_json();
  std::unique_ptr<reg::IDRegulationBaseError> error;
  const ChunkValue& group_level = chunk.get(Key::amendment_group_level);
  if (known_op && !target.is_none() && amends_reg_id.is_null() && amends_regulations_of(chunk).size() > 1) {
    context["amendmentOperation"] = operation.to_json();
    context["reason"] = "multi_amends";
    context["article"] = chunk.get(Key::article).to_json();
    context["targetArticle"] = target.to_json();
    error = std::make_unique<reg::GraphMultiAmendsUnsupportedError>(std::nullopt, reg::ErrorOptions{.context = context});
  } else if (op == "insert" && target.is_none()) {
    context["amendmentOperation"] = "insert";
    context["reason"] = group_level.truthy() ? Json(group_level.str()) : Json("group_insert");
    context["article"] = chunk.get(Key::article).to_json();
    error = std::make_unique<reg::GraphGroupAmendmentUnsupportedError>(std::nullopt, reg::ErrorOptions{.context = context});
  } else if (op == "delete" && target.is_none() && group_level.truthy()) {
    context["amendmentOperation"] = "delete";
    context["reason"] = group_level.str();
    context["article"] = chunk.get(Key::article).to_json();
    error = std::make_unique<reg::GraphGroupAmendmentUnsupportedError>(std::nullopt, reg::ErrorOptions{.context = context});
  } else {
    context["amendmentOperation"] = operation.to_json();
    context["article"] = chunk.get(Key::article).to_json();
    context["targetArticle"] = target.to_json();
    error = std::make_unique<reg::GraphUnhandledChunkShapeError>(std::nullopt, reg::ErrorOptions{.context = context});
  }
  log_graph_regulation_error(logger, *error);
  gen_meta.add_error(*error);
  return {};
}

Contribution handle_body(const vorn_core::Logger& logger, const ChunkValue& reg_id, const GraphValue& amends_reg_id,
                         const GraphChunk& chunk, const ChunkValue& chunk_text, GraphGenerationMeta& gen_meta) {
  const ChunkValue& operation = chunk.get(Key::operation);
  const ChunkValue& article = chunk.get(Key::article);
  const ChunkValue& target = chunk.get(Key::target_article);
  const std::optional<std::string_view> amends_text = amends_reg_id.text_of();
  const bool amended = !amends_reg_id.is_null() && !(amends_text && amends_text->empty());
  using reg::AmendmentOperation;
  using reg::VersionType;
  if (operation.is_none() && !article.is_none()) {
    return handle_article(reg_id, GraphValue(reg_id), need(chunk, Key::article), chunk, chunk_text,
                          {VersionType::ORIGINAL, std::nullopt, true}, true, gen_meta);
  }
  const std::string_view op = operation.is_text() ? operation.text : std::string_view();
  if (!target.is_none() && amended) {
    if (op == "update") {
      return handle_article(reg_id, amends_reg_id, need(chunk, Key::target_article), chunk, chunk_text,
                            {VersionType::AMENDED, AmendmentOperation::UPDATE, true}, false, gen_meta);
    }
    if (op == "insert") {
      return handle_article(reg_id, amends_reg_id, need(chunk, Key::target_article), chunk, chunk_text,
                            {VersionType::ORIGINAL, AmendmentOperation::INSERT, true}, false, gen_meta);
    }
    if (op == "delete") {
      return handle_article(reg_id, amends_reg_id, need(chunk, Key::target_article), chunk, chunk_text,
                            {VersionType::REPEALED, AmendmentOperation::DELETE, false}, false, gen_meta);
    }
  }
  return handle_unsupported_body(logger, amends_reg_id, chunk, gen_meta);
}

bool equal(const GraphValue& a, const ChunkValue& b) {
  if (a.kind == GraphValue::Kind::chunk && a.chunk == &b) return true;
  const std::optional<std::string_view> at = a.text_of();
  if (at && b.is_text()) return *at == b.text;
  if (at || b.is_text()) return false;
  return a.to_json() == b.to_json();
}

std::vector<GraphEdge> front_matter_relation_edges(const ChunkValue& reg_id, const GraphChunk& chunk,
                                                   const std::vector<std::string>& amends_regulations,
                                                   const GraphValue& amends_reg_id,
                                                   const std::vector<std::string>& revokes_regulations,
                                                   const std::vector<std::string>& legal_bases) {
  const ChunkValue& index = chunk.get(Key::chunk_index);
  const bool first = index.is_none() ? !index.present()
                                     : (index.kind == ChunkValue::Kind::integer ? index.integer == 1
                                                                                : index.kind == ChunkValue::Kind::real &&
                                                                                      index.real == 1);
  const ChunkValue& section_type = need(chunk, Key::section_type);
  const bool front_matter = section_type.is_text("front_matter");
  const bool declares = front_matter && first;
  std::vector<GraphEdge> edges;
  auto to = [&](RelationType type, const std::string& target) {
    edges.push_back(edge(type, reg_id, own(target), NodeLabel::REGULATION, NodeLabel::REGULATION));
  };
  if (declares) {
    for (const std::string& id : amends_regulations) to(RelationType::AMENDS, id);
  }
  const bool delete_without_target =
      chunk.get(Key::target_article).is_none() && chunk.get(Key::operation).is_text("delete");
  if (truthy(amends_reg_id) && (!front_matter || declares) && !delete_without_target) {
    edges.push_back(edge(RelationType::AMENDS, reg_id, amends_reg_id, NodeLabel::REGULATION, NodeLabel::REGULATION));
  }
  if (declares) {
    for (const std::string& id : revokes_regulations) to(RelationType::REVOKES, id);
    for (const std::string& id : legal_bases) to(RelationType::IMPLEMENTS, id);
  }
  return edges;
}

std::vector<GraphNode> regulation_stub_nodes(const ChunkValue& reg_id, const std::vector<GraphEdge>& edges) {
  std::vector<GraphNode> stubs;
  std::unordered_set<std::string> kept;
  for (const GraphEdge& e : edges) {
    if (e.target_type != NodeLabel::REGULATION) continue;
    if (equal(e.target, reg_id) || !kept.insert(e.target.key_text()).second) continue;
    stubs.push_back(node(e.target, NodeLabel::REGULATION, {}));
  }
  return stubs;
}

// The items of one kind of the chunk's compliance extractions.
const ChunkValue& extraction_items(const GraphChunk& chunk, std::string_view key) {
  const ChunkValue& extractions = chunk.get(Key::extractions);
  if (!extractions.truthy()) return no_value();
  if (!extractions.is_map()) throw TypeError("extractions must be a mapping");
  const ChunkValue& items = extractions.get(key);
  return items.truthy() ? items : no_value();
}

// An item's text under `key`, "" when absent.
GraphValue item_text(const ChunkValue& item, std::string_view key) {
  if (!item.is_map()) throw TypeError("an extraction item must be a mapping");
  const ChunkValue& v = item.get(key);
  return v.present() ? GraphValue(v) : fixed("");
}

void process_concepts(const GraphChunk& chunk, const std::optional<GraphValue>& version_id,
                      GraphGenerationMeta& gen_meta, std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges) {
  for_each_item(extraction_items(chunk, "concepts"), [&](const ChunkValue& item) {
    const GraphValue name = item_text(item, "name");
    if (!truthy(name)) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      return;
    }
    GraphProperties props = properties(6);
    props.add("id", name)
        .add("name", name)
        .add("type", item_text(item, "type"))
        .add("description", item_text(item, "description"));
    nodes.push_back(node(name, NodeLabel::CONCEPT, std::move(props)));
    if (version_id && truthy(*version_id)) {
      edges.push_back(edge(RelationType::MENTIONS_CONCEPT, *version_id, name, NodeLabel::ARTICLE_VERSION,
                           NodeLabel::CONCEPT));
    }
  });
}

void process_obligations(const GraphChunk& chunk, const std::optional<GraphValue>& version_id,
                         GraphGenerationMeta& gen_meta, std::vector<GraphNode>& nodes,
                         std::vector<GraphEdge>& edges) {
  static constexpr std::array<const char*, 9> kCopied = {"obligation_name", "obligation_text", "subject",
                                                         "action", "object", "condition", "constraint",
                                                         "modality", "sanction"};
  for_each_item(extraction_items(chunk, "obligations"), [&](const ChunkValue& item) {
    const GraphValue source_text = item_text(item, "source_text");
    if (!truthy(source_text)) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      return;
    }
    const std::optional<std::string_view> source = source_text.text_of();
    if (!source) throw TypeError("an obligation's source_text must be text");
    const GraphValue id = own("OBL_" + digest16(std::string(*source)));
    GraphProperties props = properties(kCopied.size() + 4);
    props.add("id", id);
    for (const char* key : kCopied) props.add(key, item_text(item, key));
    props.add("source_text", source_text);
    if (version_id && truthy(*version_id)) {
      edges.push_back(edge(RelationType::CONTAINS_OBLIGATION, *version_id, id, NodeLabel::ARTICLE_VERSION,
                           NodeLabel::OBLIGATION));
    }
    nodes.push_back(node(id, NodeLabel::OBLIGATION, std::move(props)));
  });
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  for (T& item : from) to.push_back(std::move(item));
}

// One chunk's road. The ids it emits enter `seen` only once the whole chunk
// has been mapped: a chunk that fails part-way leaves the sets as they were.
GraphAdditions generate_one_inner(const vorn_core::Logger& logger, const GraphChunk& chunk, SeenSets& seen,
                                  GraphGenerationMeta& gen_meta) {
  if (!chunk.metadata.present()) throw KeyError("metadata");
  const ChunkValue& reg_id = need(chunk, Key::regulation_id);
  const std::vector<std::string> amends_regulations = amends_regulations_of(chunk);
  const std::vector<std::string> revokes_regulations =
      id_list(chunk.get(Key::revokes_regulations), "revokes_regulations");
  GraphValue amends_reg_id;
  if (chunk.get(Key::amends_regulation).truthy()) {
    amends_reg_id = GraphValue(chunk.get(Key::amends_regulation));
  } else if (chunk.get(Key::amends_regulation_id).truthy()) {
    amends_reg_id = GraphValue(chunk.get(Key::amends_regulation_id));
  } else if (amends_regulations.size() == 1) {
    amends_reg_id = own(amends_regulations.front());
  }
  const std::vector<std::string> legal_bases = id_list(chunk.get(Key::legal_bases), "legal_bases");

  std::vector<GraphNode> nodes;
  nodes.reserve(16);
  nodes.push_back(regulation_node(reg_id, chunk));
  std::vector<GraphEdge> edges = front_matter_relation_edges(reg_id, chunk, amends_regulations, amends_reg_id,
                                                             revokes_regulations, legal_bases);
  const ChunkValue& sub = chunk.get(Key::sub_chunk_index);
  if (!sub.is_none() && !sub.is_number()) throw TypeError("sub_chunk_index must be a number");
  const bool continuation = sub.kind == ChunkValue::Kind::integer ? sub.integer > 1
                                                                  : sub.kind == ChunkValue::Kind::real && sub.real > 1;
  const ChunkValue& section_type = need(chunk, Key::section_type);
  auto text = [&]() -> const ChunkValue& {
    if (!chunk.text.present()) throw KeyError("text");
    return chunk.text;
  };
  Contribution body;
  if (section_type.is_text("body") && !continuation) {
    body = handle_body(logger, reg_id, amends_reg_id, chunk, text(), gen_meta);
  } else if (section_type.is_text("explanation")) {
    body = handle_explanation(reg_id, amends_reg_id, chunk, text());
  }
  const std::optional<GraphValue> version_id = body.article_version_id;
  append(nodes, std::move(body.nodes));
  append(edges, std::move(body.edges));
  std::vector<GraphNode> concept_nodes, obligation_nodes;
  std::vector<GraphEdge> concept_edges, obligation_edges;
  process_concepts(chunk, version_id, gen_meta, concept_nodes, concept_edges);
  process_obligations(chunk, version_id, gen_meta, obligation_nodes, obligation_edges);
  append(nodes, std::move(concept_nodes));
  append(edges, std::move(concept_edges));
  append(nodes, std::move(obligation_nodes));
  append(edges, std::move(obligation_edges));

  const ChunkValue& chunk_id = chunk.get(Key::chunk_id);
  const ChunkValue& file_id = chunk.get(Key::file_id);
  for (GraphNode& n : nodes) {
    n.properties.set("chunk_id", chunk_id);
    n.properties.set("file_id", file_id);
  }
  append(nodes, regulation_stub_nodes(reg_id, edges));
  std::vector<GraphEdge> mentions;
  if (!chunk_id.is_none()) {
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

  seen.new_nodes.clear();
  seen.new_edges.clear();
  GraphAdditions out;
  out.nodes.reserve(nodes.size() + 1);
  for (GraphNode& n : nodes) {
    seen.key.clear();
    append_key(seen.key, n.id);
    if (first_time(seen.nodes, seen.new_nodes, seen.key)) out.nodes.push_back(std::move(n));
  }
  GraphProperties chunk_props = properties(3);
  chunk_props.add("id", chunk_id).add("chunk_id", chunk_id).add("file_id", file_id);
  out.nodes.push_back(node(chunk_id, NodeLabel::CHUNK, std::move(chunk_props)));
  out.edges.reserve(edges.size() + mentions.size());
  for (GraphEdge& e : edges) {
    edge_key(e, seen.key);
    if (first_time(seen.edges, seen.new_edges, seen.key)) out.edges.push_back(std::move(e));
  }
  append(out.edges, std::move(mentions));
  if (!gen_meta.empty()) out.generation_meta = gen_meta.to_dict();
  // The chunk is mapped: its ids now belong to the document.
  seen.nodes.insert(seen.new_nodes.begin(), seen.new_nodes.end());
  seen.edges.insert(seen.new_edges.begin(), seen.new_edges.end());
  return out;
}

GraphAdditions generate_one(const vorn_core::Logger& logger, const GraphChunk& chunk, SeenSets& seen) {
  GraphGenerationMeta gen_meta;
  // Read for the error context only.
  const ChunkValue& chunk_id = chunk.get(Key::chunk_id);
  const ChunkValue& file_id = chunk.get(Key::file_id);
  std::unique_ptr<reg::IDRegulationBaseError> error;
  reg::CaughtError caught;
  try {
    return generate_one_inner(logger, chunk, seen, gen_meta);
  } catch (const KeyError& e) {
    caught = reg::caught_error(std::current_exception());
    Json context = graph_context("generate_one");
    context["chunkId"] = chunk_id.to_json();
    context["fileId"] = file_id.to_json();
    context["missingFields"] = Json::array({e.key()});
    context["exceptionType"] = "KeyError";
    error = std::make_unique<reg::GraphInvalidChunkMetadataError>(
        std::nullopt, reg::ErrorOptions{.context = std::move(context), .exc = caught});
  } catch (...) {
    caught = reg::caught_error(std::current_exception());
    if (caught.is_interrupt) throw;
    Json context = graph_context("generate_one");
    context["chunkId"] = chunk_id.to_json();
    context["fileId"] = file_id.to_json();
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

const Json& null_json() {
  static const Json kNull = nullptr;
  return kNull;
}

const Json& get(const Json& m, std::string_view key) {
  if (!m.is_object()) return null_json();
  auto it = m.find(key);
  return it == m.end() ? null_json() : *it;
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
  GraphDocument document = GraphDocument::from_json(elements);
  Json out = Json::array();
  for (const GraphAdditions& additions : generate_records(document, call_logger)) out.push_back(additions.to_json());
  return out;
}

std::vector<GraphAdditions> IDRegulationGraphDataGenerator::generate_records(
    GraphDocument& document, const vorn_core::Logger* call_logger) const {
  const vorn_core::Logger& logger = call_logger != nullptr ? *call_logger : logger_;
  log_start(logger);
  bool mapped = false;
  std::vector<GraphAdditions> out = map_records(document, logger, mapped);
  if (mapped) log_summary(out, logger);
  return out;
}

void IDRegulationGraphDataGenerator::log_start(const vorn_core::Logger& logger) const {
  logger.info("Starting IDRegulationGraphDataGenerator.");
}

std::vector<GraphAdditions> IDRegulationGraphDataGenerator::map_records(GraphDocument& document,
                                                                        const vorn_core::Logger& logger_,
                                                                        bool& mapped) const {
  mapped = false;
  if (document.not_a_list) throw TypeError("elements must be a list, not " + *document.not_a_list);
  const std::vector<GraphChunk>& chunks = document.chunks;
  if (chunks.empty()) return {};
  for (const GraphChunk& chunk : chunks) {
    if (!chunk.element.is_map()) {
      throw TypeError(std::string("elements must be dictionaries, found ") + chunk.element.type_name());
    }
    if (!chunk.metadata.is_none() && !chunk.metadata.is_map()) {
      throw TypeError(std::string("element metadata must be a dictionary, found ") + chunk.metadata.type_name());
    }
  }
  std::vector<GraphAdditions> out;
  out.reserve(chunks.size());
  if (!chunks.front().get(Key::regulation_id).truthy()) {
    Json context = graph_context("generate");
    context["fileId"] = chunks.front().get(Key::file_id).to_json();
    reg::GraphSkipNoRegulationIdError error(std::nullopt, {.context = std::move(context)});
    log_graph_regulation_error(logger_, error);
    out.resize(chunks.size());
    return out;
  }
  SeenSets seen;
  DocumentScope scope(document);
  for (const GraphChunk& chunk : chunks) out.push_back(generate_one(logger_, chunk, seen));
  mapped = true;
  return out;
}

void IDRegulationGraphDataGenerator::log_summary(const std::vector<GraphAdditions>& out,
                                                 const vorn_core::Logger& logger_) const {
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
}

}  // namespace vorn_tessary::data_generator::regulation
