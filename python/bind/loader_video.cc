// vorn_tessary.loader.video: VideoTranscriptLoader, VideoCaptionLoader (over
// a caller's Python converter) and the media toolkit of video_loader_utils.
// Audio and image bytes come back as Python bytes; sample arrays are read
// through the buffer protocol (a numpy float array) or as a sequence of
// numbers.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/multimodal.h"
#include "vorn_multimodal/hybrid_video_to_caption.h"
#include "vorn_tessary/loader/video/video_caption_loader.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"
#include "vorn_tessary/loader/video/video_transcript_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace video = loader::video;

// A one-channel sample array as float32: float32 and float64 buffers are
// read in place, anything else as a sequence of numbers.
std::vector<float> samples_of(py::handle data) {
  // Tries the buffer path first. A buffer of another item type, such as int16, passes the
  // dimension check and then falls through to the item-by-item loop at the end.
  if (PyObject_CheckBuffer(data.ptr())) {
    // info holds the buffer view until it goes out of scope, so base stays valid for the whole
    // copy.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
    if (info.ndim != 1) throw ValueError("audio_data must be one-dimensional");
    const auto* base = static_cast<const char*>(info.ptr);
    std::vector<float> out(static_cast<size_t>(info.shape[0]));
    // The format must match exactly. Strides count bytes, not items, so a sliced array reads
    // correctly: every second float32 of an array has a stride of 8, and item 3 is read at byte
    // 24.
    if (info.format == py::format_descriptor<float>::format()) {
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = *reinterpret_cast<const float*>(base + i * info.strides[0]);
      return out;
    }
    if (info.format == py::format_descriptor<double>::format()) {
      for (size_t i = 0; i < out.size(); ++i) {
        // Each double is narrowed to float, so digits beyond float32 precision are lost.
        out[i] = static_cast<float>(*reinterpret_cast<const double*>(base + i * info.strides[0]));
      }
      return out;
    }
  }
  // Values are converted but not scaled: an int16 sample of 16384 becomes 16384.0, not 0.5. An
  // item that cannot become a float makes the cast throw.
  std::vector<float> out;
  for (py::handle v : py::iter(data)) out.push_back(v.cast<float>());
  return out;
}

// A record as plain values: dicts, lists and scalars as they are; objects
// through model_dump() or their attributes.
py::object plain(py::handle value) {
  // Rebuilds containers recursively, so the caller's own dicts and lists are not changed. Keys are
  // kept as they are; only values are converted.
  if (py::isinstance<py::dict>(value)) {
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(value)) out[item.first] = plain(item.second);
    return out;
  }
  // Tuples come out as lists: (1, (2, 3)) becomes [1, [2, 3]].
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    py::list out;
    for (py::handle item : value) out.append(plain(item));
    return out;
  }
  // Python's bool is a subclass of int, so True and False pass here unchanged.
  if (value.is_none() || py::isinstance<py::str>(value) || py::isinstance<py::int_>(value) ||
      py::isinstance<py::float_>(value)) {
    return py::reinterpret_borrow<py::object>(value);
  }
  // model_dump() is preferred over the raw attributes. Either answer goes through plain() again,
  // because it may still hold nested objects.
  if (py::hasattr(value, "model_dump")) return plain(value.attr("model_dump")());
  if (py::hasattr(value, "__dict__")) return plain(value.attr("__dict__"));
  // An object with neither model_dump nor attributes is returned as it is, which leaves its fate
  // to the to_json call in convert().
  return py::reinterpret_borrow<py::object>(value);
}

// A caller's converter: `convert(path)`, plain or a coroutine (run to
// completion on a new event loop), answering an object with `result` and
// `metadata`.
class PyVideoToCaption final : public PyAdapter<vorn_multimodal::BaseVideoToCaption> {
 public:
  using PyAdapter::PyAdapter;
  // Runs the caller's convert() inside with_object, lets awaited() settle a plain or coroutine
  // answer, and copies both fields into a native result, so nothing Python-owned is returned.
  vorn_multimodal::TextResult convert(const std::string& video_path) override {
    return with_object([&](const py::object& converter) {
      py::object answer = awaited(converter.attr("convert")(video_path));
      vorn_multimodal::TextResult out;
      // str() is applied to the answer, so a result that is not text is stored as its string form.
      out.result = py::str(answer.attr("result"));
      // Reduced by plain() first, so that a record object reaches to_json as a dictionary.
      out.metadata = to_json(plain(answer.attr("metadata")));
      return out;
    });
  }
};

namespace loader_video_family {
using namespace loader;
using namespace loader::video;
// The answer depends on the operation alone; the component name is ignored.
constexpr bool by_hand(std::string_view, std::string_view operation) { return operation == "__init__"; }
// Chooses the constructor at compile time from the bound class. The closing else builds a
// VideoTranscriptLoader, so another class bound by hand needs its own branch before it. Since the
// untaken branches are discarded, each factory's return type has to suit only its own class.
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  if constexpr (std::is_same_v<typename Cls::type, VideoCaptionLoader>) {
    def_init(cls, component, py::init([](py::object video_to_caption, bool segment_level_elements) {
               std::shared_ptr<vorn_multimodal::BaseVideoToCaption> converter;
               // A native HybridVideoToCaption is used through its own shared pointer, without the
               // Python adapter. Any other object is wrapped in PyVideoToCaption, and its convert
               // attribute is looked up only when a video is converted.
               if (py::isinstance<vorn_multimodal::HybridVideoToCaption>(video_to_caption)) {
                 converter = video_to_caption.cast<std::shared_ptr<vorn_multimodal::HybridVideoToCaption>>();
               } else {
                 converter = std::make_shared<PyVideoToCaption>(video_to_caption);
               }
               return std::make_shared<VideoCaptionLoader>(std::move(converter), segment_level_elements);
             }),
             py::arg("video_to_caption"), py::arg("segment_level_elements") = false);
  } else if constexpr (std::is_same_v<typename Cls::type, MultiModelVideoCaptionLoader>) {
    // All four options are turned into JSON here, so the loader is built from values and not from
    // live Python objects. An omitted option is passed on as a converted None.
    def_init(cls, component,
             py::init([](py::handle model_api_keys, py::handle default_preset_name, py::handle captioner,
                         py::handle transcriber) {
               return std::make_shared<MultiModelVideoCaptionLoader>(
                   to_json(model_api_keys), to_json(default_preset_name), to_json(captioner),
                   to_json(transcriber));
             }),
             py::arg("model_api_keys") = py::none(), py::arg("default_preset_name") = py::none(),
             py::arg("default_video_captioner_kwargs") = py::none(),
             py::arg("default_video_transcriber_kwargs") = py::none());
  } else {
    def_init(cls, component, py::init([](py::handle converter_configs) {
               constexpr const char* kModule = "vorn_tessary.loader.video.video_transcript_loader";
               // The loader gets both the Python list and its JSON form. Taking both from this one
               // object keeps them in agreement, entry for entry.
               py::object configs = config_list(converter_configs, kModule);
               // The cast to the base pointer is needed because pybind11 expects the factory to
               // return the holder type of the bound class, not that of the KeepsCallerObject
               // subclass.
               return std::shared_ptr<VideoTranscriptLoader>(
                   std::make_shared<KeepsCallerObject<VideoTranscriptLoader>>(
                       configs, to_json(configs), python_converter_builder(kModule)));
             }),
             py::arg("converter_configs") = py::none());
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_video_family

}  // namespace

// The family binding must run before def_transcription_state, which is handed the already bound
// VideoTranscriptLoader class.
void bind_loader_video(py::module_& m) {
  loader_video_family::bind_family<"loader_video">(m);
  def_transcription_state<loader::video::VideoTranscriptLoader>(
      bound_class<loader::video::VideoTranscriptLoader>());
  m.attr("DEFAULT_SAMPLE_RATE") = video::kDefaultSampleRate;
  m.attr("AUDIO_NORMALIZATION_FACTOR") = video::kAudioNormalizationFactor;
  m.attr("INT16_TO_FLOAT_DIVISOR") = video::kInt16ToFloatDivisor;
  m.attr("MISSING_PLUGIN_MESSAGE") = video::kMissingPluginMessage;
  m.attr("NO_AUDIO_MESSAGE") = video::kNoAudioMessage;
  m.def(
      "gstreamer_status", [] { return run_native([] { return video::gstreamer_status(); }); },
      "(whether GStreamer can be used, the error's text when not); loads the video extra.");
  m.def(
      "is_supported_video_file",
      [](const std::string& file_path) {
        return run_native([&] { return video::is_supported_video_file(file_path); });
      },
      py::arg("file_path"), "Whether the file's content is one of the supported video container types.");
  // Leaving out target_sample_rate and passing None differ: the first gives kDefaultSampleRate,
  // the second reaches the native function as an empty optional.
  m.def(
      "convert_video_to_audio_bytes",
      [](const std::string& video_path, std::optional<int64_t> target_sample_rate, bool normalize_audio,
         const std::string& audio_format, std::optional<std::string> audio_subtype,
         std::optional<std::string> component) {
        std::string out = run_native([&] {
          return video::convert_video_to_audio_bytes(video_path, target_sample_rate, normalize_audio,
                                                     audio_format, audio_subtype, component);
        });
        // Returned as py::bytes because pybind11 would decode a plain std::string as UTF-8 text,
        // which encoded audio generally is not.
        return py::bytes(out);
      },
      py::arg("video_path"), py::arg("target_sample_rate") = video::kDefaultSampleRate,
      py::arg("normalize_audio") = true, py::arg("audio_format") = "WAV",
      py::arg("audio_subtype") = py::none(), py::arg("component") = py::none(),
      "The video's audio track as the bytes of an encoded file (16 kHz mono 16-bit WAV by default), "
      "peak-normalised.");
  m.def(
      "audio_to_bytes",
      [](py::handle audio_data, int64_t sample_rate, const std::string& audio_format,
         std::optional<std::string> subtype) {
        // The samples are copied out of the Python object before the native call, so encoding
        // works on its own vector and never reads the caller's array.
        const std::vector<float> samples = samples_of(audio_data);
        std::string out =
            run_native([&] { return video::audio_to_bytes(samples, sample_rate, audio_format, subtype); });
        return py::bytes(out);
      },
      py::arg("audio_data"), py::arg("sample_rate"), py::arg("audio_format") = "WAV",
      py::arg("subtype") = py::none(), "One channel of samples encoded as a whole audio file by libsndfile.");
  m.def(
      "extract_video_frame_at_timestamp",
      [](const std::string& video_source, const std::vector<double>& timestamps,
         const std::string& output_format, std::optional<std::string> component) {
        std::vector<std::string> frames = run_native([&] {
          return video::extract_video_frame_at_timestamp(video_source, timestamps, output_format, component);
        });
        // The list is made at full size and filled by index. The loop pairs frames[i] with
        // timestamps[i], so it relies on one frame per offset, in the order given.
        py::list out(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
          // Equal offsets share one bytes object, as they share one grab.
          if (i > 0 && timestamps[i] == timestamps[i - 1]) {
            // Only neighbours are compared: offsets 1.0, 1.0, 2.0 give two bytes objects for three
            // entries, while 1.0, 2.0, 1.0 give three.
            out[i] = out[i - 1];
          } else {
            out[i] = py::bytes(frames[i]);
          }
        }
        return out;
      },
      py::arg("video_source"), py::arg("timestamps"), py::arg("output_format") = "PNG",
      py::arg("component") = py::none(),
      "One encoded image per offset in seconds, in the order given, from one pipeline.");
}

}  // namespace vorn_tessary::py_bind
