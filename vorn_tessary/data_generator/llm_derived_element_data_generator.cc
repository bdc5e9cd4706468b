/*
 * Turns one chunk chain plus a prompt into a longer chain, where answers of a language model stand
 * as new elements behind their sources. generate() calls prepare(), which merges the options over
 * the stored defaults, checks them and takes a request processor from the shared cache, and then
 * run(), which checks the chain, picks targets, sends the requests, builds the children and
 * splices them in. Setting errors are thrown, while chain problems and failures of single elements
 * are logged. An empty optional from prepare() or run() tells generate() to hand back its input.
 * Metadata is copied before it is changed, so the records passed in keep their values.
 */
#include "vorn_tessary/data_generator/llm_derived_element_data_generator.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <set>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/data_generator/internal/lm_answers.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::data_generator {

namespace {

// The order has to match the pointer array in DerivedElementSettings::with(), which pairs names
// and fields by index. A name moved here alone would write an option into the wrong field.
constexpr std::string_view kSettingNames[] = {
    "enabled",  "target_structures", "derivation_kind", "system_prompt",          "user_prompt",
    "model_id", "credentials",       "config",          "max_concurrent_requests"};

// Has static storage so that meta() can return a reference to it when a key is absent.
const Json kNone;

// An absent key and a stored null look the same to the caller, which is why
// required_metadata_present() uses find() directly. The reference points into the element's
// metadata and is valid only while that object lives and the entry is not replaced.
const Json& meta(const model::Element& e, std::string_view key) {
  const Json* v = e.metadata->find(key);
  return v ? *v : kNone;
}

std::string text_of(const Json& v) { return py_str(v); }

// Python's float() of a number or of a text holding one.
std::optional<double> as_double(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string t(strip(v.get_ref<const std::string&>()));
  // Python allows underscores between digits, so "1_000" reads as 1000.
  std::erase(t, '_');
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so "12abc" leaves `end` short of the end of
  // the text and is refused instead of read as 12.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return d;
}

// The decimal text of an integral order, else its shortest repr.
std::string order_suffix(double order) {
  // The 9e18 bound keeps the cast inside the range of long long, which ends near 9.22e18. An order
  // of 4.0 gives "4", while 1.5, infinities and NaN go to float_repr.
  if (std::isfinite(order) && order == std::floor(order) && std::fabs(order) < 9e18) {
    return std::to_string(static_cast<long long>(order));
  }
  return float_repr(order);
}

// A key for sets of ids: values equal as Python compares them match.
std::string id_key(const Json& v) {
  // Going through double gives 1 and 1.0 the same key. The "n" prefix keeps numbers apart from
  // texts, whose dump starts with a quote, so the id 1 and the id "1" stay different.
  if (v.is_number() && !v.is_boolean()) return "n" + float_repr(v.get<double>());
  return v.dump();
}

}  // namespace

// Works on a copy, so options of one call do not leak into the next. Options that are not an
// object change nothing, and names outside kSettingNames are ignored.
DerivedElementSettings DerivedElementSettings::with(const Json& options) const {
  DerivedElementSettings s = *this;
  if (!options.is_object()) return s;
  Json* fields[] = {
      &s.enabled,  &s.target_structures, &s.derivation_kind, &s.system_prompt,          &s.user_prompt,
      &s.model_id, &s.credentials,       &s.config,          &s.max_concurrent_requests};
  for (size_t i = 0; i < std::size(kSettingNames); ++i) {
    auto it = options.find(std::string(kSettingNames[i]));
    if (it != options.end()) *fields[i] = *it;
  }
  return s;
}

// Arguments left out stay null in defaults_, and nothing is checked here. A generator can
// therefore be built without prompts and receive them through the options of each call; prepare()
// validates the merged result.
LLMDerivedElementDataGenerator::LLMDerivedElementDataGenerator(
    bool enabled, std::optional<std::vector<std::string>> target_structures,
    std::optional<std::string> derivation_kind, std::optional<std::string> system_prompt,
    std::optional<std::string> user_prompt, Json model_id, Json credentials, Json config,
    int max_concurrent_requests) {
  defaults_.enabled = enabled;
  if (target_structures) defaults_.target_structures = *target_structures;
  if (derivation_kind) defaults_.derivation_kind = *derivation_kind;
  if (system_prompt) defaults_.system_prompt = *system_prompt;
  if (user_prompt) defaults_.user_prompt = *user_prompt;
  defaults_.model_id = std::move(model_id);
  defaults_.credentials = std::move(credentials);
  defaults_.config = std::move(config);
  defaults_.max_concurrent_requests = max_concurrent_requests;
}

// Checks run from presence to type to content, and the first failing stage throws. Missing names
// are gathered first so that one error lists them together: a kind without either prompt gives
// "system_prompt, user_prompt must be set when enabled is True."
void LLMDerivedElementDataGenerator::validate_settings(const Json& derivation_kind, const Json& system_prompt,
                                                       const Json& user_prompt,
                                                       const Json& max_concurrent_requests) {
  std::string missing;
  const std::pair<const char*, const Json*> named[] = {{"derivation_kind", &derivation_kind},
                                                       {"system_prompt", &system_prompt},
                                                       {"user_prompt", &user_prompt}};
  for (const auto& [name, value] : named) {
    // Python truthiness decides, so an empty string counts as missing just like null.
    if (py_truthy(*value)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (!missing.empty()) throw ValueError(missing + " must be set when enabled is True.");
  // Has to come before get_ref below, which throws the JSON library's own type error on a value
  // that is not a string.
  if (!user_prompt.is_string())
    throw TypeError("user_prompt must be a string, not " + std::string(py_type_name(user_prompt)));
  const std::string& prompt = user_prompt.get_ref<const std::string&>();
  if (prompt.find(kTextPlaceholder) == std::string::npos) {
    throw ValueError("user_prompt must contain {text}, got: " + repr_str(prompt) + ".");
  }
  if (!max_concurrent_requests.is_number() || max_concurrent_requests.is_boolean()) {
    throw TypeError("max_concurrent_requests must be an integer, not " +
                    std::string(py_type_name(max_concurrent_requests)));
  }
  if (max_concurrent_requests.get<double>() < 1) {
    throw ValueError("max_concurrent_requests must be >= 1, got " + py_str(max_concurrent_requests) + ".");
  }
}

// Covers just the settings that go into building a processor. Calls that differ only in derivation
// kind, target structures or concurrency limit get the same key and share one processor. A new
// setting that affects the build must be added here, or a processor built with the old value would
// be reused.
std::string LLMDerivedElementDataGenerator::processor_key(const Json& model_id, const Json& credentials,
                                                          const Json& config, const Json& system_prompt,
                                                          const Json& user_prompt) {
  // The canonical form sorts object keys, so the same credentials written in another key order
  // give the same digest.
  const std::string credentials_text =
      credentials.is_object() ? internal::canonical_json(credentials) : text_of(credentials);
  // A null config and an empty one both become {} and so share a key.
  const std::string config_text = internal::canonical_json(py_truthy(config) ? config : Json::object());
  // Hashing a JSON array keeps the borders between the parts: "ab", "c" and "a", "bc" would be
  // equal if merely joined, but differ as array items.
  const Json material =
      Json::array({text_of(model_id), credentials_text, config_text, system_prompt, user_prompt});
  return sha256_hex(internal::compact_json(material));
}

size_t LLMDerivedElementDataGenerator::cached_processors() const { return cache_.size(); }

// Looks up, builds on a miss, then stores. The build runs outside the cache's lock, so a slow one
// does not block other threads; two threads missing the same key may both build, and put() settles
// which processor is kept. A failed build stores nothing, so the next call tries again.
std::shared_ptr<const vorn_inference::LMRequestProcessor> LLMDerivedElementDataGenerator::processor_for(
    const DerivedElementSettings& s, const vorn_core::Logger& log) {
  const std::string key = processor_key(s.model_id, s.credentials, s.config, s.system_prompt, s.user_prompt);
  if (auto cached = cache_.get(key)) {
    log.debug("Reusing the LMRequestProcessor for key '%s'.", Json::array({key}));
    return cached;
  }
  const std::string model = text_of(s.model_id);
  log.info("Initializing the LMRequestProcessor for model '%s'.", Json::array({model}));
  std::shared_ptr<const vorn_inference::LMRequestProcessor> processor;
  // The prompts are converted inside the try as well, so a system prompt that is truthy but not a
  // string also surfaces as the ValueError below.
  try {
    Json kwargs = {{"model_id", s.model_id}, {"credentials", s.credentials}, {"config", s.config}};
    auto invoker = vorn_inference::build_lm_invoker(kwargs);
    processor = std::make_shared<vorn_inference::LMRequestProcessor>(
        vorn_inference::PromptBuilder(s.system_prompt.get<std::string>(), s.user_prompt.get<std::string>()),
        std::move(invoker));
  } catch (...) {
    // The build's own error stays attached as the cause.
    std::exception_ptr error = std::current_exception();
    // Comes before the wrapping, so an error rethrown here reaches the caller as it is and not as
    // a ValueError.
    rethrow_if_interrupt(error);
    // throw_with_nested picks up the exception being handled, so it must stay inside this catch
    // block to keep the cause attached.
    std::throw_with_nested(
        ValueError("Failed to build the LLM request processor for model '" + model +
                   "'. Please check model_id, the provider credential, the invoker config, "
                   "and the prompt placeholders. Error: " +
                   describe_error(error).message));
  }
  // Return what put() answers, not the local processor: if another thread stored one first, both
  // callers then use the same object.
  return cache_.put(key, std::move(processor));
}

// Enabled is tested before validation, so a disabled generator accepts incomplete settings without
// an error. Validation in turn precedes processor_for(), which reads both prompts as strings.
std::optional<LLMDerivedElementDataGenerator::Call> LLMDerivedElementDataGenerator::prepare(
    const Json& options, const vorn_core::Logger& log) {
  DerivedElementSettings s = defaults_.with(options);
  if (!py_truthy(s.enabled)) {
    log.info("LLM derived element data generator is disabled.");
    return std::nullopt;
  }
  validate_settings(s.derivation_kind, s.system_prompt, s.user_prompt, s.max_concurrent_requests);
  auto processor = processor_for(s, log);
  // The settings may be moved only now, because processor_for() still reads them through a
  // reference.
  return Call{std::move(s), std::move(processor)};
}

// prepare() runs before the empty check, so wrong settings raise even when there is nothing to
// process. When run() produces nothing, the original JSON is returned rather than the parsed
// records converted back.
Json LLMDerivedElementDataGenerator::generate(const Json& elements, const Json& options) {
  const vorn_core::Logger log = vorn_core::LoggerManager().get_logger("LLMDerivedElementDataGenerator");
  std::optional<Call> call = prepare(options, log);
  if (!call) return elements;
  if (elements.is_array() && elements.empty()) {
    log.info("Input elements are empty. Skipping LLM derivation.");
    return elements;
  }
  const std::vector<model::Element> records = model::Element::from_list_dict(elements);
  std::optional<std::vector<model::Element>> out = run(records, *call, log);
  return out ? model::Element::to_list_dict(*out) : elements;
}

// Stops at the first incomplete element and names all the fields it lacks. It must run before
// is_chain_complete(), which reads through meta() and would take an absent link for a null one.
bool LLMDerivedElementDataGenerator::required_metadata_present(const std::vector<model::Element>& elements,
                                                               const vorn_core::Logger& log) {
  for (size_t i = 0; i < elements.size(); ++i) {
    const model::ElementMetadata& md = *elements[i].metadata;
    std::string missing;
    for (std::string_view field : kRequiredChainFields) {
      const Json* v = md.find(field);
      // The ends of a chain have a null link, so for these two fields the key must exist but may
      // hold null. A null chunk_id or order counts as missing.
      const bool nullable = field == "previous_chunk" || field == "next_chunk";
      if (v && (nullable || !v->is_null())) continue;
      if (!missing.empty()) missing += ", ";
      missing += field;
    }
    if (missing.empty()) continue;
    log.warning("Elements are missing required metadata, skipping LLM derivation: element at index " +
                std::to_string(i) + " with chunk_id '" + text_of(meta(elements[i], "chunk_id")) +
                "' missing " + missing + ".");
    return false;
  }
  return true;
}

// Compares each element's links with its actual neighbours in the list, expecting null before the
// first and after the last. For ids a, b, c the middle element needs previous a and next c. A
// chain given out of order, cut out of a longer one or joined from two therefore fails, while an
// empty list passes.
bool LLMDerivedElementDataGenerator::is_chain_complete(const std::vector<model::Element>& elements,
                                                       const vorn_core::Logger& log) {
  for (size_t i = 0; i < elements.size(); ++i) {
    const Json& id = meta(elements[i], "chunk_id");
    const Json& want_previous = i > 0 ? meta(elements[i - 1], "chunk_id") : kNone;
    const Json& want_next = i + 1 < elements.size() ? meta(elements[i + 1], "chunk_id") : kNone;
    const Json& previous = meta(elements[i], "previous_chunk");
    const Json& next = meta(elements[i], "next_chunk");
    std::string detail;
    if (previous != want_previous) {
      detail = "element '" + text_of(id) + "' has previous_chunk '" + text_of(previous) + "', expected '" +
               text_of(want_previous) + "'";
    } else if (next != want_next) {
      detail = "element '" + text_of(id) + "' has next_chunk '" + text_of(next) + "', expected '" +
               text_of(want_next) + "'";
    } else {
      continue;
    }
    log.warning("Elements do not form one complete chain, skipping LLM derivation: %s.",
                Json::array({detail}));
    return false;
  }
  return true;
}

// Works in two passes, because a derived element may stand anywhere in the list relative to the
// check of its source. The first pass collects the sources that already have a child of this kind;
// the second picks from the rest. This makes a repeated run skip finished elements, while a
// "question" run still accepts a chunk that has just a "summary". The result holds ascending
// indexes into `elements`, each at most once.
std::vector<size_t> LLMDerivedElementDataGenerator::select_target_elements(
    const std::vector<model::Element>& elements, const Json& target_structures, const Json& derivation_kind,
    const vorn_core::Logger& log) {
  std::set<std::string> derived;
  for (const model::Element& e : elements) {
    const Json& from = meta(e, kDerivedFromChunkField);
    if (py_truthy(from) && meta(e, kDerivationKindField) == derivation_kind) derived.insert(id_key(from));
  }
  std::vector<size_t> out;
  size_t already = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const model::Element& e = elements[i];
    // Derived elements are not used as sources themselves, whatever their kind, so repeated runs
    // do not derive from earlier answers.
    if (py_truthy(meta(e, kDerivedFromChunkField))) continue;
    // Null admits every structure, but an empty list admits none. A plain string iterates as one
    // value in nlohmann::json and so acts like a list of one.
    if (!target_structures.is_null()) {
      bool listed = false;
      for (const Json& s : target_structures)
        listed = listed || (s.is_string() && s.get_ref<const std::string&>() == e.structure);
      if (!listed) continue;
    }
    if (e.text.empty() || is_space(e.text)) continue;
    if (derived.count(id_key(meta(e, "chunk_id")))) {
      ++already;
      continue;
    }
    out.push_back(i);
  }
  if (already > 0) {
    log.info("Skipping %d element(s) that already have a derived element of kind '%s'.",
             Json::array({already, derivation_kind}));
  }
  return out;
}

// The result has one slot per target, and each callback fills just the slot of its own index, so
// the order of completion does not matter. A slot left empty means the request failed or gave
// blank text. The calls hold a pointer to the processor, which must outlive them; the Call held by
// run()'s caller sees to that.
std::vector<std::optional<std::string>> LLMDerivedElementDataGenerator::derive_texts(
    const std::vector<const model::Element*>& targets, const vorn_inference::LMRequestProcessor& processor,
    size_t max_in_flight, const vorn_core::Logger& log) const {
  std::vector<vorn_inference::LMCall> calls;
  calls.reserve(targets.size());
  // The key "text" corresponds to the {text} placeholder that validate_settings() demands in the
  // user prompt.
  for (const model::Element* e : targets) calls.push_back({&processor, Json{{"text", e->text}}});
  std::vector<std::optional<std::string>> texts(targets.size());
  vorn_inference::run_concurrently(
      calls, max_in_flight, [&](size_t i, vorn_inference::LMOutput* out, std::exception_ptr error) {
        const Json& chunk_id = meta(*targets[i], "chunk_id");
        // The error is checked before `out` is touched; the output is read only when there is
        // none.
        if (error) {
          log.warning("LLM request failed for chunk '%s'. Skipping this element. Error: %s",
                      Json::array({chunk_id, internal::error_text(error)}));
          return;
        }
        const std::string_view answer = strip(out->response);
        if (answer.empty()) {
          log.warning("LLM returned empty text for chunk '%s'. Skipping this element.",
                      Json::array({chunk_id}));
          return;
        }
        // The answer is stripped before the cut, so outer whitespace does not use up the length
        // limit, and right-stripped again because the cut may fall just after a space.
        texts[i] = std::string(rstrip(internal::keep_start(std::string(answer), kMaxDerivedTextChars, log)));
      });
  return texts;
}

// Each problem with the order or id is thrown inside the try, so all of them end in the same
// warning and cost only this element. `next` is the target's neighbour in the input chain, or null
// at its end.
std::optional<model::Element> LLMDerivedElementDataGenerator::build_derived_element(
    const model::Element& target, const model::Element* next, const Json& derivation_kind, std::string text,
    const vorn_core::Logger& log) {
  const Json& target_id = meta(target, "chunk_id");
  try {
    const std::optional<double> order = as_double(meta(target, "order"));
    if (!order) {
      throw ValueError("could not convert order to float: " + repr(meta(target, "order")));
    }
    double derived_order;
    if (next) {
      const std::optional<double> next_order = as_double(meta(*next, "order"));
      if (!next_order) throw ValueError("could not convert order to float: " + repr(meta(*next, "order")));
      // The midpoint places the child between its neighbours without renumbering them: orders 1
      // and 2 give 1.5, and a later child between 1 and 1.5 gets 1.25.
      derived_order = (*order + *next_order) / 2;
    } else {
      // At the end of the chain the next whole number is used, so 3 and 3.5 both lead to 4.
      derived_order = std::floor(*order) + 1;
    }
    const std::string id = text_of(target_id);
    const size_t dash = id.rfind('-');
    // A dash at position 0 would leave an empty prefix, so it is refused like a missing one.
    // Searching from the right keeps earlier dashes: "doc-a-3" with order 3.5 becomes "doc-a-3.5".
    if (dash == std::string::npos || dash == 0) {
      throw ValueError("chunk_id must end with an order suffix, got: " + repr_str(id));
    }
    const std::string derived_id = id.substr(0, dash) + "-" + order_suffix(derived_order);
    // The child inherits the target's other metadata through a copy; changing the shared object
    // would alter the target too.
    auto md = std::make_shared<model::ElementMetadata>(*target.metadata);
    md->set("chunk_id", derived_id);
    md->set("previous_chunk", target_id);
    // Sets only the child's own links. The matching changes to the target and the follower are
    // made in insert_derived_elements().
    md->set("next_chunk", meta(target, "next_chunk"));
    md->set("order", derived_order);
    md->set(kDerivedFromChunkField, target_id);
    md->set(kDerivationKindField, derivation_kind);
    // This list names the children of the target, so the copy must not carry it over to the new
    // element.
    md->erase(kDerivedChunksField);
    return model::Element(std::move(text), std::string(model::UNCATEGORIZED_TEXT), std::move(md));
  } catch (const std::exception& e) {
    log.warning("Could not build the derived element for chunk '%s'. Skipping this element. Error: %s",
                Json::array({target_id, e.what()}));
    return std::nullopt;
  }
}

// Rebuilds the list in one pass, then fixes back links in a second. For d-1, d-2 with children
// d-1.5 and d-3, the first pass gives d-1, d-1.5, d-2, d-3 with forward links set, and the second
// changes the previous_chunk of d-2 from d-1 to d-1.5. The indexes in `derived` refer to
// `elements` and must be distinct, as a repeated one would replace the earlier child.
std::vector<model::Element> LLMDerivedElementDataGenerator::insert_derived_elements(
    const std::vector<model::Element>& elements, std::vector<std::pair<size_t, model::Element>> derived,
    const vorn_core::Logger& log) {
  std::unordered_map<size_t, size_t> by_target;
  // Each derived element's id and next link, read before it moves into the output.
  std::vector<std::pair<Json, Json>> relink;
  for (size_t d = 0; d < derived.size(); ++d) {
    by_target[derived[d].first] = d;
    relink.emplace_back(meta(derived[d].second, "chunk_id"), meta(derived[d].second, "next_chunk"));
  }
  std::vector<model::Element> out;
  out.reserve(elements.size() + derived.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    auto it = by_target.find(i);
    if (it == by_target.end()) {
      out.push_back(elements[i]);
      continue;
    }
    const model::Element& target = elements[i];
    model::Element& child = derived[it->second].second;
    const Json& derived_id = meta(child, "chunk_id");
    Json ids = Json::array();
    const Json& stored = meta(target, kDerivedChunksField);
    if (py_truthy(stored)) {
      if (stored.is_array()) {
        ids = stored;
      } else {
        log.info("derived_chunks on chunk '%s' is a %s, not a list. Dropping it and starting a new list.",
                 Json::array({meta(target, "chunk_id"), py_type_name(stored)}));
      }
    }
    // Children from earlier runs of other kinds stay listed, and the check keeps an id from being
    // entered twice.
    if (std::find(ids.begin(), ids.end(), derived_id) == ids.end()) ids.push_back(derived_id);
    auto md = std::make_shared<model::ElementMetadata>(*target.metadata);
    md->set("next_chunk", derived_id);
    md->set(kDerivedChunksField, std::move(ids));
    out.emplace_back(target.text, target.structure, std::move(md));
    out.push_back(std::move(child));
  }
  // Positions are taken from the finished output, since each inserted child shifts the elements
  // behind it.
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < out.size(); ++i) position[id_key(meta(out[i], "chunk_id"))] = i;
  for (const auto& [derived_id, next] : relink) {
    // A null next link means the child now ends the chain, so there is no follower to patch.
    if (next.is_null()) continue;
    auto it = position.find(id_key(next));
    if (it == position.end()) continue;
    model::Element& follower = out[it->second];
    // Copied again because a follower that was not a target came over from the input and may still
    // share its metadata.
    auto md = std::make_shared<model::ElementMetadata>(*follower.metadata);
    md->set("previous_chunk", derived_id);
    follower.metadata = std::move(md);
  }
  return out;
}

// Goes from the cheap checks to the requests, so a broken chain or a lack of targets costs no
// model call. Each step that leaves nothing to insert returns nullopt. Failed targets are dropped
// one by one, and the remaining children are still inserted.
std::optional<std::vector<model::Element>> LLMDerivedElementDataGenerator::run(
    const std::vector<model::Element>& elements, const Call& call, const vorn_core::Logger& log) const {
  const DerivedElementSettings& s = call.settings;
  if (!required_metadata_present(elements, log) || !is_chain_complete(elements, log)) return std::nullopt;
  const std::vector<size_t> targets =
      select_target_elements(elements, s.target_structures, s.derivation_kind, log);
  if (targets.empty()) {
    log.info("No element is eligible for derivation kind '%s'. Skipping.", Json::array({s.derivation_kind}));
    return std::nullopt;
  }
  log.info("Starting LLM derivation of kind '%s' for %d element(s) using model '%s'.",
           Json::array({s.derivation_kind, targets.size(), text_of(s.model_id)}));
  std::vector<const model::Element*> target_records;
  for (size_t i : targets) target_records.push_back(&elements[i]);
  // The cast drops a fraction, so 2.5 allows 2 requests at once; validate_settings() refuses
  // values below 1, so 0.5 cannot turn into 0 here.
  const auto limit = static_cast<size_t>(s.max_concurrent_requests.get<double>());
  std::vector<std::optional<std::string>> texts = derive_texts(target_records, *call.processor, limit, log);
  std::vector<std::pair<size_t, model::Element>> derived;
  std::set<std::string> existing;
  // Holds the ids of the whole chain, not just those of the targets. A clash can arise from equal
  // orders: a-2 with order 2, followed by another element of order 2, gives the midpoint 2 and so
  // a-2 again.
  for (const model::Element& e : elements) existing.insert(id_key(meta(e, "chunk_id")));
  for (size_t t = 0; t < targets.size(); ++t) {
    if (!texts[t]) continue;
    const size_t at = targets[t];
    // The neighbour comes from the input list, so children made earlier in this loop do not affect
    // the midpoint, but derived elements already in the input do.
    const model::Element* next = at + 1 < elements.size() ? &elements[at + 1] : nullptr;
    std::optional<model::Element> child =
        build_derived_element(elements[at], next, s.derivation_kind, std::move(*texts[t]), log);
    if (!child) continue;
    // A derived id equal to an id in the chain would relink the wrong
    // element: such a target is skipped.
    const Json& id = meta(*child, "chunk_id");
    if (existing.count(id_key(id))) {
      log.warning("Could not build the derived element for chunk '%s'. Skipping this element. Error: %s",
                  Json::array({meta(elements[at], "chunk_id"),
                               "derived chunk_id " + repr(id) + " is already taken in the chain"}));
      continue;
    }
    // Recorded at once, so that a later child of the same run cannot take this id either. It must
    // also precede the move below, as `id` refers into the child's metadata.
    existing.insert(id_key(id));
    derived.emplace_back(at, std::move(*child));
  }
  if (derived.empty()) {
    log.info("No derived element could be produced. Returning the input unchanged.");
    return std::nullopt;
  }
  log.info("Produced %d derived element(s) of kind '%s'.", Json::array({derived.size(), s.derivation_kind}));
  return insert_derived_elements(elements, std::move(derived), log);
}

}  // namespace vorn_tessary::data_generator
