// What the transcription loaders' bindings take from the multimodal
// binding: their converters built by the build_modality_converter that
// their Python module holds, so that a caller's own builder, and the Python
// converters it answers, take part in the cascade.
#pragma once
#include "python/bind/common.h"
#include "vorn_tessary/loader/audio/transcription_cascade.h"

namespace vorn_tessary::py_bind {

// Builds each config's converter through `module`.build_modality_converter,
// called as the cascade calls it (keywords only, the config's kwargs after
// the five fixed ones); the native builder is called directly. A Python
// converter's `convert` (a coroutine function or a plain one) is run to
// completion with the GIL held.
loader::audio::ConverterBuilder python_converter_builder(const char* module);

// The default configs `module`._build_default_converter_configs() makes.
Json python_default_converter_configs(const char* module);

}  // namespace vorn_tessary::py_bind
