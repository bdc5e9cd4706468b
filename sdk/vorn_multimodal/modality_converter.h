// Converters between modalities: the audio-to-text contract the transcription
// loaders drive, its records, and the builder that makes a converter for an
// approach. WHISPER is a client of the OpenAI-compatible
// "/audio/transcriptions" API ("verbose_json" segments); YOUTUBE accepts
// YouTube links only, so that files fall through to the next converter.
//   auto whisper = build_modality_converter(Modality::kAudio, Modality::kText,
//       ModalityConverterTask::kTranscript, ModalityConverterApproach::kWhisper,
//       nullptr, {{"api_key", key}});
//   std::vector<AudioTranscript> t = whisper->convert(base64_wav);
// A converter may be shared between threads.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_multimodal {

using vorn_tessary::Json;

enum class Modality { kAudio, kText, kImage, kVideo };
enum class ModalityConverterTask { kTranscript, kCaption };
enum class ModalityConverterApproach { kYoutube, kWhisper };

// The members' string values ("audio", "transcript", "whisper", ...).
std::string_view value_of(Modality m);
std::string_view value_of(ModalityConverterTask t);
std::string_view value_of(ModalityConverterApproach a);
// The member a value names, or none.
std::optional<Modality> modality_from_value(std::string_view value);
std::optional<ModalityConverterTask> task_from_value(std::string_view value);
std::optional<ModalityConverterApproach> approach_from_value(std::string_view value);

// One timed piece of a transcript. Times are seconds (null when unknown);
// `lang_id` is the language the service names, or null.
struct AudioTranscript {
  std::string text;
  Json start_time;
  Json end_time;
  Json lang_id;
};

class BaseAudioToText {
 public:
  virtual ~BaseAudioToText();
  // The transcript of `source` (what the source means is the converter's:
  // a path, a link or Base64 audio). Raises on failure.
  virtual std::vector<AudioTranscript> convert(const std::string& source) = 0;
  // The converter's class name, as errors and log lines name it.
  virtual std::string class_name() const = 0;
};

// Whisper over the OpenAI-compatible transcription API. `source` is the
// path of an audio file or the Base64 text of one; it is sent as a WAV
// upload. Raises ValueError for an answer that is not verbose_json with
// finite segment times, RuntimeError for an error status, the transfer
// engine's errors (answer past `max_answer_bytes`, time-outs) as they come.
class WhisperAudioToText final : public BaseAudioToText {
 public:
  // kwargs: "api_key" (required, non-empty), "model" ("whisper-1"),
  // "base_url" ("https://api.openai.com/v1"), "language" (none),
  // "timeout" (seconds, 600). Raises ValueError for a missing key.
  explicit WhisperAudioToText(const Json& kwargs);
  std::vector<AudioTranscript> convert(const std::string& source) override;
  std::string class_name() const override { return "WhisperAudioToText"; }

  static constexpr size_t kMaxAnswerBytes = 64u << 20;

 private:
  std::string api_key_, model_, base_url_;
  Json language_;
  double timeout_;
};

// YouTube captions: refuses any source that is not a YouTube link with
// ValueError; this build reaches no YouTube service, so links fail too.
class YouTubeAudioToText final : public BaseAudioToText {
 public:
  std::vector<AudioTranscript> convert(const std::string& source) override;
  std::string class_name() const override { return "YouTubeAudioToText"; }
  static bool is_youtube_link(std::string_view source);
};

// A converter for the approach. Raises ValueError for a pairing of
// modalities and task it does not offer, TypeError for kwargs that are not
// an object, and the converter's own construction errors.
std::shared_ptr<BaseAudioToText> build_modality_converter(Modality source_modality, Modality target_modality,
                                                          ModalityConverterTask task_type,
                                                          ModalityConverterApproach approach_type,
                                                          const Json& preset, const Json& kwargs);

}  // namespace vorn_multimodal
