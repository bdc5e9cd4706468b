/*
 * Checks the transcription cascade and the audio loader built on it, using converters that answer
 * from a script, and checks the Whisper client against a local HTTP server. FakeBuilder is passed
 * in as the converter factory, so a test can tell which configs were built and which sources
 * reached a converter. Caching is observed through the number of configs built, which rises on a
 * miss and stays put on a hit. Several tests run in steps on one cascade, loader or server, so
 * later checks depend on the calls made before them.
 */
#include "vorn_tessary/loader/audio/transcription_cascade.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "testing/loopback_http_server.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/audio/audio_loader.h"

namespace vorn_tessary::loader::audio {
namespace {

using vorn_multimodal::AudioTranscript;

// A converter that answers from a script: a list of transcripts, or an
// error text to fail with. Records what it was given.
class FakeConverter : public BaseAudioToText {
 public:
  FakeConverter(std::string name, Json script) : name_(std::move(name)), script_(std::move(script)) {}
  std::vector<AudioTranscript> convert(const std::string& source) override {
    sources.push_back(source);
    // The word "interrupt" is a string too, so it must be tested before the general string case,
    // which would turn it into an ordinary RuntimeError.
    if (script_ == "interrupt") throw Interrupted();
    if (script_.is_string()) throw RuntimeError(script_.get<std::string>());
    std::vector<AudioTranscript> out;
    // A scripted transcript is a four-item array in the order text, start time, end time,
    // language, such as ["hi", 0.0, 1.5, "en"].
    for (const Json& t : script_) out.push_back({t[0].get<std::string>(), t[1], t[2], t[3]});
    return out;
  }
  std::string class_name() const override { return name_; }
  std::vector<std::string> sources;

 private:
  std::string name_;
  Json script_;
};

// Builds fakes from configs {"approach_type": name, "kwargs": {"script": ...}}
// and records the configs built.
struct FakeBuilder {
  // Held through shared pointers because the lambda from fn() keeps its own copies of them: the
  // test and the cascade's builder then work on the same vectors.
  std::shared_ptr<std::vector<Json>> built = std::make_shared<std::vector<Json>>();
  std::shared_ptr<std::vector<std::shared_ptr<FakeConverter>>> made =
      std::make_shared<std::vector<std::shared_ptr<FakeConverter>>>();
  ConverterBuilder fn() {
    return [built = built, made = made](const Json& config) -> std::shared_ptr<BaseAudioToText> {
      built->push_back(config);
      const Json& kwargs = config.value("kwargs", Json::object());
      // A config without a script gets an empty array, so its converter succeeds with no
      // transcripts instead of failing.
      auto c = std::make_shared<FakeConverter>(config["approach_type"].get<std::string>(),
                                               kwargs.value("script", Json::array()));
      made->push_back(c);
      return c;
    };
  }
};

Json config(const std::string& name, Json script) {
  return Json{{"approach_type", name}, {"kwargs", {{"script", script}}}};
}

// Words one failed attempt for transcribe. The exception text checked below has its own form, "A:
// boom", and does not use this wording.
auto audio_line = [](const std::string& name, const std::string& error) {
  return name + " failed: " + error;
};

TEST(TranscriptionCascade, TriesConvertersInOrderUntilOneSucceeds) {
  FakeBuilder builder;
  TranscriptionCascade cascade("AudioLoader", builder.fn());
  // A fails, B succeeds with an empty answer, and C is there only to show that the cascade stops
  // at B.
  const Json configs =
      Json::array({config("A", "boom"), config("B", Json::array()), config("C", Json::array())});
  const Converters converters = cascade.initialize(configs);
  // The second answers nothing: a success all the same; the third is not tried.
  EXPECT_TRUE(cascade.transcribe("talk.wav", converters, audio_line, false).empty());
  EXPECT_EQ(builder.made->at(0)->sources, std::vector<std::string>{"talk.wav"});
  // C was built, since initialize makes every converter up front, but it was never given the
  // source.
  EXPECT_TRUE(builder.made->at(2)->sources.empty());

  try {
    cascade.transcribe("x", cascade.initialize(Json::array({config("A", "boom"), config("D", "no speech")})),
                       audio_line, false);
    ADD_FAILURE() << "no error";
  } catch (const AudioTranscriptionError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "The audio could not be transcribed, got A: boom; D: no speech. Please check that the file contains "
        "audio in a supported format, or contact support if it keeps failing.");
    EXPECT_EQ(e.component(), "AudioLoader");
    // The caught errors, in order, as one group: the error's cause.
    try {
      // The cause is rethrown to get at its type. Any type other than ExceptionGroup leaves the
      // test body uncaught and so fails the test.
      std::rethrow_exception(e.cause());
    } catch (const ExceptionGroup& group) {
      EXPECT_STREQ(group.what(), "All Audio to Text Converters failed");
      std::vector<std::string> texts;
      for (const std::exception_ptr& error : group.errors()) {
        try {
          std::rethrow_exception(error);
        } catch (const RuntimeError& r) {
          texts.push_back(r.what());
        }
      }
      EXPECT_EQ(texts, (std::vector<std::string>{"boom", "no speech"}));
    }
  }
  // With no converters at all there is nothing to report as failed, so the error is about the
  // configuration, not the transcription.
  EXPECT_THROW(cascade.transcribe("x", {}, audio_line, false), InvalidConfigError);
  // An interrupt is not a failure: it ends the cascade at once.
  auto interrupting =
      cascade.initialize(Json::array({config("I", "interrupt"), config("B2", Json::array())}));
  // B2 would succeed if it were tried, so a cascade that went on after the interrupt would return
  // normally and fail this check.
  EXPECT_THROW(cascade.transcribe("x", interrupting, audio_line, false), Interrupted);
}

TEST(TranscriptionCascade, CachesConvertersByTheWholeConfigAndForgetsTheOldest) {
  // The config is written here with kwargs first, while the hashed text has approach_type first:
  // the key does not depend on the order in which a config's keys were written.
  EXPECT_EQ(TranscriptionCascade::make_converter_cache_key(
                Json{{"kwargs", Json::object()}, {"approach_type", "whisper"}}),
            sha256_hex(R"({"approach_type":"whisper","kwargs":{}})"));
  vorn_testing::LogCapture log;
  FakeBuilder builder;
  TranscriptionCascade cascade("VideoTranscriptLoader", builder.fn(), 2);
  // A config with no kwargs and one with empty kwargs count as different, although they name the
  // same approach.
  const Json a = Json{{"approach_type", "A"}};
  const Json a_with_kwargs = Json{{"approach_type", "A"}, {"kwargs", Json::object()}};
  // With room for two, the order of use is a, a_with_kwargs, a: two builds and one reuse. That
  // last reuse makes a_with_kwargs the least recent, so B pushes it out (three built), a is still
  // cached (still three), and a_with_kwargs has to be built again (four). Eviction by age of
  // insertion would have dropped a instead.
  auto first = cascade.initialize(Json::array({a, a_with_kwargs, a}));
  EXPECT_EQ(builder.built->size(), 2u);  // equal configs share one converter
  EXPECT_EQ(first[0], first[2]);
  EXPECT_EQ(log.count("Initializing converter 'A'", vorn_core::kInfo), 2u);
  EXPECT_EQ(log.count("Reusing cached converter for approach 'A'", vorn_core::kDebug), 1u);
  cascade.initialize(Json::array({Json{{"approach_type", "B"}}}));  // a third: the least recent leaves
  EXPECT_EQ(cascade.cached(), 2u);
  cascade.initialize(Json::array({a}));  // `a` was used last but one: still there
  EXPECT_EQ(builder.built->size(), 3u);
  cascade.initialize(Json::array({a_with_kwargs}));
  EXPECT_EQ(builder.built->size(), 4u);
}

TEST(TranscriptionCascade, EachTranscriptBecomesOneElement) {
  // The second transcript has no text, times or language, and still has to yield an element of its
  // own.
  const auto elements = TranscriptionCascade::to_elements(
      {{"Hello", 12.5, 15.0, "en"}, {"", nullptr, nullptr, nullptr}}, "talk.wav", "audio");
  ASSERT_EQ(elements.size(), 2u);
  const Json first = elements[0].to_dict();
  EXPECT_EQ(first["text"], "Hello");
  EXPECT_EQ(first["structure"], "uncategorized");
  std::vector<std::string> keys;
  for (const auto& [k, v] : first["metadata"].items()) keys.push_back(k);
  // The order is compared as well as the names, so a metadata key that is added or moved shows up
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "start_time",
                                            "end_time", "lang_id"}));
  EXPECT_EQ(first["metadata"]["start_time"], 12.5);
  EXPECT_TRUE(elements[1].to_dict()["metadata"]["lang_id"].is_null());
  // Elements of one call carry the same load time, not one taken for each element.
  EXPECT_EQ(first["metadata"]["loaded_datetime"], elements[1].to_dict()["metadata"]["loaded_datetime"]);
}

TEST(AudioLoader, FillsKeysPerCallAndRecordsTheOriginalSource) {
  // The variable belongs to the whole process, so it is removed again before the check of the
  // defaults without a key.
  setenv("OPENAI_API_KEY", "sk-env", 1);
  EXPECT_EQ(
      AudioLoader().default_converter_configs(),
      Json::parse(
          R"([{"approach_type": "youtube"}, {"approach_type": "whisper", "kwargs": {"api_key": "sk-env"}}])"));
  unsetenv("OPENAI_API_KEY");
  // Without the variable the config has no kwargs at all, rather than an api_key that is null or
  // empty.
  EXPECT_EQ(AudioLoader().default_converter_configs()[1], (Json{{"approach_type", "whisper"}}));

  FakeBuilder builder;
  const Json transcripts = Json::array({Json::array({"hi", 0.0, 1.5, "en"})});
  AudioLoader loader(Json::array({Json{{"approach_type", "whisper"}, {"kwargs", {{"script", transcripts}}}},
                                  Json{{"approach_type", "gemini"}, {"kwargs", {{"api_key", nullptr}}}}}),
                     Json{{"whisper", "k1"}, {"gemini", "g1"}, {"youtube", ""}}, builder.fn());
  // A null first argument selects the loader's own configs. Whisper has no key in its kwargs, so
  // one is filled in, k2 from the call over k1 from the loader; gemini names api_key itself, so g1
  // is not used.
  const Json resolved = loader.resolve_converter_configs(nullptr, Json{{"whisper", "k2"}});
  EXPECT_EQ(resolved[0]["kwargs"]["api_key"], "k2");        // the call's key wins
  EXPECT_TRUE(resolved[1]["kwargs"]["api_key"].is_null());  // a given null stays
  EXPECT_EQ(loader.default_converter_configs()[0]["kwargs"].contains("api_key"), false);  // not changed

  // The original source only changes what the metadata records; the converter is still handed the
  // real path.
  auto elements = loader.load("talk.wav", {}, Json{{"original_source", "upload.wav"}});
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].to_dict()["metadata"]["source"], "upload.wav");
  EXPECT_EQ(builder.made->at(0)->sources, std::vector<std::string>{"talk.wav"});
  EXPECT_EQ(builder.built->at(0)["kwargs"]["api_key"], "k1");
  EXPECT_EQ(builder.built->size(), 2u);  // both configs, built on the first load
  // The key is part of the config that identifies a converter. Only whisper's config changes here,
  // so gemini's converter is reused and the count goes from 2 to 3, not to 4.
  loader.load("talk.wav", {},
              Json{{"converter_api_keys", {{"whisper", "k2"}}}});  // another key: another converter
  EXPECT_EQ(builder.built->size(), 3u);
  loader.load("talk.wav", {}, Json::object());  // the first ones are reused
  EXPECT_EQ(builder.built->size(), 3u);
  // An empty list given in the call is an error and does not fall back to the loader's own
  // configs.
  EXPECT_THROW(loader.load("talk.wav", {}, Json{{"converter_configs", Json::array()}}), InvalidConfigError);
  // A config that lacks approach_type fails with a different error type than an empty list does.
  EXPECT_THROW(loader.load("talk.wav", {},
                           Json{{"converter_configs", Json::array({Json{{"kwargs", Json::object()}}})}}),
               UnexpectedError);
}

// Whisper answers from a loopback fake of the transcription API.
TEST(WhisperAudioToText, PostsTheWavAndReadsVerboseJsonSegments) {
  // The replies are served in this order, one to a request, so the convert calls below must keep
  // the same order.
  vorn_testing::LoopbackHttpServer server(
      {{200, R"({"language": "english", "segments": [{"start": 0.0, "end": 1.5, "text": " Hello."}]})"},
       {200, R"({"language": "english", "segments": [{"start": 0.0, "end": 1e999, "text": "x"}]})"},
       {200, R"({"text": "no segments"})"},
       {500, R"({"error": "down"})"}});
  // The base URL ends in a slash on purpose: the request line checked below must not contain a
  // doubled one.
  vorn_multimodal::WhisperAudioToText whisper(Json{{"api_key", "sk-w"}, {"base_url", server.url() + "/v1/"}});
  // The source is the audio as base64, and the request body must hold the decoded bytes.
  const auto out = whisper.convert(base64_encode("RIFF....WAVE"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, " Hello.");
  EXPECT_EQ(out[0].end_time, 1.5);
  EXPECT_EQ(out[0].lang_id, "english");
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].head.rfind("POST /v1/audio/transcriptions HTTP/1.1", 0), 0u);
  EXPECT_NE(requests[0].head.find("Authorization: Bearer sk-w"), std::string::npos);
  EXPECT_NE(requests[0].body.find("RIFF....WAVE"), std::string::npos);
  EXPECT_NE(requests[0].body.find("verbose_json"), std::string::npos);
  EXPECT_THROW(whisper.convert(base64_encode("RIFF")), ValueError);    // an infinite time
  EXPECT_THROW(whisper.convert(base64_encode("RIFF")), ValueError);    // not verbose_json
  EXPECT_THROW(whisper.convert(base64_encode("RIFF")), RuntimeError);  // an error status
  // The constructor itself refuses options without a key; no convert call is needed to see the
  // error.
  EXPECT_THROW({ vorn_multimodal::WhisperAudioToText no_key(Json::object()); }, ValueError);
  EXPECT_THROW(vorn_multimodal::YouTubeAudioToText().convert("talk.wav"), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::loader::audio
