/*
 * A call's options are resolved to a caption generator, which then does the work on the elements.
 * generate returns early when there is no image; otherwise generator_for fills in defaults, picks
 * the API key, hashes the settings and takes the generator from the cache, or builds an invoker, a
 * converter and a generator in that order. The cache is the state that calls share and change.
 */
#include "vorn_tessary/data_generator/image_data_generator/multi_model_image_caption_data_generator.h"

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/data_generator/internal/lm_answers.h"

namespace vorn_tessary::data_generator::image {

namespace mm = vorn_multimodal;

MultiModelImageCaptionDataGenerator::MultiModelImageCaptionDataGenerator(
    std::optional<std::map<std::string, std::string>> model_api_keys)
    : api_keys_(model_api_keys ? std::move(*model_api_keys) : std::map<std::string, std::string>{}) {}

std::shared_ptr<const ImageCaptionDataGenerator> MultiModelImageCaptionDataGenerator::generator_for(
    const Json& options, const vorn_core::Logger& log) {
  // The fallback is for an absent option; one given as null stays null.
  auto option = [&](const char* name, Json fallback) {
    auto it = options.find(name);
    return it == options.end() ? fallback : *it;
  };
  const Json model_id = option("model_id", kDefaultCaptionModelId);
  const Json system_prompt = option("system_prompt", mm::kDefaultCaptionSystemPrompt);
  const Json user_prompt = option("user_prompt", mm::kDefaultCaptionUserPrompt);
  const Json hyperparameters = option("default_hyperparameters", Json::object());
  const Json retry_config = option("retry_config", Json::object());
  Json api_key = option("api_key", Json());
  // An api_key that is absent or null falls back to the constructor's key for this exact model id.
  // If there is none it stays null and no credentials are passed to the invoker.
  if (api_key.is_null() && model_id.is_string()) {
    if (auto it = api_keys_.find(model_id.get<std::string>()); it != api_keys_.end()) api_key = it->second;
  }
  // The resolved API key is part of the digest, so calls with different keys for one model get
  // separate generators. The log lines show this digest and not the key.
  const std::string key =
      internal::settings_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
  log.debug(
      "Generator key for model '%s', system prompt '%s', user prompt '%s', retry config '%s': %s, "
      "default hyperparameters '%s'",
      Json::array({model_id, system_prompt, user_prompt, repr(retry_config), key, repr(hyperparameters)}));
  if (auto cached = cache_.get(key)) {
    log.debug("Skipping initialization of image caption data generator for key '%s' as it already exists",
              Json::array({key}));
    return cached;
  }
  log.info("Initializing image caption data generator for model '%s' with generator key '%s'",
           Json::array({model_id, key}));
  log.debug("Using system prompt: %s", Json::array({system_prompt}));
  log.debug("Using user prompt: %s", Json::array({user_prompt}));
  if (!api_key.is_null()) log.debug("API Key explicitly provided for model '%s'", Json::array({model_id}));
  const Json kwargs = internal::invoker_kwargs(model_id, api_key, retry_config, hyperparameters);
  log.debug("Building LMInvoker with kwargs: model_id: %s, retry_config: %s",
            Json::array({model_id, repr(retry_config)}));
  // This comes before cache_.put, so a call that fails here leaves no entry behind.
  if (!system_prompt.is_string() || !user_prompt.is_string()) throw TypeError("the prompts must be str");
  auto converter = mm::LMBasedImageToCaption::from_lm_components(
      vorn_inference::PromptBuilder(system_prompt.get<std::string>(), user_prompt.get<std::string>()),
      vorn_inference::build_lm_invoker(kwargs));
  auto kept = cache_.put(key, std::make_shared<const ImageCaptionDataGenerator>(std::move(converter)));
  log.info("Successfully initialized image caption data generator for model '%s' with generator key '%s'",
           Json::array({model_id, key}));
  return kept;
}

Json MultiModelImageCaptionDataGenerator::generate(const Json& elements, const Json& options) {
  // The scan stops at the first image, so a missing "structure" is reported here just for the
  // elements before it.
  bool any = false;
  for (const Json& e : elements) {
    if (!e.contains("structure")) throw KeyError("structure");
    if (e["structure"] == model::IMAGE) {
      any = true;
      break;
    }
  }
  if (!any) return elements;
  const vorn_core::Logger log = vorn_core::LoggerManager().get_logger("MultiModelImageCaptionDataGenerator");
  // The local shared_ptr keeps the generator alive through the call even if the cache drops it
  // meanwhile.
  auto generator = generator_for(options, log);
  return generator->caption_list(elements, options);
}

}  // namespace vorn_tessary::data_generator::image
