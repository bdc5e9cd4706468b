// vorn_tessary.loader.video.video_loader_utils: the media toolkit. Audio and
// image bytes come back as Python bytes; sample arrays are read through the
// buffer protocol (a numpy float array) or as a sequence of numbers.
#include "python/bind/binding.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"

namespace vorn_tessary::py_bind {
namespace {

namespace video = loader::video;

// A one-channel sample array as float32: float32 and float64 buffers are
// read in place, anything else as a sequence of numbers.
std::vector<float> samples_of(py::handle data) {
  if (PyObject_CheckBuffer(data.ptr())) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
    if (info.ndim != 1) throw ValueError("audio_data must be one-dimensional");
    const auto* base = static_cast<const char*>(info.ptr);
    std::vector<float> out(static_cast<size_t>(info.shape[0]));
    if (info.format == py::format_descriptor<float>::format()) {
      for (size_t i = 0; i < out.size(); ++i) out[i] = *reinterpret_cast<const float*>(base + i * info.strides[0]);
      return out;
    }
    if (info.format == py::format_descriptor<double>::format()) {
      for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(*reinterpret_cast<const double*>(base + i * info.strides[0]));
      }
      return out;
    }
  }
  std::vector<float> out;
  for (py::handle v : py::iter(data)) out.push_back(v.cast<float>());
  return out;
}

}  // namespace

void bind_loader_video(py::module_& m) {
  m.attr("DEFAULT_SAMPLE_RATE") = video::kDefaultSampleRate;
  m.attr("AUDIO_NORMALIZATION_FACTOR") = video::kAudioNormalizationFactor;
  m.attr("INT16_TO_FLOAT_DIVISOR") = video::kInt16ToFloatDivisor;
  m.attr("MISSING_PLUGIN_MESSAGE") = video::kMissingPluginMessage;
  m.attr("NO_AUDIO_MESSAGE") = video::kNoAudioMessage;
  m.def(
      "is_supported_video_file",
      [](const std::string& file_path) { return run_native([&] { return video::is_supported_video_file(file_path); }); },
      py::arg("file_path"), "Whether the file's content is one of the supported video container types.");
  m.def(
      "convert_video_to_audio_bytes",
      [](const std::string& video_path, std::optional<int64_t> target_sample_rate, bool normalize_audio,
         const std::string& audio_format, std::optional<std::string> audio_subtype,
         std::optional<std::string> component) {
        std::string out = run_native([&] {
          return video::convert_video_to_audio_bytes(video_path, target_sample_rate, normalize_audio, audio_format,
                                                     audio_subtype, component);
        });
        return py::bytes(out);
      },
      py::arg("video_path"), py::arg("target_sample_rate") = video::kDefaultSampleRate,
      py::arg("normalize_audio") = true, py::arg("audio_format") = "WAV", py::arg("audio_subtype") = py::none(),
      py::arg("component") = py::none(),
      "The video's audio track as the bytes of an encoded file (16 kHz mono 16-bit WAV by default), peak-normalised.");
  m.def(
      "audio_to_bytes",
      [](py::handle audio_data, int64_t sample_rate, const std::string& audio_format,
         std::optional<std::string> subtype) {
        const std::vector<float> samples = samples_of(audio_data);
        std::string out = run_native([&] { return video::audio_to_bytes(samples, sample_rate, audio_format, subtype); });
        return py::bytes(out);
      },
      py::arg("audio_data"), py::arg("sample_rate"), py::arg("audio_format") = "WAV", py::arg("subtype") = py::none(),
      "One channel of samples encoded as a whole audio file by libsndfile.");
  m.def(
      "extract_video_frame_at_timestamp",
      [](const std::string& video_source, const std::vector<double>& timestamps, const std::string& output_format,
         std::optional<std::string> component) {
        std::vector<std::string> frames = run_native([&] {
          return video::extract_video_frame_at_timestamp(video_source, timestamps, output_format, component);
        });
        py::list out(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
          // Equal offsets share one bytes object, as they share one grab.
          if (i > 0 && timestamps[i] == timestamps[i - 1]) {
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
