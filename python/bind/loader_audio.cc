// vorn_tessary.loader.audio: AudioLoader. Its converter configs and keys
// are read as given (approach members are strings).
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/multimodal.h"
#include "vorn_tessary/loader/audio/audio_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_audio_family {
using namespace loader;
using namespace loader::audio;
// The component name is ignored: the constructor is bound by hand for whichever class the family
// holds, and the other operations are not.
constexpr bool by_hand(std::string_view, std::string_view operation) { return operation == "__init__"; }
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  def_init(cls, component, py::init([](py::handle converter_configs, py::handle converter_api_keys) {
             constexpr const char* kModule = "vorn_tessary.loader.audio.audio_loader";
             // Normalised once and then used twice below: as the Python object kept with the
             // loader and as the JSON the native side reads. Both views therefore come from the
             // same list.
             py::object configs = config_list(converter_configs, kModule);
             // The object made is the KeepsCallerObject subclass, returned as a pointer to its
             // AudioLoader base to match the bound class.
             return std::shared_ptr<AudioLoader>(std::make_shared<KeepsCallerObject<AudioLoader>>(
                 configs, to_json(configs), to_json(converter_api_keys), python_converter_builder(kModule)));
           }),
           py::arg("converter_configs") = py::none(), py::arg("converter_api_keys") = py::none());
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_audio_family

}  // namespace

void bind_loader_audio(py::module_& m) {
  loader_audio_family::bind_family<"loader_audio">(m);
  def_transcription_state<loader::audio::AudioLoader>(bound_class<loader::audio::AudioLoader>());
  // The keys are converted on each read, so changing the returned Python value leaves the loader's
  // own keys as they were.
  bound_class<loader::audio::AudioLoader>().def_property_readonly(
      "default_converter_api_keys",
      [](const loader::audio::AudioLoader& self) { return from_json(self.default_converter_api_keys()); });
}

}  // namespace vorn_tessary::py_bind
