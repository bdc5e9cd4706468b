// MultiModelVideoCaptionLoader: a local video captioned by a converter
// built for each load from a preset and the settings of the one model the
// preset uses (the vision captioner for E2E_LM_ONLY, the transcriber for
// the audio-driven presets), then loaded by a VideoCaptionLoader; only the
// elements that carry text are kept.
//   MultiModelVideoCaptionLoader loader({{"openai/gpt-4o-mini", key}});
//   auto els = loader.load("talk.mp4", {}, {{"preset_name", "e2e_lm_only"},
//       {"video_captioner_kwargs", {{"model_id", "openai/gpt-4o-mini"}}}});
// The constructor's values never change; loads may share an instance.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "vorn_multimodal/hybrid_video_to_caption.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::video {

// Builds the converter of a preset from the shaped settings (the role of
// HybridVideoToCaption::from_preset over the media toolkit, the default).
using CaptionerFactory = std::function<std::shared_ptr<vorn_multimodal::BaseVideoToCaption>(
    vorn_multimodal::HybridPreset preset, const Json& video_captioner_kwargs,
    const Json& transcriber_kwargs)>;
std::shared_ptr<vorn_multimodal::BaseVideoToCaption> hybrid_from_preset(vorn_multimodal::HybridPreset preset,
                                                                        const Json& video_captioner_kwargs,
                                                                        const Json& transcriber_kwargs);

class MultiModelVideoCaptionLoader : public BaseLoader, public Component {
 public:
  // `model_api_keys`: model id -> fallback API key; `default_preset_name`: a
  // preset's value or null (checked only when a load takes the defaults);
  // the default settings are used only by a load that supplies nothing.
  explicit MultiModelVideoCaptionLoader(const Json& model_api_keys = nullptr,
                                        const Json& default_preset_name = nullptr,
                                        const Json& default_video_captioner_kwargs = nullptr,
                                        const Json& default_video_transcriber_kwargs = nullptr,
                                        CaptionerFactory factory = hybrid_from_preset);

  // Options: "preset_name", "video_captioner_kwargs",
  // "video_transcriber_kwargs", "original_source", "segment_level_elements".
  // Raises InvalidConfigError for a missing or unsupported preset or
  // missing settings or model, UnexpectedError when no element has text,
  // and what the inner VideoCaptionLoader raises.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // The preset, then the shaped captioner and transcriber settings.
  std::tuple<vorn_multimodal::HybridPreset, Json, Json> resolve_config(
      const Json& preset_name, const Json& video_captioner_kwargs,
      const Json& video_transcriber_kwargs) const;
  // Flat settings as the converter reads them: the captioner's model and
  // key nested in "lm_invoker_kwargs" (as "model_id", "credentials"), the
  // transcriber's flat with the resolved "api_key". Inputs stay unchanged.
  Json build_captioner_kwargs(const Json& captioner_kwargs) const;
  Json build_transcriber_kwargs(const Json& transcriber_kwargs) const;
  // The inline key when not null (empty too), else the model's non-empty
  // fallback key, else null.
  Json resolve_api_key(const Json& model_id, const Json& inline_key) const;

  const Json& model_api_keys() const { return model_api_keys_; }
  const Json& default_preset_name() const { return default_preset_name_; }
  const Json& default_video_captioner_kwargs() const { return default_video_captioner_kwargs_; }
  const Json& default_video_transcriber_kwargs() const { return default_video_transcriber_kwargs_; }
  std::string class_name() const override { return "MultiModelVideoCaptionLoader"; }

 private:
  Json model_api_keys_;
  Json default_preset_name_;
  Json default_video_captioner_kwargs_;
  Json default_video_transcriber_kwargs_;
  CaptionerFactory factory_;
};

}  // namespace vorn_tessary::loader::video
