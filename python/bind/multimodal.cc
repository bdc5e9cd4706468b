// vorn_multimodal: the audio-to-text converters and their builder, and the
// image helper of the media parsers. A native converter's `convert` does
// its work when called (without the GIL) and answers a ready awaitable, so
// callers await it as they await a Python converter's coroutine.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_multimodal/image_utils.h"
#include "vorn_multimodal/modality_converter.h"

namespace vorn_tessary::py_bind {
namespace {

namespace mm = vorn_multimodal;

constexpr const char* kAudioToTextModule = "vorn_multimodal.modality_converter.audio_to_text.audio_to_text";
constexpr const char* kSchemaModule = "vorn_multimodal.modality_converter.schema";

// The member a value names, or ValueError as a Python enumeration says it.
template <class Parse>
auto member_of(py::handle value, const char* enumeration, Parse parse) {
  if (py::isinstance<py::str>(value)) {
    if (auto member = parse(value.cast<std::string>())) return *member;
  }
  throw ValueError(py::repr(value).cast<std::string>() + " is not a valid " + enumeration);
}

py::object transcript_list(const std::vector<mm::AudioTranscript>& transcripts) {
  py::object record = imported(kSchemaModule).attr("AudioTranscript");
  py::list out(transcripts.size());
  for (size_t i = 0; i < transcripts.size(); ++i) {
    const mm::AudioTranscript& t = transcripts[i];
    out[i] = record(py::arg("text") = t.text, py::arg("start_time") = from_json(t.start_time),
                    py::arg("end_time") = from_json(t.end_time), py::arg("lang_id") = from_json(t.lang_id));
  }
  return out;
}

namespace multimodal_family {
using mm::BaseAudioToText;
using mm::WhisperAudioToText;
using mm::YouTubeAudioToText;
constexpr bool owns(std::string_view module) { return module == kAudioToTextModule; }
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return component == "WhisperAudioToText" && operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  if constexpr (std::is_same_v<typename Cls::type, WhisperAudioToText>) {
    def_init(cls, component,
             py::init([](std::string api_key, std::string model, std::string base_url,
                         std::optional<std::string> language, double timeout) {
               Json kwargs{{"api_key", std::move(api_key)}, {"model", std::move(model)},
                           {"base_url", std::move(base_url)}, {"timeout", timeout}};
               if (language) kwargs["language"] = *language;
               return std::make_shared<WhisperAudioToText>(kwargs);
             }),
             py::arg("api_key"), py::arg("model") = "whisper-1", py::arg("base_url") = "https://api.openai.com/v1",
             py::arg("language") = py::none(), py::arg("timeout") = 600.0);
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace multimodal_family

}  // namespace

void bind_multimodal(py::module_& m) {
  multimodal_family::bind_family(m);
  bound_class<mm::BaseAudioToText>().def(
      "convert",
      [](mm::BaseAudioToText& self, const std::string& source) {
        std::vector<mm::AudioTranscript> transcripts = run_native([&] { return self.convert(source); });
        return imported(kAudioToTextModule).attr("_ready")(transcript_list(transcripts));
      },
      py::arg("source"),
      "An awaitable of the source's transcripts, in order (a path, a link or Base64 audio, as the converter "
      "reads it); the work is done when called.");
  m.def(
      "build_modality_converter",
      [](py::handle source_modality, py::handle target_modality, py::handle task_type, py::handle approach_type,
         py::handle preset, py::kwargs kwargs) {
        const mm::Modality source = member_of(source_modality, "Modality", mm::modality_from_value);
        const mm::Modality target = member_of(target_modality, "Modality", mm::modality_from_value);
        const mm::ModalityConverterTask task = member_of(task_type, "ModalityConverterTask", mm::task_from_value);
        const mm::ModalityConverterApproach approach =
            member_of(approach_type, "ModalityConverterApproach", mm::approach_from_value);
        const Json preset_value = to_json(preset);
        const Json options = to_json(kwargs);
        return run_native(
            [&] { return mm::build_modality_converter(source, target, task, approach, preset_value, options); });
      },
      py::kw_only(), py::arg("source_modality"), py::arg("target_modality"), py::arg("task_type"),
      py::arg("approach_type"), py::arg("preset") = py::none(),
      "A new converter for the approach; further keywords are its settings. Raises ValueError for a pairing "
      "of modalities and task that no converter offers.");
  publish(m.attr("build_modality_converter"), "vorn_multimodal.builder.modality_converter_builder");
  m.def(
      "get_image_binary",
      [](const std::string& content) {
        mm::ImageBinary image = run_native([&] { return mm::get_image_binary(content); });
        return py::make_tuple(py::bytes(image.bytes),
                              image.mime_type.empty() ? py::object(py::none()) : py::str(image.mime_type));
      },
      py::arg("content"), "The picture's bytes and the type a data URI names (or None), from Base64 text.");
}

}  // namespace vorn_tessary::py_bind
