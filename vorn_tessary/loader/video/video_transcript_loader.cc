/*
 * Turns a local video into transcript elements in one pass: check the path and content, convert
 * the soundtrack to WAV, encode it as Base64, run the transcription cascade and build elements
 * from its transcripts. The constructor settles the default converter configs and the cascade,
 * which each load then uses. Both run inside normalize_errors, and a load's own configs replace
 * the defaults for that load alone.
 */
#include "vorn_tessary/loader/video/video_transcript_loader.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"
#include "vorn_tessary/model/element_metadata.h"

namespace vorn_tessary::loader::video {

VideoTranscriptLoader::VideoTranscriptLoader(const Json& converter_configs, audio::ConverterBuilder builder) {
  normalize_errors(class_name(), [&] {
    // Null alone selects the default; an empty list is kept and makes a load without its own
    // configs fail once the audio is converted.
    default_converter_configs_ =
        converter_configs.is_null() ? audio::build_default_converter_configs(false) : converter_configs;
    cascade_ = std::make_shared<audio::TranscriptionCascade>(class_name(), std::move(builder));
  });
}

model::ElementList VideoTranscriptLoader::load(const std::string& source, const LoadedElements&,
                                               const Json& options) {
  return normalize_errors(component_name(), [&] {
    const std::string component = component_name();
    std::error_code ec;
    // With the error code, a lookup that fails returns false instead of throwing, so it ends as a
    // not-found error too.
    if (!std::filesystem::exists(source, ec)) throw SourceNotFoundError(std::nullopt, component);
    if (!is_supported_video_file(source)) {
      throw InvalidFileError(std::string("The file is not a supported video. Please upload a video file, "
                                         "such as MP4, MOV, MKV, or WebM."),
                             component);
    }
    const auto& log = cascade_->logger();
    log.info("Starting video processing pipeline for: " + source);
    log.info("Converting video to audio...");
    // From here the payload is Base64 text, so the length in the failure message counts
    // characters: a 64044-byte WAV gives 85392.
    const std::string payload = base64_encode(
        convert_video_to_audio_bytes(source, kDefaultSampleRate, true, "WAV", std::nullopt, component));
    log.info("Transcribing audio to text...");
    const auto opts = Options(options, component_name()).read<VideoTranscriptLoaderOptions>();
    // A reference into opts or into the member, so opts must stay alive until the converters are
    // built.
    const Json& configs = opts.converter_configs ? *opts.converter_configs : default_converter_configs_;
    const audio::Converters converters = cascade_->initialize(configs);
    const auto transcripts = cascade_->transcribe(
        payload, converters,
        [&](const std::string& name, const std::string& error) {
          return "Audio to Text Converter: " + name +
                 " failed (payload length: " + std::to_string(payload.size()) + " bytes): " + error;
        },
        true);
    log.debug("Transcription completed. Results: " + std::to_string(transcripts.size()) + " transcripts");
    log.info("Converting audio transcripts to elements...");
    const std::string recorded = recorded_source(opts.original_source, source);
    model::ElementList elements =
        audio::TranscriptionCascade::to_elements(transcripts, recorded, model::source_type::VIDEO);
    log.info("Video processing pipeline completed. Total elements: " + std::to_string(elements.size()));
    return elements;
  });
}

}  // namespace vorn_tessary::loader::video
