/*
 * Masks personal data in element texts and keeps what is needed to undo it. generate reads the
 * options, obtains an analyser, turns the dicts into records and passes them to
 * anonymize_elements, which runs anonymize_element for each on a copy through a bounded pool. Each
 * element is first restored from its earlier mapping, then its language is detected, then it is
 * masked; detection and analysis both depend on the restored text. The workers share the analyser
 * and the configuration read-only, and language detection is serialised by a process-wide lock.
 */
#include "vorn_tessary/data_generator/pii_data_generator/pii_text_anonymization_data_generator.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/data_generator/internal/bounded_run.h"
#include "vorn_tessary/data_generator/pii_data_generator/pii_api.h"
#include "vorn_tessary/utils/extras.h"

namespace vorn_tessary::data_generator::pii {

namespace {

constexpr const char* kComponent = "PIITextAnonymizationDataGenerator";

// The default detector. `out` holds the code or the error message, depending on the returned flag.
// The extra is requested here and not in the constructor, so a missing one is noticed at the first
// detection.
std::optional<std::string> extra_detect(const std::string& text, std::string* error) {
  std::string out;
  if (pii_api(kComponent).detect_language(text.data(), text.size(), &out)) return out;
  *error = std::move(out);
  return std::nullopt;
}

}  // namespace

const PiiApi& pii_api(std::string_view component) { return extra_api<PiiApi>("pii", component); }

// An empty list of supported languages is kept as given, unlike nullopt, and makes every detected
// language fall back to the default. A limit of -3 becomes 5.
PIITextAnonymizationDataGenerator::PIITextAnonymizationDataGenerator(
    TextAnalyzerFactory text_analyzer_factory, std::optional<std::vector<std::string>> pii_entities,
    std::string default_language, std::optional<std::vector<std::string>> supported_languages,
    int element_processing_limit, LanguageDetector detector)
    : factory_(std::move(text_analyzer_factory)),
      pii_entities_(std::move(pii_entities)),
      default_language_(std::move(default_language)),
      supported_languages_(supported_languages ? std::move(*supported_languages)
                                               : std::vector<std::string>{"en", "id"}),
      element_processing_limit_(element_processing_limit > 0 ? element_processing_limit
                                                             : kDefaultElementProcessingLimit),
      detector_(detector ? std::move(detector) : LanguageDetector(extra_detect)) {}

std::shared_ptr<const vorn_privacy::BaseTextAnalyzer>
PIITextAnonymizationDataGenerator::resolve_text_analyzer(const std::optional<std::string>& url,
                                                         const std::optional<std::string>& key,
                                                         std::optional<double> timeout_seconds) const {
  // Checked before the factory runs, so the factory does not see an empty URL or key.
  if (!url || url->empty() || !key || key->empty()) {
    throw ValueError(
        "ner_api_url and ner_api_key are required to build a text analyzer via text_analyzer_factory.");
  }
  const double timeout = timeout_seconds && *timeout_seconds != 0 ? *timeout_seconds : kDefaultNerApiTimeout;
  return factory_(*url, *key, timeout);
}

void PIITextAnonymizationDataGenerator::log_start(const vorn_core::Logger& logger, size_t count, long limit) {
  logger.info("Starting PII text anonymization data generator: %d element(s), concurrency=%d.",
              Json::array({count, limit}));
}

void PIITextAnonymizationDataGenerator::log_completed(const vorn_core::Logger& logger, size_t count) {
  logger.info("Completed PII text anonymization data generator: %d element(s).", Json::array({count}));
}

std::string PIITextAnonymizationDataGenerator::restore_pii(size_t index, const std::string& text,
                                                           const Json* pii_mapping,
                                                           const vorn_core::Logger& logger) {
  // An absent, null or empty mapping is the normal case for a first run, so it gives no warning.
  if (!pii_mapping || !py_truthy(*pii_mapping)) return text;
  std::vector<std::pair<std::string, std::string>> mapping;
  bool usable = pii_mapping->is_object();
  if (usable) {
    mapping.reserve(pii_mapping->size());
    for (auto it = pii_mapping->begin(); it != pii_mapping->end(); ++it) {
      // One bad entry rejects the whole mapping, so the text is never restored in part. An empty
      // placeholder could not mark a place in the text.
      if (it.key().empty() || !it.value().is_string()) {
        usable = false;
        break;
      }
      mapping.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  if (!usable) {
    // The message names only the element's index, because the mapping itself holds personal data.
    logger.warning("[element=%d] Ignoring malformed pii_mapping.", Json::array({index}));
    return text;
  }
  size_t found = 0;
  std::string out = vorn_privacy::restore_placeholders(text, mapping, &found);
  // `found` counts placeholders, not occurrences, and falls below the mapping's size when an edit
  // has removed a placeholder from the text.
  logger.debug("[element=%d] Restored %d of %d PII value(s) from a previous run.",
               Json::array({index, found, mapping.size()}));
  return out;
}

std::timed_mutex& langdetect_lock() {
  // A function-local static is built once, even when several threads arrive first together, so all
  // callers share one mutex.
  static std::timed_mutex lock;
  return lock;
}

std::string PIITextAnonymizationDataGenerator::detect_language(const std::string& text,
                                                               const vorn_core::Logger& logger) const {
  std::optional<std::string> code;
  std::string error;
  {
    // The inner block releases the lock before logging and the list lookup, so other workers wait
    // only for the detection itself.
    std::lock_guard<std::timed_mutex> lock(langdetect_lock());
    code = detector_(text, &error);
  }
  if (!code) {
    logger.warning("Failed to detect language with error: %s", Json::array({error}));
    return default_language_;
  }
  // The fallback keeps the analyser from being asked for a language outside the configured list.
  if (std::find(supported_languages_.begin(), supported_languages_.end(), *code) ==
      supported_languages_.end()) {
    logger.debug("Detected language %s is not supported.", Json::array({*code}));
    return default_language_;
  }
  return *code;
}

void PIITextAnonymizationDataGenerator::anonymize_element(size_t index, model::Element& element,
                                                          const vorn_privacy::BaseTextAnalyzer& analyzer,
                                                          const vorn_core::Logger& logger) const {
  // A separate string, because element.text is overwritten below while the restored text is still
  // needed for unmasked_text.
  const std::string text = restore_pii(index, element.text, element.metadata->find("pii_mapping"), logger);
  const std::string language = detect_language(text, logger);
  logger.debug("[element=%d] Detected language: %s.", Json::array({index, language}));
  // The analyser outlives the element's work: the anonymiser only borrows it.
  vorn_privacy::TextAnonymizer anonymizer(
      std::shared_ptr<const vorn_privacy::BaseTextAnalyzer>(std::shared_ptr<void>(), &analyzer));
  // The anonymiser is new for each element, so placeholder numbers start again at 1 in every text.
  std::string masked = anonymizer.anonymize(text, language, pii_entities_);
  Json mapping = Json::object();
  Json entities = Json::array();
  std::unordered_set<std::string> seen;
  for (const auto& [category, pairs] : anonymizer.deanonymizer_mapping()) {
    for (const auto& [placeholder, value] : pairs) {
      mapping[placeholder] = value;
      // The mapping keeps every placeholder, but a value found under two categories has two
      // placeholders and only one place in `entities`.
      if (seen.insert(value).second) entities.push_back(value);
    }
  }
  const size_t distinct = seen.size();
  element.text = std::move(masked);
  // The working copy may still point to the caller's metadata, so writing in place would change
  // the caller's record even if another element fails later.
  element.metadata = std::make_shared<model::ElementMetadata>(*element.metadata);
  element.metadata->set("entities", std::move(entities));
  // Replaces the earlier mapping as a whole. That loses nothing, since its values were put back
  // into the text before this analysis.
  element.metadata->set("pii_mapping", std::move(mapping));
  element.metadata->set("unmasked_text", text);
  logger.debug("[element=%d] Completed: %d unique PII value(s) found.", Json::array({index, distinct}));
}

void PIITextAnonymizationDataGenerator::anonymize_elements(std::vector<model::Element>& elements,
                                                           const vorn_privacy::BaseTextAnalyzer& analyzer,
                                                           long limit,
                                                           const vorn_core::Logger& logger) const {
  // Must come before the cast below, which would turn -1 into a huge limit.
  if (limit < 0) throw ValueError("Semaphore initial value must be >= 0");
  // Each element is worked on a copy, so a failing call changes no record.
  std::vector<model::Element> done(elements);
  // Each task writes only its own slot, so the vector needs no lock. If a task throws, the move
  // below is not reached and `elements` stays as it was.
  internal::run_bounded(done.size(), static_cast<size_t>(limit),
                        [&](size_t i) { anonymize_element(i, done[i], analyzer, logger); });
  elements = std::move(done);
}

Json PIITextAnonymizationDataGenerator::generate(const Json& elements, const Json& options) {
  const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(kComponent);
  // A None given switches the call off, as any false value does: the
  // record would read it as not given.
  const Options given(options, kComponent);
  // An absent pii_enabled leaves the call on. This runs before the options record is read, so a
  // disabled call does not reject other options of the wrong type.
  if (const Json* enabled = given.value("pii_enabled"); enabled && !py_truthy(*enabled)) {
    logger.info("PII text anonymization data generator is disabled.");
    return elements;
  }
  const auto opts = given.read<PIITextAnonymizationDataGeneratorOptions>();
  const Json* timeout = opts.ner_api_timeout_seconds;
  // Resolved before the elements are converted, so missing credentials fail first.
  auto analyzer = resolve_text_analyzer(
      opts.ner_api_url, opts.ner_api_key,
      timeout && timeout->is_number() ? std::optional<double>(timeout->get<double>()) : std::nullopt);
  // An option of 0 means the configured limit here, whereas 0 passed directly to
  // anonymize_elements runs one at a time. A negative option is passed on and refused there.
  const long effective = opts.element_processing_limit && *opts.element_processing_limit != 0
                             ? static_cast<long>(*opts.element_processing_limit)
                             : element_processing_limit_;
  log_start(logger, elements.size(), effective);
  std::vector<model::Element> records = model::Element::from_list_dict(elements);
  anonymize_elements(records, *analyzer, effective, logger);
  Json out = model::Element::to_list_dict(records);
  // Reached only on success; a failing element leaves the start message without this one.
  log_completed(logger, records.size());
  return out;
}

}  // namespace vorn_tessary::data_generator::pii
