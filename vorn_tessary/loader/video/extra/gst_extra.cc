// The "video" extra: audio tracks and frame grabs through GStreamer's C API.
// Every pipeline is torn down (state NULL, released) on every exit, also
// when the poll callback throws an interrupt through these frames; every
// wait is bounded and polls in steps of at most 50 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include "vorn_tessary/loader/video/extra/media_api.h"

namespace vorn_tessary::loader::media {
namespace {

using Clock = std::chrono::steady_clock;
constexpr GstClockTime kStep = 50 * GST_MSECOND;

// decodebin's answer to "autoplug-select" (its enum is not in the headers).
enum AutoplugSelect { kTry = 0, kExpose = 1 };

// Pipelines made and not yet finalised, process-wide.
std::atomic<int> g_live_pipelines{0};

void pipeline_finalised(gpointer, GObject*) { g_live_pipelines.fetch_sub(1); }

// Counts `pipeline` among the live ones until GStreamer finalises it.
GstElement* counted(GstElement* pipeline) {
  if (pipeline) {
    g_live_pipelines.fetch_add(1);
    g_object_weak_ref(G_OBJECT(pipeline), pipeline_finalised, nullptr);
  }
  return pipeline;
}

struct Owned {
  GstElement* element = nullptr;
  Owned() = default;
  explicit Owned(GstElement* e) : element(counted(e)) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (element) {
      gst_element_set_state(element, GST_STATE_NULL);
      gst_object_unref(element);
    }
  }
};

std::string take_error(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

GType error_watch_tracer_get_type();

bool init(std::string* error) {
  static std::once_flag once;
  static bool ok = false;
  static std::string reason;
  std::call_once(once, [] {
    GError* err = nullptr;
    ok = gst_init_check(nullptr, nullptr, &err);
    if (!ok) reason = take_error(err);
    if (ok) {
      gst_pb_utils_init();
      g_object_new(error_watch_tracer_get_type(), nullptr);  // lives as long as the process
    }
  });
  if (!ok && error) *error = reason;
  return ok;
}

// Bus messages that end or explain a run.
struct BusNews {
  bool eos = false;
  bool error = false;
  bool async_done = false;
  std::string error_message;
  std::string error_debug;
  std::string missing;                         // descriptions of missing plugins, "; "-joined
  Clock::time_point last_seen = Clock::now();  // of any message
};

void note_error(GstMessage* msg, BusNews* news) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &err, &debug);
  news->error = true;
  news->error_message = take_error(err);
  news->error_debug = debug ? debug : "";
  g_free(debug);
}

void note_message(GstMessage* msg, BusNews* news) {
  news->last_seen = Clock::now();
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
      news->eos = true;
      break;
    case GST_MESSAGE_ASYNC_DONE:
      news->async_done = true;
      break;
    case GST_MESSAGE_ERROR:
      if (!news->error) note_error(msg, news);
      break;
    case GST_MESSAGE_ELEMENT:
      if (gst_is_missing_plugin_message(msg)) {
        gchar* description = gst_missing_plugin_message_get_description(msg);
        if (!news->missing.empty()) news->missing += "; ";
        news->missing += description ? description : "an unknown plugin";
        g_free(description);
      }
      break;
    default:
      break;
  }
  gst_message_unref(msg);
}

// Waits up to one step for news on the bus, then takes what else is there.
void read_bus(GstBus* bus, GstClockTime wait, BusNews* news) {
  if (GstMessage* msg = gst_bus_timed_pop(bus, wait)) {
    note_message(msg, news);
    while ((msg = gst_bus_pop(bus))) note_message(msg, news);
  }
}

// ---- errors a bin swallows ----------------------------------------------
//
// decodebin drops an error posted by an element it is plugging while it
// brings that element up, and keeps the element when its state change
// succeeds. A pull-mode demuxer starts reading as it is activated, so one
// that fails at once (a truncated file, an unlinked stream) can post its
// error inside that window: the error never reaches the bus and the
// pipeline waits, with nothing running, until the time bound. A tracer
// hook sees every error as it is posted; a run that has not prerolled yet
// looks up what its own elements posted and takes it as the pipeline's
// error once the bus has been quiet for a while after it. (decodebin also
// drops the errors of an element it then gives up on for the next
// candidate; such a run goes on and prerolls, so the error is not taken.)

constexpr auto kQuietAfterError = std::chrono::seconds(1);

struct PostedError {
  BusNews news;  // error fields only
  Clock::time_point at;
};

std::mutex posted_mutex;
std::map<GstElement*, PostedError>& posted_errors() {
  static auto* errors = new std::map<GstElement*, PostedError>();
  return *errors;
}

void on_post_message(GObject*, GstClockTime, GstElement* element, GstMessage* msg) {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR) return;
  GstObject* top = GST_OBJECT(gst_object_ref(element));
  while (GstObject* parent = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = parent;
  }
  {
    std::lock_guard<std::mutex> lock(posted_mutex);
    auto it = posted_errors().find(GST_ELEMENT(top));
    if (it != posted_errors().end() && !it->second.news.error) {
      note_error(msg, &it->second.news);
      it->second.at = Clock::now();
    }
  }
  gst_object_unref(top);
}

struct ErrorWatchTracer {
  GstTracer parent;
};
struct ErrorWatchTracerClass {
  GstTracerClass parent_class;
};
G_DEFINE_TYPE(ErrorWatchTracer, error_watch_tracer, GST_TYPE_TRACER)
void error_watch_tracer_class_init(ErrorWatchTracerClass*) {}
void error_watch_tracer_init(ErrorWatchTracer* self) {
  gst_tracing_register_hook(GST_TRACER(self), "element-post-message-pre", G_CALLBACK(on_post_message));
}

// Keeps the errors a pipeline's elements post while it is alive; released
// before the pipeline is torn down.
class ErrorWatch {
 public:
  explicit ErrorWatch(GstElement* pipeline) : pipeline_(pipeline) {
    std::lock_guard<std::mutex> lock(posted_mutex);
    posted_errors()[pipeline_] = PostedError{};
  }
  ErrorWatch(const ErrorWatch&) = delete;
  ErrorWatch& operator=(const ErrorWatch&) = delete;
  ~ErrorWatch() {
    std::lock_guard<std::mutex> lock(posted_mutex);
    posted_errors().erase(pipeline_);
  }
  // An error the bus never carried, once the bus has been quiet for
  // `kQuietAfterError` after it was posted; it becomes `news`'s error.
  bool take_swallowed(BusNews* news) const {
    if (news->error) return false;
    std::lock_guard<std::mutex> lock(posted_mutex);
    const PostedError& posted = posted_errors().at(pipeline_);
    if (!posted.news.error) return false;
    const auto now = Clock::now();
    if (now - posted.at < kQuietAfterError || now - news->last_seen < kQuietAfterError) return false;
    news->error = true;
    news->error_message = posted.news.error_message;
    news->error_debug = posted.news.error_debug;
    return true;
  }

 private:
  GstElement* pipeline_;
};

// ---- declared frame size ----------------------------------------------

struct SizeGuard {
  int64_t max_pixels = 0;
  std::atomic<bool> too_large{false};
  std::atomic<int64_t> declared{0};
};

GstPadProbeReturn on_decoder_caps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* guard = static_cast<SizeGuard*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  int width = 0, height = 0;
  if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height)) {
    const int64_t pixels = int64_t(width) * int64_t(height);
    guard->declared.store(pixels);
    if (width <= 0 || height <= 0 || pixels > guard->max_pixels) {
      guard->too_large.store(true);
      return GST_PAD_PROBE_DROP;  // the decoder never learns the size: no frame is decoded
    }
  }
  return GST_PAD_PROBE_OK;
}

bool is_video_decoder(GstElementFactory* factory) {
  const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  return klass && std::strstr(klass, "Decoder") &&
         (std::strstr(klass, "Video") || std::strstr(klass, "Image"));
}

void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory || !is_video_decoder(factory)) return;
  if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_decoder_caps, data, nullptr);
    gst_object_unref(pad);
  }
}

// ---- audio --------------------------------------------------------------

struct AudioRun {
  GstElement* convert = nullptr;
  std::atomic<bool> linked{false};
  std::atomic<bool> over_cap{false};
  uint64_t max_bytes = 0;
  AudioTrack* track = nullptr;
  std::atomic<int> rate{0};
  std::atomic<int> map_failures{0};
};

// Video streams are exposed undecoded: the audio run never decodes a frame.
int on_autoplug_select(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
  return is_video_decoder(factory) ? kExpose : kTry;
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto* run = static_cast<AudioRun*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  const bool raw_audio = s && gst_structure_has_name(s, "audio/x-raw");
  if (caps) gst_caps_unref(caps);
  if (!raw_audio || run->linked.load()) return;
  GstPad* sink = gst_element_get_static_pad(run->convert, "sink");
  if (gst_pad_link(pad, sink) == GST_PAD_LINK_OK) run->linked.store(true);
  gst_object_unref(sink);
}

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
  auto* run = static_cast<AudioRun*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  if (run->rate.load() == 0) {
    if (GstCaps* caps = gst_sample_get_caps(sample)) {
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      int rate = 0;
      if (s && gst_structure_get_int(s, "rate", &rate)) run->rate.store(rate);
    }
  }
  GstFlowReturn ret = GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    auto& samples = run->track->samples;
    const size_t count = map.size / 2;
    if ((samples.size() + count) * 2 > run->max_bytes) {
      run->over_cap.store(true);
      ret = GST_FLOW_ERROR;
    } else {
      const size_t at = samples.size();
      samples.resize(at + count);
      std::memcpy(samples.data() + at, map.data, count * 2);
    }
    gst_buffer_unmap(buffer, &map);
  } else {
    run->map_failures.fetch_add(1);
  }
  gst_sample_unref(sample);
  return ret;
}

GstElement* make(const char* factory, std::string* missing) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e && missing->empty()) *missing = factory;
  return e;
}

// The appsink's declared rate once it has prerolled, 0 when unknown.
int sink_rate(GstElement* sink) {
  int rate = 0;
  if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
      if (const GstStructure* s = gst_caps_get_structure(caps, 0)) gst_structure_get_int(s, "rate", &rate);
      gst_caps_unref(caps);
    }
    gst_object_unref(pad);
  }
  return rate;
}

GstStatus extract_audio(const AudioRequest& request, AudioTrack* out) {
  AudioRun run;  // outlives the pipeline: its callbacks may run until it stops
  Owned pipeline(gst_pipeline_new(nullptr));
  std::string missing;
  GstElement* src = make("filesrc", &missing);
  GstElement* decode = make("decodebin", &missing);
  GstElement* convert = make("audioconvert", &missing);
  GstElement* filter = make("capsfilter", &missing);
  GstElement* sink = make("appsink", &missing);
  for (GstElement* e : {src, decode, convert, filter, sink}) {
    if (e) gst_bin_add(GST_BIN(pipeline.element), e);
  }
  if (!missing.empty()) return {GstOutcome::kMissingPlugin, missing};
  // The path is a property, never text for the launch parser.
  g_object_set(src, "location", request.path.c_str(), nullptr);
  GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,channels=1");
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(sink, "sync", FALSE, "max-buffers", 1000u, "drop", FALSE, nullptr);
  if (!gst_element_link(src, decode) || !gst_element_link_many(convert, filter, sink, nullptr)) {
    return {GstOutcome::kFailed, "the audio pipeline could not be linked"};
  }
  run.convert = convert;
  run.max_bytes = request.max_pcm_bytes;
  run.track = out;
  g_signal_connect(decode, "autoplug-select", G_CALLBACK(on_autoplug_select), &run);
  g_signal_connect(decode, "pad-added", G_CALLBACK(on_pad_added), &run);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &run, nullptr);

  GstBus* bus_raw = gst_element_get_bus(pipeline.element);
  std::unique_ptr<GstBus, void (*)(GstBus*)> bus(bus_raw, [](GstBus* b) { gst_object_unref(b); });
  const ErrorWatch watch(pipeline.element);
  // Until the track prerolls the wait is the margin alone: a container
  // that never yields data ends there.
  const auto start = Clock::now();
  double bound = request.margin_seconds;
  bool sized = false;
  BusNews news;
  const GstStateChangeReturn started = gst_element_set_state(pipeline.element, GST_STATE_PLAYING);
  if (started == GST_STATE_CHANGE_FAILURE) read_bus(bus.get(), 100 * GST_MSECOND, &news);
  while (started != GST_STATE_CHANGE_FAILURE && !news.eos && !news.error) {
    request.poll();
    read_bus(bus.get(), kStep, &news);
    if (!news.async_done && watch.take_swallowed(&news)) break;
    if (news.async_done && !sized) {
      sized = true;
      bound = request.unknown_duration_seconds;
      gint64 duration = -1;
      if (gst_element_query_duration(pipeline.element, GST_FORMAT_TIME, &duration) && duration > 0) {
        const double seconds = double(duration) / GST_SECOND;
        const int rate = sink_rate(sink);
        if (rate > 0 && seconds * rate * 2 > double(request.max_pcm_bytes)) {
          return {GstOutcome::kTooLarge,
                  "declared duration " + std::to_string(seconds) + " s at " + std::to_string(rate) + " Hz"};
        }
        bound = request.margin_seconds + seconds;
      }
    }
    if (!news.eos && !news.error && seconds_since(start) > bound) {
      return {GstOutcome::kTimedOut, "no end of stream after " + std::to_string(bound) + " s"};
    }
  }
  gst_element_set_state(pipeline.element, GST_STATE_NULL);  // joins the streaming threads
  out->rate = run.rate.load();
  if (run.over_cap.load()) return {GstOutcome::kTooLarge, "decoded audio past the PCM size cap"};
  if (!news.missing.empty()) return {GstOutcome::kMissingPlugin, news.missing};
  if (news.error) {
    if (news.error_debug.find("reason not-linked") != std::string::npos) {
      return {GstOutcome::kNoAudio, news.error_debug};
    }
    return {GstOutcome::kFailed, "GStreamer pipeline error: " + news.error_message};
  }
  if (started == GST_STATE_CHANGE_FAILURE) return {GstOutcome::kFailed, "the pipeline did not start"};
  if (out->samples.empty()) return {GstOutcome::kNoAudio, ""};
  if (out->rate == 0) return {GstOutcome::kNoRate, ""};
  return {};
}

// ---- frames -------------------------------------------------------------

}  // namespace

struct FrameSession {
  SizeGuard guard;  // outlives the playbin, whose streaming threads read it
  FrameRequest request;
  Owned playbin;
  GstElement* appsink = nullptr;  // owned by the playbin
  GstBus* bus = nullptr;
  BusNews news;
  std::unique_ptr<ErrorWatch> watch;  // until the first preroll; released before the playbin
  ~FrameSession() {
    if (bus) gst_object_unref(bus);
  }
};

namespace {

// Reads the bus; true when an element's error never reached it before the
// first preroll.
bool swallowed(FrameSession* s) {
  if (!s->watch) return false;
  read_bus(s->bus, 0, &s->news);
  return s->watch->take_swallowed(&s->news);
}

// Waits for the pending state change: true when it completed (or is still
// under way after two waits, as a stalled preroll is judged by the pull).
GstStatus wait_state(FrameSession* s) {
  for (int round = 0; round < 2; ++round) {
    const auto start = Clock::now();
    GstStateChangeReturn ret = GST_STATE_CHANGE_ASYNC;
    while (ret == GST_STATE_CHANGE_ASYNC && seconds_since(start) < s->request.state_wait_seconds) {
      s->request.poll();
      ret = gst_element_get_state(s->playbin.element, nullptr, nullptr, kStep);
      if (ret == GST_STATE_CHANGE_ASYNC && swallowed(s)) return {GstOutcome::kFailed, s->news.error_message};
    }
    if (ret == GST_STATE_CHANGE_FAILURE) {
      BusNews& news = s->news;
      read_bus(s->bus, 100 * GST_MSECOND, &news);
      if (s->guard.too_large.load()) {
        return {GstOutcome::kTooLarge,
                "declared frame of " + std::to_string(s->guard.declared.load()) + " pixels"};
      }
      if (!news.missing.empty()) return {GstOutcome::kMissingPlugin, news.missing};
      return {GstOutcome::kFailed, news.error ? news.error_message : "Failed to change pipeline state"};
    }
    if (ret != GST_STATE_CHANGE_ASYNC) return {};
  }
  return {};
}

GstStatus open_frames(const FrameRequest& request, FrameSession** out) {
  *out = nullptr;
  auto session = std::make_unique<FrameSession>();
  session->request = request;
  session->guard.max_pixels = request.max_pixels;
  GstElement* playbin = gst_element_factory_make("playbin", "playbin");
  if (!playbin) return {GstOutcome::kMissingPlugin, "playbin"};
  session->playbin.element = counted(playbin);
  const std::string description =
      "videoconvert ! " + request.encoder + " ! appsink name=appsink sync=false max-buffers=1 drop=true";
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
  if (err || !bin) {
    if (bin) gst_object_unref(bin);
    return {GstOutcome::kMissingPlugin, take_error(err)};
  }
  session->appsink = gst_bin_get_by_name(GST_BIN(bin), "appsink");
  if (!session->appsink) {
    gst_object_unref(bin);
    return {GstOutcome::kNoSink, ""};
  }
  gst_object_unref(session->appsink);  // the bin keeps it
  gchar* uri = gst_filename_to_uri(request.path.c_str(), &err);
  if (!uri) {
    gst_object_unref(bin);
    return {GstOutcome::kFailed, take_error(err)};
  }
  g_signal_connect(playbin, "deep-element-added", G_CALLBACK(on_element_added), &session->guard);
  // Only the video stream is decoded; a fake audio sink keeps playbin from
  // opening the machine's sound device.
  GstElement* no_audio = gst_element_factory_make("fakesink", nullptr);
  g_object_set(playbin, "uri", uri, "video-sink", bin, "flags", 1, nullptr);
  if (no_audio) g_object_set(playbin, "audio-sink", no_audio, nullptr);
  g_free(uri);
  session->bus = gst_element_get_bus(playbin);
  session->watch = std::make_unique<ErrorWatch>(playbin);
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  GstStatus status = wait_state(session.get());
  if (gst_element_get_state(playbin, nullptr, nullptr, 0) == GST_STATE_CHANGE_SUCCESS) {
    session->watch.reset();  // prerolled: what decodebin dropped on the way, it recovered from
  }
  if (status.outcome == GstOutcome::kOk && session->guard.too_large.load()) {
    status = {GstOutcome::kTooLarge,
              "declared frame of " + std::to_string(session->guard.declared.load()) + " pixels"};
  }
  *out = session.release();
  return status;
}

// Pulls the prerolled frame, else the next one, each for at most `wait`.
GstSample* pull(FrameSession* s) {
  for (bool preroll : {true, false}) {
    const auto start = Clock::now();
    while (seconds_since(start) < s->request.pull_wait_seconds) {
      s->request.poll();
      GstSample* sample = preroll ? gst_app_sink_try_pull_preroll(GST_APP_SINK(s->appsink), kStep)
                                  : gst_app_sink_try_pull_sample(GST_APP_SINK(s->appsink), kStep);
      if (sample) return sample;
      if (preroll ? false : gst_app_sink_is_eos(GST_APP_SINK(s->appsink))) break;
    }
  }
  return nullptr;
}

GstStatus grab_frame(FrameSession* s, int64_t position_ns, std::string* out) {
  gst_element_seek_simple(s->playbin.element, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                          position_ns);
  GstStatus status = wait_state(s);
  if (status.outcome != GstOutcome::kOk) return status;
  GstSample* sample = pull(s);
  if (!sample) return {GstOutcome::kNoSample, ""};
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return {GstOutcome::kMapFailed, ""};
  }
  out->assign(reinterpret_cast<const char*>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  return {};
}

int64_t duration_ns(FrameSession* s) {
  gint64 duration = -1;
  if (!gst_element_query_duration(s->playbin.element, GST_FORMAT_TIME, &duration)) return -1;
  return duration;
}

void close_frames(FrameSession* s) { delete s; }

int live_pipelines() { return g_live_pipelines.load(); }

const GstApi kApi{init, extract_audio, open_frames, grab_frame, duration_ns, close_frames, live_pipelines};

}  // namespace
}  // namespace vorn_tessary::loader::media

extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() {
  return &vorn_tessary::loader::media::kApi;
}
