// What the transcription loaders' bindings take from the multimodal
// binding: their converters built by the build_modality_converter that
// their Python module holds, so that a caller's own builder, and the Python
// converters it answers, take part in the cascade.
#pragma once
#include "python/bind/binding.h"
#include "python/bind/common.h"
#include "vorn_tessary/loader/audio/transcription_cascade.h"

namespace vorn_tessary::py_bind {

// Builds each config's converter through `module`.build_modality_converter,
// called as the cascade calls it (keywords only, the config's kwargs after
// the five fixed ones); the native builder is called directly. A Python
// converter's `convert` (a coroutine function or a plain one) is run to
// completion with the GIL held.
loader::audio::ConverterBuilder python_converter_builder(const char* module);

// The Python object of a converter: a caller's own as it was built, a
// native one as its bound class.
py::object py_audio_to_text(const std::shared_ptr<vorn_multimodal::BaseAudioToText>& converter);

// The config list of a new transcript loader: the caller's, or the one
// `module`._build_default_converter_configs() makes.
inline py::object config_list(py::handle converter_configs, const char* module) {
  if (!converter_configs.is_none()) return py::reinterpret_borrow<py::object>(converter_configs);
  return imported(module).attr("_build_default_converter_configs")();
}

// What a transcript loader's Python object shows: `logger` (named after its
// class), `_converter_cache` (cache key -> converter, least recently used
// first, a new dict) and `default_converter_configs` (the list given).
template <class Loader, class Cls>
void def_transcription_state(Cls&& cls) {
  cls.def_property_readonly("logger", &class_logger, "The logger named after the loader's class.")
      .def_property_readonly(
          "_converter_cache",
          [](Loader& self) {
            py::dict cache;
            for (auto& [key, converter] : self.cascade().entries())
              cache[py::str(key)] = py_audio_to_text(converter);
            return cache;
          },
          "The converters built so far, by the SHA-256 key of their config.")
      .def_property_readonly(
          "default_converter_configs",
          [](const Loader& self) -> py::object {
            return kept_or(self, [&] { return from_json(self.default_converter_configs()); });
          },
          "The converter configs of a load that names none: the list given to the constructor.");
}

}  // namespace vorn_tessary::py_bind
