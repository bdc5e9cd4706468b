/*
 * Builds the values, property lists, nodes and edges that a chunk adds to the graph and writes
 * them as JSON. Each to_json goes one level down: additions to nodes and edges, these to their ids
 * and properties, and those to GraphValue::to_json, where a view is at last copied into a string.
 * Until then the records view texts and chunk values, so the document must still be alive when
 * to_json or key_text runs. GraphGenerationMeta keeps copies instead: code texts as map keys and
 * errors as JSON.
 */
#include "vorn_tessary/data_generator/regulation/graph_record.h"

#include "vorn_tessary/base/json.h"

namespace vorn_tessary::data_generator::regulation {

namespace reg = vorn_tessary::id_regulation;

GraphValue GraphValue::of_flag(bool value) {
  GraphValue v;
  v.kind = Kind::boolean;
  v.flag = value;
  return v;
}

GraphValue GraphValue::of_fixed(std::string_view value) {
  GraphValue v;
  v.kind = Kind::fixed;
  v.text = value;
  return v;
}

GraphValue GraphValue::of_text(std::string_view kept) {
  GraphValue v;
  v.kind = Kind::text;
  v.text = kept;
  return v;
}

std::optional<std::string_view> GraphValue::text_of() const {
  switch (kind) {
    case Kind::text:
    case Kind::fixed:
      return text;
    case Kind::chunk:
      if (chunk->is_text()) return chunk->text;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The `s` in front of a text keeps it apart from the JSON forms, none of which starts with that
// letter: the text `null` gives `snull`, the null value gives `null`.
std::string GraphValue::key_text() const {
  if (kind == Kind::chunk) return chunk->key_text();
  if (auto t = text_of()) {
    std::string out;
    out.reserve(t->size() + 1);
    out += 's';
    out += *t;
    return out;
  }
  return to_json().dump();
}

Json GraphValue::to_json() const {
  switch (kind) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return flag;
    case Kind::text:
    case Kind::fixed:
      return std::string(text);
    case Kind::chunk:
      return chunk->to_json();
  }
  return nullptr;
}

// Appends without looking for `key`, so it suits keys known to be new; `set` is the one that looks
// first. Returning the list lets calls be chained.
GraphProperties& GraphProperties::add(std::string_view key, GraphValue value) {
  items.emplace_back(key, std::move(value));
  return *this;
}

void GraphProperties::set(std::string_view key, GraphValue value) {
  for (auto& [k, v] : items) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  items.emplace_back(key, std::move(value));
}

// The pointer goes into `items` and holds until the list next grows, by `add` or by a `set` that
// appends.
const GraphValue* GraphProperties::find(std::string_view key) const {
  for (const auto& [k, v] : items) {
    if (k == key) return &v;
  }
  return nullptr;
}

Json GraphProperties::to_json() const {
  Json out(Json::value_t::object);
  for (const auto& [key, value] : items) out[std::string(key)] = value.to_json();
  return out;
}

Json GraphNode::to_json() const {
  Json out(Json::value_t::object);
  out["id"] = id.to_json();
  out["type"] = std::string(reg::to_string(type));
  out["properties"] = properties.to_json();
  return out;
}

Json GraphEdge::to_json() const {
  Json out(Json::value_t::object);
  out["type"] = std::string(reg::to_string(type));
  out["source"] = source.to_json();
  out["target"] = target.to_json();
  out["source_type"] = std::string(reg::to_string(source_type));
  out["target_type"] = std::string(reg::to_string(target_type));
  // An edge without properties has no such key at all, while an empty property list is written as
  // an empty object.
  if (properties) out["properties"] = properties->to_json();
  return out;
}

Json GraphAdditions::to_json() const {
  Json out(Json::value_t::object);
  // The node list is filled before `edges` is added: Json keeps its keys in insertion order, so
  // adding a key may move the stored values and leave this reference dangling.
  Json& node_list = out["nodes"] = Json::array();
  for (const GraphNode& n : nodes) node_list.push_back(n.to_json());
  Json& edge_list = out["edges"] = Json::array();
  for (const GraphEdge& e : edges) edge_list.push_back(e.to_json());
  if (!generation_meta.is_null()) out["graph_generation_meta"] = generation_meta;
  return out;
}

void GraphGenerationMeta::add_omission(reg::IDRegulationErrorCode code, long long count) {
  // A code met for the first time starts at 0. A count of 0 still leaves an entry in the map,
  // which is why to_dict and empty test for counts above 0.
  omission_counts_[std::string(reg::to_string(code))] += count;
}

void GraphGenerationMeta::add_error(const reg::IDRegulationBaseError& error) {
  errors_.push_back(error.to_dict());
}

Json GraphGenerationMeta::to_dict() const {
  Json omissions = Json::array();
  for (const auto& [code, count] : omission_counts_) {
    if (count > 0) omissions.push_back(Json{{"code", code}, {"count", count}});
  }
  Json errors = Json::array();
  for (const Json& e : errors_) errors.push_back(e);
  return Json{{"omissions", std::move(omissions)}, {"errors", std::move(errors)}};
}

bool GraphGenerationMeta::empty() const {
  for (const auto& [code, count] : omission_counts_) {
    if (count > 0) return false;
  }
  return errors_.empty();
}

}  // namespace vorn_tessary::data_generator::regulation
