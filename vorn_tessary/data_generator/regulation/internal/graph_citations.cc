/*
 * Turns a chunk's citations into CITES edges, and an elucidation chunk into an Explanation node
 * tied to the article version or regulation it explains. Both rely on ids built as text, so an
 * edge can point to a node that another chunk lists. That works only while the spelling here
 * matches the ids given to articles, versions and clauses elsewhere.
 */
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/data_generator/regulation/internal/graph_mapping.h"

namespace vorn_tessary::data_generator::regulation::internal {

// ---------------------------------------------------------------------------
// Citations and elucidation.

namespace {

// Gives the id a citation points to, or nothing if it cannot be settled. For article 5 of R with
// tag T and local clause 1: clause 1 alone gives that clause's id, article 9 alone gives
// "article:R:9", and clause 1 of article 9 gives nothing.
std::optional<std::string> resolve_citation_target(const ChunkValue& citation, const VersionIds& ids,
                                                   const std::set<std::string>& local_clauses) {
  const ChunkValue& article = citation.get("article");
  const ChunkValue& clause = citation.get("clause");
  const bool own_article = !article.truthy() || normalize_article(article) == ids.article_number;
  // The clause is tested first, so a citation of an unresolvable clause is dropped and not widened
  // to its article.
  if (clause.truthy()) {
    if (own_article && local_clauses.count(clause.str())) {
      return clause_id(ids.owner, ids.article_number, ids.version_tag, clause);
    }
    return std::nullopt;
  }
  if (article.truthy()) return "article:" + ids.owner + ":" + normalize_article(article);
  return std::nullopt;
}

}  // namespace

// Appends one edge per distinct, resolvable citation. Unresolved ones are counted as omissions,
// repeated ones are skipped uncounted.
void add_citation_edges(const ChunkValue& citations, const VersionIds& ids,
                        const std::set<std::string>& local_clauses, GraphGenerationMeta& gen_meta,
                        std::vector<GraphEdge>& edges) {
  // None simply means no citations; another non-list value is refused before any edge is added.
  if (!citations.is_list() && !citations.is_none()) {
    throw TypeError(std::string("citations must be a list, not ") + citations.type_name());
  }
  std::set<std::pair<std::string, std::string>> seen;
  for_each_item(citations, [&](const ChunkValue& citation) {
    if (!citation.is_map()) throw TypeError("a citation must be a mapping");
    const ChunkValue& source_clause = citation.get("source_clause");
    // The source clause is part of the key, so "ayat (1)" cited from clauses 2 and 3 yields two
    // edges.
    if (!seen.insert({source_clause.key_text(), citation.get("raw").key_text()}).second) return;
    std::optional<std::string> target = resolve_citation_target(citation, ids, local_clauses);
    if (!target) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      return;
    }
    const bool from_clause = source_clause.truthy();
    // The target label follows the clause field, just as the resolver does: a target found for a
    // citation with a clause is always a clause id.
    GraphEdge e =
        edge(RelationType::CITES,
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

// The source is an article version when the chunk names an article, otherwise the regulation
// itself.
Contribution handle_explanation(const ChunkValue& reg_id, const GraphValue& amends_reg_id,
                                const GraphChunk& chunk, const ChunkValue& chunk_text) {
  const ChunkValue& target = chunk.get(Key::target_article);
  const ChunkValue& explained = target.truthy() ? target : chunk.get(Key::article);
  Contribution out;
  std::string source;
  NodeLabel source_type = NodeLabel::REGULATION;
  if (explained.truthy()) {
    // The amended regulation owns the article only when a target article is given and the amended
    // id is known; otherwise the document's own id is used.
    const std::string regulation =
        target.truthy() && truthy(amends_reg_id) ? str(amends_reg_id) : reg_id.str();
    source = "article_version:" + regulation + ":" + normalize_article(explained) + ":" +
             need(chunk, Key::version_tag).str();
    source_type = NodeLabel::ARTICLE_VERSION;
  } else {
    source = reg_id.str();
  }
  // Hashing the source together with the text keeps identical wording, such as a stock phrase,
  // apart for different articles.
  const GraphValue id = own("EXPL_" + digest16(source + "\n" + chunk_text.str()));
  const GraphValue source_value = own(source);
  // Stays unset for a general elucidation, which has no article version.
  if (source_type == NodeLabel::ARTICLE_VERSION) out.article_version_id = source_value;
  GraphProperties props = properties(4);
  props.add("id", id).add("text", chunk_text);
  out.nodes.push_back(node(id, NodeLabel::EXPLANATION, std::move(props)));
  out.edges.push_back(
      edge(RelationType::HAS_EXPLANATION, source_value, id, source_type, NodeLabel::EXPLANATION));
  return out;
}

}  // namespace vorn_tessary::data_generator::regulation::internal
