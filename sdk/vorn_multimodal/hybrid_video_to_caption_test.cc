/*
 * Runs video captioning from preset to result with a made-up video and HTTP servers on the
 * loopback interface. The model-only preset is checked for the frames it asks for, the request it
 * sends and the way the JSON answer is turned into metadata. The audio-driven presets are checked
 * for how transcript segments become caption segments and where the summary comes from. The
 * servers must be started before the settings are built, because their URLs go into those
 * settings, and the requests they recorded are read after convert returns.
 */
#include "vorn_multimodal/hybrid_video_to_caption.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.h"
#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_multimodal {
namespace {

using vorn_tessary::Json;

// A 100-second video whose frames and soundtrack are fixed bytes; the
// offsets asked for are recorded.
struct FakeVideo {
  // Offsets of the latest frame request; each new request overwrites them.
  std::vector<double> asked;
  // The three callables are, in order, the length in seconds, the frames at given offsets and the
  // soundtrack. The second one captures this, so the FakeVideo must outlive the captioner made
  // from it. It returns one frame per offset, each opening with the first bytes of a PNG
  // signature; the length of 10 counts the \x89 escape as one byte.
  VideoMedia media() {
    return {[](const std::string&) { return 100.0; },
            [this](const std::string&, const std::vector<double>& offsets) {
              asked = offsets;
              return std::vector<std::string>(offsets.size(), std::string("\x89PNG-frame", 10));
            },
            [](const std::string&) { return std::string("RIFF-wav"); }};
  }
};

// Model settings that send requests to url; the tests add further keys, such as frame_count, on
// top of this object.
Json lm_settings(const std::string& url) {
  return {{"lm_invoker_kwargs",
           {{"model_id", "openai/vision-1"}, {"credentials", "sk-c"}, {"config", {{"base_url", url}}}}}};
}

// Follows one conversion in both directions: offsets in seconds go to the model as shares of the
// length, and the shares it answers with come back as seconds.
TEST(HybridVideoToCaption, LanguageModelSeesSampledFramesAndItsSharesBecomeSeconds) {
  vorn_testing::ScriptedLMServer server;
  server.set_default(
      {200, vorn_testing::ScriptedLMServer::completion(
                R"({"summary": "A talk.", "segments": [{"captions": ["Opening"], "keyframes": )"
                R"([{"time": 0.125, "caption": "title"}, {"time": 0.5, "caption": "speaker"}]}]})")});
  FakeVideo video;
  Json settings = lm_settings(server.url() + "/v1");
  settings["frame_count"] = 4;
  auto captioner =
      HybridVideoToCaption::from_preset(HybridPreset::kE2ELMOnly, settings, Json::object(), video.media());
  // With this set, times in the model's answer are read as shares between 0 and 1; the next test
  // leaves it alone and gets plain seconds.
  captioner->denormalize_time = true;
  TextResult r = captioner->convert("talk.mp4");

  // Each frame is taken from the middle of an equal part: four parts of 100 seconds are 25 seconds
  // wide, so the first middle is 12.5 and the next 37.5.
  EXPECT_EQ(video.asked, (std::vector<double>{12.5, 37.5, 62.5, 87.5}));
  EXPECT_EQ(r.result, "A talk.");
  // The share 0.125 becomes 12.5 seconds and 0.5 becomes 50.0. No frame was sampled at 50.0, so an
  // answered time is scaled but not moved to the nearest frame.
  EXPECT_EQ(
      r.metadata,
      Json::parse(
          R"({"segments": [{"segment_caption": ["Opening"], "keyframes": [)"
          R"({"time_offset": 12.5, "caption": "title"}, {"time_offset": 50.0, "caption": "speaker"}]}]})"));
  const auto requests = server.requests();
  // ASSERT rather than EXPECT, since the lines below index into the list.
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  const Json& parts = body["messages"].back()["content"];
  ASSERT_EQ(parts.size(), 5u);  // the listing, then the four frames
  // The listing counts frames from 1, so frame 2 is the one at 37.5 seconds, shown as 37.5 / 100 =
  // 0.375.
  EXPECT_NE(parts[0]["text"].get<std::string>().find("Frame 2 at 0.375"), std::string::npos);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(parts[1]["image_url"]["url"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
}

// No frame_count and no denormalize_time are given here, so the defaults are under test, and null
// stands for absent audio settings.
TEST(HybridVideoToCaption, WithoutDenormalisingTheModelWorksInSeconds) {
  vorn_testing::ScriptedLMServer server;
  server.set_default(
      {200,
       vorn_testing::ScriptedLMServer::completion(
           R"({"summary": "s", "segments": [{"captions": [], "keyframes": [{"time": 37.5, "caption": ""}]}]})")});
  FakeVideo video;
  auto captioner = HybridVideoToCaption::from_preset(
      HybridPreset::kE2ELMOnly, lm_settings(server.url() + "/v1"), nullptr, video.media());
  TextResult r = captioner->convert("talk.mp4");
  // The time passes through unscaled, and neither the empty caption list nor the empty keyframe
  // caption causes a refusal.
  EXPECT_EQ(r.metadata["segments"][0]["keyframes"][0]["time_offset"], 37.5);
  // The second of four middles over 100 seconds is 37.5, the same offset as in the test above with
  // frame_count set to 4, but listed in seconds.
  EXPECT_NE(Json::parse(server.requests()[0].body).dump().find("Frame 2 at 37.5"), std::string::npos);
}

// Each answer breaks a different rule: text that is no JSON, a missing segments list, a keyframe
// without a time, and a summary that is not a string. Callers see a ValueError for each of them.
TEST(HybridVideoToCaption, RefusesAnswersThatAreNotTheAskedForJson) {
  const char* answers[] = {
      "not json at all",
      R"({"summary": "s"})",
      R"({"summary": "s", "segments": [{"captions": ["c"], "keyframes": [{"caption": "no time"}]}]})",
      R"({"summary": 3, "segments": []})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    vorn_testing::ScriptedLMServer server;
    server.set_default({200, vorn_testing::ScriptedLMServer::completion(answer)});
    FakeVideo video;
    auto captioner = HybridVideoToCaption::from_preset(
        HybridPreset::kE2ELMOnly, lm_settings(server.url() + "/v1"), nullptr, video.media());
    EXPECT_THROW(captioner->convert("talk.mp4"), vorn_tessary::ValueError);
  }
}

// Audio-driven presets: the soundtrack goes to Whisper, its segments make
// the caption segments (grouped into 30-second windows by the Taviro preset).
TEST(HybridVideoToCaption, AudioDrivenPresetsSegmentByTheTranscript) {
  // The padding around the words and the blank last segment are deliberate: the words must come
  // out stripped, and the blank segment must add neither a caption nor a caption segment.
  const std::string answer =
      R"({"language": "en", "segments": [)"
      R"({"start": 0.0, "end": 4.0, "text": " Hello"}, {"start": 12.0, "end": 20.0, "text": "world "},)"
      R"({"start": 31.0, "end": 33.0, "text": "again"}, {"start": 40.0, "end": 41.0, "text": "  "}]})";
  struct Case {
    HybridPreset preset;
    std::vector<std::vector<std::string>> captions;
    std::vector<double> keyframes;
  };
  // The first preset keeps one caption segment per spoken piece. The second groups by start time:
  // 0.0 and 12.0 fall in the first 30 seconds and 31.0 in the next. The second group's keyframe is
  // at 31.0, where its first piece starts, and not at the window's edge of 30.
  const Case cases[] = {
      {HybridPreset::kE2EAudioDriven, {{"Hello"}, {"world"}, {"again"}}, {0.0, 12.0, 31.0}},
      {HybridPreset::kTaviroE2EAudioDriven, {{"Hello", "world"}, {"again"}}, {0.0, 31.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(value_of(c.preset)));
    vorn_testing::LoopbackHttpServer whisper({{200, answer}});
    FakeVideo video;
    auto captioner = HybridVideoToCaption::from_preset(
        c.preset, nullptr,
        Json{{"model_id", "openai/whisper-1"}, {"api_key", "sk-w"}, {"base_url", whisper.url() + "/v1"}},
        video.media());
    TextResult r = captioner->convert("talk.mp4");
    EXPECT_EQ(r.result, "Hello world again");  // no captioner: the transcript
    const Json& segments = r.metadata["segments"];
    // The sizes must agree before the loop, which uses the same index for the expected lists.
    ASSERT_EQ(segments.size(), c.captions.size());
    for (size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i]["segment_caption"].get<std::vector<std::string>>(), c.captions[i]);
      EXPECT_EQ(segments[i]["keyframes"][0]["time_offset"].get<double>(), c.keyframes[i]);
    }
    const auto requests = whisper.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The soundtrack's bytes must appear in the upload as they are, not as Base64 text.
    EXPECT_NE(requests[0].body.find("RIFF-wav"), std::string::npos);
    EXPECT_NE(requests[0].body.find("whisper-1"), std::string::npos);
  }
}

// With both services configured, the transcript still comes from the audio service, but the
// summary is the model's answer.
TEST(HybridVideoToCaption, AudioDrivenSummaryComesFromTheModelWhenOneIsNamed) {
  vorn_testing::LoopbackHttpServer whisper(
      {{200, R"({"segments": [{"start": 1.0, "end": 2.0, "text": "Hi"}]})"}});
  vorn_testing::ScriptedLMServer server;
  // The answer is plain text and is used whole as the summary, unlike the model-only preset, which
  // needs JSON.
  server.set_default({200, vorn_testing::ScriptedLMServer::completion("A greeting.")});
  FakeVideo video;
  auto captioner = HybridVideoToCaption::from_preset(
      HybridPreset::kE2EAudioDriven, lm_settings(server.url() + "/v1"),
      Json{{"model_id", "whisper-1"}, {"api_key", "sk-w"}, {"base_url", whisper.url() + "/v1"}},
      video.media());
  EXPECT_EQ(captioner->convert("talk.mp4").result, "A greeting.");
  // The transcribed word must reach the model, as that is what it summarises.
  EXPECT_NE(server.requests()[0].body.find("Hi"), std::string::npos);
}

// The refusals come from from_preset itself; no server is running and convert is not called.
TEST(HybridVideoToCaption, FromPresetRefusesSettingsItCannotUse) {
  FakeVideo video;
  const Json lm = lm_settings("http://127.0.0.1:9/v1");
  // Without lm_invoker_kwargs the model-only preset has no model to call, which is a KeyError and
  // not a ValueError.
  EXPECT_THROW(
      HybridVideoToCaption::from_preset(HybridPreset::kE2ELMOnly, Json::object(), nullptr, video.media()),
      vorn_tessary::KeyError);
  Json too_many = lm;
  too_many["frame_count"] = 0;
  EXPECT_THROW(HybridVideoToCaption::from_preset(HybridPreset::kE2ELMOnly, too_many, nullptr, video.media()),
               vorn_tessary::ValueError);
  // An unknown key is refused rather than ignored, so a misspelt setting shows up at once.
  Json unknown = lm;
  unknown["temperature"] = 0.2;
  EXPECT_THROW(HybridVideoToCaption::from_preset(HybridPreset::kE2ELMOnly, unknown, nullptr, video.media()),
               vorn_tessary::ValueError);
  // The model settings are usable here, so the refusal comes from the audio settings, which hold
  // nothing but a key.
  EXPECT_THROW(HybridVideoToCaption::from_preset(HybridPreset::kE2EAudioDriven, lm, Json{{"api_key", "k"}},
                                                 video.media()),
               vorn_tessary::ValueError);
}

TEST(HybridPreset, ValuesRoundTrip) {
  for (HybridPreset p :
       {HybridPreset::kE2ELMOnly, HybridPreset::kE2EAudioDriven, HybridPreset::kTaviroE2EAudioDriven}) {
    EXPECT_EQ(preset_from_value(value_of(p)), p);
  }
  // An unknown value gives nullopt instead of an exception.
  EXPECT_EQ(preset_from_value("E2E_LM_ONLY"), std::nullopt);
}

}  // namespace
}  // namespace vorn_multimodal
