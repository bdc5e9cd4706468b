// AudioLoader: an audio source (a file path or a YouTube link) as timed
// transcript elements, through the transcription cascade: by default the
// YouTube converter, then Whisper.
//   AudioLoader loader(nullptr, {{"whisper", key}});
//   model::ElementList els = loader.load("talk.wav", {}, Json::object());
// The configs and keys are fixed at construction; loads may share an
// instance (the converter cache takes a lock).
#pragma once
#include <memory>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/audio/transcription_cascade.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::audio {

class AudioLoader : public BaseLoader, public Component {
 public:
  // `converter_configs`: a list (kept as given), or null for the defaults;
  // `converter_api_keys`: approach value -> fallback API key, or null.
  explicit AudioLoader(const Json& converter_configs = nullptr, const Json& converter_api_keys = nullptr,
                       ConverterBuilder builder = build_from_config);

  // Options: "original_source" (recorded as the source), "converter_configs"
  // and "converter_api_keys" for this call. Raises InvalidConfigError (no
  // converters), AudioTranscriptionError (all failed), UnexpectedError.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // Deep copies of the configs with "kwargs" present and an "api_key"
  // filled in from the keys where the kwargs have none.
  Json resolve_converter_configs(const Json& converter_configs, const Json& converter_api_keys) const;

  const Json& default_converter_configs() const { return default_converter_configs_; }
  const Json& default_converter_api_keys() const { return default_converter_api_keys_; }
  TranscriptionCascade& cascade() { return *cascade_; }
  std::string class_name() const override { return "AudioLoader"; }

 private:
  Json default_converter_configs_;
  Json default_converter_api_keys_;
  std::shared_ptr<TranscriptionCascade> cascade_;
};

}  // namespace vorn_tessary::loader::audio
