// The interfaces of the media extras: "video" (GStreamer: audio tracks and
// frame grabs) and "audio" (libsndfile: formats and in-memory encoding).
// The extras only drive their libraries and report what happened; checks,
// logging and the coded errors live in video_loader_utils on the core side.
//   const auto& gst = extra_api<GstApi>("video", "VideoTranscriptLoader");
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn_tessary::loader::media {

// What one GStreamer step ended in. `detail` carries GStreamer's own text
// (error, debug text, missing element) for the log and the debug info.
enum class GstOutcome {
  kOk,
  kMissingPlugin,  // an element or decoder is not installed (detail names it)
  kNoAudio,        // the stream has no audio track (or it reached the end with none)
  kNoRate,         // no sample carried a rate
  kFailed,         // GStreamer reported an error or a state change failed
  kTimedOut,       // the time bound passed
  kTooLarge,       // declared frame size past the pixel budget, or PCM past its cap
  kNoSample,       // no frame at a position
  kMapFailed,      // a buffer could not be mapped
  kNoSink,         // the pipeline has no output sink
};

struct GstStatus {
  GstOutcome outcome = GstOutcome::kOk;
  std::string detail;
};

// Called at least every 50 ms of every wait; throws to abandon the call (an
// interrupt): the extra tears its pipeline down while the exception passes.
using PollFn = std::function<void()>;

struct AudioRequest {
  std::string path;
  uint64_t max_pcm_bytes = 0;             // decoded S16 mono bytes allowed
  double margin_seconds = 30;             // wait for the preroll, and beyond the declared duration
  double unknown_duration_seconds = 600;  // wait after the preroll when no duration is declared
  PollFn poll;
};

struct AudioTrack {
  std::vector<int16_t> samples;  // mono S16, in stream order
  int rate = 0;                  // the first rate seen; 0 when none
};

struct FrameRequest {
  std::string path;
  std::string encoder;     // "pngenc" or "jpegenc"
  int64_t max_pixels = 0;  // declared width x height allowed
  double state_wait_seconds = 10;
  double pull_wait_seconds = 2;
  PollFn poll;
};

struct FrameSession;

struct GstApi {
  // Initialises GStreamer once for the process; false with the reason when
  // it cannot be.
  bool (*init)(std::string* error);
  GstStatus (*extract_audio)(const AudioRequest& request, AudioTrack* out);
  // Opens the video paused at its first frame. On success `*session` is set;
  // it is closed (set to NULL and released) by close_frames, on every path.
  GstStatus (*open_frames)(const FrameRequest& request, FrameSession** session);
  // Seeks to `position_ns` (key unit) and copies the prerolled frame.
  GstStatus (*grab_frame)(FrameSession* session, int64_t position_ns, std::string* out);
  // The declared duration in ns, or -1 when unknown.
  int64_t (*duration_ns)(FrameSession* session);
  void (*close_frames)(FrameSession* session);
  // Pipelines made and not yet finalised (a check that none outlives its
  // call).
  int (*live_pipelines)();
};

// libsndfile's names, as its major format and subtype codes are known
// ("WAV", "PCM_16"); in libsndfile's own order.
struct SndfileApi {
  std::vector<std::string> (*available_formats)();
  std::vector<std::string> (*available_subtypes)();
  // The format's default subtype, "" when it has none.
  std::string (*default_subtype)(const std::string& format);
  // Whether libsndfile accepts the pair for one channel.
  bool (*check_format)(const std::string& format, const std::string& subtype);
  // One channel of float samples encoded as a whole file in memory; false
  // with libsndfile's error text when writing fails.
  bool (*encode)(const float* samples, size_t count, int rate, const std::string& format,
                 const std::string& subtype, std::string* out, std::string* error);
};

}  // namespace vorn_tessary::loader::media
