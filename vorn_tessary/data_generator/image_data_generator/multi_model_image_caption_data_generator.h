// MultiModelImageCaptionDataGenerator: captions image elements with a
// language model picked per call. For each configuration (model id,
// prompts, retry settings, hyperparameters, API key) it builds on first use
// an ImageCaptionDataGenerator over an LMBasedImageToCaption and keeps it in
// a locked, bounded cache (least recently used dropped) under a SHA-256
// digest of the configuration: the key is never kept in clear.
//   MultiModelImageCaptionDataGenerator g({{"openai/gpt-4o-mini", key}});
//   auto generator = g.generator_for(options, log);
// Threads may share an instance.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/data_generator/image_data_generator/image_caption_data_generator.h"
#include "vorn_tessary/data_generator/internal/processor_cache.h"

namespace vorn_tessary::data_generator::image {

inline constexpr const char* kDefaultCaptionModelId = "google/gemini-2.5-flash";

class MultiModelImageCaptionDataGenerator : public BaseDataGenerator {
 public:
  explicit MultiModelImageCaptionDataGenerator(
      std::optional<std::map<std::string, std::string>> model_api_keys = std::nullopt);

  // The given list when no element is an image; else the captioned list.
  Json generate(const Json& elements, const Json& options) override;

  // The generator of the call's options "model_id", "system_prompt",
  // "user_prompt", "default_hyperparameters", "retry_config" and "api_key"
  // (none: the constructor's key of the model), built on first use. Raises
  // what building the invoker raises; nothing is cached then.
  std::shared_ptr<const ImageCaptionDataGenerator> generator_for(const Json& options,
                                                                 const vorn_core::Logger& log);

  const std::map<std::string, std::string>& default_model_api_keys() const { return api_keys_; }
  size_t cached_generators() const { return cache_.size(); }
  // The cached caption generators by their configuration's digest.
  std::vector<std::pair<std::string, std::shared_ptr<const ImageCaptionDataGenerator>>>
  cached_generator_entries() const {
    return cache_.entries();
  }

 private:
  std::map<std::string, std::string> api_keys_;
  internal::DigestCache<const ImageCaptionDataGenerator> cache_{32};
};

}  // namespace vorn_tessary::data_generator::image
