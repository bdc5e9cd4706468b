// The media toolkit of the video loaders: a video's audio track as encoded
// mono audio bytes, frames at time offsets as encoded images, and audio
// encoding. GStreamer runs in the "video" extra and libsndfile in the
// "audio" extra, each loaded on first use; without them these functions
// raise MissingDependencyError naming the extra.
//   std::string wav = convert_video_to_audio_bytes("talk.mp4");
//   auto frames = extract_video_frame_at_timestamp("talk.mp4", {1.0, 2.5});
// Functions keep no state; threads may call them at once, each call builds
// its own pipeline. Every wait is bounded and observes check_interrupt();
// pipelines are torn down on every exit.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_multimodal/hybrid_video_to_caption.h"

namespace vorn_tessary::loader::video {

inline constexpr int kDefaultSampleRate = 16000;
inline constexpr double kAudioNormalizationFactor = 0.95;
inline constexpr double kInt16ToFloatDivisor = 32768.0;

extern const char* const kMissingPluginMessage;
extern const char* const kNoAudioMessage;

// Process-wide bounds of the toolkit (set before use, like pdf_limits()).
struct MediaLimits {
  // Decoded 16-bit mono bytes one audio track may hold; a track declared or
  // decoded past it is refused with VideoConversionError.
  uint64_t max_pcm_bytes = 4ULL << 30;
  // Waiting for a track: `margin_seconds` until it prerolls (a container
  // that yields no data ends there), then its declared duration plus the
  // margin, or `unknown_duration_seconds` when it declares none.
  double margin_seconds = 30;
  double unknown_duration_seconds = 600;
  // A frame grab's state waits and pulls (s), as GStreamer's own limits.
  double state_wait_seconds = 10;
  double pull_wait_seconds = 2;
};
MediaLimits& media_limits();

// Whether GStreamer can be used (loading the "video" extra and initialising
// GStreamer on the first call), and when not, the text of the error that
// prevents it. Never raises for a missing library.
std::pair<bool, std::optional<std::string>> gstreamer_status();

// Whether libmagic reports the file's content as one of the 13 video
// container types (compared lower-cased: libmagic says "video/MP2T" for
// MPEG-TS). The name plays no part. Never raises: a failure is false.
bool is_supported_video_file(const std::string& file_path);
// The same test of a MIME type libmagic gave.
bool is_supported_video_type(std::string_view mime_type);

// The mono track of a video as floats in [-1, 1) (16-bit samples / 32768)
// with the decoded stream's rate. Raises InvalidFileError (no audio track),
// MissingDependencyError (GStreamer, the extra or a decoder missing; the
// decoder is named), VideoConversionError (GStreamer failure, no rate, past
// the time bound or the PCM cap).
struct DecodedAudio {
  std::vector<float> samples;
  int rate = 0;
};
DecodedAudio extract_audio(const std::string& video_path, const std::optional<std::string>& component);

// Peak-normalises to kAudioNormalizationFactor when `normalize` and the
// peak is above 0; silence stays as it is.
std::vector<float> normalize_audio(std::vector<float> samples, bool normalize = true);

// The audio track resampled to `target_sample_rate` (its own rate when
// absent), normalised and encoded whole. Raises SourceNotFoundError for no
// such path, InvalidConfigError for a bad format or subtype, the coded
// errors of extract_audio, and VideoConversionError for anything else.
std::string convert_video_to_audio_bytes(const std::string& video_path,
                                         std::optional<int64_t> target_sample_rate = kDefaultSampleRate,
                                         bool normalize_audio = true, const std::string& audio_format = "WAV",
                                         const std::optional<std::string>& audio_subtype = std::nullopt,
                                         const std::optional<std::string>& component = std::nullopt);

// One channel of samples encoded as a whole file by libsndfile (format in
// any case, subtype exact; the format's default subtype when absent).
// Raises InvalidConfigError naming what libsndfile offers.
std::string audio_to_bytes(std::span<const float> audio_data, int64_t sample_rate,
                           const std::string& audio_format = "WAV",
                           const std::optional<std::string>& subtype = std::nullopt);

// libsndfile's format and subtype names, as audio_to_bytes knows them.
std::vector<std::string> available_audio_formats();
std::vector<std::string> available_audio_subtypes();

// One encoded image (PNG, JPEG/JPG) per offset in seconds, in the order
// given; equal offsets share one grab. One pipeline serves all offsets,
// seeking in ascending order to key units; an offset past the end gives the
// last key frame. Raises InvalidConfigError (format; negative, NaN or
// infinite offsets), SourceNotFoundError (no regular file),
// MissingDependencyError, VideoConversionError (failure, no frame, declared
// frame size past the pixel budget), UnexpectedError (unmappable buffer).
std::vector<std::string> extract_video_frame_at_timestamp(
    const std::string& video_source, const std::vector<double>& timestamps,
    const std::string& output_format = "PNG", const std::optional<std::string>& component = std::nullopt);

// The video's declared duration in seconds, or -1 when it declares none.
// Raises as extract_video_frame_at_timestamp opening the video does.
double video_duration(const std::string& video_source,
                      const std::optional<std::string>& component = std::nullopt);

// The toolkit as the video captioners read a video: duration, PNG frames
// and 16 kHz mono WAV.
vorn_multimodal::VideoMedia video_media();

// GStreamer pipelines of this process made and not yet released: none once
// every call above has returned, by whatever road. MissingDependencyError
// without GStreamer.
int live_media_pipelines();

}  // namespace vorn_tessary::loader::video
