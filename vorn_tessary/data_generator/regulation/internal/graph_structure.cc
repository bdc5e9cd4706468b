/*
 * Maps a chunk to the regulation node and to article, version, hierarchy and clause nodes with
 * their edges. handle_body picks the case from the operation, article and target article;
 * handle_article builds the whole contribution for the shapes it supports, and the rest end in
 * handle_unsupported_body, which records an error and contributes nothing. Ids are texts joined
 * with colons, so every place that names the same element must build its id from the same parts.
 * These texts are kept by the document of the current DocumentScope, which must be open on the
 * thread.
 */
#include <array>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/data_generator/regulation/internal/graph_mapping.h"

namespace vorn_tessary::data_generator::regulation::internal {

// ---------------------------------------------------------------------------
// Node builders.

GraphNode regulation_node(const ChunkValue& reg_id, const GraphChunk& chunk) {
  // A missing legislation type or year throws KeyError through need. Title and is_amendment get
  // their fallbacks only when the key is absent; a value that is present but none is passed on as
  // it is.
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

namespace {

// One rung of the hierarchy: the prefix of its ids, the metadata keys it is read from, the
// property holding its number, its label, and the edge that leads into it from its parent.
struct Level {
  const char* name;
  Key key;
  Key title_key;
  const char* number_property;
  NodeLabel label;
  RelationType edge;
};
// Ordered from the outermost level to the innermost. The position is the depth that hierarchy_node
// and handle_article count with, so reordering the rows changes both the ids and the parent of
// each node.
constexpr std::array<Level, 4> kLevels = {{
    {"chapter", Key::chapter, Key::chapter_title, "chapter_number", NodeLabel::CHAPTER,
     RelationType::HAS_CHAPTER},
    {"part", Key::part, Key::part_title, "part_number", NodeLabel::PART, RelationType::HAS_PART},
    {"paragraph", Key::paragraph, Key::paragraph_title, "paragraph_number", NodeLabel::PARAGRAPH,
     RelationType::HAS_PARAGRAPH},
    {"subparagraph", Key::subparagraph, Key::subparagraph_title, "subparagraph_number",
     NodeLabel::SUBPARAGRAPH, RelationType::HAS_SUBPARAGRAPH},
}};

// The hierarchy node of level `depth` (0: chapter): its id lists every level
// from the chapter down.
GraphNode hierarchy_node(size_t depth, const ChunkValue& reg_id, const GraphChunk& chunk) {
  const Level& level = kLevels[depth];
  std::string id = std::string(level.name) + ":" + reg_id.str();
  // Repeating the outer levels keeps equal numbers apart: part 1 of chapter II in regulation R
  // becomes "part:R:II:1", and part 1 of chapter III becomes "part:R:III:1". An absent outer level
  // throws KeyError here; handle_article avoids that by stopping at the first level without a
  // value.
  for (size_t i = 0; i <= depth; ++i) {
    id += ':';
    id += need(chunk, kLevels[i].key).str();
  }
  GraphProperties props = properties(6);
  const GraphValue id_value = own(id);
  props.add("id", id_value)
      .add("regulation_number", reg_id)
      .add(level.number_property, need(chunk, level.key));
  const ChunkValue& title = chunk.get(level.title_key);
  if (title.truthy()) props.add("title", title);
  return node(id_value, level.label, std::move(props));
}

// The node holds nothing that depends on the version, as several versions of an article share its
// id.
GraphNode article_node(const GraphValue& article_id, const GraphValue& article_number,
                       const GraphValue& reg_id, const GraphValue& section_type) {
  GraphProperties props = properties(6);
  props.add("id", article_id)
      .add("regulation_number", reg_id)
      .add("article_number", article_number)
      .add("section_type", section_type);
  return node(article_id, NodeLabel::ARTICLE, std::move(props));
}

// Falls back to "body" only when the key is absent, for the article node and its version alike.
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
  // Set only for amendments, so an original version carries no operation property.
  if (operation) props.add("operation", fixed(reg::to_string(*operation)));
  return node(version_id, NodeLabel::ARTICLE_VERSION, std::move(props));
}

// Adds a CLAUSE node and a HAS_CLAUSE edge from the version for each clause. The owner is the
// regulation the article belongs to, which for an amendment is the amended one. A clause that is
// no map throws TypeError, and one without "clause" or "text" throws KeyError.
void add_clause_nodes(const ChunkValue& clauses, const GraphValue& owner, const ChunkValue& version_tag,
                      const VersionIds& ids, std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges) {
  std::vector<GraphEdge> clause_edges;
  for_each_item(clauses, [&](const ChunkValue& clause) {
    const ChunkValue& number = need(clause, "clause");
    // For owner R, article 5A, version tag 2 and clause 1 the id is "clause:R:5A:2:1". The version
    // tag keeps the same clause of two versions apart.
    const GraphValue id = own(clause_id(ids.owner, ids.article_number, ids.version_tag, number));
    GraphProperties props = properties(8);
    props.add("id", id)
        .add("regulation_number", owner)
        .add("article_number", ids.article_number_value)
        .add("version_index", version_tag)
        .add("clause_number", number)
        .add("text", need(clause, "text"));
    clause_edges.push_back(
        edge(RelationType::HAS_CLAUSE, ids.version_id, id, NodeLabel::ARTICLE_VERSION, NodeLabel::CLAUSE));
    nodes.push_back(node(id, NodeLabel::CLAUSE, std::move(props)));
  });
  for (GraphEdge& e : clause_edges) edges.push_back(std::move(e));
}

// ---------------------------------------------------------------------------
// Article versions.

struct VersionSettings {
  // Chosen by handle_body for each supported chunk shape and stored on the version node as text.
  reg::VersionType version_type;
  // Empty for an original article. When set, the version node gets an operation property and the
  // regulation gets an AMENDS edge to the version.
  std::optional<reg::AmendmentOperation> operation;
  // False for a delete: the version still stores the chunk's text, but no clause nodes or citation
  // edges are made.
  bool clauses_and_citations;
};

// Builds the article, its version and everything attached to them. reg_id is the regulation the
// chunk comes from and owner_reg_id the one the article belongs to; they differ for amendments,
// where ids use the owner while the AMENDS edge starts at reg_id. With connect set, the article is
// also hung under the chunk's hierarchy.
Contribution handle_article(const ChunkValue& reg_id, const GraphValue& owner_reg_id,
                            const ChunkValue& article, const GraphChunk& chunk, const ChunkValue& chunk_text,
                            const VersionSettings& settings, bool connect, GraphGenerationMeta& gen_meta) {
  VersionIds ids;
  ids.article_number = normalize_article(article);
  const ChunkValue& version_tag = need(chunk, Key::version_tag);
  ids.owner = str(owner_reg_id);
  ids.version_tag = version_tag.str();
  // No version tag here, so chunks with different versions of an article lead to one article id.
  // Owner R, article " 5a " and tag 2 give "article:R:5A" and "article_version:R:5A:2".
  const GraphValue article_id = own("article:" + ids.owner + ":" + ids.article_number);
  ids.article_number_value = own(ids.article_number);
  ids.version_id = own("article_version:" + ids.owner + ":" + ids.article_number + ":" + ids.version_tag);
  Contribution out;
  out.article_version_id = ids.version_id;
  out.nodes.push_back(
      article_node(article_id, ids.article_number_value, owner_reg_id, section_type_or_body(chunk)));
  out.nodes.push_back(article_version_node(ids.version_id, article_id, version_tag, settings.version_type,
                                           chunk_text, chunk, settings.operation));
  out.edges.push_back(edge(RelationType::HAS_VERSION, article_id, ids.version_id, NodeLabel::ARTICLE,
                           NodeLabel::ARTICLE_VERSION));
  if (settings.operation) {
    // This edge points at the article version, unlike the AMENDS edges between regulations, and
    // carries what was done and from when.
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
    // Walks down from the regulation and stops at the first level without a value, so levels below
    // a gap are ignored. A chunk with a chapter and a paragraph but no part hangs its article
    // directly under the chapter; a chunk without a chapter hangs it under the regulation.
    for (size_t depth = 0; depth < kLevels.size(); ++depth) {
      if (!chunk.get(kLevels[depth].key).truthy()) break;
      GraphNode level = hierarchy_node(depth, reg_id, chunk);
      out.edges.push_back(
          edge(kLevels[depth].edge, std::move(parent), level.id, parent_label, kLevels[depth].label));
      // parent was moved into the edge above and must be set again before its next use. level.id
      // has to be read before level itself is moved into the nodes.
      parent = level.id;
      parent_label = kLevels[depth].label;
      out.nodes.push_back(std::move(level));
    }
    out.edges.push_back(
        edge(RelationType::HAS_ARTICLE, std::move(parent), article_id, parent_label, NodeLabel::ARTICLE));
  }
  if (settings.clauses_and_citations) {
    const ChunkValue& clauses = chunk.get(Key::clauses);
    // for_each_item walks a single value once as itself, so a falsy one is replaced by the absent
    // value, which yields no items.
    const ChunkValue& no_items = no_value();
    add_clause_nodes(clauses.truthy() ? clauses : no_items, owner_reg_id, version_tag, ids, out.nodes,
                     out.edges);
    // The clause numbers this version defines, in the same str() form that ends their clause ids,
    // for add_citation_edges to compare with.
    std::set<std::string> local;
    if (clauses.truthy()) {
      for_each_item(clauses, [&](const ChunkValue& clause) { local.insert(clause.get("clause").str()); });
    }
    const ChunkValue& citations = chunk.get(Key::citations);
    add_citation_edges(citations.truthy() ? citations : no_items, ids, local, gen_meta, out.edges);
  }
  return out;
}

// Records why a chunk cannot be mapped instead of throwing, so the caller gets an empty
// contribution without a version id. The order of the tests matters: the last branch takes
// whatever the specific ones leave.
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
  // The target article is known but its owner is not: an update of article 5 with amended
  // regulations A and B and a null amends_reg_id ends here. amends_regulations_of is tested last
  // because reading it can itself record a problem.
  if (known_op && !target.is_none() && amends_reg_id.is_null() && amends_regulations_of(chunk).size() > 1) {
    context["amendmentOperation"] = operation.to_json();
    context["reason"] = "multi_amends";
    context["article"] = chunk.get(Key::article).to_json();
    context["targetArticle"] = target.to_json();
    error = std::make_unique<reg::GraphMultiAmendsUnsupportedError>(std::nullopt,
                                                                    reg::ErrorOptions{.context = context});
  } else if (op == "insert" && target.is_none()) {
    context["amendmentOperation"] = "insert";
    // The group level, when given, is the reason; otherwise the fixed text "group_insert" stands
    // for it.
    context["reason"] = group_level.truthy() ? Json(group_level.str()) : Json("group_insert");
    context["article"] = chunk.get(Key::article).to_json();
    error = std::make_unique<reg::GraphGroupAmendmentUnsupportedError>(std::nullopt,
                                                                       reg::ErrorOptions{.context = context});
  } else if (op == "delete" && target.is_none() && group_level.truthy()) {
    context["amendmentOperation"] = "delete";
    context["reason"] = group_level.str();
    context["article"] = chunk.get(Key::article).to_json();
    error = std::make_unique<reg::GraphGroupAmendmentUnsupportedError>(std::nullopt,
                                                                       reg::ErrorOptions{.context = context});
  } else {
    // Also reached by a delete with neither a target article nor a group level, and by an
    // operation that is not one of the three known texts.
    context["amendmentOperation"] = operation.to_json();
    context["article"] = chunk.get(Key::article).to_json();
    context["targetArticle"] = target.to_json();
    error = std::make_unique<reg::GraphUnhandledChunkShapeError>(std::nullopt,
                                                                 reg::ErrorOptions{.context = context});
  }
  log_graph_regulation_error(logger, *error);
  gen_meta.add_error(*error);
  return {};
}

}  // namespace

Contribution handle_body(const vorn_core::Logger& logger, const ChunkValue& reg_id,
                         const GraphValue& amends_reg_id, const GraphChunk& chunk,
                         const ChunkValue& chunk_text, GraphGenerationMeta& gen_meta) {
  const ChunkValue& operation = chunk.get(Key::operation);
  const ChunkValue& article = chunk.get(Key::article);
  const ChunkValue& target = chunk.get(Key::target_article);
  const std::optional<std::string_view> amends_text = amends_reg_id.text_of();
  // Null and empty text both mean that no single amended regulation is known.
  const bool amended = !amends_reg_id.is_null() && !(amends_text && amends_text->empty());
  using reg::AmendmentOperation;
  using reg::VersionType;
  // An original article: it belongs to the chunk's own regulation and is connected to its
  // hierarchy. An operation given as none is treated like an absent one.
  if (operation.is_none() && !article.is_none()) {
    return handle_article(reg_id, GraphValue(reg_id), need(chunk, Key::article), chunk, chunk_text,
                          {VersionType::ORIGINAL, std::nullopt, true}, true, gen_meta);
  }
  const std::string_view op = operation.is_text() ? operation.text : std::string_view();
  // Amendments take their number from target_article, not article, and belong to the amended
  // regulation. They are not connected, since the hierarchy is built under reg_id and would place
  // the article in the amending regulation's chapters.
  if (!target.is_none() && amended) {
    if (op == "update") {
      return handle_article(reg_id, amends_reg_id, need(chunk, Key::target_article), chunk, chunk_text,
                            {VersionType::AMENDED, AmendmentOperation::UPDATE, true}, false, gen_meta);
    }
    if (op == "insert") {
      // An inserted article has no earlier text to amend, so its version is ORIGINAL although the
      // operation is set.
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

}  // namespace vorn_tessary::data_generator::regulation::internal
