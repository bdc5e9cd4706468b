/*
 * Tests the video media toolkit against files under testdata/media, comparing encoded audio with
 * golden files byte for byte and reading the rest back from WAV headers or image signatures. Small
 * helpers load files, pick fields out of a WAV and turn a thrown error into text, so most cases
 * are tables of input and expected result. Several tests change the process-wide media limits and
 * put the defaults back before they end, because later tests in the same process read them. Tests
 * that provoke failures or interrupts then check that the count of live pipelines is zero.
 */
#include "vorn_tessary/loader/video/video_loader_utils.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::video {
namespace {

// Relative, so the tests need a working directory that holds testdata; the expected not-found
// messages below spell this prefix out too.
const std::string kDir = "testdata/media/";

// A file that cannot be opened gives an empty string rather than an error, so a missing golden
// shows up as a failed comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Takes the bytes as floats in the host's own byte order; the integer division drops trailing
// bytes that do not fill a float.
std::vector<float> read_f32(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Copies the value out instead of casting the pointer, as the offset need not be aligned for T.
// The caller must keep at + sizeof(T) within the string.
template <typename T>
T field(const std::string& wav, size_t at) {
  T v;
  std::memcpy(&v, wav.data() + at, sizeof(T));
  return v;
}

// The canonical 44-byte header libsndfile writes for 16-bit PCM WAV.
struct Wav {
  int channels, rate, bits;
  double seconds;
  int16_t peak;
};
// Reads fixed offsets, so it holds for the 44-byte layout alone; the check of "data" at 36 reports
// a header with extra chunks. The checks record a failure and go on, since a function that returns
// a value cannot use ASSERT.
Wav parse_wav(const std::string& wav) {
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(36, 4), "data");
  Wav w{field<int16_t>(wav, 22), field<int32_t>(wav, 24), field<int16_t>(wav, 34), 0, 0};
  const int32_t data = field<int32_t>(wav, 40);
  // Bytes to seconds: 64000 data bytes / 2 per sample / 1 channel / 16000 a second is 2.0.
  w.seconds = double(data) / (w.bits / 8) / w.channels / w.rate;
  // Starts after the header and steps by whole samples; the bound leaves out a lone last byte.
  for (size_t at = 44; at + 1 < wav.size(); at += 2) {
    w.peak = std::max<int16_t>(w.peak, std::abs(field<int16_t>(wav, at)));
  }
  return w;
}

// rfind with position 0 can match at the start alone, which makes it a prefix test.
bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(AudioToBytes, EqualsSoundfile) {
  const std::vector<float> audio = read_f32(kDir + "goldens/encode_input.f32");
  ASSERT_FALSE(audio.empty());
  struct Case {
    const char* format;
    const char* subtype;
    const char* file;
  };
  // The lower-case "wav" and mixed-case "Flac" must give the same bytes as the upper-case names.
  for (const Case& c :
       {Case{"WAV", "PCM_16", "encoded_WAV_PCM_16.wav"}, Case{"wav", "PCM_16", "encoded_WAV_PCM_16.wav"},
        Case{"Flac", "PCM_24", "encoded_FLAC_PCM_24.flac"},
        Case{"AIFF", "PCM_16", "encoded_AIFF_PCM_16.aiff"}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(audio_to_bytes(audio, 16000, c.format, std::string(c.subtype)),
              read_file(kDir + "goldens/" + c.file));
  }
  // No subtype: the format's default (PCM_16 for WAV).
  EXPECT_EQ(audio_to_bytes(audio, 16000), read_file(kDir + "goldens/encoded_WAV_PCM_16.wav"));
}

TEST(AudioToBytes, NamesWhatLibsndfileOffers) {
  const Json names = Json::parse(read_file(kDir + "goldens/sndfile_names.json"));
  // The library's own order is not part of the check: both lists are sorted to be compared with
  // the golden ones.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(Json(sorted(available_audio_formats())), names["formats"]);
  EXPECT_EQ(Json(sorted(available_audio_subtypes())), names["subtypes"]);

  const std::vector<float> audio(10, 0.1f);
  struct Case {
    const char* format;
    std::optional<std::string> subtype;
    std::string starts;
  };
  // Checked in turn: an unknown format, a subtype in the wrong case, and a known subtype the
  // format cannot hold. The last is passed "wav", yet its message shows the upper-cased name.
  const Case cases[] = {
      {"OGGX", std::nullopt, "The audio format 'OGGX' is not supported. Please use one of ['AIFF', 'AU', "},
      {"WAV", "pcm_16", "The audio subtype 'pcm_16' is not supported. Please use one of ['ALAC_16', "},
      {"wav", "VORBIS",
       "The audio subtype 'VORBIS' cannot be used with the format 'WAV'. Please use one of ['ALAW', "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    try {
      audio_to_bytes(audio, 16000, c.format, c.subtype);
      ADD_FAILURE() << "no error";
    } catch (const InvalidConfigError& e) {
      // The start alone is compared, because the rest of the message is a list of names that comes
      // from libsndfile.
      EXPECT_EQ(std::string(e.what()).rfind(c.starts, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).back(), '.');
    }
  }
  // The list of the third message is what soundfile accepts for WAV.
  try {
    audio_to_bytes(audio, 16000, "WAV", std::string("VORBIS"));
  } catch (const InvalidConfigError& e) {
    // Rebuilds the list as the message prints it. A length of 1 means that just the bracket is
    // there, so the first name gets no comma: "['ALAW'", then ", 'ALAW_X'" style items after it.
    std::string listed = "[";
    for (const auto& s : names["wav_subtypes"])
      listed += (listed.size() > 1 ? ", '" : "'") + s.get<std::string>() + "'";
    EXPECT_NE(std::string(e.what()).find(listed + "]."), std::string::npos) << e.what();
  }
}

TEST(IsSupportedVideoFile, DecidesByContentAlone) {
  struct Case {
    std::string file;
    bool want;
  };
  // The empty name leaves the directory itself as the path, which must give false and not raise.
  const Case cases[] = {
      {"clip.ts", true},  // libmagic: "video/MP2T"
      {"clip.mkv", true},    {"clip.ogv", true},     {"clip.wmv", true},
      {"clip.mpg", true},    {"text.mp4", false},  // a text file named as a video
      {"speech.wav", false}, {"missing.mp4", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(is_supported_video_file(kDir + c.file), c.want);
  }
}

TEST(NormalizeAudio, ScalesThePeakTo095) {
  // The peak is 0.2 by magnitude, so the gain is 0.95 / 0.2 = 4.75 and 0.1 becomes 0.475; the sign
  // of each sample is kept.
  EXPECT_EQ(normalize_audio({0.1f, -0.2f}), (std::vector<float>{0.475f, -0.95f}));
  EXPECT_EQ(normalize_audio({0.1f, -0.2f}, false), (std::vector<float>{0.1f, -0.2f}));
  EXPECT_EQ(normalize_audio({0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f}));  // silence stays
}

// Every container: its soundtrack as 16 kHz mono 16-bit WAV of the clip's
// two seconds, and frames at offsets, equal offsets sharing bytes.
TEST(VideoToolkit, EveryContainerGivesAudioAndFrames) {
  struct Case {
    std::string name;
    double seconds;    // of audio the muxer kept
    bool exact_seeks;  // key-unit seeks land where asked
  };
  // The last name holds a quote, a backslash, a hash, a percent sequence and spaces, characters
  // that break a path pasted unescaped into a URI or a pipeline description.
  const Case cases[] = {
      {"clip.mp4", 2.0, true},  {"clip.mov", 2.0, true},
      {"clip.webm", 2.0, true}, {"clip.mkv", 2.0, true},
      {"clip.ogv", 2.0, true},  {"clip.avi", 2.0, true},
      {"clip.flv", 2.0, true},  {"clip.mpg", 1.41, false},
      {"clip.ts", 2.0, false},  {"clip.3gp", 2.0, true},
      {"clip.wmv", 2.0, false}, {"odd \"quote\\back #hash %20 space.mp4", 2.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Wav wav = parse_wav(convert_video_to_audio_bytes(kDir + c.name));
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 16000);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_NEAR(wav.seconds, c.seconds, 0.15);
    // Normalised to 0.95 of full scale, the peak is about 31129; the margin of 40 leaves room for
    // rounding and lossy decoding.
    EXPECT_NEAR(wav.peak, 0.95 * 32767, 40);
    if (c.name == "clip.wmv") continue;  // frames from ASF are not asked for
    // The offsets are out of order and hold 1.0 twice, so the results must come back in the
    // caller's order although the seeks run in ascending order.
    const auto frames = extract_video_frame_at_timestamp(kDir + c.name, {1.0, 0.0, 1, 0.5});
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_TRUE(is_png(f));
    EXPECT_EQ(frames[0], frames[2]);
    if (c.exact_seeks) {
      // Where key-unit seeks are inexact, offsets 0 and 1 may land on the same key frame, so a
      // difference is asked for just where they are exact.
      EXPECT_NE(frames[0], frames[1]);
    }  // the ball has moved
  }
}

TEST(VideoToolkit, TracksKeepTheirLevelsAndRates) {
  struct Case {
    const char* file;
    std::optional<int64_t> rate;
    bool normalize;
    int want_rate;
    double want_peak;  // of full scale
  };
  // The pair on tone_0_2.mkv shows the effect of normalising: the same track peaks at 0.95 with it
  // and stays at 0.2 without.
  const Case cases[] = {
      {"silence.mkv", 16000, true, 16000, 0.0},  // silence is audio, not missing audio
      {"tone_0_2.mkv", 16000, true, 16000, 0.95},        {"tone_0_2.mkv", 16000, false, 16000, 0.2},
      {"tone_48k.mkv", std::nullopt, true, 48000, 0.95},  // no target: the track's own rate
      {"tone_44k.mkv", std::nullopt, true, 44100, 0.95}, {"tone_44k.mkv", 16000, true, 16000, 0.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.normalize ? "" : " unnormalised"));
    const Wav wav = parse_wav(convert_video_to_audio_bytes(kDir + c.file, c.rate, c.normalize));
    EXPECT_EQ(wav.rate, c.want_rate);
    EXPECT_NEAR(wav.seconds, 2.0, 0.1);
    EXPECT_NEAR(wav.peak / 32767.0, c.want_peak, 0.02);
  }
}

// Joins the error's name and message so that one string comparison checks both. An exception of
// another type passes through and fails the test.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const BaseTessaryError& e) {
    return std::string(e.name()) + ": " + e.what();
  }
  return "no error";
}

TEST(VideoToolkit, BadInputEndsInItsError) {
  const std::string no_audio = "InvalidFileError: " + std::string(kNoAudioMessage);
  const std::string failed = "VideoConversionError: " + std::string(VideoConversionError::kDefaultMessage);
  struct Case {
    std::string file;
    std::string want;
  };
  const Case audio_cases[] = {
      {"no_audio.mp4", no_audio},
      {"text.mp4", failed},
      {"truncated.mp4", failed},
      {"years.mkv", failed},  // declared PCM past the cap
      {"missing.mp4",
       "SourceNotFoundError: The video file 'testdata/media/missing.mp4' was not found. "
       "Please check the file path and try again."},
  };
  // Shortened from the default 30 seconds to keep the stalled cases quick.
  media_limits().margin_seconds = 8;  // the bound a demuxer that yields nothing meets
  for (const Case& c : audio_cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(error_of([&] { convert_video_to_audio_bytes(kDir + c.file); }), c.want);
  }
  // The limits are process-wide, so the frame cases and later tests would otherwise run with the
  // 8-second margin.
  media_limits() = MediaLimits();
  // The directory case has the prefix added twice, giving a path that does not exist; the message
  // must quote it in full.
  const Case frame_cases[] = {
      {"text.mp4", failed},
      {"truncated.mp4", failed},
      {"huge_frame.mkv", failed},  // declared 65535 x 65535: refused before decoding
      {"testdata/media",
       "SourceNotFoundError: The video file 'testdata/media/testdata/media' was not found. "
       "Please check the file path and try again."},
  };
  for (const Case& c : frame_cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(error_of([&] { extract_video_frame_at_timestamp(kDir + c.file, {0.0}); }), c.want);
  }
  // Every failed call has released its pipeline.
  EXPECT_EQ(live_media_pipelines(), 0);
}

// A real header, then a terabyte of nothing (a sparse file made here, so
// it takes no room): the demuxer reads on through it, and the time bound
// ends the call well before it would.
TEST(VideoToolkit, ADemuxerThatSpinsMeetsTheTimeBound) {
  const std::string clip = read_file(kDir + "clip.mkv");
  const std::string path = vorn_testing::temp_dir() + "spinning.mkv";
  {
    std::ofstream out(path, std::ios::binary);
    // Half of the clip keeps the real header, so the file is recognised as a video and fails
    // later, while it is being read.
    out.write(clip.data(), static_cast<std::streamsize>(clip.size() / 2));
  }
  // Growing the file fills it with zeros up to 2^40 bytes.
  std::filesystem::resize_file(path, uint64_t{1} << 40);
  media_limits().margin_seconds = 3;
  EXPECT_EQ(error_of([&] { convert_video_to_audio_bytes(path); }),
            "VideoConversionError: " + std::string(VideoConversionError::kDefaultMessage));
  EXPECT_EQ(live_media_pipelines(), 0);
  media_limits() = MediaLimits();
  std::filesystem::remove(path);
}

// The declared duration a captioner samples frames by.
TEST(VideoToolkit, DurationIsTheDeclaredOne) {
  EXPECT_NEAR(video_duration(kDir + "clip.mkv"), 2.0, 0.05);
  EXPECT_THROW(video_duration(kDir + "missing.mkv"), SourceNotFoundError);
  EXPECT_THROW(video_duration(kDir + "text.mp4"), VideoConversionError);
}

TEST(VideoToolkit, FrameArgumentsAreCheckedBeforeAnyPipeline) {
  const std::string clip = kDir + "clip.mp4";
  EXPECT_EQ(
      error_of([&] {
        // The message lists the refused offsets alone, in the given order and with duplicates: 2.0
        // is left out and -1.0 appears twice.
        extract_video_frame_at_timestamp(clip, {2.0, -1.0, -0.5, -1.0});
      }),
      "InvalidConfigError: Timestamps must not be negative, got [-1.0, -0.5, -1.0]. Please use timestamps "
      "of 0 or more.");
  EXPECT_EQ(error_of([&] {
              // NaN and infinity are refused by the same check and share its wording.
              extract_video_frame_at_timestamp(clip, {NAN, INFINITY});
            }),
            "InvalidConfigError: Timestamps must not be negative, got [nan, inf]. Please use timestamps of 0 "
            "or more.");
  EXPECT_EQ(error_of([&] { extract_video_frame_at_timestamp(clip, {1.0}, "gif"); }),
            "InvalidConfigError: The output format 'gif' is not supported. Please use one of ['PNG', 'JPEG', "
            "'JPG'].");
  // An unsupported format is reported before a missing file.
  EXPECT_EQ(error_of([&] {
              extract_video_frame_at_timestamp(kDir + "missing.mp4", {-1.0}, "gif");
            }).rfind("InvalidConfigError: The output format", 0),
            0u);
  // No offsets is a valid request with an empty result.
  EXPECT_TRUE(extract_video_frame_at_timestamp(clip, {}).empty());
  // Negative zero compares equal to 0, so it passes the check for negative offsets.
  const auto jpeg =
      extract_video_frame_at_timestamp(clip, {-0.0, 60.0}, "jpg");  // past the end: the last frame
  ASSERT_EQ(jpeg.size(), 2u);
  // FF D8 is the marker that starts a JPEG stream.
  EXPECT_EQ(jpeg[0].rfind("\xff\xd8", 0), 0u);
  EXPECT_EQ(jpeg[1].rfind("\xff\xd8", 0), 0u);
}

TEST(VideoToolkit, AnInterruptStopsTheWorkAndLeavesNoPipeline) {
  for (int frames = 0; frames < 2; ++frames) {
    auto op = std::make_shared<Interruption>();
    InterruptionScope scope(op);
    // Set before the call begins, so the call must notice an interrupt that is already pending,
    // not just one that arrives while it waits.
    op->interrupt(std::make_exception_ptr(Interrupted()));
    if (frames) {
      EXPECT_THROW(extract_video_frame_at_timestamp(kDir + "clip.mp4", {1.0}), Interrupted);
    } else {
      EXPECT_THROW(convert_video_to_audio_bytes(kDir + "clip.mp4"), Interrupted);
    }
  }
  // Released on the way out: none is left (and so none of their streaming
  // threads, which releasing joins).
  EXPECT_EQ(live_media_pipelines(), 0);
}

}  // namespace
}  // namespace vorn_tessary::loader::video

namespace vorn_tessary::loader::video {
namespace {

// GStreamer reads the ranks once, when it starts: a process of its own.
TEST(VideoToolkitDeathTest, AMissingDecoderIsNamedNotTakenForNoAudio) {
  // This style runs the test binary again for the child, so GStreamer has not started there and
  // still reads the rank variable set below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("GST_PLUGIN_FEATURE_RANK", "vorbisdec:NONE,ivorbisdec:NONE,avdec_vorbis:NONE", 1);
        try {
          convert_video_to_audio_bytes(kDir + "clip.ogv");
        } catch (const MissingDependencyError& e) {
          // EXPECT_EXIT matches its pattern against stderr, so the message must be printed there
          // for "Vorbis" to be found.
          std::fprintf(stderr, "%s\n", e.what());
          // Leaves at once, without static destructors or exit handlers; status 0 is reached
          // through the expected error alone.
          std::_Exit(0);
        } catch (const std::exception& e) {
          // Falls through to exit status 1, as does a conversion that succeeds, and the printed
          // text tells which error came instead.
          std::fprintf(stderr, "other error: %s\n", e.what());
        }
        std::_Exit(1);
      },
      testing::ExitedWithCode(0), "Vorbis");
}

}  // namespace
}  // namespace vorn_tessary::loader::video
