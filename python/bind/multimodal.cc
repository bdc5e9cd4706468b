// vorn_multimodal: the audio-to-text converters and their builder, the
// hybrid video captioner over the media toolkit, and the image helper of
// the media parsers. A native converter's `convert` does its work when
// called (without the GIL) and answers a ready awaitable, so callers await
// it as they await a Python converter's coroutine.
#include "python/bind/multimodal.h"

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_multimodal/hybrid_video_to_caption.h"
#include "vorn_multimodal/image_utils.h"
#include "vorn_multimodal/modality_converter.h"
#include "vorn_tessary/loader/video/video_loader_utils.h"

namespace vorn_tessary::py_bind {
namespace {

namespace mm = vorn_multimodal;

// These dotted names are used in two ways: owns() compares a declaration's module with two of
// them, and the bindings import the Python classes and helpers from them at call time.
constexpr const char* kAudioToTextModule = "vorn_multimodal.modality_converter.audio_to_text.audio_to_text";
constexpr const char* kSchemaModule = "vorn_multimodal.modality_converter.schema";
constexpr const char* kConstantsModule = "vorn_multimodal.constants";
constexpr const char* kHybridModule =
    "vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption";

// The member a value names, or ValueError as a Python enumeration says it.
template <class Parse>
auto member_of(py::handle value, const char* enumeration, Parse parse) {
  // Only text is parsed, and a Python enumeration that derives from str counts as text. Any other
  // value, such as None or 3, goes straight to the error, which quotes its repr: the text foo
  // gives "'foo' is not a valid Modality".
  if (py::isinstance<py::str>(value)) {
    if (auto member = parse(value.cast<std::string>())) return *member;
  }
  throw ValueError(py::repr(value).cast<std::string>() + " is not a valid " + enumeration);
}

py::object transcript_list(const std::vector<mm::AudioTranscript>& transcripts) {
  // The record class is fetched once and then called per transcript. The times and the language
  // are JSON values on the native side, so from_json turns each into its Python form. This needs
  // the GIL, so callers run it after their native work has ended.
  py::object record = imported(kSchemaModule).attr("AudioTranscript");
  py::list out(transcripts.size());
  for (size_t i = 0; i < transcripts.size(); ++i) {
    const mm::AudioTranscript& t = transcripts[i];
    out[i] = record(py::arg("text") = t.text, py::arg("start_time") = from_json(t.start_time),
                    py::arg("end_time") = from_json(t.end_time), py::arg("lang_id") = from_json(t.lang_id));
  }
  return out;
}

// A caller's converter: `convert(source)` answering (or yielding) a list
// of transcripts, each an object with `text`, `start_time`, `end_time` and
// `lang_id`, or a mapping of them.
class PyAudioToText final : public PyAdapter<mm::BaseAudioToText> {
 public:
  using PyAdapter::PyAdapter;
  // Runs the caller's Python method under with_object and finishes its coroutine there, so the
  // native cascade gets a plain vector and need not know that Python took part.
  std::vector<mm::AudioTranscript> convert(const std::string& source) override {
    return with_object([&](const py::object& converter) {
      py::object answer = awaited(converter.attr("convert")(source));
      std::vector<mm::AudioTranscript> out;
      // Anything iterable is accepted, not only a list; an answer that cannot be iterated raises
      // from this loop.
      for (py::handle item : answer) {
        // Reads one field by name from either shape. A dict without the key and an object without
        // the attribute both give None instead of an error, so a transcript may leave out its
        // times or language.
        auto field = [&](const char* name) -> py::object {
          if (py::isinstance<py::dict>(item)) return py::reinterpret_borrow<py::dict>(item).attr("get")(name);
          return py::getattr(item, name, py::none());
        };
        out.push_back({py::str(field("text")), to_json(field("start_time")), to_json(field("end_time")),
                       to_json(field("lang_id"))});
      }
      return out;
    });
  }
  std::string class_name() const override {
    // Names the caller's own class, not this adapter.
    return with_object([](const py::object& converter) -> std::string {
      return py::str(py::type::handle_of(converter).attr("__name__"));
    });
  }
};

namespace multimodal_family {
using mm::BaseAudioToText;
using mm::HybridVideoToCaption;
using mm::WhisperAudioToText;
using mm::YouTubeAudioToText;
constexpr bool owns(std::string_view module) {
  return module == kAudioToTextModule || module == kHybridModule;
}
// Names the constructors that the declarations leave to bind_by_hand. For HybridVideoToCaption
// that hook has an empty body, so claiming its __init__ here means that no constructor is bound
// for it.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  // A hybrid captioner is made from a preset only (from_preset).
  return (component == "WhisperAudioToText" || component == "HybridVideoToCaption") &&
         operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  // The test is made at compile time for each class of the family, so the Whisper constructor is
  // compiled for that class alone and the hook does nothing for the others.
  if constexpr (std::is_same_v<typename Cls::type, WhisperAudioToText>) {
    def_init(cls, component,
             py::init([](std::string api_key, std::string model, std::string base_url,
                         std::optional<std::string> language, double timeout) {
               Json kwargs{{"api_key", std::move(api_key)},
                           {"model", std::move(model)},
                           {"base_url", std::move(base_url)},
                           {"timeout", timeout}};
               // The key is set only when a language was given, so the converter sees either a
               // text or no key at all, not a null.
               if (language) kwargs["language"] = *language;
               return std::make_shared<WhisperAudioToText>(kwargs);
             }),
             py::arg("api_key"), py::arg("model") = "whisper-1",
             py::arg("base_url") = "https://api.openai.com/v1", py::arg("language") = py::none(),
             py::arg("timeout") = 600.0);
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace multimodal_family

}  // namespace

// The builder keeps the bare `module` pointer, not a copy of the text, so the string must outlive
// every builder made from it; a string constant does.
loader::audio::ConverterBuilder python_converter_builder(const char* module) {
  return [module](const Json& config) -> std::shared_ptr<mm::BaseAudioToText> {
    const Json kwargs = loader::audio::converter_kwargs(config);
    // The builder may be called from a thread without the GIL, so it is taken here for all the
    // Python work below. The module's attribute is looked up anew on each build, so a builder
    // replaced in Python counts from the next build on.
    return with_gil([&]() -> std::shared_ptr<mm::BaseAudioToText> {
      py::object build = imported(module).attr("build_modality_converter");
      // An identity test: if the module still holds the native function, the config goes to the
      // native builder with the GIL released again, and no Python keywords are made. A
      // replacement, even one that only wraps the native function, takes the keyword route below.
      if (build.is(imported("vorn_tessary._native").attr("multimodal").attr("build_modality_converter"))) {
        return without_gil(&loader::audio::build_from_config, config);
      }
      const py::object& constants = imported(kConstantsModule);
      // The raw value is kept as the fallback: if the enumeration refuses it, the caller's builder
      // receives the config's own text instead of a member.
      py::object approach = from_json(config["approach_type"]);
      try {
        approach = constants.attr("ModalityConverterApproach")(approach);
      } catch (const py::error_already_set&) {
        // Not one of ours: the caller's builder may know it.
      }
      py::dict kw;
      kw["source_modality"] = constants.attr("Modality").attr("AUDIO");
      kw["target_modality"] = constants.attr("Modality").attr("TEXT");
      kw["task_type"] = constants.attr("ModalityConverterTask").attr("TRANSCRIPT");
      kw["approach_type"] = approach;
      // A config without a preset passes preset=None, so the keyword is present in every call.
      kw["preset"] = from_json(config.value("preset", Json()));
      // Written after the five fixed keywords, so a setting with the name of one of them would
      // replace it.
      for (const auto& [key, value] : kwargs.items()) kw[py::str(key)] = from_json(value);
      py::object converter = build(**kw);
      // A bound native converter is used through its own shared pointer, which keeps its calls
      // free of the adapter. Any other object is wrapped without a check, so a missing `convert`
      // shows only when the converter is used.
      if (py::isinstance<mm::BaseAudioToText>(converter))
        return converter.cast<std::shared_ptr<mm::BaseAudioToText>>();
      return std::make_shared<PyAudioToText>(converter);
    });
  };
}

py::object py_audio_to_text(const std::shared_ptr<mm::BaseAudioToText>& converter) {
  // Undoes the wrapping of python_converter_builder: the caller gets back the very object its
  // builder answered, and the adapter is not shown to Python.
  if (auto* adapter = dynamic_cast<const PyAudioToText*>(converter.get())) return adapter->object();
  return py::cast(converter);
}

void bind_multimodal(py::module_& m) {
  // Comes first because the bound_class calls below add methods to classes that the family has
  // registered.
  multimodal_family::bind_family(m);
  bound_class<mm::BaseAudioToText>().def(
      "convert",
      [](mm::BaseAudioToText& self, const std::string& source) {
        // The conversion is finished before the awaitable exists, so a failure raises from the
        // call itself and not from the await. The Python list is built only after run_native has
        // returned, with the GIL held again.
        std::vector<mm::AudioTranscript> transcripts = run_native([&] { return self.convert(source); });
        return imported(kAudioToTextModule).attr("_ready")(transcript_list(transcripts));
      },
      py::arg("source"),
      "An awaitable of the source's transcripts, in order (a path, a link or Base64 audio, as the converter "
      "reads it); the work is done when called.");
  m.def(
      "build_modality_converter",
      [](py::handle source_modality, py::handle target_modality, py::handle task_type,
         py::handle approach_type, py::handle preset, py::kwargs kwargs) {
        // The four names are checked in this order and the first bad one raises. All Python values
        // become native ones before run_native, since its body runs without the GIL and must not
        // touch Python objects.
        const mm::Modality source = member_of(source_modality, "Modality", mm::modality_from_value);
        const mm::Modality target = member_of(target_modality, "Modality", mm::modality_from_value);
        const mm::ModalityConverterTask task =
            member_of(task_type, "ModalityConverterTask", mm::task_from_value);
        const mm::ModalityConverterApproach approach =
            member_of(approach_type, "ModalityConverterApproach", mm::approach_from_value);
        const Json preset_value = to_json(preset);
        // Whatever keywords are not named in the signature end up here: model="x" arrives as
        // {"model": "x"}.
        const Json options = to_json(kwargs);
        return run_native([&] {
          return mm::build_modality_converter(source, target, task, approach, preset_value, options);
        });
      },
      py::kw_only(), py::arg("source_modality"), py::arg("target_modality"), py::arg("task_type"),
      py::arg("approach_type"), py::arg("preset") = py::none(),
      "A new converter for the approach; further keywords are its settings. Raises ValueError for a pairing "
      "of modalities and task that no converter offers.");
  // python_converter_builder compares a module's builder with this function object by identity, so
  // the attribute must go on naming the same object for the direct native route to be taken.
  publish(m.attr("build_modality_converter"), "vorn_multimodal.builder.modality_converter_builder");
  // Made from a preset (a static factory), its convert answering an
  // awaitable and its preset the Python enumeration's member: no row says them.
  bound_class<mm::HybridVideoToCaption>()
      .def_static(
          "from_preset",
          [](py::handle preset_name, py::handle video_captioner_kwargs, py::handle transcriber_kwargs) {
            // The preset is checked first, so a bad name raises before the settings are converted.
            // Settings left at None reach the factory as a null JSON value.
            const mm::HybridPreset preset = member_of(preset_name, "HybridPreset", mm::preset_from_value);
            const Json captioner = to_json(video_captioner_kwargs);
            const Json transcriber = to_json(transcriber_kwargs);
            return run_native([&] {
              return mm::HybridVideoToCaption::from_preset(preset, captioner, transcriber,
                                                           loader::video::video_media());
            });
          },
          py::kw_only(), py::arg("preset_name"), py::arg("video_captioner_kwargs") = py::none(),
          py::arg("transcriber_kwargs") = py::none(),
          "A new captioner for the preset from its captioner and transcriber settings.")
      .def_readwrite("denormalize_time", &mm::HybridVideoToCaption::denormalize_time,
                     "Whether the model's keyframe times are shares of the video, made seconds here.")
      .def_property_readonly(
          "preset",
          [](const mm::HybridVideoToCaption& self) {
            // The member is found by calling the Python enumeration with the native value's text,
            // so the two enumerations must agree on their values; a text unknown to Python raises
            // here.
            return imported(kHybridModule).attr("HybridPreset")(std::string(mm::value_of(self.preset())));
          })
      .def(
          "convert",
          [](mm::HybridVideoToCaption& self, const std::string& video_path) {
            // As with the audio converters, the whole captioning runs in this call and its errors
            // raise here. The TextResult is made afterwards because it is a Python object.
            mm::TextResult result = run_native([&] { return self.convert(video_path); });
            py::object record = imported(kSchemaModule)
                                    .attr("TextResult")(py::arg("result") = result.result,
                                                        py::arg("metadata") = from_json(result.metadata));
            return imported(kAudioToTextModule).attr("_ready")(record);
          },
          py::arg("video_path"),
          "An awaitable of the video's TextResult: the summary, and the caption segments in its metadata; "
          "the "
          "work is done when called.");
  m.def(
      "get_image_binary",
      [](const std::string& content) {
        // Decoding needs no Python object and runs without the GIL; the bytes object is made from
        // the result afterwards.
        mm::ImageBinary image = run_native([&] { return mm::get_image_binary(content); });
        // An empty type means that the text named none and becomes None, so a caller can tell the
        // cases apart: (data, "image/png") against (data, None).
        return py::make_tuple(py::bytes(image.bytes),
                              image.mime_type.empty() ? py::object(py::none()) : py::str(image.mime_type));
      },
      py::arg("content"), "The picture's bytes and the type a data URI names (or None), from Base64 text.");
}

}  // namespace vorn_tessary::py_bind
