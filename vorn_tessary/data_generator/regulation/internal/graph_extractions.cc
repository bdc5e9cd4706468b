/*
 * Turns the compliance extractions in a chunk's metadata into Concept and Obligation nodes, linked
 * from the chunk's article version when there is one. Items without their identifying text are
 * counted as omissions, while values of the wrong shape throw. Ids come from the item's own text,
 * so the same concept or obligation gets the same id in different chunks.
 */
#include <array>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/data_generator/regulation/internal/graph_mapping.h"

namespace vorn_tessary::data_generator::regulation::internal {

namespace {

// The items of one kind of the chunk's compliance extractions.
const ChunkValue& extraction_items(const GraphChunk& chunk, std::string_view key) {
  // Absent or empty extractions count as no items; a non-empty value that is not a mapping throws.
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
  // Presence is tested, not truth, so an empty value that is stored passes through as it is.
  return v.present() ? GraphValue(v) : fixed("");
}

}  // namespace

// The name serves as the node id, unchanged: "Arsip" and "arsip" would be two concepts.
void process_concepts(const GraphChunk& chunk, const std::optional<GraphValue>& version_id,
                      GraphGenerationMeta& gen_meta, std::vector<GraphNode>& nodes,
                      std::vector<GraphEdge>& edges) {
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
    // Without a version id the concept is still listed, just without an edge from an article.
    if (version_id && truthy(*version_id)) {
      edges.push_back(edge(RelationType::MENTIONS_CONCEPT, *version_id, name, NodeLabel::ARTICLE_VERSION,
                           NodeLabel::CONCEPT));
    }
  });
}

// The id is hashed from source_text alone, so two items quoting the same passage share one id even
// if their subjects differ.
void process_obligations(const GraphChunk& chunk, const std::optional<GraphValue>& version_id,
                         GraphGenerationMeta& gen_meta, std::vector<GraphNode>& nodes,
                         std::vector<GraphEdge>& edges) {
  // These fields are copied under their own names, with "" for an absent one, so the property set
  // is the same for all obligations.
  static constexpr std::array<const char*, 9> kCopied = {"obligation_name", "obligation_text", "subject",
                                                         "action",          "object",          "condition",
                                                         "constraint",      "modality",        "sanction"};
  for_each_item(extraction_items(chunk, "obligations"), [&](const ChunkValue& item) {
    const GraphValue source_text = item_text(item, "source_text");
    if (!truthy(source_text)) {
      gen_meta.add_omission(IDRegulationErrorCode::GRAPH_ITEM_DROPPED);
      return;
    }
    // An empty source_text was dropped above; a non-empty value that is not text, such as a
    // number, gets this far and throws, since it cannot be hashed as text.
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

}  // namespace vorn_tessary::data_generator::regulation::internal
