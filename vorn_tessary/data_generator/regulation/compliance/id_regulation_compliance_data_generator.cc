/*
 * Extracts concepts and obligations from regulation chunks with a language model and yields one
 * section per chunk, in input order. The constructor checks settings and prompts. A run then
 * builds or reuses processors, picks the eligible chunks, queues their calls, runs them
 * concurrently and turns each outcome into a status and payload, from which the sections are
 * built. A failed call becomes a fallback section with an error record, while malformed elements,
 * bad options, an unusable model setup or too high a share of fallbacks throw. The outer entry
 * point merges the sections into each element's metadata.
 */
#include "vorn_tessary/data_generator/regulation/compliance/id_regulation_compliance_data_generator.h"

#include <algorithm>
#include <set>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/data_generator/regulation/compliance/models.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/errors.h"
#include "vorn_tessary/utils/text_number.h"

namespace vorn_tessary::data_generator::regulation::compliance {

namespace reg = vorn_tessary::id_regulation;
using vorn_inference::LMCall;
using vorn_inference::LMOutput;
using vorn_inference::LMRequestProcessor;

// Used only when skip_section_types is unset. An empty list given by the caller is kept as it is,
// so no chunk is then skipped by type.
const std::vector<std::string>& default_skip_section_types() {
  static const std::vector<std::string> v = {"front_matter", "closing"};
  return v;
}

namespace {

Json init_context(const char* reason = nullptr) {
  Json c = {{"stage", "compliance"}, {"operation", "init"}};
  if (reason) c["reason"] = reason;
  return c;
}

// On a key clash the value from more wins, so call it after the fixed context keys are set only
// with keys that may replace them.
void append(Json& context, const Json& more) {
  for (auto it = more.begin(); it != more.end(); ++it) context[it.key()] = it.value();
}

// "{name}" for a message, cut so that a caller's long template stays short.
std::string shown_field(const std::string& name) {
  // Length is counted in code points, so the cut does not split a multi-byte character. A
  // 40-character name is shown whole; one of 41 becomes its first 40 plus "...".
  std::string shown = code_point_length(name) > 40 ? py_slice(name, 0, 40) + "..." : name;
  return "{" + shown + "}";
}

// The user template must hold its field and no other.
void validate_user_template(const std::string& tmpl, const std::string& required,
                            const std::string& setting) {
  const std::vector<std::string> fields = vorn_inference::template_fields(tmpl);  // ValueError
  // The missing field is tested before stray ones. A template holding only {text} where
  // {article_text} is required is therefore reported as missing its placeholder, not as holding a
  // foreign one.
  if (std::find(fields.begin(), fields.end(), required) == fields.end()) {
    throw reg::ComplianceInvalidConfigError("The " + setting + " template is missing the {" + required +
                                                "} placeholder. Add {" + required + "} to " + setting +
                                                " and create the generator again.",
                                            {.context = init_context(setting.c_str())});
  }
  for (const std::string& f : fields) {
    if (f != required) {
      throw reg::CompliancePromptTemplateInvalidError(
          "The " + setting + " template may hold only the {" + required +
              "} placeholder, but it also holds " + shown_field(f) +
              ". Write braces meant for the model doubled ({{ and }}) and create the generator again.",
          {.context = init_context(setting.c_str())});
    }
  }
}

// A system prompt is sent as it is rendered: it may hold no field.
void validate_system_prompt(const std::string& tmpl, const std::string& setting) {
  // Declared outside the try block because the placeholder check after it still needs the list.
  std::vector<std::string> fields;
  try {
    fields = vorn_inference::template_fields(tmpl);
  } catch (const ValueError& e) {
    throw reg::CompliancePromptTemplateInvalidError(
        "The " + setting + " template has an unpaired brace (" + e.what() +
            "). Write braces meant for the model doubled ({{ and }}) and create the generator again.",
        {.context = init_context(setting.c_str()), .exc = reg::caught_error(std::current_exception())});
  }
  // Doubled braces are not meant to count as fields, so literal JSON in a system prompt has to be
  // written with {{ and }}. Only the first field found is named in the message.
  if (!fields.empty()) {
    throw reg::CompliancePromptTemplateInvalidError(
        "The " + setting + " template holds the placeholder " + shown_field(fields.front()) +
            ", and system prompts take none. Write braces meant for the model doubled ({{ and }}) "
            "and create the generator again.",
        {.context = init_context(setting.c_str())});
  }
}

// Falsy values count as absent, as `value or default` reads them.
bool falsy(const Json& v) {
  // Covers null, false, "", zero and empty containers. A string such as "0" is not falsy, so it
  // survives as an id, whereas the number 0 is treated as no id.
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
         (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         (v.is_number_integer() && v.get<long long>() == 0) ||
         (v.is_number_float() && v.get<double>() == 0) || ((v.is_array() || v.is_object()) && v.empty());
}

// Leave exc_info at its default for failures that were detected by a check and have no caught
// exception behind them.
void log_compliance_error(const vorn_core::Logger& logger, reg::IDRegulationBaseError& error,
                          const reg::ExcInfo& exc_info = {}) {
  reg::record_id_regulation_failure(error, {.logger = &logger, .exc_info = exc_info});
}

// The facts of a caught error; provider errors carry their type for the
// typed classification.
reg::CaughtError facts(std::exception_ptr error) {
  // Starts from the generic facts and overrides them only for the two types handled below. The
  // pointer must not be null, since rethrowing a null exception_ptr is undefined.
  reg::CaughtError c = reg::caught_error(error);
  try {
    // An exception_ptr does not reveal its type, so the error is rethrown here just to let the
    // catch clauses sort it. Other types end in the empty catch-all and keep the generic facts.
    std::rethrow_exception(error);
  } catch (const vorn_inference::ProviderError& e) {
    c.type_name = e.name();
    c.module = "vorn_inference.exceptions";
    c.provider_error_type = e.name();
  } catch (const SchemaValidationError& e) {
    c.type_name = "ValidationError";
    Json entries = Json::array();
    // Only the location and type of each validation error are kept; other details it may carry do
    // not enter the error record.
    for (const Json& x : e.errors()) entries.push_back({{"loc", x["loc"]}, {"type", x["type"]}});
    c.validation_errors = entries;
  } catch (...) {
  }
  return c;
}

// Has the same list keys as a successful payload, so the section builder reads fallback and
// success alike. A label other than "concept" gets the obligation shape.
Json empty_payload(const std::string& label) {
  if (label == "concept") return {{"concepts", Json::array()}, {"concept_relationships", Json::array()}};
  return {{"obligations", Json::array()}};
}

// Payload validation failures are logged here under a fixed name, regardless of the class_name
// given to the constructor or a logger passed for the run. The static is built once, on first use.
const vorn_core::Logger& class_named_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("IDRegulationComplianceDataGenerator");
  return logger;
}

// The obligation request's JSON text.
std::string obligation_payload(const std::string& regulation_id, const Json& article,
                               const std::string& text) {
  Json p = Json::object();
  p["regulation_id"] = regulation_id;
  // A null article is sent as an empty string; other values are sent as text, so a numeric article
  // 5 becomes "5".
  p["article_number"] = article.is_null() ? std::string() : py_str(article);
  p["article_text"] = text;
  DumpOptions o;
  o.ensure_ascii = false;
  return dumps(p, o);
}

}  // namespace

// Checks everything before settings_ is filled, so a setting or prompt that is refused throws and
// no generator exists. class_name only chooses the logger.
IDRegulationComplianceDataGenerator::IDRegulationComplianceDataGenerator(ComplianceSettings s,
                                                                         std::string class_name)
    : logger_(vorn_core::LoggerManager().get_logger(class_name)) {
  // The limit is later cast to size_t, where a negative number would turn into a huge one, and
  // zero would allow no call to run.
  if (s.max_concurrent_requests < 1) {
    throw reg::ComplianceInvalidConfigError("max_concurrent_requests must be >= 1, got " +
                                                std::to_string(s.max_concurrent_requests) +
                                                ". Set max_concurrent_requests to at least 1 and retry.",
                                            {.context = init_context()});
  }
  if (s.min_text_length < 0) {
    throw reg::ComplianceInvalidConfigError(
        "The min_text_length setting must be 0 or greater. Set min_text_length to 0 or more and "
        "create the generator again.",
        {.context = init_context()});
  }
  validate_user_template(s.concept_user_prompt, "article_text", "concept_user_prompt");
  validate_user_template(s.obligation_user_prompt, "payload", "obligation_user_prompt");
  validate_system_prompt(s.concept_system_prompt, "concept_system_prompt");
  validate_system_prompt(s.obligation_system_prompt, "obligation_system_prompt");
  // An unset list takes the default. This reads s, so it has to come before s is moved into
  // settings_.
  skip_ = s.skip_section_types ? *s.skip_section_types : default_skip_section_types();
  // Null or any other non-object becomes an empty object, which lets ensure_processor read empty()
  // as "nothing configured" for both settings.
  if (!s.hyperparameters.is_object()) s.hyperparameters = Json::object();
  if (!s.retry_config.is_object()) s.retry_config = Json::object();
  settings_ = std::move(s);
}

// Hashes the three strings as a JSON array, which keeps their borders apart: plain joining would
// give "a" + "bc" and "ab" + "c" the same key. The model id is left out, as it belongs to the
// generator's settings and not to a single processor.
std::string IDRegulationComplianceDataGenerator::make_processor_key(const std::string& extractor_type,
                                                                    const std::string& system_prompt,
                                                                    const std::string& user_prompt) {
  DumpOptions o;
  o.item_separator = ",";
  o.key_separator = ":";
  o.ensure_ascii = true;
  return sha256_hex(dumps(Json::array({extractor_type, system_prompt, user_prompt}), o));
}

// Returns the cached processor for this extractor and prompt pair, or builds and stores one.
// processors_ keeps ownership, so the caller must not delete the pointer or use it after the
// generator is gone. The schema is not part of the key: a changed schema under the same extractor
// and prompts would still return the old processor.
const LMRequestProcessor* IDRegulationComplianceDataGenerator::ensure_processor(
    const std::string& extractor_type, const std::string& system_prompt, const std::string& user_prompt,
    const Json& response_schema, const vorn_core::Logger& logger) {
  const std::string key = make_processor_key(extractor_type, system_prompt, user_prompt);
  auto found = processors_.find(key);
  if (found != processors_.end()) return found->second.get();
  // Logged only when a processor is really built, with the first 12 characters of the key to tell
  // entries apart.
  logger.info("Initialising LMRequestProcessor for '%s' extractor (model=%s, key=%s)",
              Json::array({extractor_type, settings_.model_id, key.substr(0, 12)}));
  Json kwargs = {{"model_id", settings_.model_id}};
  if (!settings_.credentials.is_null()) kwargs["credentials"] = settings_.credentials;
  Json config = {{"response_schema", response_schema}};
  // A model stack that cannot be built: recorded, then raised chained.
  auto config_failure = [&](const char* reason, const char* message) {
    const Json context = {
        {"stage", "compliance"}, {"operation", "init"}, {"extractor", extractor_type}, {"reason", reason}};
    const reg::CaughtError caught = facts(std::current_exception());
    reg::ComplianceInvalidConfigError error(message, {.context = context, .exc = caught});
    log_compliance_error(logger, error, reg::ExcInfo::of(caught));
    error.set_cause(std::current_exception());
    return error;
  };
  if (!settings_.retry_config.empty()) {
    try {
      // Parsing into RetryConfig and writing it back checks the setting here and hands the invoker
      // the parsed form instead of the caller's raw JSON.
      config["retry_config"] = vorn_inference::RetryConfig::from_json(settings_.retry_config).to_json();
    } catch (const std::exception&) {
      throw config_failure("retry_config",
                           "The compliance retry_config setting is invalid. Correct retry_config and "
                           "create the generator again.");
    }
  }
  // Left out when empty, so the config carries no default_hyperparameters key at all.
  if (!settings_.hyperparameters.empty()) config["default_hyperparameters"] = settings_.hyperparameters;
  kwargs["config"] = std::move(config);
  std::shared_ptr<vorn_inference::BaseLMInvoker> invoker;
  try {
    invoker = vorn_inference::build_lm_invoker(kwargs);
  } catch (const std::exception&) {
    throw config_failure("build_lm_invoker",
                         "The compliance model_id or invoker settings are invalid. Correct the model "
                         "configuration and create the generator again.");
  }
  auto processor = std::make_unique<LMRequestProcessor>(
      vorn_inference::PromptBuilder(system_prompt, user_prompt), std::move(invoker));
  // The raw pointer is taken before the move, after which processor is empty.
  const LMRequestProcessor* out = processor.get();
  // Stored only once every step has succeeded. A failed build leaves no entry, so the next run
  // tries again.
  processors_[key] = std::move(processor);
  return out;
}

// Sets a processor only for an enabled extractor. The caller tests these pointers to decide which
// calls to queue and which statuses to fill.
IDRegulationComplianceDataGenerator::Processors
IDRegulationComplianceDataGenerator::resolve_extraction_processors(const vorn_core::Logger& logger) {
  Processors p;
  if (settings_.concept_extraction_enabled) {
    p.concept_processor =
        ensure_processor("concept", settings_.concept_system_prompt, settings_.concept_user_prompt,
                         {{"name", kConceptSchemaId}, {"schema", concept_output_schema()}}, logger);
  }
  if (settings_.obligation_extraction_enabled) {
    p.obligation_processor =
        ensure_processor("obligation", settings_.obligation_system_prompt, settings_.obligation_user_prompt,
                         {{"name", kObligationSchemaId}, {"schema", obligation_output_schema()}}, logger);
  }
  return p;
}

// Does not throw on wrongly typed input: it notes the type name in element_type, metadata_type or
// text_type, and is_eligible turns that into a TypeError later. Null metadata counts as absent and
// is not noted.
ComplianceChunk ComplianceChunk::from_json(const Json& element) {
  ComplianceChunk c;
  if (!element.is_object()) {
    c.element_type = py_type_name(element);
    return c;
  }
  if (auto text = element.find("text"); text != element.end()) c.set_text(*text);
  if (auto meta = element.find("metadata"); meta != element.end()) {
    if (meta->is_object()) {
      c.set_metadata(*meta);
    } else if (!meta->is_null()) {
      c.metadata_type = py_type_name(*meta);
    }
  }
  return c;
}

// Null and false count as no text. Other non-strings, including 0 and true, are noted as a wrong
// type, so this is narrower than falsy().
void ComplianceChunk::set_text(const Json& value) {
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return;
  if (!value.is_string()) {
    text_type = py_type_name(value);
    return;
  }
  text = value.get_ref<const std::string&>();
}

// metadata_is_map is set even for an empty mapping. Keys outside kMetadataSlots are ignored, and
// slots whose key is absent keep their value.
void ComplianceChunk::set_metadata(const Json& metadata) {
  metadata_is_map = true;
  for (const auto& [key, member] : kMetadataSlots) {
    if (auto it = metadata.find(key); it != metadata.end()) this->*member = *it;
  }
}

// The order of the checks matters: a wrong element or metadata type throws first, then the section
// type is compared, and only then is the text type looked at. A chunk in a skipped section with
// non-string text therefore returns false instead of throwing.
bool IDRegulationComplianceDataGenerator::is_eligible(const ComplianceChunk& chunk) const {
  if (chunk.element_type)
    throw TypeError("each element must be a mapping, not " + std::string(chunk.element_type));
  if (chunk.metadata_type) {
    throw TypeError("an element's metadata must be a mapping, not " + std::string(chunk.metadata_type));
  }
  const Json& st = chunk.section_type;
  // Only a string can match the skip list. A missing or non-string section type goes on to the
  // text checks.
  if (st.is_string() &&
      std::find(skip_.begin(), skip_.end(), st.get_ref<const std::string&>()) != skip_.end()) {
    return false;
  }
  if (chunk.text_type)
    throw TypeError("an element's text must be a string, not " + std::string(chunk.text_type));
  // Counts code points after trimming. With a minimum of 5, "  abc  " has length 3 and is not
  // eligible; with a minimum of 0 even empty text is.
  return static_cast<long long>(code_point_length(strip(chunk.text))) >= settings_.min_text_length;
}

// Gives error records the ids that locate a chunk, under the key names used there. Without a
// metadata mapping the result is an empty object, which append leaves without effect.
Json IDRegulationComplianceDataGenerator::chunk_error_context(const ComplianceChunk& chunk) {
  Json c = Json::object();
  if (!chunk.metadata_is_map) return c;
  for (const auto& [value, context_key] :
       {std::pair{&chunk.chunk_id, "chunkId"}, std::pair{&chunk.file_id, "fileId"},
        std::pair{&chunk.article, "article"}}) {
    // Only null is left out; an empty string or 0 is still reported.
    if (!value->is_null()) c[context_key] = *value;
  }
  return c;
}

// Turns one call's outcome into a status and payload. With error set, output is not read; without
// it, output must not be null. Call errors and unusable answers are logged and returned as
// fallback, so one label's failure does not touch the other label's result.
ExtractionResult IDRegulationComplianceDataGenerator::finish_call(const std::string& label,
                                                                  const ComplianceChunk& chunk,
                                                                  const LMOutput* output,
                                                                  std::exception_ptr error,
                                                                  const vorn_core::Logger& logger) const {
  const bool concept_side = label == "concept";
  const Json chunk_context = chunk_error_context(chunk);
  std::string regulation_id;
  if (!falsy(chunk.regulation_id)) regulation_id = py_str(chunk.regulation_id);
  // A fallback carries its single record under _id_regulation_error. The plural key further down
  // is for a success that lost some items.
  auto fallback = [&](reg::IDRegulationBaseError& e) {
    Json payload = empty_payload(label);
    payload["_id_regulation_error"] = e.to_dict();
    return ExtractionResult{kStatusFallback, std::move(payload)};
  };

  if (error) {
    const reg::CaughtError caught = facts(error);
    Json context = {{"stage", "compliance"},
                    {"operation", concept_side ? "concept_extract" : "obligation_extract"},
                    {"extractor", label}};
    if (!concept_side) context["regulationId"] = regulation_id;
    context["exceptionType"] = caught.type_name;
    append(context, chunk_context);
    // The class of the error is chosen from the caught facts, which is why facts() fills in the
    // provider's type name.
    auto e = reg::make_id_regulation_error(reg::classify_compliance_llm_exception(caught), std::nullopt,
                                           {.context = context, .exc = caught});
    e->set_cause(error);
    log_compliance_error(logger, *e, reg::ExcInfo::of(caught));
    return fallback(*e);
  }

  // The structured answer: a mapping validated against the record.
  const Json& structured = output->structured_output;
  // Stays null unless validation succeeds; the shared fallback test below relies on that.
  Json payload;
  std::unique_ptr<reg::IDRegulationBaseError> failure;
  if (structured.is_object()) {
    try {
      payload = concept_side ? validate_concept_output(structured)
                             : validate_obligation_output(structured, /*by_alias=*/true);
    } catch (const std::exception&) {
      const reg::CaughtError caught = facts(std::current_exception());
      Json context = {{"stage", "compliance"},
                      {"operation", "validate_payload"},
                      {"schemaId", concept_side ? kConceptSchemaId : kObligationSchemaId},
                      {"exceptionType", caught.type_name}};
      append(context, chunk_context);
      failure = std::make_unique<reg::ComplianceSchemaFailedError>(
          std::nullopt, reg::ErrorOptions{.context = context, .exc = caught});
      failure->set_cause(std::current_exception());
      // Uses the fixed-name logger, while the other failures in this method go to the logger
      // passed in.
      log_compliance_error(class_named_logger(), *failure, reg::ExcInfo::of(caught));
      payload = nullptr;
    }
  }
  if (payload.is_null()) {
    // No failure yet means the answer was not an object and never reached validation. A validation
    // failure was already logged above, so this test keeps it from being recorded twice.
    if (!failure) {
      Json context = {{"stage", "compliance"},
                      {"operation", concept_side ? "concept_extract" : "obligation_extract"},
                      {"schemaId", concept_side ? kConceptSchemaId : kObligationSchemaId}};
      if (!concept_side) context["regulationId"] = regulation_id;
      context["extractor"] = label;
      append(context, chunk_context);
      failure = std::make_unique<reg::ComplianceSchemaFailedError>(std::nullopt,
                                                                   reg::ErrorOptions{.context = context});
      log_compliance_error(logger, *failure);
    }
    return fallback(*failure);
  }
  if (concept_side) return {kStatusSuccess, std::move(payload)};

  // Obligations keep only the known modalities, upper-cased.
  Json cleaned = Json::array();
  // One record per dropped obligation, kept beside the obligations that pass.
  Json modality_errors = Json::array();
  const Json& items = payload["obligations"];
  for (size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    // Items that are not objects are left out without an error record.
    if (!item.is_object()) continue;
    std::string modality;
    if (auto m = item.find("modality"); m != item.end() && m->is_string()) {
      // Trimming and upper-casing come before the lookup, so " shall " is compared as "SHALL". A
      // missing or non-string modality is looked up as an empty string.
      modality = to_upper(strip(m->get<std::string>()));
    }
    const auto& known = modalities();
    if (std::find(known.begin(), known.end(), modality) == known.end()) {
      // obligationIndex is the position in the model's own list, not in the cleaned one. If the
      // second of three items is dropped, the index is 1 and two items remain.
      Json context = {{"stage", "compliance"},
                      {"operation", "obligation_extract"},
                      {"extractor", "obligation"},
                      {"obligationIndex", i}};
      append(context, chunk_context);
      reg::ComplianceInvalidModalityError e(std::nullopt, {.context = context});
      log_compliance_error(logger, e);
      modality_errors.push_back(e.to_dict());
      continue;
    }
    Json copy = item;
    copy["modality"] = modality;
    cleaned.push_back(std::move(copy));
  }
  // items refers into payload, so the list may be replaced only after the loop has finished with
  // it.
  payload["obligations"] = std::move(cleaned);
  // The status stays success even if every obligation was dropped; the records still reach
  // extraction_meta through this key.
  if (!modality_errors.empty()) payload["_id_regulation_errors"] = std::move(modality_errors);
  return {kStatusSuccess, std::move(payload)};
}

// Merges the results of one chunk into its section. A label that is disabled or has no result
// keeps the skipped status and empty lists, so the four top-level keys are present in every case.
Json IDRegulationComplianceDataGenerator::build_extractions_section(
    const std::map<std::string, ExtractionResult>& results_by_label, bool concept_enabled,
    bool obligation_enabled) const {
  Json concepts = Json::array(), relationships = Json::array(), obligations = Json::array();
  std::string concept_status = kStatusSkipped, obligation_status = kStatusSkipped;
  Json errors = Json::array();
  // Copies one label's status and lists and collects its errors. Being called for concept first,
  // it puts concept errors ahead of obligation errors.
  auto take = [&](const std::string& label, std::string& status,
                  const std::vector<std::pair<const char*, Json*>>& lists) {
    auto it = results_by_label.find(label);
    if (it == results_by_label.end()) return;
    status = it->second.first;
    const Json& payload = it->second.second;
    if (auto e = payload.find("_id_regulation_error"); e != payload.end() && !falsy(*e)) {
      errors.push_back(*e);
    }
    if (auto e = payload.find("_id_regulation_errors"); e != payload.end() && !falsy(*e)) {
      // Flattened, so that errors is one plain list whichever of the two keys the records came
      // from.
      for (const Json& x : *e) errors.push_back(x);
    }
    for (const auto& [key, list] : lists) {
      if (auto v = payload.find(key); v != payload.end()) *list = *v;
    }
  };
  if (concept_enabled) {
    take("concept", concept_status, {{"concepts", &concepts}, {"concept_relationships", &relationships}});
  }
  if (obligation_enabled) take("obligation", obligation_status, {{"obligations", &obligations}});
  Json meta = {{"concept_status", concept_status}, {"obligation_status", obligation_status}};
  // Added when an extractor is enabled, and so absent from skipped_section, where no model was
  // asked.
  if (concept_enabled || obligation_enabled) meta["model_id"] = settings_.model_id;
  if (!errors.empty()) meta["errors"] = std::move(errors);
  return {{"concepts", std::move(concepts)},
          {"concept_relationships", std::move(relationships)},
          {"obligations", std::move(obligations)},
          {"extraction_meta", std::move(meta)}};
}

// The section of an ineligible chunk: same top-level keys as an extracted one, but with no
// model_id and no errors.
Json IDRegulationComplianceDataGenerator::skipped_section() const {
  return {{"concepts", Json::array()},
          {"concept_relationships", Json::array()},
          {"obligations", Json::array()},
          {"extraction_meta", {{"concept_status", kStatusSkipped}, {"obligation_status", kStatusSkipped}}}};
}

// Used when handling a chunk threw outside the normal fallback path. Every enabled extractor gets
// fallback status, even one that had already succeeded, since the partial results are not passed
// in.
Json IDRegulationComplianceDataGenerator::unexpected_failure_section(const ComplianceChunk& chunk,
                                                                     std::exception_ptr error,
                                                                     const vorn_core::Logger& logger) const {
  const reg::CaughtError caught = facts(error);
  Json context = {
      {"stage", "compliance"}, {"operation", "process_chunk"}, {"exceptionType", caught.type_name}};
  append(context, chunk_error_context(chunk));
  reg::ComplianceProcessingFailedError e(std::nullopt, {.context = context, .exc = caught});
  e.set_cause(error);
  log_compliance_error(logger, e, reg::ExcInfo::of(caught));
  // One failure, one log entry, but the record goes into each enabled label's payload. With both
  // enabled it appears twice in errors and its code is counted twice in the tally.
  const Json record = e.to_dict();
  std::map<std::string, ExtractionResult> results;
  for (const char* label : {"concept", "obligation"}) {
    const bool enabled = std::string(label) == "concept" ? settings_.concept_extraction_enabled
                                                         : settings_.obligation_extraction_enabled;
    if (!enabled) continue;
    Json payload = empty_payload(label);
    payload["_id_regulation_error"] = record;
    results[label] = {kStatusFallback, std::move(payload)};
  }
  return build_extractions_section(results, settings_.concept_extraction_enabled,
                                   settings_.obligation_extraction_enabled);
}

// Counts chunks, not calls: one fallback status makes the chunk a fallback, and success needs
// every enabled extractor to succeed. Concept success with obligation fallback thus adds one
// fallback and no success. Any other mix adds to neither. eligibility must be at least as long as
// sections.
std::tuple<long long, long long, Json>
IDRegulationComplianceDataGenerator::tally_eligible_extraction_outcomes(
    const std::vector<Json>& sections, const std::vector<bool>& eligibility) const {
  long long success = 0, fallback = 0;
  Json counts = Json::object();
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!eligibility[i]) continue;
    const Json& section = sections[i];
    const Json empty = Json::object();
    // Points at an empty object until real metadata is found, so the lookups below need no null
    // test.
    const Json* meta = &empty;
    if (section.is_object()) {
      auto m = section.find("extraction_meta");
      if (m != section.end() && m->is_object()) meta = &*m;
    }
    std::vector<std::string> statuses;
    auto status = [&](const char* key) {
      auto s = meta->find(key);
      return s != meta->end() && s->is_string() ? s->get<std::string>() : std::string("\x01");
    };
    if (settings_.concept_extraction_enabled) statuses.push_back(status("concept_status"));
    if (settings_.obligation_extraction_enabled) statuses.push_back(status("obligation_status"));
    if (std::find(statuses.begin(), statuses.end(), kStatusFallback) != statuses.end()) {
      // std::all_of is true for an empty range; the emptiness test keeps a chunk from counting as
      // a success when no extractor is enabled.
      ++fallback;
    } else if (!statuses.empty() && std::all_of(statuses.begin(), statuses.end(),
                                                [](const std::string& s) { return s == kStatusSuccess; })) {
      ++success;
    }
    // Errors are counted per record and also for successful chunks, which may carry modality
    // errors. The sum of the counts can therefore exceed the number of fallbacks.
    if (auto e = meta->find("errors"); e != meta->end() && e->is_array()) {
      for (const Json& entry : *e) {
        std::string code = "None";
        if (entry.is_object() && entry.contains("code")) code = py_str(entry["code"]);
        counts[code] = counts.value(code, 0LL) + 1;
      }
    }
  }
  return {success, fallback, counts};
}

void IDRegulationComplianceDataGenerator::raise_if_run_degraded(std::optional<double> ratio,
                                                                long long eligible, long long success,
                                                                long long fallback,
                                                                const vorn_core::Logger& logger) const {
  // Without a ratio the check is off. The second condition also keeps the division below from
  // having a zero divisor.
  if (!ratio || eligible <= 0) return;
  const double failure_ratio = static_cast<double>(fallback) / static_cast<double>(eligible);
  // The limit itself is allowed. With a ratio of 0.25, one fallback in four chunks gives 0.25 and
  // passes; two give 0.5 and throw.
  if (failure_ratio <= *ratio) return;
  // The ratio is rounded to four places for the record only, so one in three shows as 0.3333; the
  // comparison used the full value.
  Json context = {{"stage", "compliance"},     {"operation", "generate"},
                  {"eligibleCount", eligible}, {"fallbackCount", fallback},
                  {"successCount", success},   {"failureRatio", round_half_even(failure_ratio, 4)}};
  reg::ComplianceRunDegradedError error(std::nullopt, {.context = context});
  reg::record_id_regulation_failure(error, {.logger = &logger});
  throw error;
}

Json IDRegulationComplianceDataGenerator::extract_sections(const Json& elements, const Json& options,
                                                           const vorn_core::Logger* logger_override) {
  // The parsed options are discarded: reading them here makes bad options throw before the
  // elements are looked at. The chunk overload reads them again for its own use.
  Options(options, "IDRegulationComplianceDataGenerator").read<IDRegulationComplianceDataGeneratorOptions>();
  if (!elements.is_array()) throw TypeError("elements must be a list of element dictionaries");
  std::vector<ComplianceChunk> chunks;
  chunks.reserve(elements.size());
  for (const Json& element : elements) chunks.push_back(ComplianceChunk::from_json(element));
  return extract_sections(chunks, options, logger_override);
}

// The main path. It returns null when there is nothing to do, otherwise an array with exactly one
// section per element in the same order. Exceptions tied to one chunk's calls are held in failed
// and become that chunk's section; those from setup and eligibility checks leave the method.
Json IDRegulationComplianceDataGenerator::extract_sections(const std::vector<ComplianceChunk>& elements,
                                                           const Json& options,
                                                           const vorn_core::Logger* logger_override) {
  const vorn_core::Logger& logger = logger_override ? *logger_override : logger_;
  const std::optional<double> ratio = Options(options, "IDRegulationComplianceDataGenerator")
                                          .read<IDRegulationComplianceDataGeneratorOptions>()
                                          .degraded_failure_ratio;
  // Null, not an empty array, tells generate to hand back its input unchanged.
  if (elements.empty()) return nullptr;
  if (!settings_.concept_extraction_enabled && !settings_.obligation_extraction_enabled) {
    // Having both extractors off is logged as an error but not thrown, so the caller gets its
    // elements back without extractions.
    reg::ComplianceDisabledError error(std::nullopt,
                                       {.context = {{"stage", "compliance"}, {"operation", "generate"}}});
    log_compliance_error(logger, error);
    return nullptr;
  }
  // Comes before the eligibility pass, so a wrong model setup throws even when no chunk would be
  // eligible.
  const Processors processors = resolve_extraction_processors(logger);

  const size_t n = elements.size();
  std::vector<bool> eligibility(n);
  long long eligible = 0;
  for (size_t i = 0; i < n; ++i) {
    // May throw TypeError. As this loop ends before the first call is sent, one malformed element
    // stops the run without any model request.
    eligibility[i] = is_eligible(elements[i]);
    eligible += eligibility[i];
  }
  logger.info(
      "Compliance extraction: %d eligible / %d total chunks (concept=%s, obligation=%s, model=%s)",
      Json::array({eligible, n, settings_.concept_extraction_enabled ? "enabled" : "disabled",
                   settings_.obligation_extraction_enabled ? "enabled" : "disabled", settings_.model_id}));

  // Every eligible chunk's calls, concept before obligation, chunks in order.
  std::vector<LMCall> calls;
  // Must stay in step with calls: owner[k] names the chunk and label of calls[k], which is how the
  // callback finds its place from an index alone.
  std::vector<std::pair<size_t, std::string>> owner;  // (chunk, label) of each call
  // A null entry means no failure. A set entry makes the whole chunk end in
  // unexpected_failure_section.
  std::vector<std::exception_ptr> failed(n);
  std::vector<std::map<std::string, ExtractionResult>> results(n);
  for (size_t i = 0; i < n; ++i) {
    if (!eligibility[i]) continue;
    const ComplianceChunk& chunk = elements[i];
    try {
      const std::string text(chunk.text);
      if (processors.concept_processor) {
        calls.push_back({processors.concept_processor, {{"article_text", text}}});
        owner.emplace_back(i, "concept");
      }
      if (processors.obligation_processor) {
        std::string regulation_id;
        if (!falsy(chunk.regulation_id)) regulation_id = py_str(chunk.regulation_id);
        calls.push_back({processors.obligation_processor,
                         {{"payload", obligation_payload(regulation_id, chunk.article, text)}}});
        owner.emplace_back(i, "obligation");
      }
    } catch (const std::exception&) {
      // A concept call queued before the exception stays in calls and still runs; the callback
      // then drops its result.
      failed[i] = std::current_exception();
    }
  }
  vorn_inference::run_concurrently(calls, static_cast<size_t>(settings_.max_concurrent_requests),
                                   [&](size_t index, LMOutput* output, std::exception_ptr error) {
                                     const auto& [chunk, label] = owner[index];
                                     // Keeps the first exception of a chunk and ignores later
                                     // outcomes, since its section will be a fallback for all
                                     // enabled extractors anyway.
                                     if (failed[chunk]) return;
                                     try {
                                       results[chunk][label] =
                                           finish_call(label, elements[chunk], output, error, logger);
                                     } catch (const std::exception&) {
                                       failed[chunk] = std::current_exception();
                                     }
                                   });

  // Filled by input position, so the order in which calls finish has no effect on the output.
  std::vector<Json> sections(n);
  for (size_t i = 0; i < n; ++i) {
    if (!eligibility[i]) {
      sections[i] = skipped_section();
      continue;
    }
    if (!failed[i]) {
      try {
        sections[i] = build_extractions_section(results[i], processors.concept_processor != nullptr,
                                                processors.obligation_processor != nullptr);
        continue;
      } catch (const std::exception&) {
        // A failure while building the section joins the same path as a failed call and falls
        // through to the fallback section below.
        failed[i] = std::current_exception();
      }
    }
    sections[i] = unexpected_failure_section(elements[i], failed[i], logger);
  }

  auto [success, fallback, codes] = tally_eligible_extraction_outcomes(sections, eligibility);
  // Logged before the degradation check, so the counts are on record even when that check throws
  // and the sections are lost.
  logger.info("Compliance extraction run summary: eligible=%d success=%d fallback=%d error_codes=%s",
              Json::array({eligible, success, fallback, codes}));
  raise_if_run_degraded(ratio, eligible, success, fallback, logger);
  Json out = Json::array();
  for (Json& s : sections) out.push_back(std::move(s));
  return out;
}

// Works on copies and leaves the input as it was. A null from extract_sections means nothing was
// extracted, and the elements come back without an extractions key.
Json IDRegulationComplianceDataGenerator::generate(const Json& elements, const Json& options) {
  Json sections = extract_sections(elements, options);
  if (sections.is_null()) return elements;
  Json out = Json::array();
  for (size_t i = 0; i < elements.size(); ++i) {
    Json chunk = elements[i];
    // Metadata can only be absent, null or a mapping by now, because is_eligible has thrown for
    // other types. The first two start from an empty object.
    Json meta =
        chunk.contains("metadata") && chunk["metadata"].is_object() ? chunk["metadata"] : Json::object();
    // Replaces an extractions entry that is already there, while the other metadata keys are kept.
    // Index i is valid because there is one section per element.
    meta["extractions"] = std::move(sections[i]);
    chunk["metadata"] = std::move(meta);
    out.push_back(std::move(chunk));
  }
  return out;
}

}  // namespace vorn_tessary::data_generator::regulation::compliance
