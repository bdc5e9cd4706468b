/*
 * Extracts audio and still frames from video files through the GStreamer extra, and encodes audio
 * through the sndfile extra. For audio, convert_video_to_audio_bytes() decodes the track,
 * resamples, normalizes and encodes it in that order. For frames, FrameGrabber holds one open
 * session that serves every requested timestamp and is closed on any exit. Media calls report a
 * status, which is turned into the toolkit's errors here, and they take their limits from the
 * process-wide media_limits().
 */
#include "vorn_tessary/loader/video/video_loader_utils.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/video/extra/media_api.h"
#include "vorn_tessary/loader/video/resample_poly.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/utils/extras.h"
#include "vorn_tessary/utils/magic_mime.h"

namespace vorn_tessary::loader::video {

const char* const kMissingPluginMessage =
    "Video processing needs a GStreamer plugin that is not installed. Please install the GStreamer "
    "base and good plugins.";
const char* const kNoAudioMessage =
    "The video has no audio track. Please upload a video that contains audio.";

namespace {

using media::GstApi;
using media::GstOutcome;
using media::GstStatus;
using media::SndfileApi;

// Created on first use and then shared; the language makes that first initialisation safe across
// threads.
const vorn_core::Logger& logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.loader.video.video_loader_utils");
  return log;
}

using ComponentName = std::optional<std::string>;

// The GStreamer extra, initialised once; MissingDependencyError without it.
const GstApi& gst() {
  const GstApi& api = extra_api<GstApi>("video", "video_loader_utils");
  std::string error;
  if (!api.init(&error)) {
    logger().warning("GStreamer not available: " + error);
    throw MissingDependencyError(
        "Video processing needs GStreamer, but it is not installed. Please install GStreamer and "
        "vorn-tessary[video] (pip install \"vorn-tessary[video]\" with the system GStreamer libraries "
        "and plugins).");
  }
  return api;
}

// A separate extra from GStreamer, so listing formats and encoding samples work where no video
// support is installed.
const SndfileApi& sndfile() { return extra_api<SndfileApi>("audio", "audio_to_bytes"); }

std::string py_quoted(const std::string& text) { return repr(Json(text)); }

std::string list_repr(std::vector<std::string> names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + py_quoted(names[i]);
  return out + "]";
}

// Sorting comes first because std::unique removes equal names only when they are neighbours.
std::string sorted_list(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return list_repr(std::move(names));
}

// NaN and the infinities are spelled out here, so repr() sees finite numbers only. The refused
// timestamps -1.0 and NaN both pass through this on their way into the error message.
std::string float_repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return repr(Json(v));
}

// Handed to the media calls with each request, so that a long run can notice an interrupt.
media::PollFn poller() {
  return [] { check_interrupt(); };
}

std::string missing_plugin_message(const std::string& detail) {
  return std::string(kMissingPluginMessage) + " Missing: " + detail + ".";
}

// Turns a failed audio run into the coded error the callers expect.
[[noreturn]] void raise_audio_failure(const GstStatus& status, const std::string& path,
                                      const ComponentName& component) {
  // Every branch must throw, since the function is declared noreturn and extract_audio() goes on
  // to read the track after it.
  switch (status.outcome) {
    case GstOutcome::kMissingPlugin:
      logger().warning("Failed to create GStreamer pipeline for %s: %s", Json::array({path, status.detail}));
      throw MissingDependencyError(missing_plugin_message(status.detail), component);
    case GstOutcome::kNoAudio:
      // The detail changes the log line alone; the caller gets the same error with or without it.
      if (status.detail.empty()) {
        logger().warning("No audio stream found in the video file: %s", Json::array({path}));
      } else {
        logger().warning("No audio stream found in the video file: %s (%s)",
                         Json::array({path, status.detail}));
      }
      throw InvalidFileError(std::string(kNoAudioMessage), component);
    case GstOutcome::kNoRate:
      logger().warning("Could not determine sample rate from audio stream: %s", Json::array({path}));
      throw VideoConversionError(std::nullopt, component);
    case GstOutcome::kNoSink:
      throw UnexpectedError(
          std::string("The audio extraction pipeline has no output sink. Please contact support."),
          component);
    // Takes the remaining outcomes, so one added to GstOutcome later is reported as a failed
    // conversion.
    default:
      logger().warning("GStreamer pipeline failed for %s: %s", Json::array({path, status.detail}));
      throw VideoConversionError(std::nullopt, component);
  }
}

}  // namespace

// Answers whether GStreamer can be used without raising the missing-dependency error. It calls
// init() itself instead of going through gst(), which would log a warning and replace the
// library's own error text with the install advice. Other exceptions still pass.
std::pair<bool, std::optional<std::string>> gstreamer_status() {
  try {
    const GstApi& api = extra_api<GstApi>("video", "video_loader_utils");
    std::string error;
    if (api.init(&error)) return {true, std::nullopt};
    return {false, error};
  } catch (const MissingDependencyError& e) {
    return {false, std::string(e.what())};
  }
}

// Compares the whole type without regard to case: "Video/MP4" matches, but a type followed by
// parameters does not.
bool is_supported_video_type(std::string_view mime_type) {
  static const char* const kSupported[] = {
      "video/x-msvideo", "video/x-matroska", "video/mp4",      "video/x-ms-wmv", "video/x-ms-asf",
      "video/webm",      "video/ogg",        "video/mpeg",     "video/3gpp",     "video/quicktime",
      "video/x-flv",     "video/mp2t",       "application/ogg"};
  std::string lower(mime_type);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* supported : kSupported)
    if (lower == supported) return true;
  return false;
}

// Decides by the detected MIME type, not by the file extension. A detection that throws a
// std::exception gives false as well, so callers can't tell an unreadable file from an unsupported
// one except in the debug log.
bool is_supported_video_file(const std::string& file_path) {
  try {
    const std::string type = magic_mime_from_file(file_path);
    if (is_supported_video_type(type)) {
      logger().debug("File " + file_path + " has supported video MIME type: " + type);
      return true;
    }
    logger().debug("File " + file_path + " has MIME type: " + type + " which is not supported");
    return false;
  } catch (const std::exception& e) {
    logger().debug("Failed to validate video file " + file_path + ": " + e.what());
    return false;
  }
}

// Returns the one mutable instance, so a change applies to later requests from the whole process.
// No lock guards it; set the limits before other threads begin to extract.
MediaLimits& media_limits() {
  static MediaLimits limits;
  return limits;
}

// Decodes the audio track at its own rate and scales the samples to float. The limits are read on
// each call, and any status other than kOk leaves through raise_audio_failure(), so the track is
// used only after success. An empty track is not an error here; convert_video_to_audio_bytes()
// checks for that.
DecodedAudio extract_audio(const std::string& video_path, const ComponentName& component) {
  const GstApi& api = gst();
  media::AudioRequest request;
  request.path = video_path;
  request.max_pcm_bytes = media_limits().max_pcm_bytes;
  request.margin_seconds = media_limits().margin_seconds;
  request.unknown_duration_seconds = media_limits().unknown_duration_seconds;
  request.poll = poller();
  media::AudioTrack track;
  const GstStatus status = api.extract_audio(request, &track);
  if (status.outcome != GstOutcome::kOk) raise_audio_failure(status, video_path, component);
  DecodedAudio out;
  out.rate = track.rate;
  out.samples.resize(track.samples.size());
  for (size_t i = 0; i < track.samples.size(); ++i) {
    out.samples[i] = static_cast<float>(track.samples[i] / kInt16ToFloatDivisor);
  }
  logger().debug("Extracted " + std::to_string(out.samples.size()) + " audio samples at " +
                 std::to_string(out.rate) + " Hz");
  return out;
}

// Scales by the largest absolute sample, so quiet audio is raised as well as loud audio lowered.
// For {-0.5, 0.25} the peak is 0.5, and the results are -1 and 0.5 times
// kAudioNormalizationFactor.
std::vector<float> normalize_audio(std::vector<float> samples, bool normalize) {
  if (!normalize) return samples;
  float peak = 0;
  for (float v : samples) peak = std::max(peak, std::fabs(v));
  // Silence and empty input have a peak of 0 and are returned unchanged, which avoids dividing by
  // zero.
  if (peak > 0) {
    for (float& v : samples) v = static_cast<float>(v / peak * kAudioNormalizationFactor);
  }
  return samples;
}

std::vector<std::string> available_audio_formats() { return sndfile().available_formats(); }
std::vector<std::string> available_audio_subtypes() { return sndfile().available_subtypes(); }

// Checks the format, then the subtype, then the pair, then the rate, so that a bad choice gets an
// error listing the names that would work. The format is matched without regard to case; the
// subtype must match exactly.
std::string audio_to_bytes(std::span<const float> audio_data, int64_t sample_rate,
                           const std::string& audio_format, const std::optional<std::string>& subtype) {
  const SndfileApi& api = sndfile();
  const std::vector<std::string> formats = api.available_formats();
  const std::vector<std::string> subtypes = api.available_subtypes();
  std::string format = audio_format;
  std::transform(format.begin(), format.end(), format.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
    throw InvalidConfigError("The audio format " + py_quoted(format) +
                             " is not supported. Please use one of " + sorted_list(formats) + ".");
  }
  // A default subtype goes through the same checks as one the caller gave.
  const std::string chosen = subtype ? *subtype : api.default_subtype(format);
  if (std::find(subtypes.begin(), subtypes.end(), chosen) == subtypes.end()) {
    throw InvalidConfigError("The audio subtype " + py_quoted(chosen) +
                             " is not supported. Please use one of " + sorted_list(subtypes) + ".");
  }
  if (!api.check_format(format, chosen)) {
    // Lists just the subtypes that fit this format, since the full list would include names that
    // fail again.
    std::vector<std::string> accepted;
    for (const std::string& s : subtypes) {
      if (api.check_format(format, s)) accepted.push_back(s);
    }
    throw InvalidConfigError("The audio subtype " + py_quoted(chosen) + " cannot be used with the format " +
                             py_quoted(format) + ". Please use one of " + sorted_list(accepted) + ".");
  }
  // The encoder takes an int, so the range is checked before the cast can change the value.
  if (sample_rate < 1 || sample_rate > INT32_MAX)
    throw ValueError("Invalid sample rate: " + std::to_string(sample_rate));
  std::string out, error;
  if (!api.encode(audio_data.data(), audio_data.size(), static_cast<int>(sample_rate), format, chosen, &out,
                  &error)) {
    throw RuntimeError("Error writing audio: " + error);
  }
  return out;
}

// Missing GStreamer, a missing file and a video without audio each keep their own error. Failures
// in resampling or encoding are reported as VideoConversionError with the cause attached.
std::string convert_video_to_audio_bytes(const std::string& video_path,
                                         std::optional<int64_t> target_sample_rate, bool normalize,
                                         const std::string& audio_format,
                                         const std::optional<std::string>& audio_subtype,
                                         const ComponentName& component) {
  // Called for its check alone, so that a missing GStreamer is reported before anything about the
  // path.
  gst();
  std::error_code ec;
  // The error_code form doesn't throw; a path that can't be examined counts as not found.
  if (!std::filesystem::exists(video_path, ec)) {
    throw SourceNotFoundError("The video file " + py_quoted(video_path) +
                                  " was not found. Please check the file path and try again.",
                              component);
  }
  try {
    DecodedAudio audio = extract_audio(video_path, component);
    if (audio.samples.empty()) {
      logger().warning("No audio data found in the video file: %s", Json::array({video_path}));
      throw InvalidFileError(std::string(kNoAudioMessage), component);
    }
    int64_t rate = audio.rate;
    std::vector<float> samples = std::move(audio.samples);
    if (target_sample_rate) {
      // Skipped when the rates agree. Otherwise one second at 44100 Hz, 44100 samples, becomes
      // 16000 samples for a target of 16000. A target below 1 is refused by resample_poly() and
      // ends in the PyError handler below.
      if (*target_sample_rate != rate) samples = resample_poly(samples, *target_sample_rate, rate);
      rate = *target_sample_rate;
    }
    // Runs after resampling because the filter can change the peak; normalizing earlier would not
    // fix the final level.
    samples = normalize_audio(std::move(samples), normalize);
    return audio_to_bytes(samples, rate, audio_format, audio_subtype);
  } catch (const BaseTessaryError&) {
    // Keeps errors that already have a code, such as the one for missing audio above, from being
    // turned into a general conversion failure.
    throw;
  } catch (const PyError& e) {
    // ValueError and the like from resampling or encoding: the conversion failed.
    logger().warning("Failed to convert video to audio: %s: %s", Json::array({video_path, e.what()}),
                     std::current_exception());
    throw VideoConversionError(std::nullopt, component, std::current_exception());
  }
}

namespace {

// Stricter than a test for existence: a directory is refused too, while a link to a regular file
// is accepted.
void require_video_file(const std::string& video_source, const ComponentName& component) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(video_source, ec)) {
    throw SourceNotFoundError("The video file " + py_quoted(video_source) +
                                  " was not found. Please check the file path and try again.",
                              component);
  }
}

// A video opened paused for frame grabs, closed on every exit; a failure
// raises the toolkit's coded error.
class FrameGrabber {
 public:
  // gst() runs first and may throw before any session exists. After a successful open the duration
  // is read once, for grab() to use as its upper limit.
  FrameGrabber(const std::string& video_source, const std::string& encoder)
      : api_(gst()), source_(video_source) {
    media::FrameRequest request;
    request.path = video_source;
    request.encoder = encoder;
    request.max_pixels = loader::pdf::kMaxImagePixels;
    request.state_wait_seconds = media_limits().state_wait_seconds;
    request.pull_wait_seconds = media_limits().pull_wait_seconds;
    request.poll = poller();
    const GstStatus status = api_.open_frames(request, &session_);
    if (status.outcome != GstOutcome::kOk) {
      close();  // a constructor that throws runs no destructor
      fail(status, 0);
    }
    duration_ns_ = api_.duration_ns(session_);
  }
  ~FrameGrabber() { close(); }
  // The session pointer is owned, and a copy would close the same session a second time.
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  // The declared duration in ns, or -1 when unknown.
  int64_t duration_ns() const { return duration_ns_; }

  // The frame at `ts` seconds; past the end, the last key frame rather
  // than no frame at all.
  std::string grab(double ts) {
    // Seconds become whole nanoseconds, so 0.5 gives 500000000. In a video of 2 s, a request for
    // 3.0 is moved to 1999999999, the last position inside it. With an unknown duration there is
    // no upper limit and the position goes through as it is.
    int64_t position = static_cast<int64_t>(ts * 1e9);
    if (duration_ns_ > 0 && position >= duration_ns_) position = duration_ns_ - 1;
    std::string bytes;
    const GstStatus status = api_.grab_frame(session_, position, &bytes);
    if (status.outcome != GstOutcome::kOk) fail(status, ts);
    return bytes;
  }

 private:
  // Used by both the constructor and grab(); the constructor passes 0 as the time because no frame
  // has been asked for yet. Each branch throws, as callers go on to use the session or the bytes.
  [[noreturn]] void fail(const GstStatus& status, double ts) const {
    switch (status.outcome) {
      case GstOutcome::kMissingPlugin:
        logger().warning("Failed to create video sink bin: %s", Json::array({status.detail}));
        throw MissingDependencyError(missing_plugin_message(status.detail));
      case GstOutcome::kNoSink:
        throw UnexpectedError(
            std::string("The frame extraction pipeline has no output sink. Please contact support."));
      case GstOutcome::kNoSample:
        logger().warning("No frame available at %ss", Json::array({ts}));
        throw VideoConversionError();
      case GstOutcome::kMapFailed:
        throw UnexpectedError("The video frame at " + float_repr(ts) +
                              "s could not be read from memory. Please contact support.");
      case GstOutcome::kTooLarge:
        logger().warning("Video frames of %s are past the pixel budget: %s",
                         Json::array({source_, status.detail}));
        throw VideoConversionError();
      default:
        logger().warning("GStreamer state change failed: %s", Json::array({status.detail}));
        throw VideoConversionError();
    }
  }

  // Clearing the pointer makes a repeated call harmless, and the null test covers an open that
  // failed before it made a session.
  void close() {
    if (session_) api_.close_frames(session_);
    session_ = nullptr;
  }

  const GstApi& api_;
  std::string source_;
  media::FrameSession* session_ = nullptr;
  int64_t duration_ns_ = -1;
};

}  // namespace

// Returns one encoded image per timestamp, in the caller's order. The format, the file and all
// timestamps are checked before the video is opened. An empty list still opens the video, so a
// file that can't be read fails even then.
std::vector<std::string> extract_video_frame_at_timestamp(const std::string& video_source,
                                                          const std::vector<double>& timestamps,
                                                          const std::string& output_format,
                                                          const ComponentName& component) {
  gst();
  std::string upper = output_format;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  static const std::vector<std::pair<std::string, std::string>> kFormatToEncoder = {
      {"PNG", "pngenc"}, {"JPEG", "jpegenc"}, {"JPG", "jpegenc"}};
  auto encoder = std::find_if(kFormatToEncoder.begin(), kFormatToEncoder.end(),
                              [&](const auto& entry) { return entry.first == upper; });
  if (encoder == kFormatToEncoder.end()) {
    throw InvalidConfigError("The output format " + py_quoted(output_format) +
                             " is not supported. Please use one of ['PNG', 'JPEG', 'JPG'].");
  }
  require_video_file(video_source, component);
  std::vector<std::string> refused;
  // Collects all bad values first so that the error names them together. NaN is not below 0, hence
  // the separate finiteness test; as a map key it would also break the ordering.
  for (double ts : timestamps) {
    if (ts < 0 || !std::isfinite(ts)) refused.push_back(float_repr(ts));
  }
  if (!refused.empty()) {
    std::string listed = "[";
    for (size_t i = 0; i < refused.size(); ++i) listed += (i ? ", " : "") + refused[i];
    throw InvalidConfigError(
        "Timestamps must not be negative, got " + listed + "]. Please use timestamps of 0 or more.",
        component);
  }
  FrameGrabber grabber(video_source, encoder->second);
  // Each distinct time is grabbed once, in ascending order, and its bytes are copied to every
  // index that asked for it. For {1.0, 0.0, 1.0}, 0.0 is grabbed first and fills result 1, then
  // 1.0 fills results 0 and 2.
  std::map<double, std::vector<size_t>> positions;  // ascending, 1 and 1.0 as one
  // Negative zero passes the check above, and is stored as plain 0.0.
  for (size_t i = 0; i < timestamps.size(); ++i)
    positions[timestamps[i] == 0 ? 0.0 : timestamps[i]].push_back(i);
  std::vector<std::string> results(timestamps.size());
  for (const auto& [ts, at] : positions) {
    // A failed grab throws, so the caller gets all images or none.
    std::string bytes = grabber.grab(ts);
    for (size_t i : at) results[i] = bytes;
  }
  return results;
}

// Opens a session just to read the declared duration. The temporary grabber lives until the end of
// that statement, and the number is copied out before it closes. 2500000000 ns gives 2.5, while an
// unknown or zero duration gives -1.
double video_duration(const std::string& video_source, const ComponentName& component) {
  gst();
  require_video_file(video_source, component);
  // The request needs an encoder name although no frame is grabbed here.
  const int64_t ns = FrameGrabber(video_source, "pngenc").duration_ns();
  return ns > 0 ? static_cast<double>(ns) / 1e9 : -1;
}

// Bundles the three operations for the converters as plain callables. Their order, duration then
// frames then audio, must match the fields of VideoMedia. They pass no component name, and the
// audio one uses the default rate, format and normalization.
vorn_multimodal::VideoMedia video_media() {
  return {[](const std::string& path) { return video_duration(path); },
          [](const std::string& path, const std::vector<double>& offsets) {
            return extract_video_frame_at_timestamp(path, offsets, "PNG");
          },
          [](const std::string& path) { return convert_video_to_audio_bytes(path); }};
}

// Goes through gst(), so it raises MissingDependencyError instead of returning 0 when GStreamer
// can't be used.
int live_media_pipelines() { return gst().live_pipelines(); }

}  // namespace vorn_tessary::loader::video
