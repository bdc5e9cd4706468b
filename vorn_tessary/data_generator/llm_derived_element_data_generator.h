// LLMDerivedElementDataGenerator: runs a caller's prompt over the eligible
// elements of one chunk chain and splices each answer in as a new element
// right after the element it was derived from, relinking the chain
// (chunk_id, previous_chunk, next_chunk, order) and marking the target
// (derived_chunks) and the new element (derived_from_chunk,
// derivation_kind).
//   LLMDerivedElementDataGenerator g(true, std::nullopt, "summary", system, "Summarise: {text}");
//   Json out = g.generate(chunks, {{"credentials", {{"api_key", k}, {"base_url", url}}}});
// Off by default; switched on, a missing or wrong setting raises
// ValueError. A failed or empty answer costs only its element. The input
// comes back as given when disabled, empty, without chain metadata, not one
// chain, with nothing eligible or nothing produced. Threads may share an
// instance: the cache of request processors is locked and bounded.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/data_generator/internal/processor_cache.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::data_generator {

inline constexpr std::string_view kDefaultDerivedModelId = "google/gemini-2.5-flash";
inline constexpr int kDefaultDerivedMaxConcurrentRequests = 25;
inline constexpr std::string_view kTextPlaceholder = "{text}";
inline constexpr std::string_view kDerivedFromChunkField = "derived_from_chunk";
inline constexpr std::string_view kDerivationKindField = "derivation_kind";
inline constexpr std::string_view kDerivedChunksField = "derived_chunks";
inline constexpr std::string_view kRequiredChainFields[] = {"chunk_id", "previous_chunk", "next_chunk",
                                                            "order"};
// An answer longer than this many code points is cut there, with a warning.
inline constexpr size_t kMaxDerivedTextChars = 200000;
// Request processors kept per instance (least recently used dropped first).
inline constexpr size_t kMaxCachedProcessors = 32;

// The nine settings, as the caller gave them (validated per call).
struct DerivedElementSettings {
  Json enabled = false;
  Json target_structures;  // null: every structure
  Json derivation_kind;
  Json system_prompt;
  Json user_prompt;
  Json model_id = std::string(kDefaultDerivedModelId);  // its text form
  Json credentials;
  Json config;
  Json max_concurrent_requests = kDefaultDerivedMaxConcurrentRequests;

  // These settings with each setting `options` holds (null included) in
  // place of the stored one.
  DerivedElementSettings with(const Json& options) const;
};

class LLMDerivedElementDataGenerator : public BaseDataGenerator {
 public:
  LLMDerivedElementDataGenerator(bool enabled = false,
                                 std::optional<std::vector<std::string>> target_structures = std::nullopt,
                                 std::optional<std::string> derivation_kind = std::nullopt,
                                 std::optional<std::string> system_prompt = std::nullopt,
                                 std::optional<std::string> user_prompt = std::nullopt,
                                 Json model_id = std::string(kDefaultDerivedModelId),
                                 Json credentials = nullptr, Json config = nullptr,
                                 int max_concurrent_requests = kDefaultDerivedMaxConcurrentRequests);

  Json generate(const Json& elements, const Json& options) override;

  // One call, in two halves around reading the input. `prepare` resolves
  // and checks the settings and gets the request processor (nullopt when
  // disabled; ValueError for bad settings or a processor that cannot be
  // built). `run` answers the new records, or nullopt when the input comes
  // back as given.
  struct Call {
    DerivedElementSettings settings;
    std::shared_ptr<const vorn_inference::LMRequestProcessor> processor;
  };
  std::optional<Call> prepare(const Json& options, const vorn_core::Logger& log);
  std::optional<std::vector<model::Element>> run(const std::vector<model::Element>& elements,
                                                 const Call& call, const vorn_core::Logger& log) const;

  // Raises ValueError for missing prompts or kind, a user prompt without
  // "{text}", a limit below 1.
  static void validate_settings(const Json& derivation_kind, const Json& system_prompt,
                                const Json& user_prompt, const Json& max_concurrent_requests);
  // SHA-256 (hex) of the settings that shape a processor.
  static std::string processor_key(const Json& model_id, const Json& credentials, const Json& config,
                                   const Json& system_prompt, const Json& user_prompt);

  // The chain checks and target choice; each logs its own warning or info.
  static bool required_metadata_present(const std::vector<model::Element>& elements,
                                        const vorn_core::Logger& log);
  static bool is_chain_complete(const std::vector<model::Element>& elements, const vorn_core::Logger& log);
  static std::vector<size_t> select_target_elements(const std::vector<model::Element>& elements,
                                                    const Json& target_structures,
                                                    const Json& derivation_kind,
                                                    const vorn_core::Logger& log);
  // The derived element of `target` (nullopt, with the build warning, when
  // it cannot be built).
  static std::optional<model::Element> build_derived_element(const model::Element& target,
                                                             const model::Element* next,
                                                             const Json& derivation_kind, std::string text,
                                                             const vorn_core::Logger& log);
  // All elements with each derived element after its target, links patched.
  static std::vector<model::Element> insert_derived_elements(
      const std::vector<model::Element>& elements, std::vector<std::pair<size_t, model::Element>> derived,
      const vorn_core::Logger& log);

  const DerivedElementSettings& defaults() const { return defaults_; }
  size_t cached_processors() const;

 private:
  std::shared_ptr<const vorn_inference::LMRequestProcessor> processor_for(const DerivedElementSettings& s,
                                                                          const vorn_core::Logger& log);
  // The answers of the targets' requests, in target order (nullopt: failed
  // or empty).
  std::vector<std::optional<std::string>> derive_texts(const std::vector<const model::Element*>& targets,
                                                       const vorn_inference::LMRequestProcessor& processor,
                                                       size_t max_in_flight,
                                                       const vorn_core::Logger& log) const;

  DerivedElementSettings defaults_;
  internal::ProcessorCache cache_{kMaxCachedProcessors};
};

}  // namespace vorn_tessary::data_generator
