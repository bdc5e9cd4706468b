// What the graph data generator adds to a chunk, as records: nodes and
// edges whose values view the chunks' document (or texts it keeps), and the
// record of what a chunk's mapping left out or failed on. The host builds
// Python dictionaries straight from them; to_json gives the same shape.
//   GraphNode n{GraphValue::of_fixed("Pasal 1"), id_regulation::NodeLabel::ARTICLE, {}};
//   n.to_json();  // {"id": "Pasal 1", "type": "Article", "properties": {}}
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/regulation/graph_chunk.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::data_generator::regulation {

// A value of the graph: none, a flag, a text built here (kept by the
// chunks' document), a static text, or a value of a chunk as the chunk
// gave it (viewed in the document). Copied freely; the document must
// outlive it.
struct GraphValue {
  enum class Kind : unsigned char { null, boolean, text, fixed, chunk };
  Kind kind = Kind::null;
  bool flag = false;
  std::string_view text;              // `text` and `fixed`
  const ChunkValue* chunk = nullptr;  // `chunk`

  GraphValue() = default;
  GraphValue(std::nullptr_t) {}
  GraphValue(const ChunkValue& value) : kind(Kind::chunk), chunk(&value) {}
  static GraphValue of_flag(bool value);
  static GraphValue of_fixed(std::string_view value);
  // A text that lives at least as long as the value.
  static GraphValue of_text(std::string_view kept);

  bool is_null() const { return kind == Kind::null || (kind == Kind::chunk && chunk->is_none()); }
  // The text of a text value (built, fixed or a chunk's text).
  std::optional<std::string_view> text_of() const;
  // As ChunkValue::key_text.
  std::string key_text() const;
  Json to_json() const;
};

// The properties of a node or edge in the order set; keys are the
// mapping's own names (static texts).
struct GraphProperties {
  std::vector<std::pair<std::string_view, GraphValue>> items;

  GraphProperties& add(std::string_view key, GraphValue value);
  // Replaces the value of `key` where it is, else adds it last.
  void set(std::string_view key, GraphValue value);
  // The value under `key`, nullptr when absent.
  const GraphValue* find(std::string_view key) const;
  Json to_json() const;
};

// {"id", "type", "properties"}: the id is any value (a concept's name, a
// chunk id), mostly a text built here.
struct GraphNode {
  GraphValue id;
  id_regulation::NodeLabel type;
  GraphProperties properties;
  Json to_json() const;
};

// {"type", "source", "target", "source_type", "target_type"} and, for
// owned and amending edges, "properties".
struct GraphEdge {
  id_regulation::RelationType type;
  GraphValue source;
  GraphValue target;
  id_regulation::NodeLabel source_type;
  id_regulation::NodeLabel target_type;
  std::optional<GraphProperties> properties;
  Json to_json() const;
};

// What generation adds to one chunk's metadata: "nodes", "edges" and, when
// not null, "graph_generation_meta".
struct GraphAdditions {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  Json generation_meta;
  Json to_json() const;
};

// What one chunk's mapping left out (counts per code) and the typed errors
// it met, serialised as {"omissions": [{"code", "count"}], "errors": [...]}.
class GraphGenerationMeta {
 public:
  void add_omission(id_regulation::IDRegulationErrorCode code, long long count = 1);
  void add_error(const id_regulation::IDRegulationBaseError& error);
  // Omissions with a count above 0, sorted by code; errors in order added.
  Json to_dict() const;
  bool empty() const;

 private:
  std::map<std::string, long long> omission_counts_;
  std::vector<Json> errors_;
};

}  // namespace vorn_tessary::data_generator::regulation
