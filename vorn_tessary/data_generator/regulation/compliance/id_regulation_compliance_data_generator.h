// IDRegulationComplianceDataGenerator: regulation article chunks (as
// IDRegulationChunker emits them) gain the legal concepts and obligations a
// language model extracts from their text, under metadata "extractions",
// with a status per extractor and the records of every failure.
//   ComplianceSettings s;
//   s.model_id = "openai/gpt-4o-mini";
//   Json chunks_with_extractions = IDRegulationComplianceDataGenerator(s).generate(chunks, {});
// Two extractors (concept, obligation) run per eligible chunk, at most
// max_concurrent_requests model calls in flight per run, all on the calling
// thread. A failed model call or an unusable reply makes that extractor
// "fallback" with a recorded, coded error; the run goes on. generate raises
// only for configuration errors, elements of the wrong shape, a run that
// degrades past the caller's degraded_failure_ratio, and interrupts.
// Configuration is fixed at construction; the request-processor cache is the
// only state that grows (not locked: one run at a time per instance).
#pragma once
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/data_generator/regulation/compliance/prompts.h"

namespace vorn_tessary::data_generator::regulation::compliance {

inline constexpr long long DEFAULT_MAX_CONCURRENT_REQUESTS = 10;
inline constexpr long long DEFAULT_MIN_TEXT_LENGTH = 50;
// "front_matter" and "closing".
const std::vector<std::string>& default_skip_section_types();

inline constexpr const char* kStatusSuccess = "success";
inline constexpr const char* kStatusFallback = "fallback";
inline constexpr const char* kStatusSkipped = "skipped";
inline constexpr const char* kConceptSchemaId = "ConceptExtractionOutput";
inline constexpr const char* kObligationSchemaId = "ObligationExtractionOutput";

struct ComplianceSettings {
  std::string model_id;
  Json credentials;  // an API key, a mapping, or null
  std::string concept_system_prompt = DEFAULT_CONCEPT_SYSTEM_PROMPT;
  std::string concept_user_prompt = DEFAULT_CONCEPT_USER_PROMPT;
  std::string obligation_system_prompt = DEFAULT_OBLIGATION_SYSTEM_PROMPT;
  std::string obligation_user_prompt = DEFAULT_OBLIGATION_USER_PROMPT;
  bool concept_extraction_enabled = true;
  bool obligation_extraction_enabled = true;
  std::optional<std::vector<std::string>> skip_section_types;  // none: the default set
  long long min_text_length = DEFAULT_MIN_TEXT_LENGTH;
  Json hyperparameters;  // a mapping or null
  Json retry_config;     // a mapping or null
  long long max_concurrent_requests = DEFAULT_MAX_CONCURRENT_REQUESTS;
};

// What a run reads of one chunk: its text and the metadata values it
// names, the text viewed where the chunk keeps it (the chunk must outlive
// the record).
struct ComplianceChunk {
  // Python's type name of the element when it is no mapping, of its
  // metadata when that is neither a mapping nor none, of its text when
  // that is no string (nor none nor False); nullptr otherwise.
  const char* element_type = nullptr;
  const char* metadata_type = nullptr;
  const char* text_type = nullptr;
  bool metadata_is_map = false;
  std::string_view text;
  // The metadata values read; null when absent.
  Json section_type, article, regulation_id, chunk_id, file_id;

  // The record of a chunk dictionary.
  static ComplianceChunk from_json(const Json& element);
  // Sets the text from a value of "text".
  void set_text(const Json& value);
  // Sets the metadata values from a metadata mapping.
  void set_metadata(const Json& metadata);
  // The metadata keys read, each with its member.
  using Slot = std::pair<const char*, Json ComplianceChunk::*>;
  static constexpr std::array<Slot, 5> kMetadataSlots = {
      Slot{"section_type", &ComplianceChunk::section_type}, Slot{"article", &ComplianceChunk::article},
      Slot{"regulation_id", &ComplianceChunk::regulation_id}, Slot{"chunk_id", &ComplianceChunk::chunk_id},
      Slot{"file_id", &ComplianceChunk::file_id}};
};

// (status, payload) of one extractor call.
using ExtractionResult = std::pair<std::string, Json>;

class IDRegulationComplianceDataGenerator : public BaseDataGenerator {
 public:
  // Raises ComplianceInvalidConfigError for max_concurrent_requests below 1,
  // min_text_length below 0 or a user template without its field
  // ({article_text}, {payload}); CompliancePromptTemplateInvalidError for a
  // user template with any other field and for a system prompt with any
  // field or an unpaired brace; ValueError (unchanged) for a user template
  // with unpaired braces. `class_name` names the logger.
  explicit IDRegulationComplianceDataGenerator(
      ComplianceSettings settings, std::string class_name = "IDRegulationComplianceDataGenerator");

  // New chunk dictionaries in input order, each a copy of its element with
  // metadata "extractions" set; the input itself when it is empty or both
  // extractors are off. Option "degraded_failure_ratio" (number or null):
  // raise ComplianceRunDegradedError when the share of eligible chunks with
  // a fallback is above it. Other options are ignored.
  Json generate(const Json& elements, const Json& options) override;

  // The "extractions" section of each element, in order; null when the
  // input goes back unchanged. Reads each element's "text" and metadata
  // "section_type", "article", "regulation_id", "chunk_id" and "file_id";
  // TypeError for an element or metadata that is no mapping, or a text that
  // is no string. `logger` replaces the instance's for the call.
  Json extract_sections(const Json& elements, const Json& options, const vorn_core::Logger* logger = nullptr);
  // The same over the records of a list of chunks.
  Json extract_sections(const std::vector<ComplianceChunk>& chunks, const Json& options,
                        const vorn_core::Logger* logger = nullptr);

  const ComplianceSettings& settings() const { return settings_; }
  const std::vector<std::string>& skip_section_types() const { return skip_; }
  const vorn_core::Logger& logger() const { return logger_; }
  size_t processor_count() const { return processors_.size(); }

  // SHA-256 (hex) of the compact ASCII JSON of [type, system, user].
  static std::string make_processor_key(const std::string& extractor_type, const std::string& system_prompt,
                                        const std::string& user_prompt);

  // The pieces of a run, public for their tests.
  bool is_eligible(const ComplianceChunk& chunk) const;
  static Json chunk_error_context(const ComplianceChunk& chunk);
  Json build_extractions_section(const std::map<std::string, ExtractionResult>& results_by_label,
                                 bool concept_enabled, bool obligation_enabled) const;
  // (success, fallback, error-code counts) over the eligible chunks'
  // sections.
  std::tuple<long long, long long, Json> tally_eligible_extraction_outcomes(
      const std::vector<Json>& sections, const std::vector<bool>& eligibility) const;
  void raise_if_run_degraded(std::optional<double> degraded_failure_ratio, long long eligible_count,
                             long long success_count, long long fallback_count,
                             const vorn_core::Logger& logger) const;
  // The section of a chunk whose processing failed with `error`: every
  // enabled extractor "fallback" with one recorded processing-failure record.
  Json unexpected_failure_section(const ComplianceChunk& chunk, std::exception_ptr error,
                                  const vorn_core::Logger& logger) const;

 private:
  struct Processors {
    const vorn_inference::LMRequestProcessor* concept_processor = nullptr;
    const vorn_inference::LMRequestProcessor* obligation_processor = nullptr;
  };
  Processors resolve_extraction_processors(const vorn_core::Logger& logger);
  const vorn_inference::LMRequestProcessor* ensure_processor(const std::string& extractor_type,
                                                             const std::string& system_prompt,
                                                             const std::string& user_prompt,
                                                             const Json& response_schema,
                                                             const vorn_core::Logger& logger);
  ExtractionResult finish_call(const std::string& label, const ComplianceChunk& chunk,
                               const vorn_inference::LMOutput* output, std::exception_ptr error,
                               const vorn_core::Logger& logger) const;
  Json skipped_section() const;

  ComplianceSettings settings_;
  std::vector<std::string> skip_;
  vorn_core::Logger logger_;
  std::map<std::string, std::unique_ptr<vorn_inference::LMRequestProcessor>> processors_;
};

}  // namespace vorn_tessary::data_generator::regulation::compliance
