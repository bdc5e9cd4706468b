// PIITextAnonymizationDataGenerator: replaces personal data in element text
// with placeholders through a named-entity analyser the caller's factory
// builds per call (from the service URL, key and time-out given as options),
// and records per element the anonymised text, `entities` (the distinct
// values), `pii_mapping` (placeholder to value) and `unmasked_text`. The
// values an earlier run stored in `pii_mapping` are put back first, so an
// element can be edited and anonymised again.
//   PIITextAnonymizationDataGenerator g(factory);
//   auto analyzer = g.resolve_text_analyzer(url, key, timeout);
//   g.anonymize_elements(records, *analyzer, 5, logger);
// Language detection is the "pii" extra's (CLD2), one detection at a time
// in the whole process.
// Elements run on the shared pool, at most `limit` at once, results in
// input order; the first failing element fails the call and leaves every
// record unchanged. No log line or message carries a PII value, the
// mapping, the unmasked text or the key. Instances are configuration only:
// threads may share one.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_privacy/text_anonymizer.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::data_generator::pii {

inline constexpr double kDefaultNerApiTimeout = 60.0;
inline constexpr int kDefaultElementProcessingLimit = 5;

// One language detection at a time in the whole process: every detection
// holds this lock.
std::timed_mutex& langdetect_lock();

// Builds the analyser of a call from the service URL, key and time-out in
// seconds. Expected to cache its analysers per set of credentials.
using TextAnalyzerFactory = std::function<std::shared_ptr<const vorn_privacy::BaseTextAnalyzer>(
    const std::string& url, const std::string& key, double timeout_seconds)>;

// A language code, or nullopt with the detector's error message in `error`.
using LanguageDetector =
    std::function<std::optional<std::string>(const std::string& text, std::string* error)>;

class PIITextAnonymizationDataGenerator : public BaseDataGenerator {
 public:
  // `supported_languages` nullopt gives {"en", "id"}; a limit not above 0
  // gives 5. `detector` replaces the "pii" extra's (tests).
  explicit PIITextAnonymizationDataGenerator(
      TextAnalyzerFactory text_analyzer_factory,
      std::optional<std::vector<std::string>> pii_entities = std::nullopt,
      std::string default_language = "id",
      std::optional<std::vector<std::string>> supported_languages = std::nullopt,
      int element_processing_limit = kDefaultElementProcessingLimit, LanguageDetector detector = nullptr);

  // The analyser of a call: ValueError when the URL or the key is missing or
  // empty; a time-out of 0 or none gives 60 seconds. Raises what the factory
  // raises.
  std::shared_ptr<const vorn_privacy::BaseTextAnalyzer> resolve_text_analyzer(
      const std::optional<std::string>& url, const std::optional<std::string>& key,
      std::optional<double> timeout_seconds) const;

  // Anonymises every record in place, at most `limit` at once (ValueError
  // below 0; 0 runs one at a time). A failing element's error is raised
  // once every running element has ended; no record is changed then.
  void anonymize_elements(std::vector<model::Element>& elements,
                          const vorn_privacy::BaseTextAnalyzer& analyzer, long limit,
                          const vorn_core::Logger& logger) const;

  // One element's work: restore, detect, anonymise, then write text and the
  // three metadata keys (the metadata copied first: it may be shared).
  void anonymize_element(size_t index, model::Element& element,
                         const vorn_privacy::BaseTextAnalyzer& analyzer,
                         const vorn_core::Logger& logger) const;

  // `text` with the values of a stored mapping put back (one pass, longest
  // placeholder first); a malformed mapping is ignored with a warning.
  static std::string restore_pii(size_t index, const std::string& text, const Json* pii_mapping,
                                 const vorn_core::Logger& logger);
  // The detected language when supported, else the default language.
  std::string detect_language(const std::string& text, const vorn_core::Logger& logger) const;

  // The whole call over element dicts with the keyword options
  // "pii_enabled", "ner_api_url", "ner_api_key", "ner_api_timeout_seconds"
  // and "element_processing_limit" (read from its options record: a wrongly
  // typed one raises InvalidConfigError); disabled (pii_enabled false or
  // None), it answers `elements`.
  Json generate(const Json& elements, const Json& options) override;

  // The call's start and completion messages.
  static void log_start(const vorn_core::Logger& logger, size_t count, long limit);
  static void log_completed(const vorn_core::Logger& logger, size_t count);

  const std::optional<std::vector<std::string>>& pii_entities() const { return pii_entities_; }
  const std::string& default_language() const { return default_language_; }
  const std::vector<std::string>& supported_languages() const { return supported_languages_; }
  int element_processing_limit() const { return element_processing_limit_; }

 private:
  TextAnalyzerFactory factory_;
  std::optional<std::vector<std::string>> pii_entities_;
  std::string default_language_;
  std::vector<std::string> supported_languages_;
  int element_processing_limit_;
  LanguageDetector detector_;
};

}  // namespace vorn_tessary::data_generator::pii
