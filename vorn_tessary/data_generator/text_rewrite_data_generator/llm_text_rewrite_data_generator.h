// LLMTextRewriteDataGenerator: rewrites the text of chosen elements with a
// language model (OCR clean-up, reading order, Markdown tables), the
// element's images attached, structure and metadata left as they are.
//   LLMTextRewriteDataGenerator g({{"openai/gpt-4o-mini", key}}, "openai/gpt-4o-mini");
//   Json out = g.generate(elements, {{"structures_to_rewrite", {"table"}}});
// A failed request, or an answer that is empty or blank, keeps the
// element's text (one warning each). The given list comes back when the
// generator is disabled or nothing matches. One request processor per
// effective configuration (model, prompts, retry settings, hyperparameters,
// API key), built on first use and kept in a locked, bounded cache: threads
// may share an instance.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/data_generator/internal/processor_cache.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::data_generator::text_rewrite {

inline constexpr std::string_view kDefaultModelId = "google/gemini-2.5-flash";
inline constexpr std::string_view kDefaultUserPrompt = "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>";
inline constexpr int kDefaultMaxConcurrentRequests = 25;
// The cleaning prompt.
extern const std::string_view kDefaultSystemPrompt;
// An answer longer than this many code points is cut there, with a warning.
inline constexpr size_t kMaxRewriteChars = 1000000;

class LLMTextRewriteDataGenerator : public BaseDataGenerator {
 public:
  // ValueError when max_concurrent_requests is below 1.
  LLMTextRewriteDataGenerator(
      std::optional<std::map<std::string, std::string>> model_api_keys = std::nullopt,
      std::string default_model_id = std::string(kDefaultModelId),
      std::string default_system_prompt = std::string(kDefaultSystemPrompt),
      std::string default_user_prompt = std::string(kDefaultUserPrompt),
      bool default_text_rewrite_enabled = true,
      std::optional<std::vector<std::string>> default_structures_to_rewrite = std::nullopt,
      Json default_hyperparameters = nullptr, Json default_retry_config = nullptr,
      bool default_include_media_images_as_context = true,
      int max_concurrent_requests = kDefaultMaxConcurrentRequests);

  Json generate(const Json& elements, const Json& options) override;

  // Options read by `run`, resolved against the defaults.
  bool enabled(const Json& options) const;
  Json structures_to_rewrite(const Json& options) const;
  // Rewrites the chosen records in place; false when nothing matched (the
  // given list comes back). Raises as generate does.
  bool run(std::vector<model::Element>& elements, const Json& options, const vorn_core::Logger& log);

  // SHA-256 (hex) of one effective configuration.
  static std::string processor_key(const Json& model_id, const Json& system_prompt, const Json& user_prompt,
                                   const Json& retry_config, const Json& hyperparameters,
                                   const Json& api_key);
  // The image media of `element` as attachments; nullopt without any. A
  // Base64 item that does not decode is left out with a warning; an item
  // without "media_type" raises KeyError, an image of another content type
  // ValueError.
  static std::optional<std::vector<vorn_inference::ImagePart>> media_image_context(
      const model::Element& element, const vorn_core::Logger& log);

  const std::map<std::string, std::string>& default_model_api_keys() const { return api_keys_; }
  const Json& defaults() const { return defaults_; }
  size_t cached_processors() const { return cache_.size(); }

 private:
  std::shared_ptr<const vorn_inference::LMRequestProcessor> processor_for(
      const std::string& key, const Json& model_id, const Json& system_prompt, const Json& user_prompt,
      const Json& retry_config, const Json& hyperparameters, const Json& api_key,
      const vorn_core::Logger& log);

  std::map<std::string, std::string> api_keys_;
  // The option defaults by option name.
  Json defaults_;
  internal::ProcessorCache cache_{32};
};

}  // namespace vorn_tessary::data_generator::text_rewrite
