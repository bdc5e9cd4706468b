/*
 * Turns a JSON schema into a description that records wrong types instead of failing on them, then
 * checks that description. Validation settles the form of the whole schema first and compares
 * types with the allowed lists afterwards, so the later steps can read each text without testing
 * it. Errors carry the type names noted during the conversion.
 */
#include "vorn_tessary/indexer/graph/utils/schema_validator.h"

#include <algorithm>
#include <set>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/py_str_repr.h"

namespace vorn_tessary::indexer::graph::utils {

namespace {

std::string json_type_name(const Json& v) {
  if (v.is_string()) return "str";
  if (v.is_object()) return "dict";
  if (v.is_array()) return "list";
  if (v.is_boolean()) return "bool";
  // Integers also pass is_number, so this test must come before the float one.
  if (v.is_number_integer()) return "int";
  if (v.is_number()) return "float";
  return "NoneType";
}

KgSchemaValue json_value(const Json& v) {
  if (v.is_string()) return {v.get<std::string>(), "str"};
  return {std::nullopt, json_type_name(v)};
}

// The extra types in list form: sorted by code point, each quoted as
// Python quotes a string, "['FOUNDED', 'PERSON']".
std::string list_form(const std::set<std::string>& extra) {
  std::string out = "[";
  for (const std::string& type : extra) {  // UTF-8 byte order is code-point order
    // A size above 1 means an element already follows the opening bracket.
    if (out.size() > 1) out += ", ";
    out += repr_str(type);
  }
  return out + "]";
}

// Used types FOUNDED and PERSON against an allowed PERSON leave FOUNDED. Both sides become sets,
// so repeats in either have no effect.
std::set<std::string> outside(const std::set<std::string>& used, const std::vector<std::string>& allowed) {
  std::set<std::string> allowed_set(allowed.begin(), allowed.end());
  std::set<std::string> extra;
  for (const std::string& type : used) {
    if (!allowed_set.count(type)) extra.insert(type);
  }
  return extra;
}

}  // namespace

KgSchema KgSchema::from_json(const Json& schema) {
  KgSchema out;
  out.is_mapping = schema.is_object();
  out.truthy = py_truthy(schema);
  if (!out.is_mapping) return out;
  for (const auto& [key, value] : schema.items()) {
    // For {"P": 1} the entry has is_list false, value_type "int" and no relation types; a null
    // inside a list becomes an item without text, named "NoneType".
    KgSchemaEntry entry{{key, "str"}, value.is_array(), json_type_name(value), {}};
    if (entry.is_list) {
      for (const Json& item : value) entry.relation_types.push_back(json_value(item));
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

Json KgSchema::to_json() const {
  Json out = Json::object();
  for (const KgSchemaEntry& entry : entries) {
    // Assigning a fresh array first keeps an entity with no relations in the output as an empty
    // list.
    Json& relations = out[entry.entity_type.text.value_or("")] = Json::array();
    for (const KgSchemaValue& relation : entry.relation_types)
      relations.push_back(relation.text.value_or(""));
  }
  return out;
}

void validate_kg_schema(const KgSchema& schema, const TypeList& allowed_entity_types,
                        const TypeList& allowed_relation_types) {
  if (!schema.is_mapping) throw TypeError("kg_validation_schema must be a dictionary");
  if (schema.entries.empty()) throw ValueError("kg_validation_schema cannot be empty");
  // An empty relation list passes, since only the items present are checked.
  for (const KgSchemaEntry& entry : schema.entries) {
    if (!entry.entity_type.text) throw TypeError("Entity type keys must be strings");
    const std::string& entity = *entry.entity_type.text;
    if (!entry.is_list) {
      throw TypeError("Relationship values must be lists, got " + entry.value_type + " for entity '" +
                      entity + "'");
    }
    for (const KgSchemaValue& relation : entry.relation_types) {
      if (!relation.text) {
        throw TypeError("Relationship types must be strings, got " + relation.type_name + " in entity '" +
                        entity + "'");
      }
    }
  }
  // An absent list skips the check, while a present but empty one rejects every type used. Entity
  // types go first, so when both kinds are outside their lists only the entity message is raised.
  if (allowed_entity_types) {
    std::set<std::string> used;
    for (const KgSchemaEntry& entry : schema.entries) used.insert(*entry.entity_type.text);
    std::set<std::string> extra = outside(used, *allowed_entity_types);
    if (!extra.empty()) {
      throw ValueError("kg_validation_schema contains entity types not in allowed_entity_types: " +
                       list_form(extra));
    }
  }
  if (allowed_relation_types) {
    std::set<std::string> used;
    for (const KgSchemaEntry& entry : schema.entries) {
      for (const KgSchemaValue& relation : entry.relation_types) used.insert(*relation.text);
    }
    std::set<std::string> extra = outside(used, *allowed_relation_types);
    if (!extra.empty()) {
      throw ValueError("kg_validation_schema contains relation types not in allowed_relation_types: " +
                       list_form(extra));
    }
  }
}

}  // namespace vorn_tessary::indexer::graph::utils
