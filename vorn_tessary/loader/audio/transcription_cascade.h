// The transcription cascade the audio and video transcript loaders share:
// converter configs ({"approach_type", "preset", "kwargs"}) built into
// audio-to-text converters on first need and kept in a bounded cache keyed
// by a SHA-256 digest of the whole config, tried in order until one
// transcribes the source; each transcript becomes one element.
//   TranscriptionCascade cascade("AudioLoader");
//   auto converters = cascade.initialize(configs);
//   auto transcripts = cascade.transcribe(source, converters, describe);
// Thread-safe: the cache takes a lock.
#pragma once
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_multimodal/modality_converter.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::audio {

using vorn_multimodal::AudioTranscript;
using vorn_multimodal::BaseAudioToText;
using Converters = std::vector<std::shared_ptr<BaseAudioToText>>;

// Builds the converter a config names. The default calls
// build_modality_converter with the config's approach, preset and kwargs;
// it raises KeyError without "approach_type", TypeError for kwargs that are
// not a mapping or that repeat one of the builder's own keywords.
using ConverterBuilder = std::function<std::shared_ptr<BaseAudioToText>(const Json& config)>;
std::shared_ptr<BaseAudioToText> build_from_config(const Json& config);
// The config's "kwargs" (empty when absent) for the builder call, checked
// as the call checks them: KeyError without "approach_type", TypeError for
// kwargs that are not a mapping or that repeat one of the builder's own
// keywords.
Json converter_kwargs(const Json& config);

// The default configs: [YouTube, Whisper] with `youtube_first`, else
// [Whisper]; Whisper carries "kwargs": {"api_key": $OPENAI_API_KEY} when the
// variable is set and not empty.
Json build_default_converter_configs(bool youtube_first);

class TranscriptionCascade {
 public:
  // Converters kept at most (least recently used leave first): each holds
  // a service client and perhaps an API key.
  static constexpr size_t kDefaultCacheCapacity = 16;

  explicit TranscriptionCascade(std::string component, ConverterBuilder builder = build_from_config,
                                size_t cache_capacity = kDefaultCacheCapacity);

  // Lower-case hex SHA-256 of the config as JSON with sorted keys, no
  // spaces and ASCII escapes.
  static std::string make_converter_cache_key(const Json& config);

  // One converter per config, in order, cached ones reused.
  Converters initialize(const Json& configs);

  // The first converter's transcripts that succeeds (an empty list too).
  // `failure_line` gives the debug line of a failed attempt, `verbose` adds
  // the trying and success lines. Raises InvalidConfigError for no
  // converters, AudioTranscriptionError when all fail; interrupts pass.
  std::vector<AudioTranscript> transcribe(
      const std::string& source, const Converters& converters,
      const std::function<std::string(const std::string& name, const std::string& error)>& failure_line,
      bool verbose);

  // One uncategorized element per transcript, with the load's base
  // metadata and "start_time", "end_time", "lang_id".
  static model::ElementList to_elements(const std::vector<AudioTranscript>& transcripts,
                                        const std::string& source, std::string_view source_type);

  const vorn_core::Logger& logger() const { return logger_; }
  size_t cached() const;
  // The cached converters by cache key, the least recently used first.
  std::vector<std::pair<std::string, std::shared_ptr<BaseAudioToText>>> entries() const;

 private:
  std::string component_;
  ConverterBuilder builder_;
  size_t capacity_;
  vorn_core::Logger logger_;
  mutable std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<BaseAudioToText>>> lru_;  // most recent first
  std::unordered_map<std::string, decltype(lru_)::iterator> index_;
};

}  // namespace vorn_tessary::loader::audio
