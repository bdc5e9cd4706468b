// HybridVideoToCaption: a small video captioner made from a preset. With
// E2E_LM_ONLY a vision language model sees frames sampled evenly over the
// video (image parts of one chat request) and answers the summary and the
// caption segments; the two audio-driven presets transcribe the soundtrack
// first and let its timed segments make the caption segments (the
// TAVIRO_E2E_AUDIO_DRIVEN preset joins them into windows of 30 seconds),
// with the language model, when captioner settings are given, writing the
// summary from the transcript.
//   auto c = HybridVideoToCaption::from_preset(HybridPreset::kE2ELMOnly,
//       {{"lm_invoker_kwargs", {{"model_id", "openai/gpt-4o-mini"}, {"credentials", key}}}},
//       Json::object(), media);
//   c->denormalize_time = true;
//   TextResult r = c->convert("talk.mp4");
// The video itself is read through the VideoMedia functions the caller
// supplies (the media toolkit). A converter may serve one call at a time.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_multimodal/video_to_caption.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_inference {
class BaseLMInvoker;
}

namespace vorn_multimodal {

class BaseAudioToText;

enum class HybridPreset { kE2ELMOnly, kE2EAudioDriven, kTaviroE2EAudioDriven };

// "e2e_lm_only", "e2e_audio_driven", "taviro_e2e_audio_driven".
std::string_view value_of(HybridPreset preset);
std::optional<HybridPreset> preset_from_value(std::string_view value);

// What the captioner reads of a video.
struct VideoMedia {
  // The declared duration in seconds (negative when unknown).
  std::function<double(const std::string& path)> duration;
  // One PNG per offset in seconds, in the order given.
  std::function<std::vector<std::string>(const std::string& path, const std::vector<double>& offsets)> frames;
  // The soundtrack as 16 kHz mono WAV bytes.
  std::function<std::string(const std::string& path)> audio_wav;
};

class HybridVideoToCaption final : public BaseVideoToCaption {
 public:
  using Json = vorn_tessary::Json;

  // Frames the language model sees by default.
  static constexpr int kDefaultFrameCount = 4;
  static constexpr double kTaviroWindowSeconds = 30;

  // `video_captioner_kwargs`: "lm_invoker_kwargs" (the invoker's settings,
  // as build_lm_invoker reads them) and "frame_count" (1 to 32);
  // `transcriber_kwargs`: "model_id" ("whisper-1", or "openai/whisper-1"),
  // "api_key", and the Whisper converter's "base_url", "language",
  // "timeout". Settings the preset uses are checked now: ValueError or
  // TypeError for a missing model or a setting this captioner does not
  // know; KeyError for E2E_LM_ONLY without "lm_invoker_kwargs".
  static std::shared_ptr<HybridVideoToCaption> from_preset(HybridPreset preset,
                                                           const Json& video_captioner_kwargs,
                                                           const Json& transcriber_kwargs, VideoMedia media);

  // The summary and {"segments": [...]}: E2E_LM_ONLY answers keyframe
  // offsets as shares of the video, made seconds when `denormalize_time`
  // (else taken as seconds); audio-driven segments carry their transcript
  // times in seconds. Raises ValueError for an answer of the model that is
  // not the asked-for JSON or a video of unknown duration, and the errors
  // of the model client, the transcriber and the media functions.
  TextResult convert(const std::string& video_path) override;

  HybridPreset preset() const { return preset_; }

 private:
  HybridVideoToCaption() = default;
  TextResult caption_frames(const std::string& video_path) const;
  TextResult caption_transcript(const std::string& video_path) const;
  std::string summarize(const std::string& transcript) const;

  HybridPreset preset_ = HybridPreset::kE2ELMOnly;
  std::shared_ptr<vorn_inference::BaseLMInvoker> lm_;  // null: no captioner settings
  std::shared_ptr<BaseAudioToText> transcriber_;       // null: LM only
  int frame_count_ = kDefaultFrameCount;
  VideoMedia media_;
};

}  // namespace vorn_multimodal
