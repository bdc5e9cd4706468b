/*
 * Runs the real loader, including its configuration and the inner VideoCaptionLoader, over a fake
 * converter, so no model is called and "v.mp4" need not exist. A Recorder supplies the factory,
 * keeps the arguments of each build and holds on to the latest PresetCaptioner, which the tests
 * inspect after the load. The segments in the Recorder decide what text comes back, and an empty
 * `built` shows that a load failed before reaching the factory.
 */
#include "vorn_tessary/loader/video/multi_model_video_caption_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::video {
namespace {

using vorn_multimodal::HybridPreset;

// Answers fixed segments (no keyframes, so no frame grab) and remembers the
// flag the loader set before converting.
class PresetCaptioner : public vorn_multimodal::BaseVideoToCaption {
 public:
  explicit PresetCaptioner(Json segments) : segments_(std::move(segments)) {}
  vorn_multimodal::TextResult convert(const std::string&) override {
    // Copies the flag at the moment of conversion, so a loader that set it too late would fail the
    // test.
    denormalized = denormalize_time;
    return {"summary", Json{{"segments", segments_}}};
  }
  bool denormalized = false;

 private:
  Json segments_;
};

// A null caption gives an empty caption list, which the loader turns into an element without text.
Json segment(const char* caption) {
  return Json{{"segment_caption", caption ? Json::array({caption}) : Json::array()},
              {"keyframes", Json::array()}};
}

// Records what the loader built its converter from.
struct Recorder {
  std::vector<std::tuple<HybridPreset, Json, Json>> built;
  // Shared with the loader's converter, so the object can still be examined after load has
  // released its own reference. Each build replaces it.
  std::shared_ptr<PresetCaptioner> last;
  // Read each time the factory is called, so assigning new segments changes the next load of an
  // existing loader.
  Json segments = Json::array({segment("a"), segment("b")});
  // The lambda holds this Recorder's address, so the Recorder must outlive the loader and stay
  // where it is.
  CaptionerFactory factory() {
    return [this](HybridPreset p, const Json& c, const Json& t) {
      built.emplace_back(p, c, t);
      last = std::make_shared<PresetCaptioner>(segments);
      // Starts from the opposite of the expected value, so the checks on `denormalized` cannot
      // pass by accident.
      last->denormalize_time = p != HybridPreset::kE2ELMOnly;  // the loader overrides it
      return last;
    };
  }
};

// There is no entry for "whisper-2", which the shaping test relies on to show a model without a
// fallback key.
const Json kKeys = {{"vision-1", "sk-fallback"}, {"whisper-1", "sk-whisper"}};

// Covers two ways of supplying nothing, no options at all and an empty mapping; both must fall
// back on the constructor's preset and settings.
TEST(MultiModelVideoCaptionLoader, DefaultsApplyOnlyWhenTheRequestSuppliesNothing) {
  Recorder rec;
  const Json defaults = {{"model_id", "vision-1"}, {"frame_count", 2}};
  MultiModelVideoCaptionLoader loader(kKeys, "e2e_lm_only", defaults, nullptr, rec.factory());
  vorn_testing::LogCapture log;
  for (const Json& options : {Json::object(), Json{{"video_captioner_kwargs", Json::object()}}}) {
    loader.load("v.mp4", {}, options);
  }
  ASSERT_EQ(rec.built.size(), 2u);
  const auto& [preset, captioner, transcriber] = rec.built[0];
  EXPECT_EQ(preset, HybridPreset::kE2ELMOnly);
  // Comparing the dumped text checks the order of the entries as well as their values.
  EXPECT_EQ(captioner.dump(),
            R"({"frame_count":2,"lm_invoker_kwargs":{"model_id":"vision-1","credentials":"sk-fallback"}})");
  EXPECT_EQ(transcriber, Json::object());
  EXPECT_TRUE(rec.last->denormalized);
  EXPECT_EQ(loader.default_video_captioner_kwargs(), defaults);
  // Names only: no setting's value reaches the log.
  const auto lines = log.records();
  // Looks the line up by its first word, so other log lines do not disturb the test.
  auto building = std::find_if(lines.begin(), lines.end(),
                               [](const auto& r) { return r.message.starts_with("Building"); });
  ASSERT_NE(building, lines.end());
  EXPECT_EQ(building->message,
            "Building video captioner \u2014 preset: e2e_lm_only, video_captioner_kwargs: "
            "['frame_count', 'lm_invoker_kwargs'], video_transcriber_kwargs: []");
}

// Each case pairs a default preset and a request with the exact message expected. The first one
// shows that naming a preset gives up the default settings, even when the name equals the default
// preset.
TEST(MultiModelVideoCaptionLoader, ConfigErrorsNameWhatIsMissing) {
  struct Case {
    Json defaults_preset;
    Json options;
    std::string message;
  };
  const Case cases[] = {
      {"e2e_lm_only",
       {{"preset_name", "e2e_lm_only"}},
       "The preset 'e2e_lm_only' needs 'video_captioner_kwargs', but it is empty. Please provide it."},
      {"e2e_lm_only",
       {{"video_transcriber_kwargs", {{"model_id", "w"}}}},
       "The preset name is missing. Please pass preset_name with the model settings already provided."},
      {nullptr, Json::object(), "The preset name is required for this call. Please provide preset_name."},
      {nullptr,
       {{"preset_name", "e2e_fast"}},
       "The preset 'e2e_fast' is not supported. Please use one of: e2e_lm_only, e2e_audio_driven, "
       "taviro_e2e_audio_driven."},
      {nullptr,
       {{"preset_name", "e2e_lm_only"}, {"video_captioner_kwargs", {{"model_id", ""}}}},
       "The model ID is missing from 'video_captioner_kwargs'. Please provide 'model_id'."},
      {nullptr,
       {{"preset_name", "e2e_audio_driven"}, {"video_captioner_kwargs", {{"model_id", "v"}}}},
       "The preset 'e2e_audio_driven' needs 'video_transcriber_kwargs', but it is empty. Please provide it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Recorder rec;
    // Every case has usable default captioner settings, so a loader that wrongly borrowed them
    // would build a converter or give another message.
    MultiModelVideoCaptionLoader loader(kKeys, c.defaults_preset, {{"model_id", "vision-1"}}, nullptr,
                                        rec.factory());
    // Caught by hand because the message and the component are both checked, which EXPECT_THROW
    // alone does not do.
    try {
      loader.load("v.mp4", {}, c.options);
      ADD_FAILURE() << "no error";
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.component(), "MultiModelVideoCaptionLoader");
    }
    EXPECT_TRUE(rec.built.empty());  // a configuration error builds nothing
  }
}

// Supplies both mappings for a preset that needs only the transcriber's, which shows that the
// other one is shaped and handed on as well.
TEST(MultiModelVideoCaptionLoader, ShapesBothSettingsAndResolvesKeys) {
  Recorder rec;
  MultiModelVideoCaptionLoader loader(kKeys, nullptr, nullptr, nullptr, rec.factory());
  // The nested credentials and model id conflict with the flat ones, so the result shows which
  // side wins.
  const Json captioner = {
      {"model_id", "vision-1"},
      {"api_key", ""},
      {"detail", "low"},
      {"lm_invoker_kwargs", {{"credentials", "old"}, {"model_id", "x"}, {"config", {{"a", 1}}}}}};
  const Json transcriber = {{"model_id", "whisper-2"}, {"api_key", nullptr}, {"language", "en"}};
  const Json options = {{"preset_name", "e2e_audio_driven"},
                        {"video_captioner_kwargs", captioner},
                        {"video_transcriber_kwargs", transcriber}};
  const auto elements = loader.load("v.mp4", {}, options);
  ASSERT_EQ(rec.built.size(), 1u);
  // These names refer into `built`, which may reallocate when the second load below adds an entry,
  // so they must not be used after it.
  const auto& [preset, shaped_captioner, shaped_transcriber] = rec.built[0];
  EXPECT_EQ(preset, HybridPreset::kE2EAudioDriven);
  // An inline key wins even when empty; the nested entries keep their places.
  EXPECT_EQ(
      shaped_captioner.dump(),
      R"({"detail":"low","lm_invoker_kwargs":{"credentials":"","model_id":"vision-1","config":{"a":1}}})");
  // A null key with no fallback for the model stays null.
  EXPECT_EQ(shaped_transcriber, transcriber);
  // The factory set the flag to true for this preset, so false here proves that the loader changed
  // it.
  EXPECT_FALSE(rec.last->denormalized);
  EXPECT_EQ(options["video_captioner_kwargs"], captioner);  // the caller's settings are left alone

  // Has no "api_key" entry at all, unlike the null one above, so the fallback is added after the
  // model id.
  const Json with_fallback = {{"model_id", "whisper-1"}};
  loader.load("v.mp4", {},
              {{"preset_name", "taviro_e2e_audio_driven"}, {"video_transcriber_kwargs", with_fallback}});
  EXPECT_EQ(std::get<2>(rec.built[1]).dump(), R"({"model_id":"whisper-1","api_key":"sk-whisper"})");
}

TEST(MultiModelVideoCaptionLoader, KeepsOnlyElementsWithTextAndRefusesNone) {
  Recorder rec;
  rec.segments = Json::array({segment(nullptr), segment("only"), segment(nullptr)});
  MultiModelVideoCaptionLoader loader(nullptr, "e2e_lm_only", {{"model_id", "m"}}, nullptr, rec.factory());
  // With one element for each segment, the three segments give three elements, of which only the
  // middle one has text.
  const auto kept = loader.load("v.mp4", {}, {{"segment_level_elements", true}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "only");

  // The same loader picks this up, because its factory reads the segments anew on the next load.
  rec.segments = Json::array({segment(nullptr)});
  try {
    loader.load("v.mp4", {}, {{"segment_level_elements", true}});
    ADD_FAILURE() << "no error";
  } catch (const UnexpectedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The video captioner returned no text for the video. Please contact support.");
  }
  // A settings value that is not a mapping is an unexpected failure.
  EXPECT_THROW(loader.load("v.mp4", {}, {{"preset_name", "e2e_lm_only"}, {"video_captioner_kwargs", "m"}}),
               UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::loader::video
