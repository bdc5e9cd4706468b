// VideoTranscriptLoader: a local video's soundtrack as timed transcript
// elements: the track as 16 kHz mono WAV, its Base64 text handed to the
// transcription cascade (by default Whisper only).
//   VideoTranscriptLoader loader;
//   model::ElementList els = loader.load("talk.mp4", {}, Json::object());
// The configs are fixed at construction; loads may share an instance.
#pragma once
#include <memory>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/audio/transcription_cascade.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::video {

class VideoTranscriptLoader : public BaseLoader, public Component {
 public:
  // `converter_configs`: a list (kept as given), or null for the default.
  explicit VideoTranscriptLoader(const Json& converter_configs = nullptr,
                                 audio::ConverterBuilder builder = audio::build_from_config);

  // Options: "original_source", "converter_configs". Raises
  // SourceNotFoundError, InvalidFileError (not a video, no audio track),
  // the media toolkit's errors, InvalidConfigError (no converters),
  // AudioTranscriptionError (all failed), UnexpectedError.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  const Json& default_converter_configs() const { return default_converter_configs_; }
  audio::TranscriptionCascade& cascade() { return *cascade_; }
  std::string class_name() const override { return "VideoTranscriptLoader"; }

 private:
  Json default_converter_configs_;
  std::shared_ptr<audio::TranscriptionCascade> cascade_;
};

}  // namespace vorn_tessary::loader::video
