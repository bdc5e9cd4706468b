/*
 * Turns the options of one load into a configured converter and runs a VideoCaptionLoader over it.
 * Control goes from load to resolve_config, which chooses between request and defaults, validates
 * the choice and has the two build methods shape the settings; only then is the factory called, so
 * a configuration error costs no converter. The members are read but not changed after
 * construction, and the settings are reshaped on copies.
 */
#include "vorn_tessary/loader/video/multi_model_video_caption_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/video/video_caption_loader.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"

namespace vorn_tessary::loader::video {
namespace {

using vorn_multimodal::HybridPreset;

// Supplies only the list, in this order, for the message about an unsupported preset. Whether a
// name is accepted is decided by preset_from_value, so the two must be kept in step.
constexpr HybridPreset kPresets[] = {HybridPreset::kE2ELMOnly, HybridPreset::kE2EAudioDriven,
                                     HybridPreset::kTaviroE2EAudioDriven};

// The settings each preset needs.
std::string_view required_kwargs(HybridPreset preset) {
  // The text serves twice: it names the setting in error messages, and resolve_config compares it
  // to pick the active mapping. Both uses depend on this exact spelling.
  return preset == HybridPreset::kE2ELMOnly ? "video_captioner_kwargs" : "video_transcriber_kwargs";
}

// A mapping given as an argument: null or empty becomes a new empty one.
Json settings_or_empty(const Json& value, const char* name) {
  if (value.is_null()) return Json::object();
  // Thrown during a load, this TypeError reaches the caller as an UnexpectedError, not as a
  // configuration error.
  if (!value.is_object())
    throw TypeError(std::string(name) + " must be a mapping, not " + py_type_name(value));
  return value;
}

// A preset's text in messages: its value, or what the caller passed.
std::string preset_text(const Json& preset) {
  // A value that is not a string is shown as JSON, so a preset of 7 reads as '7' in the message.
  return preset.is_string() ? preset.get<std::string>() : preset.dump();
}

// Only null and "" count as missing; a number or a blank of spaces passes.
bool empty_text_or_null(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Collects keys without values, so that API keys inside the settings stay out of the log.
std::string key_names(const Json& settings) {
  Json names = Json::array();
  for (const auto& [key, value] : settings.items()) names.push_back(key);
  return repr(names);
}

}  // namespace

// The constructor's default factory, which adds the media toolkit to the settings it is given.
// Passing another factory replaces it whole, as the tests do.
std::shared_ptr<vorn_multimodal::BaseVideoToCaption> hybrid_from_preset(HybridPreset preset,
                                                                        const Json& video_captioner_kwargs,
                                                                        const Json& transcriber_kwargs) {
  return vorn_multimodal::HybridVideoToCaption::from_preset(preset, video_captioner_kwargs,
                                                            transcriber_kwargs, video_media());
}

// Null or empty mappings are stored as {}, so later code need not tell the two apart. Nothing is
// validated here: an unsupported default preset is reported by the first load that falls back on
// it.
MultiModelVideoCaptionLoader::MultiModelVideoCaptionLoader(const Json& model_api_keys,
                                                           const Json& default_preset_name,
                                                           const Json& default_video_captioner_kwargs,
                                                           const Json& default_video_transcriber_kwargs,
                                                           CaptionerFactory factory)
    : model_api_keys_(model_api_keys.is_null() || model_api_keys.empty() ? Json::object() : model_api_keys),
      default_preset_name_(default_preset_name),
      default_video_captioner_kwargs_(default_video_captioner_kwargs.is_null() ||
                                              default_video_captioner_kwargs.empty()
                                          ? Json::object()
                                          : default_video_captioner_kwargs),
      default_video_transcriber_kwargs_(default_video_transcriber_kwargs.is_null() ||
                                                default_video_transcriber_kwargs.empty()
                                            ? Json::object()
                                            : default_video_transcriber_kwargs),
      factory_(std::move(factory)) {}

Json MultiModelVideoCaptionLoader::resolve_api_key(const Json& model_id, const Json& inline_key) const {
  // Only null lets the fallback in. An empty inline key is returned as it is, so a caller can
  // switch the fallback off for one call.
  if (!inline_key.is_null()) return inline_key;
  // These checks come first because the lookup below needs a string key and an object to search.
  if (!model_id.is_string() || !model_api_keys_.is_object()) return nullptr;
  const Json entry = model_api_keys_.value(model_id.get<std::string>(), Json());
  // A fallback that is empty or not a string counts as no key at all.
  return entry.is_string() && !entry.get_ref<const std::string&>().empty() ? entry : Json();
}

// With a fallback key "k" for model "m", {"model_id":"m","frame_count":2} becomes
// {"frame_count":2,"lm_invoker_kwargs":{"model_id":"m","credentials":"k"}}. Other settings stay at
// the top level.
Json MultiModelVideoCaptionLoader::build_captioner_kwargs(const Json& captioner_kwargs) const {
  Json out = captioner_kwargs;
  const Json model_id = out.value("model_id", Json());
  out.erase("model_id");
  Json nested = out.value("lm_invoker_kwargs", Json());
  out.erase("lm_invoker_kwargs");
  if (nested.is_null() || (nested.is_object() && nested.empty())) nested = Json::object();
  if (!nested.is_object())
    throw TypeError(std::string("lm_invoker_kwargs must be a mapping, not ") + py_type_name(nested));
  // The flat model id replaces one already nested under this key, while other nested entries are
  // kept.
  nested["model_id"] = model_id;
  const Json inline_key = out.value("api_key", Json());
  out.erase("api_key");
  const Json key = resolve_api_key(model_id, inline_key);
  // When no key is resolved, credentials the caller nested by hand remain in force.
  if (!key.is_null()) nested["credentials"] = key;
  out["lm_invoker_kwargs"] = std::move(nested);
  return out;
}

Json MultiModelVideoCaptionLoader::build_transcriber_kwargs(const Json& transcriber_kwargs) const {
  Json out = transcriber_kwargs;
  const Json key = resolve_api_key(out.value("model_id", Json()), out.value("api_key", Json()));
  // Without a resolved key the entry is left as it came, either absent or null.
  if (!key.is_null()) out["api_key"] = key;
  return out;
}

// Takes the settings either wholly from the request or wholly from the defaults and never merges
// the two. The checks run from the preset to its settings to the model id, so the first message
// names the outermost problem.
std::tuple<HybridPreset, Json, Json> MultiModelVideoCaptionLoader::resolve_config(
    const Json& preset_name, const Json& video_captioner_kwargs, const Json& video_transcriber_kwargs) const {
  Json captioner = settings_or_empty(video_captioner_kwargs, "video_captioner_kwargs");
  Json transcriber = settings_or_empty(video_transcriber_kwargs, "video_transcriber_kwargs");
  Json preset = preset_name;
  const std::string component = component_name();
  if (preset.is_null()) {
    // Settings without a preset are refused instead of being paired with the default preset, which
    // may need the other mapping. An empty mapping counts as not supplied.
    if (!captioner.empty() || !transcriber.empty()) {
      throw InvalidConfigError(std::string("The preset name is missing. Please pass preset_name with the "
                                           "model settings already provided."),
                               component);
    }
    if (default_preset_name_.is_null()) {
      throw InvalidConfigError(
          std::string("The preset name is required for this call. Please provide preset_name."), component);
    }
    preset = default_preset_name_;
    // Both mappings are known to be empty at this point, so replacing them loses nothing from the
    // request.
    captioner = default_video_captioner_kwargs_;
    transcriber = default_video_transcriber_kwargs_;
  }
  // A preset that is not a string becomes nullopt and so ends in the same error as an unknown
  // name.
  const auto member =
      preset.is_string() ? vorn_multimodal::preset_from_value(preset.get<std::string>()) : std::nullopt;
  if (!member) {
    std::string supported;
    for (HybridPreset p : kPresets) supported += (supported.empty() ? "" : ", ") + std::string(value_of(p));
    throw InvalidConfigError(
        "The preset '" + preset_text(preset) + "' is not supported. Please use one of: " + supported + ".",
        component);
  }
  const std::string required(required_kwargs(*member));
  // Only the mapping the preset needs is checked. The other one may still be given, and is shaped
  // and passed on without a check of its model id.
  const Json& active = required == "video_captioner_kwargs" ? captioner : transcriber;
  // A request that names a preset lands here when it omits the settings, even if the constructor
  // was given defaults for them.
  if (active.empty()) {
    throw InvalidConfigError("The preset '" + preset_text(preset) + "' needs '" + required +
                                 "', but it is empty. Please provide it.",
                             component);
  }
  if (empty_text_or_null(active.value("model_id", Json()))) {
    throw InvalidConfigError("The model ID is missing from '" + required + "'. Please provide 'model_id'.",
                             component);
  }
  // An empty mapping skips shaping, which would otherwise add a nested entry with a null model id;
  // the factory then receives plain {}.
  Json shaped_captioner = captioner.empty() ? Json::object() : build_captioner_kwargs(captioner);
  Json shaped_transcriber = transcriber.empty() ? Json::object() : build_transcriber_kwargs(transcriber);
  return {*member, std::move(shaped_captioner), std::move(shaped_transcriber)};
}

model::ElementList MultiModelVideoCaptionLoader::load(const std::string& source,
                                                      const LoadedElements& loaded_elements,
                                                      const Json& options) {
  return normalize_errors(component_name(), [&] {
    const auto opts = Options(options, component_name()).read<MultiModelVideoCaptionLoaderOptions>();
    // Turns an absent option into null, so leaving an option out and passing null mean the same to
    // resolve_config.
    auto option = [](const Json* given) { return given ? *given : Json(); };
    auto [preset, captioner, transcriber] = resolve_config(
        option(opts.preset_name), option(opts.video_captioner_kwargs), option(opts.video_transcriber_kwargs));
    const auto logger = vorn_core::LoggerManager().get_logger(component_name());
    logger.info(
        "Building video captioner \u2014 preset: %s, video_captioner_kwargs: %s, video_transcriber_kwargs: "
        "%s",
        Json::array({std::string(value_of(preset)), key_names(captioner), key_names(transcriber)}));
    std::shared_ptr<vorn_multimodal::BaseVideoToCaption> converter = factory_(preset, captioner, transcriber);
    // Set after the factory has run, so it overrides the factory's value, and before the inner
    // loader can start converting.
    converter->denormalize_time = preset == HybridPreset::kE2ELMOnly;
    Json inner_options = Json::object();
    // The inner loader gets the path as the original source unless the caller named another one.
    inner_options["original_source"] = opts.original_source.value_or(source);
    inner_options["segment_level_elements"] =
        opts.segment_level_elements ? *opts.segment_level_elements : Json(false);
    VideoCaptionLoader inner(std::move(converter));
    model::ElementList loaded = inner.load(source, loaded_elements, inner_options);
    model::ElementList kept;
    for (auto& element : loaded) {
      // Elements are moved out, so `loaded` must not be read after this loop.
      if (!element.text.empty()) kept.push_back(std::move(element));
    }
    // Reached both when nothing was loaded and when no element had text.
    if (kept.empty()) {
      throw UnexpectedError(
          std::string("The video captioner returned no text for the video. Please contact support."),
          component_name());
    }
    return kept;
  });
}

}  // namespace vorn_tessary::loader::video
