#include "vorn_tessary/data_generator/regulation/internal/graph_mapping.h"

#include <algorithm>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"

namespace vorn_tessary::data_generator::regulation::internal {

// An absent value: walked as no items.
const ChunkValue& no_value() {
  static const ChunkValue kAbsent{};
  return kAbsent;
}

namespace {

std::string_view name_of(Key key) { return kGraphKeyNames[static_cast<size_t>(key)]; }

}  // namespace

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
    case GraphValue::Kind::null:
      return false;
    case GraphValue::Kind::boolean:
      return v.flag;
    case GraphValue::Kind::text:
    case GraphValue::Kind::fixed:
      return !v.text.empty();
    case GraphValue::Kind::chunk:
      return v.chunk->truthy();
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
                                const reg::ExcInfo& exc_info) {
  reg::record_id_regulation_failure(error, {.logger = &logger, .exc_info = exc_info});
}

Json graph_context(std::string_view operation) {
  return Json{{"stage", "graph_generator"}, {"operation", operation}};
}

std::string clause_id(const std::string& reg_id, const std::string& article_number,
                      const std::string& version_tag, const ChunkValue& clause) {
  return "clause:" + reg_id + ":" + article_number + ":" + version_tag + ":" + clause.str();
}

}  // namespace vorn_tessary::data_generator::regulation::internal
