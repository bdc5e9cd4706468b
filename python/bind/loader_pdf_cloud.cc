// vorn_tessary.loader.pdf: the loaders over cloud OCR and layout-analysis
// services. Their constructors and loads are bound by hand: they take a
// caller's cache object, and the raw loaders answer the service's JSON
// rather than elements.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/py_cache.h"
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_raw_loader.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_loader.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_raw_loader.h"

namespace vorn_tessary::py_bind {
namespace {

using loader::pdf::AzureAIDocumentIntelligenceRawLoader;
using loader::pdf::OSTRAVisionOCRLoader;
using loader::pdf::OSTRAVisionOCRRawLoader;

// The caller's cache objects take store(key, value).
std::shared_ptr<vorn_datastore::BaseHybridCache> cache_of(py::handle obj) {
  return PyHybridCache::of(obj, /*pass_ttl=*/false);
}

// The source and the keyword options left of a load call, bound as declared.
std::pair<std::string, py::kwargs> cloud_load_call(const DeclaredParams& params, const py::args& args,
                                                   const py::kwargs& kwargs) {
  py::kwargs rest = kwargs ? kwargs : py::kwargs();
  std::vector<py::object> values = params.bind(args, rest);
  return {declared_arg<PathText>(params, 0, values[0]).value, std::move(rest)};
}

template <class Cls>
void bind_ostra_raw(Cls& cls) {
  def_init(cls, "OSTRAVisionOCRRawLoader",
           py::init([](std::optional<std::string> username, std::optional<std::string> password,
                       std::optional<std::string> api_key, std::string endpoint, double timeout,
                       py::handle cache) {
             return std::make_shared<OSTRAVisionOCRRawLoader>(
                 std::move(username), std::move(password), std::move(api_key), std::move(endpoint),
                 timeout, cache_of(cache));
           }),
           py::arg("username") = py::none(), py::arg("password") = py::none(),
           py::arg("api_key") = py::none(),
           py::arg("endpoint") = std::string(loader::pdf::ostra::DEFAULT_ENDPOINT),
           py::arg("timeout") = loader::pdf::ostra::DEFAULT_TIMEOUT_SECONDS,
           py::arg("cache") = py::none());
  auto params = std::make_shared<DeclaredParams>("OSTRAVisionOCRRawLoader", "load");
  def_documented(cls, "OSTRAVisionOCRRawLoader", "load",
                 [params](py::object py_self, py::args args, py::kwargs kwargs) {
                   auto& self = self_of<OSTRAVisionOCRRawLoader>(py_self);
                   auto [source, rest] = cloud_load_call(*params, args, kwargs);
                   py::object cache = take_option(rest, "cache");
                   auto per_call = cache && !cache.is_none() ? cache_of(cache) : nullptr;
                   const Json options = to_json(rest);
                   return from_json(
                       run_native([&] { return self.load_raw(source, options, per_call); }));
                 });
}

template <class Cls>
void bind_azure_raw(Cls& cls) {
  def_init(cls, "AzureAIDocumentIntelligenceRawLoader",
           py::init([](std::optional<std::string> endpoint, std::optional<std::string> key,
                       py::handle cache, double timeout) {
             return std::make_shared<AzureAIDocumentIntelligenceRawLoader>(
                 std::move(endpoint), std::move(key), cache_of(cache), timeout);
           }),
           py::arg("endpoint"), py::arg("key"), py::arg("cache") = py::none(),
           py::arg("timeout") = loader::pdf::azure::DEFAULT_TIMEOUT_SECONDS);
  auto params = std::make_shared<DeclaredParams>("AzureAIDocumentIntelligenceRawLoader", "load");
  def_documented(cls, "AzureAIDocumentIntelligenceRawLoader", "load",
                 [params](py::object py_self, py::args args, py::kwargs kwargs) {
                   auto& self = self_of<AzureAIDocumentIntelligenceRawLoader>(py_self);
                   auto [source, rest] = cloud_load_call(*params, args, kwargs);
                   const Json options = to_json(rest);
                   return from_json(run_native([&] { return self.load_raw(source, options); }));
                 });
}

template <class Cls>
void bind_ostra_loader(Cls& cls) {
  def_init(cls, "OSTRAVisionOCRLoader",
           py::init([](std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader, py::handle raw_cache_class) {
             OSTRAVisionOCRLoader::CacheFactory factory;
             if (!raw_cache_class.is_none()) {
               // One instance of the caller's cache class per call that asks
               // the service.
               auto cls_ref = std::make_shared<PyRef>(raw_cache_class);
               factory = [cls_ref](const Json& kwargs) {
                 py::gil_scoped_acquire gil;
                 if (!kwargs.is_object()) throw TypeError("raw_cache_kwargs must be a mapping");
                 py::dict kw = from_json(kwargs);
                 return cache_of(cls_ref->get()(**kw));
               };
             }
             return std::make_shared<OSTRAVisionOCRLoader>(std::move(raw_loader), std::move(factory));
           }),
           py::arg("raw_loader"), py::arg("raw_cache_class") = py::none());
  auto params = std::make_shared<DeclaredParams>("OSTRAVisionOCRLoader", "load");
  def_documented(cls, "OSTRAVisionOCRLoader", "load",
                 [params](py::object py_self, py::args args, py::kwargs kwargs) {
                   auto& self = self_of<OSTRAVisionOCRLoader>(py_self);
                   auto [source, rest] = cloud_load_call(*params, args, kwargs);
                   const Json options = to_json(rest);
                   return write_elements(run_native([&] { return self.load(source, nullptr, options); }));
                 });
}

namespace loader_pdf_cloud_family {
using namespace loader;
using namespace loader::pdf;
constexpr bool owns(std::string_view module) {
  return module == "vorn_tessary.loader.pdf.ostra_vision_ocr_raw_loader" ||
         module == "vorn_tessary.loader.pdf.azure_ai_document_intelligence_raw_loader" ||
         module == "vorn_tessary.loader.pdf.ostra_vision_ocr_loader";
}
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "__init__" || operation == "load";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view operation) {
  if constexpr (std::is_same_v<typename Cls::type, OSTRAVisionOCRRawLoader>) {
    if (operation == "__init__") bind_ostra_raw(cls);
  } else if constexpr (std::is_same_v<typename Cls::type, AzureAIDocumentIntelligenceRawLoader>) {
    if (operation == "__init__") bind_azure_raw(cls);
  } else if constexpr (std::is_same_v<typename Cls::type, OSTRAVisionOCRLoader>) {
    if (operation == "__init__") bind_ostra_loader(cls);
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_pdf_cloud_family

}  // namespace

void bind_loader_pdf_cloud(py::module_& m) {
  loader_pdf_cloud_family::bind_family(m);
  bound_class<OSTRAVisionOCRRawLoader>()
      .def_property_readonly("default_username", &OSTRAVisionOCRRawLoader::default_username)
      .def_property_readonly("default_password", &OSTRAVisionOCRRawLoader::default_password)
      .def_property_readonly("default_api_key", &OSTRAVisionOCRRawLoader::default_api_key)
      .def_property_readonly("default_endpoint", &OSTRAVisionOCRRawLoader::default_endpoint)
      .def_property_readonly("default_timeout", &OSTRAVisionOCRRawLoader::default_timeout);
  bound_class<AzureAIDocumentIntelligenceRawLoader>()
      .def_property_readonly("endpoint", &AzureAIDocumentIntelligenceRawLoader::endpoint)
      .def_property_readonly("timeout", &AzureAIDocumentIntelligenceRawLoader::timeout);
  bound_class<OSTRAVisionOCRLoader>().def_property_readonly("raw_loader", &OSTRAVisionOCRLoader::raw_loader);
}

}  // namespace vorn_tessary::py_bind
