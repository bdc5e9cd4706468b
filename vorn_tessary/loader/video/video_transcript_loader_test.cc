/*
 * Runs the transcript loader end to end on real media files, with a loopback HTTP server in place
 * of the Whisper service. One test checks both directions, the WAV that was sent and the elements
 * that came back; the other checks which error each kind of unusable input ends in.
 */
#include "vorn_tessary/loader/video/video_transcript_loader.h"

#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "testing/loopback_http_server.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::video {
namespace {

const std::string kMedia = "testdata/media/";

// Gives the error's name alone, or "none" when the call returns; exceptions of other types pass
// through and fail the test.
std::string error_name(const std::function<void()>& call) {
  try {
    call();
  } catch (const BaseTessaryError& e) {
    return e.name();
  }
  return "none";
}

// The Whisper fake receives the spoken fixture as 16 kHz mono WAV of its
// length, and its segments come back as elements.
TEST(VideoTranscriptLoader, SendsTheSoundtrackToWhisperAsWav) {
  vorn_testing::LoopbackHttpServer server(
      {{200, R"({"language": "en", "segments": [{"start": 0.0, "end": 1.2, "text": "The quick brown fox"},
                                                 {"start": 1.2, "end": 2.6, "text": "jumps over the lazy dog."}]})"}});
  const Json configs = Json::array(
      {Json{{"approach_type", "whisper"}, {"kwargs", {{"api_key", "sk-t"}, {"base_url", server.url()}}}}});
  VideoTranscriptLoader loader(configs);
  vorn_testing::LogCapture log;
  // The original_source option must replace the path actually read in each element's metadata.
  const auto elements = loader.load(kMedia + "speech.mp4", {}, Json{{"original_source", "talk.mp4"}});
  ASSERT_EQ(elements.size(), 2u);
  const Json first = elements[0].to_dict();
  EXPECT_EQ(first["metadata"]["source"], "talk.mp4");
  EXPECT_EQ(first["metadata"]["source_type"], "video");
  EXPECT_EQ(first["metadata"]["end_time"], 1.2);
  EXPECT_EQ(log.count("Successfully transcribed audio using WhisperAudioToText", vorn_core::kInfo), 1u);

  // The request carries the raw WAV, not its Base64 text, so the header can be found by its RIFF
  // tag inside the body.
  const std::string body = server.requests().at(0).body;
  const size_t at = body.find("RIFF");
  ASSERT_NE(at, std::string::npos);
  int16_t channels;
  int32_t rate, data;
  // Offsets 22, 24 and 40 of the 44-byte header hold the channels, the rate and the data size;
  // they are copied out because the WAV may start at an unaligned place in the body.
  std::memcpy(&channels, body.data() + at + 22, 2);
  std::memcpy(&rate, body.data() + at + 24, 4);
  std::memcpy(&data, body.data() + at + 40, 4);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 16000);
  // espeak-ng's own WAV of the sentence (22.05 kHz mono 16-bit, 44-byte header).
  const double spoken = (145004.0 - 44) / 2 / 22050;
  // 144960 data bytes / 2 / 22050 is about 3.29 seconds, which the resampled track must match
  // within 0.1.
  EXPECT_NEAR(data / 2.0 / 16000, spoken, 0.1);
}

TEST(VideoTranscriptLoader, RefusesWhatIsNotAVideoWithSound) {
  // An empty list is not null, so the loader keeps it and has no converters. The cases below that
  // fail earlier show that the file is checked first.
  VideoTranscriptLoader loader(Json::array());
  EXPECT_EQ(error_name([&] { loader.load(kMedia + "missing.mp4", {}, Json::object()); }),
            "SourceNotFoundError");
  EXPECT_EQ(error_name([&] { loader.load(kMedia + "text.mp4", {}, Json::object()); }), "InvalidFileError");
  // A directory passes the existence check and is refused by the content check.
  EXPECT_EQ(error_name([&] { loader.load(kMedia, {}, Json::object()); }), "InvalidFileError");
  EXPECT_EQ(error_name([&] { loader.load(kMedia + "no_audio.mp4", {}, Json::object()); }),
            "InvalidFileError");
  // No converters: known only after the conversion.
  EXPECT_EQ(error_name([&] { loader.load(kMedia + "clip.mp4", {}, Json::object()); }), "InvalidConfigError");
  // Whisper's answers are outside input: a failure of each is the cascade's.
  vorn_testing::LoopbackHttpServer server({{200, R"({"segments": [{"start": NaN, "end": 1}]})"}});
  const Json configs = Json::array(
      {Json{{"approach_type", "whisper"}, {"kwargs", {{"api_key", "sk-t"}, {"base_url", server.url()}}}}});
  // The configs given with the load take the place of the empty list from construction. The bare
  // NaN in the answer is not valid JSON.
  EXPECT_EQ(error_name([&] {
              loader.load(kMedia + "clip.mp4", {}, Json{{"converter_configs", configs}});
            }),
            "AudioTranscriptionError");
}

}  // namespace
}  // namespace vorn_tessary::loader::video
