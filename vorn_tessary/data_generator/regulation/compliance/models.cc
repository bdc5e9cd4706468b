/*
 * Checks a model's JSON reply against fixed record shapes and builds the JSON Schemas that
 * describe the same shapes. Each validating function creates a fresh Validator, walks the reply
 * while faults pile up in its errors, then calls finish, which throws them together or returns the
 * rebuilt value. A refused field leaves null in that value, so it may be used only after finish
 * has let it through. The schemas are built on first use from strict_object and
 * record_description, and their field names have to stay in step with the keys the Validator
 * methods read.
 */
#include "vorn_tessary/data_generator/regulation/compliance/models.h"

#include <functional>
#include <map>
#include <string_view>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::data_generator::regulation::compliance {

// Validator::concept_item takes any string as a type, so this list does not limit what a reply may
// hold. The default concept system prompt spells out the same names in the same order; change both
// together.
const std::vector<std::string>& concept_types() {
  static const std::vector<std::string> v = {"entity",       "concept",     "process",    "role",
                                             "organization", "requirement", "constraint", "condition"};
  return v;
}

const std::vector<std::string>& modalities() {
  static const std::vector<std::string> v = {"OBLIGATION", "PROHIBITION", "REQUIREMENT",
                                             "PROCEDURE",  "DEFINITION",  "SANCTION"};
  return v;
}

namespace {

// Joins the parts of each location with dots, so ["concepts", 0, "name"] prints as
// concepts.0.name, and an empty location, meaning the value itself, prints as (root). Only
// location, message and type are printed, which keeps reply text out of the message.
std::string describe_errors(const std::string& model, const Json& errors) {
  const size_t n = errors.size();
  std::string out = std::to_string(n) + " validation error" + (n == 1 ? "" : "s") + " for " + model;
  for (const Json& e : errors) {
    std::string loc;
    for (const Json& part : e["loc"]) {
      if (!loc.empty()) loc += '.';
      // A part is either a key or a list index put there by list(), hence the two conversions.
      loc += part.is_string() ? part.get<std::string>() : std::to_string(part.get<long long>());
    }
    out += '\n';
    out += loc.empty() ? std::string_view("(root)") : std::string_view(loc);
    out += "\n  ";
    out += e["msg"].get<std::string>();
    out += " [type=";
    out += e["type"].get<std::string>();
    out += ']';
  }
  return out;
}

// One validation pass: collects faults with their locations.
class Validator {
 public:
  Json errors = Json::array();

  void fault(const Json& loc, const char* type, const char* msg) {
    errors.push_back({{"loc", loc}, {"type", type}, {"msg", msg}});
  }

  // Extends a copy, so the caller's location stays usable for the sibling fields and items checked
  // after this one.
  static Json at(const Json& loc, const Json& part) {
    Json l = loc;
    l.push_back(part);
    return l;
  }

  // A text field: stripped; `fallback` when absent (null fallback: required).
  Json text(const Json& obj, const Json& loc, const std::string& key, const char* fallback,
            const char* alias_of = nullptr) {
    const Json* v = nullptr;
    std::string used = key;
    // A present key wins even when its value is wrong: with "object": null and a good
    // "target_object", the null is faulted and the alias is not tried.
    if (obj.contains(key)) {
      v = &obj[key];
    } else if (alias_of && obj.contains(alias_of)) {
      v = &obj[alias_of];
      // Remembered so that a type fault points at the key the reply really used.
      used = alias_of;
    }
    if (!v) {
      // Only absence counts as missing. A required text of blanks is stripped to "" and passes.
      if (!fallback) fault(at(loc, key), "missing", "Field required");
      return fallback ? Json(fallback) : Json();
    }
    if (!v->is_string()) {
      fault(at(loc, used), "string_type", "Input should be a valid string");
      return Json();
    }
    return std::string(strip(v->get<std::string>()));
  }

  // An absent list is an empty one. Each item is checked with its own index in the location, and a
  // refused item still adds a null to the result, so the walk goes on and later faults are
  // collected too.
  Json list(const Json& obj, const Json& loc, const std::string& key,
            const std::function<Json(const Json&, const Json&)>& item) {
    Json out = Json::array();
    if (!obj.contains(key)) return out;
    const Json& v = obj[key];
    if (!v.is_array()) {
      fault(at(loc, key), "list_type", "Input should be a valid list");
      return out;
    }
    for (size_t i = 0; i < v.size(); ++i) out.push_back(item(v[i], at(at(loc, key), i)));
    return out;
  }

  // Must be called before any field is read. On false the fault is already recorded and the caller
  // returns null at once, so a non-mapping item yields one fault instead of one for each field.
  bool mapping(const Json& v, const Json& loc) {
    if (v.is_object()) return true;
    fault(loc, "model_type", "Input should be a valid dictionary or instance of the model");
    return false;
  }

  Json concept_item(const Json& v, const Json& loc) {
    if (!mapping(v, loc)) return Json();
    // Braced initialisers are evaluated left to right, so faults are recorded in the order the
    // fields are written here.
    return Json{{"name", text(v, loc, "name", nullptr)},
                {"type", text(v, loc, "type", "")},
                {"description", text(v, loc, "description", "")}};
  }

  Json relationship(const Json& v, const Json& loc) {
    if (!mapping(v, loc)) return Json();
    return Json{{"source", text(v, loc, "source", nullptr)},
                {"predicate", text(v, loc, "predicate", nullptr)},
                {"target", text(v, loc, "target", nullptr)}};
  }

  Json obligation(const Json& v, const Json& loc, bool by_alias) {
    if (!mapping(v, loc)) return Json();
    Json o = Json::object();
    for (const char* k : {"obligation_name", "obligation_text", "subject", "action"}) {
      o[k] = text(v, loc, k, "");
    }
    // by_alias changes only the key that is written. Reading tries "object" first and
    // "target_object" second in both modes.
    o[by_alias ? "object" : "target_object"] = text(v, loc, "object", "", "target_object");
    for (const char* k : {"condition", "constraint", "authority"}) o[k] = text(v, loc, k, "");
    // Labels are bare strings with no key of their own, so text() does not fit; a bad second label
    // of the first obligation is located at obligations.0.domain_labels.1.
    o["domain_labels"] = list(v, loc, "domain_labels", [&](const Json& item, const Json& l) {
      if (!item.is_string()) {
        fault(l, "string_type", "Input should be a valid string");
        return Json();
      }
      return Json(std::string(strip(item.get<std::string>())));
    });
    for (const char* k : {"modality", "sanction", "source_text"}) o[k] = text(v, loc, k, "");
    return o;
  }

  Json concept_output(const Json& v) {
    const Json root = Json::array();
    if (!mapping(v, root)) return Json();
    Json out = Json::object();
    out["concepts"] =
        list(v, root, "concepts", [&](const Json& i, const Json& l) { return concept_item(i, l); });
    out["concept_relationships"] = list(v, root, "concept_relationships",
                                        [&](const Json& i, const Json& l) { return relationship(i, l); });
    return out;
  }

  Json obligation_output(const Json& v, bool by_alias) {
    const Json root = Json::array();
    if (!mapping(v, root)) return Json();
    Json out = Json::object();
    out["obligations"] = list(v, root, "obligations",
                              [&](const Json& i, const Json& l) { return obligation(i, l, by_alias); });
    return out;
  }
};

// The gate that keeps partly null results from leaving this code. It must run after the whole
// walk, and it empties v.errors when it throws, so the Validator is spent by then.
Json finish(const std::string& model, Validator& v, Json out) {
  if (!v.errors.empty()) throw SchemaValidationError(model, std::move(v.errors));
  return out;
}

}  // namespace

// The base class is initialised before errors_, so the message is composed from errors while it is
// still intact; only then is it moved into the member.
SchemaValidationError::SchemaValidationError(const std::string& model, Json errors)
    : ValidationError(describe_errors(model, errors)), errors_(std::move(errors)) {}

Json validate_concept_output(const Json& reply) {
  Validator v;
  Json out = v.concept_output(reply);
  return finish("ConceptExtractionOutput", v, std::move(out));
}

Json validate_obligation_output(const Json& reply, bool by_alias) {
  Validator v;
  Json out = v.obligation_output(reply, by_alias);
  return finish("ObligationExtractionOutput", v, std::move(out));
}

Json validate_record(const std::string& model, const Json& value, bool by_alias) {
  Validator v;
  // Locations start at the record itself: a ConceptItem without a name is reported at "name",
  // while the same fault inside a full output is at "concepts.0.name".
  const Json root = Json::array();
  Json out;
  if (model == "ConceptItem") {
    out = v.concept_item(value, root);
  } else if (model == "ConceptRelationship") {
    out = v.relationship(value, root);
  } else if (model == "ObligationItem") {
    out = v.obligation(value, root, by_alias);
  } else if (model == "ConceptExtractionOutput") {
    out = v.concept_output(value);
  } else if (model == "ObligationExtractionOutput") {
    out = v.obligation_output(value, by_alias);
  } else {
    throw ValueError("no compliance record named " + repr_str(model));
  }
  return finish(model, v, std::move(out));
}

// strict_object looks up its title here, so a record needs an entry in this map before a schema
// can be built for it. The reference stays valid because the map is static.
const std::string& record_description(const std::string& model) {
  static const std::map<std::string, std::string> d = {
      {"ConceptItem", "A single concept extracted from a regulation article."},
      {"ConceptRelationship",
       "An LLM-extracted concept-to-concept relationship.\n\n"
       "The `predicate` is a dynamic string expected to be UPPER_SNAKE_CASE\n"
       "(e.g. WAJIB_MENYAMPAIKAN, MEMILIKI_BATAS). It becomes a labelled edge\n"
       "in the downstream graph."},
      {"ConceptExtractionOutput", "Output schema for the concept sub-extractor LLM call."},
      {"ObligationItem",
       "A single compliance-testable normative requirement.\n\n"
       "Carries the canonical seven-tuple of a norm (subject, action, object,\n"
       "condition, modality, sanction and source text) plus a readable name, the\n"
       "full text of the norm, a constraint (deadline or threshold) kept apart\n"
       "from the condition (trigger), the authority named by the norm and domain\n"
       "labels for tagging.\n\n"
       "`target_object` is read and written as \"object\" towards the model; the\n"
       "field name avoids shadowing a built-in name."},
      {"ObligationExtractionOutput", "Output schema for the obligation sub-extractor LLM call."},
  };
  auto it = d.find(model);
  if (it == d.end()) throw ValueError("no compliance record named " + repr_str(model));
  return it->second;
}

namespace {

// Derives required from the property keys, so a property added to a record becomes required
// without a second edit. This is stricter than the Validator, which fills in defaults for optional
// fields and drops unknown keys.
Json strict_object(const std::string& title, const Json& properties) {
  Json required = Json::array();
  for (auto it = properties.begin(); it != properties.end(); ++it) required.push_back(it.key());
  return {{"type", "object"},         {"title", title},       {"description", record_description(title)},
          {"properties", properties}, {"required", required}, {"additionalProperties", false}};
}

Json text_property(const std::string& title) { return {{"type", "string"}, {"title", title}}; }

Json list_of(const std::string& title, Json items) {
  return {{"type", "array"}, {"title", title}, {"items", std::move(items)}};
}

}  // namespace

const Json& concept_output_schema() {
  static const Json schema = [] {
    Json item = strict_object("ConceptItem", {{"name", text_property("Name")},
                                              {"type", text_property("Type")},
                                              {"description", text_property("Description")}});
    Json rel = strict_object("ConceptRelationship", {{"source", text_property("Source")},
                                                     {"predicate", text_property("Predicate")},
                                                     {"target", text_property("Target")}});
    Json s = strict_object("ConceptExtractionOutput",
                           {{"concepts", list_of("Concepts", {{"$ref", "#/$defs/ConceptItem"}})},
                            {"concept_relationships",
                             list_of("Concept Relationships", {{"$ref", "#/$defs/ConceptRelationship"}})}});
    // The "#/$defs/..." references resolve from the document root, so the definitions belong on
    // the outermost schema and their keys must equal the names used in the references.
    s["$defs"] = {{"ConceptItem", item}, {"ConceptRelationship", rel}};
    return s;
  }();
  return schema;
}

const Json& obligation_output_schema() {
  // The lambda runs once, on the first call; initialisation of a function-local static is
  // thread-safe, and later calls share the result.
  static const Json schema = [] {
    Json props = Json::object();
    // Fields are added in the order Validator::obligation writes them. The schema offers "object"
    // alone; "target_object" is accepted on reading but never asked for.
    for (const char* k : {"obligation_name", "obligation_text", "subject", "action", "object", "condition",
                          "constraint", "authority"}) {
      std::string title = k;
      title[0] = static_cast<char>(std::toupper(title[0]));
      for (char& c : title) c = c == '_' ? ' ' : c;
      props[k] = text_property(title);
    }
    props["domain_labels"] = list_of("Domain Labels", {{"type", "string"}});
    props["modality"] = text_property("Modality");
    props["sanction"] = text_property("Sanction");
    props["source_text"] = text_property("Source Text");
    Json item = strict_object("ObligationItem", props);
    Json s = strict_object("ObligationExtractionOutput",
                           {{"obligations", list_of("Obligations", {{"$ref", "#/$defs/ObligationItem"}})}});
    s["$defs"] = {{"ObligationItem", item}};
    return s;
  }();
  return schema;
}

}  // namespace vorn_tessary::data_generator::regulation::compliance
