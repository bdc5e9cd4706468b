// validate_kg_schema: checks the entity-to-relation schema that guides
// schema-bound triplet extraction, for its form and against allowed entity
// and relation types.
//   KgSchema schema = KgSchema::from_json({{"PERSON", {"WORKS_AT"}}});
//   validate_kg_schema(schema, std::vector<std::string>{"PERSON"}, std::nullopt);
// The schema is described as the host gave it (a caller's Python mapping
// keeps its non-string keys, tuples and numbers as type names), so the
// messages name what was wrong. Throws TypeError for a malformed schema,
// ValueError for an empty one or for types outside the allowed lists; the
// first failing check, in schema order, raises. No state: any thread may
// call it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::indexer::graph::utils {

// A value of the schema as far as the checks read it: its text when it is a
// string, else only the name of its type ("int", "tuple", ...).
struct KgSchemaValue {
  std::optional<std::string> text;
  std::string type_name;
};

struct KgSchemaEntry {
  KgSchemaValue entity_type;
  // The relation types when the value is a list; otherwise empty and
  // `value_type` names what it was.
  bool is_list = false;
  std::string value_type;
  std::vector<KgSchemaValue> relation_types;
};

struct KgSchema {
  bool is_mapping = false;
  // The value's truth as the host tests it (an empty list or mapping is
  // false).
  bool truthy = false;
  std::vector<KgSchemaEntry> entries;  // in the mapping's own order

  // A native caller's schema: an object of string lists. Anything else is
  // described by its JSON type ("list", "int", "float", "bool", "NoneType").
  static KgSchema from_json(const Json& schema);
  // The schema as an object of string lists; only for a schema that
  // validate_kg_schema accepted.
  Json to_json() const;
};

using TypeList = std::optional<std::vector<std::string>>;

void validate_kg_schema(const KgSchema& schema, const TypeList& allowed_entity_types = std::nullopt,
                        const TypeList& allowed_relation_types = std::nullopt);

}  // namespace vorn_tessary::indexer::graph::utils
