// The records a compliance extractor must return, as validators of a
// model's reply and as the JSON Schemas sent for structured output.
//   Json dumped = validate_concept_output(Json::parse(reply));
// Validation drops keys that match no field (at every level), strips
// surrounding whitespace from every text (list items too), gives absent
// fields their defaults and refuses anything of the wrong type: null or a
// number where text is expected, a list field that is no list, an item that
// is no mapping, a missing required field. All faults of a reply are listed
// together; one bad item refuses the whole reply. Pure functions.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::data_generator::regulation::compliance {

// The concept types the default concept prompt offers, in order.
const std::vector<std::string>& concept_types();
// The six obligation modalities, in order.
const std::vector<std::string>& modalities();

// A refused reply: a ValidationError (a ValueError) whose message lists each
// fault as "<location>\n  <message> [type=<type>]", and whose errors() are
// {"loc": [...], "type": ..., "msg": ...} maps. Neither holds input values.
class SchemaValidationError : public ValidationError {
 public:
  SchemaValidationError(const std::string& model, Json errors);
  const Json& errors() const { return errors_; }

 private:
  Json errors_;
};

// ConceptExtractionOutput: {"concepts": [{"name", "type", "description"}],
// "concept_relationships": [{"source", "predicate", "target"}]}. `name` and
// the three relationship fields are required.
Json validate_concept_output(const Json& reply);

// ObligationExtractionOutput: {"obligations": [items]}, every item field
// optional. An item's object is read under "object", else "target_object";
// it is written under "object" when `by_alias`, else "target_object".
Json validate_obligation_output(const Json& reply, bool by_alias);

// A single record: "ConceptItem", "ConceptRelationship", "ObligationItem",
// "ConceptExtractionOutput" or "ObligationExtractionOutput" (ValueError for
// another name). Same rules as above; `by_alias` matters for obligations.
Json validate_record(const std::string& model, const Json& value, bool by_alias = false);

// The JSON Schema of an output record, in the strict form structured output
// takes (every property required, no others), with the records' descriptions.
const Json& concept_output_schema();
const Json& obligation_output_schema();

// The description of a record class, as above.
const std::string& record_description(const std::string& model);

}  // namespace vorn_tessary::data_generator::regulation::compliance
