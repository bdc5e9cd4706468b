/*
 * Turns an audio source into transcript elements by settling the converter configs and API keys,
 * then leaving the work to a transcription cascade. The constructor fixes the defaults and creates
 * the one cascade whose cache later loads share. A load reads its options, resolves the configs,
 * gets converters for them, transcribes and wraps the transcripts, in that order. Construction and
 * loading pass their errors through normalize_errors; a direct call to the resolving step raises
 * its own TypeError or KeyError.
 */
#include "vorn_tessary/loader/audio/audio_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/model/element_metadata.h"

namespace vorn_tessary::loader::audio {

AudioLoader::AudioLoader(const Json& converter_configs, const Json& converter_api_keys,
                         ConverterBuilder builder) {
  normalize_errors(class_name(), [&] {
    // Given configs are stored without a check; one that is not a list raises TypeError when it is
    // resolved.
    default_converter_configs_ =
        converter_configs.is_null() ? build_default_converter_configs(true) : converter_configs;
    if (!converter_api_keys.is_null() && !converter_api_keys.is_object()) {
      throw TypeError("converter_api_keys must be a mapping");
    }
    default_converter_api_keys_ = converter_api_keys.is_null() ? Json::object() : converter_api_keys;
    cascade_ = std::make_shared<TranscriptionCascade>(class_name(), std::move(builder));
  });
}

Json AudioLoader::resolve_converter_configs(const Json& converter_configs,
                                            const Json& converter_api_keys) const {
  // A list given for the call replaces the default list whole, even when it is empty, whereas the
  // keys below are merged one by one.
  const Json& chosen = converter_configs.is_null() ? default_converter_configs_ : converter_configs;
  if (!chosen.is_array()) throw TypeError("converter_configs must be a list");
  Json keys = default_converter_api_keys_;
  if (converter_api_keys.is_object()) {
    // With defaults {"whisper": "a", "x": "b"} and call keys {"whisper": "c"}, whisper gets "c"
    // and "x" keeps "b". Call keys that are not an object are ignored.
    for (auto it = converter_api_keys.begin(); it != converter_api_keys.end(); ++it)
      keys[it.key()] = it.value();
  }
  Json resolved = Json::array();
  for (const Json& config : chosen) {
    // Works on a copy so that keys filled in for one call never reach the stored defaults.
    Json copy = config;
    if (!copy.is_object() || !copy.contains("approach_type")) throw KeyError("approach_type");
    Json kwargs = copy.contains("kwargs") ? copy["kwargs"] : Json::object();
    if (!kwargs.is_object())
      throw TypeError("'" + std::string(py_type_name(kwargs)) + "' object is not a mapping");
    // Tests presence, not value: an "api_key" that is null or empty in the kwargs still blocks the
    // fallback.
    if (!kwargs.contains("api_key")) {
      const Json& approach = copy["approach_type"];
      const std::string value = approach.is_string() ? approach.get<std::string>() : py_str(approach);
      // An empty or null fallback is skipped, which leaves the kwargs without an "api_key" entry.
      if (keys.contains(value) && model::py_truthy(keys[value])) kwargs["api_key"] = keys[value];
    }
    copy["kwargs"] = std::move(kwargs);
    resolved.push_back(std::move(copy));
  }
  return resolved;
}

model::ElementList AudioLoader::load(const std::string& source, const LoadedElements&, const Json& options) {
  return normalize_errors(component_name(), [&] {
    const auto opts = Options(options, component_name()).read<AudioLoaderOptions>();
    const Json none;
    // The converters read the real source; the elements carry this recorded one.
    const std::string recorded = recorded_source(opts.original_source, source);
    const Json configs = resolve_converter_configs(opts.converter_configs ? *opts.converter_configs : none,
                                                   opts.converter_api_keys ? *opts.converter_api_keys : none);
    const Converters converters = cascade_->initialize(configs);
    const auto transcripts = cascade_->transcribe(
        source, converters,
        [&](const std::string& name, const std::string& error) {
          return "Audio to Text Converter: " + name + " failed on " + source + ": " + error;
        },
        false);
    return TranscriptionCascade::to_elements(transcripts, recorded, model::source_type::AUDIO);
  });
}

}  // namespace vorn_tessary::loader::audio
