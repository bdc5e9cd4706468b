/*
 * Turns a video into a summary and timed caption segments, by one of two routes fixed when the
 * converter is built. The factory checks the settings and builds the clients its route needs;
 * convert then picks the route from the stored preset. The frame route samples images, labels them
 * with times, sends them in one request and turns the times of the JSON answer back into seconds.
 * The transcript route builds segments directly from the timed speech and uses a language model,
 * if there is one, only for the summary.
 */
#include "vorn_multimodal/hybrid_video_to_caption.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_inference/lm_invoker.h"
#include "vorn_inference/prompt_builder.h"
#include "vorn_multimodal/modality_converter.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_multimodal {

using vorn_tessary::KeyError;
using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

// A value outside the enumerators gives an empty string.
std::string_view value_of(HybridPreset preset) {
  switch (preset) {
    case HybridPreset::kE2ELMOnly:
      return "e2e_lm_only";
    case HybridPreset::kE2EAudioDriven:
      return "e2e_audio_driven";
    case HybridPreset::kTaviroE2EAudioDriven:
      return "taviro_e2e_audio_driven";
  }
  return "";
}

// Inverts value_of by trying each preset, so a new preset must be added both to this list and to
// the switch above. The match is exact, case included.
std::optional<HybridPreset> preset_from_value(std::string_view value) {
  for (HybridPreset p :
       {HybridPreset::kE2ELMOnly, HybridPreset::kE2EAudioDriven, HybridPreset::kTaviroE2EAudioDriven}) {
    if (value_of(p) == value) return p;
  }
  return std::nullopt;
}

namespace {

constexpr const char* kFramesSystemPrompt =
    "You caption videos. You see frames sampled from one video, each labelled with its time. Answer the JSON "
    "asked for: a summary of the whole video, and the video's segments in order, each with its captions and "
    "its "
    "keyframes: the time of a frame you saw, written as its label gives it, and a caption of that frame.";
// The names in braces must stay equal to the keys caption_frames passes to the processor; the same
// holds for {transcript} and summarize.
constexpr const char* kFramesUserPrompt = "The frames of the video, in order (times are {unit}):\n{frames}";
constexpr const char* kSummarySystemPrompt =
    "You summarise videos from what is said in them. Answer with the summary only.";
constexpr const char* kSummaryUserPrompt = "The transcript of the video:\n{transcript}";
constexpr int kMaxFrameCount = 32;

// The answer the frame captioner asks for.
Json frames_schema() {
  // Built from the inside out: keyframe, segment, whole answer. The property names here are the
  // ones segments_of and caption_frames read, so rename them together.
  Json keyframe = {{"type", "object"},
                   {"properties", {{"time", {{"type", "number"}}}, {"caption", {{"type", "string"}}}}},
                   {"required", {"time", "caption"}},
                   {"additionalProperties", false}};
  Json segment = {{"type", "object"},
                  {"properties",
                   {{"captions", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                    {"keyframes", {{"type", "array"}, {"items", keyframe}}}}},
                  {"required", {"captions", "keyframes"}},
                  {"additionalProperties", false}};
  return {{"type", "object"},
          {"properties",
           {{"summary", {{"type", "string"}}}, {"segments", {{"type", "array"}, {"items", segment}}}}},
          {"required", {"summary", "segments"}},
          {"additionalProperties", false}};
}

// Turns a misspelt setting into an error instead of silently ignoring it: "frame_cout" raises a
// ValueError that names the key.
void refuse_unknown(const Json& settings, std::initializer_list<std::string_view> known, const char* what) {
  for (const auto& [key, value] : settings.items()) {
    bool ok = false;
    for (std::string_view k : known) ok = ok || key == k;
    if (!ok) throw ValueError(fmt::format("unknown {} setting {}", what, vorn_tessary::repr_str(key)));
  }
}

// Null counts as no settings. The result refers either to the argument itself or to the static
// empty object, so it must not outlive the argument.
const Json& object_or_empty(const Json& settings, const char* name) {
  static const Json kEmpty = Json::object();
  if (settings.is_null()) return kEmpty;
  if (!settings.is_object()) throw TypeError(std::string(name) + " must be a mapping");
  return settings;
}

// Anything but a string, null included, reads as empty text, so callers need one emptiness test
// for both a missing and an unusable value.
std::string nonempty_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::shared_ptr<vorn_inference::BaseLMInvoker> build_captioner(const Json& lm_kwargs, bool frames) {
  if (!lm_kwargs.is_object()) throw TypeError("lm_invoker_kwargs must be a mapping");
  // The changes go into a copy, leaving the caller's settings as they were. A config that is
  // missing or not an object starts out empty.
  Json kwargs = lm_kwargs;
  Json config = kwargs.contains("config") && kwargs["config"].is_object() ? kwargs["config"] : Json::object();
  // Replaces any response_schema the caller set, because caption_frames can only read this shape.
  // The summary model gets no schema and answers in plain text.
  if (frames) config["response_schema"] = Json{{"name", "VideoCaptions"}, {"schema", frames_schema()}};
  kwargs["config"] = std::move(config);
  return vorn_inference::build_lm_invoker(kwargs);
}

double finite_number(const Json& value, const char* what) {
  // The type is tested before the conversion, which would otherwise throw a different error. An
  // absent time arrives here as null and is refused too.
  if (!value.is_number() || !std::isfinite(value.get<double>())) {
    throw ValueError(fmt::format("The captioning model's answer has a {} that is not a finite number", what));
  }
  return value.get<double>();
}

// The caption segments of the model's answer, times made seconds by `scale`.
Json segments_of(const Json& answer, double scale) {
  auto bad = [] { return ValueError("The captioning model's answer is not the JSON asked for"); };
  // Reading a missing key of a const object with [] is not allowed, so contains has to come first,
  // here and in the checks below.
  if (!answer.is_object() || !answer.contains("segments") || !answer["segments"].is_array()) throw bad();
  Json out = Json::array();
  for (const Json& s : answer["segments"]) {
    if (!s.is_object() || !s.contains("captions") || !s["captions"].is_array()) throw bad();
    Json captions = Json::array();
    for (const Json& c : s["captions"]) {
      if (!c.is_string()) throw bad();
      captions.push_back(c);
    }
    // A segment without keyframes is accepted and gets an empty list, though the schema asks for
    // the key.
    Json keyframes = Json::array();
    if (s.contains("keyframes")) {
      if (!s["keyframes"].is_array()) throw bad();
      for (const Json& k : s["keyframes"]) {
        if (!k.is_object() || !k.contains("caption") || !k["caption"].is_string()) throw bad();
        const double time = finite_number(k.value("time", Json()), "keyframe time");
        // With a scale of 120 for a two-minute video, a share of 0.25 becomes 30 seconds; with a
        // scale of 1 the time stays as answered.
        keyframes.push_back(Json{{"time_offset", time * scale}, {"caption", k["caption"]}});
      }
    }
    out.push_back(Json{{"segment_caption", std::move(captions)}, {"keyframes", std::move(keyframes)}});
  }
  return out;
}

}  // namespace

std::shared_ptr<HybridVideoToCaption> HybridVideoToCaption::from_preset(HybridPreset preset,
                                                                        const Json& video_captioner_kwargs,
                                                                        const Json& transcriber_kwargs,
                                                                        VideoMedia media) {
  // Both arguments must be a mapping or null under any preset, even the one the preset makes no
  // use of.
  const Json& captioner = object_or_empty(video_captioner_kwargs, "video_captioner_kwargs");
  const Json& transcriber = object_or_empty(transcriber_kwargs, "transcriber_kwargs");
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<HybridVideoToCaption> out(new HybridVideoToCaption());
  out->preset_ = preset;
  out->media_ = std::move(media);
  const bool frames = preset == HybridPreset::kE2ELMOnly;
  if (frames) {
    refuse_unknown(captioner, {"lm_invoker_kwargs", "frame_count"}, "captioner");
    if (!captioner.contains("lm_invoker_kwargs")) throw KeyError("lm_invoker_kwargs");
    out->lm_ = build_captioner(captioner["lm_invoker_kwargs"], true);
    if (captioner.contains("frame_count")) {
      const Json& n = captioner["frame_count"];
      // A fraction such as 4.0 is refused as well, since it isn't stored as an integer. The range
      // check also makes the narrowing to int below lossless.
      if (!n.is_number_integer() || n.get<int64_t>() < 1 || n.get<int64_t>() > kMaxFrameCount) {
        throw ValueError(fmt::format("frame_count must be a whole number from 1 to {}", kMaxFrameCount));
      }
      out->frame_count_ = n.get<int>();
    }
    return out;
  }
  // Audio-driven: the transcriber is required, the captioner only writes the
  // summary when it names a model.
  refuse_unknown(transcriber, {"model_id", "api_key", "base_url", "language", "timeout"}, "transcriber");
  std::string model = nonempty_text(transcriber.value("model_id", Json()));
  if (model.empty()) throw ValueError("transcriber_kwargs needs a model_id");
  // Drops the seven characters of "openai/", so "openai/whisper-1" becomes "whisper-1".
  if (model.starts_with("openai/")) model = model.substr(7);
  // The converter takes the model under "model", so that key replaces "model_id" in a copy; the
  // other settings pass through unchanged.
  Json whisper = transcriber;
  whisper.erase("model_id");
  whisper["model"] = model;
  out->transcriber_ =
      build_modality_converter(Modality::kAudio, Modality::kText, ModalityConverterTask::kTranscript,
                               ModalityConverterApproach::kWhisper, nullptr, whisper);
  const Json lm_kwargs = captioner.value("lm_invoker_kwargs", Json());
  // Without a model name lm_ stays null, and caption_transcript then returns the transcript itself
  // as the result.
  if (lm_kwargs.is_object() && !nonempty_text(lm_kwargs.value("model_id", Json())).empty()) {
    out->lm_ = build_captioner(lm_kwargs, false);
  }
  return out;
}

// from_preset has set the client each route relies on: lm_ for frames, transcriber_ for the
// transcript.
TextResult HybridVideoToCaption::convert(const std::string& video_path) {
  return preset_ == HybridPreset::kE2ELMOnly ? caption_frames(video_path) : caption_transcript(video_path);
}

TextResult HybridVideoToCaption::caption_frames(const std::string& video_path) const {
  const double duration = media_.duration(video_path);
  // The duration divides below when times become shares, so zero must be refused along with
  // negative, infinite and NaN values.
  if (!std::isfinite(duration) || duration <= 0) throw ValueError("The video's duration is unknown");
  std::vector<double> offsets;
  // Takes the middle of each equal slice, which avoids the very first and last instants: 4 frames
  // over 120 seconds fall at 15, 45, 75 and 105.
  for (int i = 0; i < frame_count_; ++i) offsets.push_back((i + 0.5) * duration / frame_count_);
  std::vector<std::string> frames = media_.frames(video_path, offsets);
  // The model works in shares of the video when the times are denormalised
  // here, else in seconds.
  const double label_scale = denormalize_time ? 1 / duration : 1;
  std::string listing;
  std::vector<vorn_inference::ImagePart> images;
  // Stops at the shorter list, so each image sent has its own label even when the media function
  // returns fewer frames than asked.
  for (size_t i = 0; i < frames.size() && i < offsets.size(); ++i) {
    // The first of those frames reads "Frame 1 at 0.125" in shares, as 15 / 120. Labels and images
    // are added in the same order, which is what ties them together.
    listing += fmt::format("Frame {} at {}\n", i + 1, vorn_tessary::float_repr(offsets[i] * label_scale));
    images.push_back({"image/png", std::move(frames[i])});
  }
  vorn_inference::LMRequestProcessor processor(
      vorn_inference::PromptBuilder(kFramesSystemPrompt, kFramesUserPrompt), lm_);
  // The unit named here must agree with label_scale above and with the scale given to segments_of
  // below; all three follow denormalize_time.
  const vorn_inference::LMOutput answer =
      processor.process(Json{{"unit", denormalize_time ? "shares of the video's length, 0 to 1" : "seconds"},
                             {"frames", listing}},
                        std::move(images));
  const Json& parsed = answer.structured_output;
  if (!parsed.is_object() || !parsed.contains("summary") || !parsed["summary"].is_string()) {
    throw ValueError("The captioning model's answer is not the JSON asked for");
  }
  TextResult out;
  out.result = parsed["summary"].get<std::string>();
  // Undoes the label scale: a keyframe answered as 0.125 of 120 seconds is stored as 15.
  out.metadata = Json{{"segments", segments_of(parsed, denormalize_time ? duration : 1)}};
  return out;
}

TextResult HybridVideoToCaption::caption_transcript(const std::string& video_path) const {
  const std::string wav = media_.audio_wav(video_path);
  const std::vector<AudioTranscript> transcripts = transcriber_->convert(vorn_tessary::base64_encode(wav));
  const bool windows = preset_ == HybridPreset::kTaviroE2EAudioDriven;
  Json segments = Json::array();
  std::string transcript;
  // Number of the window the last segment belongs to.
  int64_t window = -1;
  for (const AudioTranscript& t : transcripts) {
    const std::string text{vorn_tessary::strip(t.text)};
    // Blank pieces are dropped before they can open a segment or add a stray space to the
    // transcript.
    if (text.empty()) continue;
    transcript += (transcript.empty() ? "" : " ") + text;
    // A piece without a numeric start counts as starting at 0.
    const double start = t.start_time.is_number() ? t.start_time.get<double>() : 0.0;
    // With windows of 30 seconds, starts of 29.9, 30 and 65 fall in windows 0, 1 and 2.
    const int64_t here = static_cast<int64_t>(std::floor(start / kTaviroWindowSeconds));
    // Only the latest segment can be extended, so a piece that goes back to an earlier window
    // opens a new one. The emptiness test matters for a slightly negative start, whose window is
    // -1 like the initial value: back() needs an element.
    if (windows && here == window && !segments.empty()) {
      segments.back()["segment_caption"].push_back(text);
      continue;
    }
    window = here;
    // The single keyframe comes from the piece that opens the segment; joined pieces add only a
    // caption. Starts of 3, 12 and 31 give two segments with keyframes at 3 and 31 when windowed,
    // otherwise three segments.
    segments.push_back(Json{{"segment_caption", Json::array({text})},
                            {"keyframes", Json::array({Json{{"time_offset", start}, {"caption", text}}})}});
  }
  TextResult out;
  // A silent video makes no model call and gives an empty result with no segments.
  out.result = lm_ && !transcript.empty() ? summarize(transcript) : transcript;
  out.metadata = Json{{"segments", std::move(segments)}};
  return out;
}

// Needs a non-null lm_, which the caller has tested. It reads the plain response because this
// model was built without a schema.
std::string HybridVideoToCaption::summarize(const std::string& transcript) const {
  vorn_inference::LMRequestProcessor processor(
      vorn_inference::PromptBuilder(kSummarySystemPrompt, kSummaryUserPrompt), lm_);
  return processor.process(Json{{"transcript", transcript}}).response;
}

}  // namespace vorn_multimodal
