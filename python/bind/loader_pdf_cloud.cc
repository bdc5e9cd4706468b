// vorn_tessary.loader.pdf: the loaders over cloud OCR and layout-analysis
// services. Their constructors and loads are bound by hand: they take a
// caller's cache object, and the raw loaders answer the service's JSON
// rather than elements.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/merge_combiner.h"
#include "python/bind/py_cache.h"
#include "vorn_tessary/loader/pdf/adobe_pdf_extract_loader.h"
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_loader.h"
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_raw_loader.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_layout_loader.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_loader.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_raw_loader.h"

namespace vorn_tessary::py_bind {
namespace {

using loader::pdf::AdobePDFExtractLoader;
using loader::pdf::AzureAIDocumentIntelligenceLoader;
using loader::pdf::AzureAIDocumentIntelligenceRawLoader;
using loader::pdf::OSTRAVisionOCRLayoutLoader;
using loader::pdf::OSTRAVisionOCRLoader;
using loader::pdf::OSTRAVisionOCRRawLoader;

// The caller's cache objects take store(key, value).
std::shared_ptr<vorn_datastore::BaseHybridCache> cache_of(py::handle obj) {
  // The constructors pass their cache argument on even when it is the default None, so None has to
  // stay a valid input here.
  return PyHybridCache::of(obj, /*pass_ttl=*/false);
}

// One instance of the caller's cache class per call that asks the service,
// made with the call's "raw_cache_kwargs".
loader::pdf::RawCacheFactory raw_cache_factory(py::handle raw_cache_class) {
  // None gives an empty factory, which is how a loader is told that there is no cache class.
  if (raw_cache_class.is_none()) return nullptr;
  // The callable is held by value in the closure, so the class stays usable for as long as the
  // loader keeps the factory, well after the constructor's handle is gone.
  return [make = py_callback<std::shared_ptr<vorn_datastore::BaseHybridCache>(const Json&)>(raw_cache_class)](
             const Json& kwargs) {
    return make.with_callable([&](const py::object& cls) {
      // The check has to come before the conversion to py::dict, which calls Python's dict() on
      // anything that is not a dict already. A JSON list such as [["a", 1]] would otherwise turn
      // into {"a": 1} without an error. Null is refused here too, so a call without options has to
      // supply an empty object.
      if (!kwargs.is_object()) throw TypeError("raw_cache_kwargs must be a mapping");
      py::dict kw = from_json(kwargs);
      // The mapping becomes keyword arguments: {"size": 5} calls cls(size=5). The new instance
      // then gets the same wrapper as a cache passed in directly.
      return cache_of(cls(**kw));
    });
  };
}

// The source and the keyword options left of a load call, bound as declared.
std::pair<std::string, py::kwargs> cloud_load_call(const DeclaredParams& params, const py::args& args,
                                                   const py::kwargs& kwargs) {
  // When kwargs is set, rest is a second reference to the same dict and not a copy, so what is
  // taken out of rest is gone from kwargs as well. A null handle is replaced by an empty dict,
  // which lets the code after it use rest without a test.
  py::kwargs rest = kwargs ? kwargs : py::kwargs();
  // Binding has to come before the caller turns rest into options, since it is what separates the
  // declared parameters from the keywords that remain.
  std::vector<py::object> values = params.bind(args, rest);
  return {declared_arg<PathText>(params, 0, values[0]).value, std::move(rest)};
}

// Binds the constructor and load together. The constructor builds a KeepsCallerObject around the
// loader but returns it as a pointer to the plain loader, the type the class is bound with. The
// caller's cache goes in twice: as the Python object, which the "cache" property gives back, and
// wrapped by cache_of for the native loader to use.
template <class Cls>
void bind_ostra_raw(Cls& cls) {
  def_init(cls, "OSTRAVisionOCRRawLoader",
           py::init([](std::optional<std::string> username, std::optional<std::string> password,
                       std::optional<std::string> api_key, std::string endpoint, double timeout,
                       py::handle cache, std::optional<std::string> ca_file) {
             // The cache stays readable as the caller's object.
             return std::shared_ptr<OSTRAVisionOCRRawLoader>(
                 std::make_shared<KeepsCallerObject<OSTRAVisionOCRRawLoader>>(
                     cache, std::move(username), std::move(password), std::move(api_key), std::move(endpoint),
                     timeout, cache_of(cache), ca_file.value_or("")));
           }),
           py::arg("username") = py::none(), py::arg("password") = py::none(),
           py::arg("api_key") = py::none(),
           py::arg("endpoint") = std::string(loader::pdf::ostra::DEFAULT_ENDPOINT),
           py::arg("timeout") = loader::pdf::ostra::DEFAULT_TIMEOUT_SECONDS, py::arg("cache") = py::none(),
           py::arg("ca_file") = py::none());
  // The declaration is looked up once, at binding time, and the lambda shares it across calls
  // through the shared pointer.
  auto params = std::make_shared<DeclaredParams>("OSTRAVisionOCRRawLoader", "load");
  def_documented(cls, "OSTRAVisionOCRRawLoader", "load",
                 [params](py::object py_self, py::args args, py::kwargs kwargs) {
                   auto& self = self_of<OSTRAVisionOCRRawLoader>(py_self);
                   auto [source, rest] = cloud_load_call(*params, args, kwargs);
                   // The cache is taken out before to_json runs on rest, because it is a live
                   // Python object and not an option that can be written as JSON.
                   py::object cache = take_option(rest, "cache");
                   // A missing option and an explicit None are treated alike: both give a null
                   // per-call cache. The first test is needed because take_option can return an
                   // empty object, on which is_none alone would answer false.
                   auto per_call = cache && !cache.is_none() ? cache_of(cache) : nullptr;
                   const Json options = to_json(rest);
                   // The arguments are converted before run_native and the answer after it, so the
                   // lambda itself handles only native values. Keep new Python conversions outside
                   // it.
                   return from_json(run_native([&] { return self.load_raw(source, options, per_call); }));
                 });
}

// Binds the constructor and load together. Endpoint and key may be None but have no default, so a
// caller has to pass both, even if only to say None.
template <class Cls>
void bind_azure_raw(Cls& cls) {
  def_init(cls, "AzureAIDocumentIntelligenceRawLoader",
           py::init([](std::optional<std::string> endpoint, std::optional<std::string> key, py::handle cache,
                       double timeout, std::optional<std::string> ca_file) {
             // Unlike the OSTRA raw loader, this one is made without KeepsCallerObject: the cache
             // is kept only in its wrapped form, and no "cache" property is bound for the class.
             return std::make_shared<AzureAIDocumentIntelligenceRawLoader>(
                 std::move(endpoint), std::move(key), cache_of(cache), timeout, ca_file.value_or(""));
           }),
           py::arg("endpoint"), py::arg("key"), py::arg("cache") = py::none(),
           py::arg("timeout") = loader::pdf::azure::DEFAULT_TIMEOUT_SECONDS, py::arg("ca_file") = py::none());
  auto params = std::make_shared<DeclaredParams>("AzureAIDocumentIntelligenceRawLoader", "load");
  def_documented(cls, "AzureAIDocumentIntelligenceRawLoader", "load",
                 [params](py::object py_self, py::args args, py::kwargs kwargs) {
                   auto& self = self_of<AzureAIDocumentIntelligenceRawLoader>(py_self);
                   auto [source, rest] = cloud_load_call(*params, args, kwargs);
                   const Json options = to_json(rest);
                   return from_json(run_native([&] { return self.load_raw(source, options); }));
                 });
}

// Its failures reach the caller as the failing step reports them: no
// coded-error wrapper.
template <class Cls>
void bind_adobe(Cls& cls) {
  // The two client values are plain strings without defaults, so pybind11 raises TypeError when
  // one is left out or given as None. Only ca_file accepts None.
  def_init(cls, "AdobePDFExtractLoader",
           py::init([](std::string client_id, std::string client_secret, std::string base_url, double timeout,
                       std::optional<std::string> ca_file) {
             return std::make_shared<AdobePDFExtractLoader>(std::move(client_id), std::move(client_secret),
                                                            std::move(base_url), timeout,
                                                            ca_file.value_or(""));
           }),
           py::arg("client_id"), py::arg("client_secret"),
           py::arg("base_url") = std::string(loader::pdf::adobe::DEFAULT_BASE_URL),
           py::arg("timeout") = loader::pdf::adobe::DEFAULT_TIMEOUT_SECONDS, py::arg("ca_file") = py::none());
  auto params = std::make_shared<DeclaredParams>("AdobePDFExtractLoader", "load");
  def_documented(cls, "AdobePDFExtractLoader", "load",
                 [params](py::object py_self, py::args args, py::kwargs kwargs) {
                   auto& self = self_of<AdobePDFExtractLoader>(py_self);
                   auto [source, rest] = cloud_load_call(*params, args, kwargs);
                   // The result is JSON and goes through from_json, not write_elements as in the
                   // structured loaders.
                   return from_json(run_native([&] { return self.load_result(source); }));
                 });
}

// The two structured OSTRA loaders: a raw client and a cache class; the
// general-document loader's tables also take a caller's combiner.
template <class Loader, class Cls>
void bind_ostra_structured(Cls& cls, const char* name) {
  // The raw client is held by shared pointer, so one client made in Python can serve several
  // structured loaders and lives until the last holder lets go. The cache class is not called
  // here: it is wrapped in a factory that makes an instance when the loader asks for one.
  def_init(cls, name,
           py::init([](std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader, py::handle raw_cache_class) {
             return std::make_shared<Loader>(std::move(raw_loader), raw_cache_factory(raw_cache_class));
           }),
           py::arg("raw_loader"), py::arg("raw_cache_class") = py::none());
  auto params = std::make_shared<DeclaredParams>(name, "load");
  def_documented(cls, name, "load", [params](py::object py_self, py::args args, py::kwargs kwargs) {
    auto& self = self_of<Loader>(py_self);
    auto [source, rest] = cloud_load_call(*params, args, kwargs);
    // The choice is made at compile time because only OSTRAVisionOCRLoader's load is called with a
    // combiner. With an ordinary if, the four-argument call would also have to compile for the
    // layout loader.
    if constexpr (std::is_same_v<Loader, OSTRAVisionOCRLoader>) {
      // The combiner is a Python callable, so it is dealt with before the other options are turned
      // into JSON.
      loader::pdf::MergeCombiner combiner = combiner_option(rest);
      const Json options = to_json(rest);
      return write_elements(run_native([&] { return self.load(source, nullptr, options, combiner); }));
    } else {
      const Json options = to_json(rest);
      return write_elements(run_native([&] { return self.load(source, nullptr, options); }));
    }
  });
}

// An ExtractionLevel member, or the text it stands for; another value
// arrives as itself and is refused by the loader.
Json extraction_level_of(py::handle level) {
  // The test also accepts subclasses of str, so an enumeration member that derives from str gives
  // its underlying text. "paragraph" becomes the JSON string "paragraph", while the number 3 goes
  // through to_json and arrives as 3.
  if (py::isinstance<py::str>(level)) return level.cast<std::string>();
  return to_json(level);
}

// Binds the constructor and load together. Model id, features and extraction level are taken as
// bare handles, so pybind11 does not reject a value of the wrong type: it becomes JSON and the
// native constructor judges it.
template <class Cls>
void bind_azure_loader(Cls& cls) {
  def_init(
      cls, "AzureAIDocumentIntelligenceLoader",
      py::init([](std::optional<std::string> endpoint, std::optional<std::string> key,
                  py::handle raw_cache_class, py::handle model_id, py::handle features,
                  py::handle extraction_level, double timeout, std::optional<std::string> ca_file) {
        // Any iterable gives the list; another value reaches the
        // constructor, which refuses it.
        Json feature_list = to_json(features);
        // A str is iterable too, and walking it would split "ab" into "a" and "b", so it is left
        // as one JSON string. A tuple ("a", "b") becomes ["a", "b"], and a dict gives its keys.
        if (!features.is_none() && py::isinstance<py::iterable>(features) &&
            !py::isinstance<py::str>(features)) {
          // Starting from an explicit array keeps an empty iterable apart from None: the first
          // gives [], the second stays null.
          feature_list = Json::array();
          for (py::handle f : py::iter(features)) feature_list.push_back(to_json(f));
        }
        return std::make_shared<AzureAIDocumentIntelligenceLoader>(
            std::move(endpoint), std::move(key), raw_cache_factory(raw_cache_class), to_json(model_id),
            std::move(feature_list), extraction_level_of(extraction_level), timeout, ca_file.value_or(""));
      }),
      py::arg("endpoint") = py::none(), py::arg("key") = py::none(), py::arg("raw_cache_class") = py::none(),
      py::arg("model_id") = std::string(loader::pdf::azure::DEFAULT_MODEL_ID),
      py::arg("features") = py::none(), py::arg("extraction_level") = std::string("paragraph"),
      py::arg("timeout") = loader::pdf::azure::DEFAULT_TIMEOUT_SECONDS, py::arg("ca_file") = py::none());
  auto params = std::make_shared<DeclaredParams>("AzureAIDocumentIntelligenceLoader", "load");
  def_documented(
      cls, "AzureAIDocumentIntelligenceLoader", "load",
      [params](py::object py_self, py::args args, py::kwargs kwargs) {
        auto& self = self_of<AzureAIDocumentIntelligenceLoader>(py_self);
        auto [source, rest] = cloud_load_call(*params, args, kwargs);
        loader::pdf::MergeCombiner combiner = combiner_option(rest);
        // Not const, unlike in the other loads, because the extraction level may be replaced just
        // below.
        Json options = to_json(rest);
        // The level is converted again from the Python value, so that a str-based enumeration
        // member is stored as its text whatever to_json made of it. When the caller gave no level,
        // the key stays absent and no default is filled in here.
        if (rest.contains("extraction_level")) {
          options["extraction_level"] = extraction_level_of(rest["extraction_level"]);
        }
        return write_elements(run_native([&] { return self.load(source, nullptr, options, combiner); }));
      });
}

// The loader's level as its Python enumeration member.
py::object extraction_level_member(const AzureAIDocumentIntelligenceLoader& self) {
  // The import runs when the property is read and not while the module is being bound, so binding
  // does not depend on that Python module. Python keeps imported modules, so later reads are
  // cheap. Calling an enumeration class with a value returns its existing member, so callers can
  // compare the result with "is".
  return py::module_::import("vorn_tessary.loader.pdf.azure_ai_document_intelligence_loader")
      .attr("ExtractionLevel")(
          std::string(loader::pdf::extraction_level_value(self.default_extraction_level())));
}

namespace loader_pdf_cloud_family {
using namespace loader;
using namespace loader::pdf;
// Claims the constructor and load of every class in this family, whatever the component. These two
// hooks stand before the include so that the shared binding code can find them.
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "__init__" || operation == "load";
}
// Does its work on "__init__" only, because each helper binds the constructor and load in one go.
// Acting on "load" as well would register both a second time as extra overloads. The class is
// matched at compile time since each helper uses the members of one particular loader. A class
// that matches no branch gets neither constructor nor load from here, so a new loader in this
// family needs its own branch.
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view operation) {
  if constexpr (std::is_same_v<typename Cls::type, OSTRAVisionOCRRawLoader>) {
    if (operation == "__init__") bind_ostra_raw(cls);
  } else if constexpr (std::is_same_v<typename Cls::type, AzureAIDocumentIntelligenceRawLoader>) {
    if (operation == "__init__") bind_azure_raw(cls);
  } else if constexpr (std::is_same_v<typename Cls::type, OSTRAVisionOCRLoader>) {
    if (operation == "__init__") bind_ostra_structured<OSTRAVisionOCRLoader>(cls, "OSTRAVisionOCRLoader");
  } else if constexpr (std::is_same_v<typename Cls::type, AzureAIDocumentIntelligenceLoader>) {
    if (operation == "__init__") bind_azure_loader(cls);
  } else if constexpr (std::is_same_v<typename Cls::type, AdobePDFExtractLoader>) {
    if (operation == "__init__") bind_adobe(cls);
  } else if constexpr (std::is_same_v<typename Cls::type, OSTRAVisionOCRLayoutLoader>) {
    if (operation == "__init__")
      bind_ostra_structured<OSTRAVisionOCRLayoutLoader>(cls, "OSTRAVisionOCRLayoutLoader");
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_pdf_cloud_family

}  // namespace

void bind_loader_pdf_cloud(py::module_& m) {
  // The family goes first, as the bound_class calls further down add properties to classes that
  // have to be bound by then.
  loader_pdf_cloud_family::bind_family<"loader_pdf_cloud">(m);
  {
    namespace ostra = loader::pdf::ostra;
    // Passes the length along with the pointer, because a string_view need not end in a null
    // character.
    auto text = [](std::string_view t) { return py::str(t.data(), t.size()); };
    def_constant(m, "_DEFAULT_ENDPOINT", text(ostra::DEFAULT_ENDPOINT));
    // Python sees this default as an int, and the cast drops any fraction: 30.5 would show as 30.
    // The polling values below stay floats, so fractions of a second survive there.
    def_constant(m, "_DEFAULT_TIMEOUT_SECONDS", py::int_(static_cast<long>(ostra::DEFAULT_TIMEOUT_SECONDS)));
    def_constant(m, "_DUMMY_CALLBACK_URL", text(ostra::DUMMY_CALLBACK_URL));
    def_constant(m, "_INITIAL_POLL_INTERVAL_SECONDS", py::float_(ostra::INITIAL_POLL_INTERVAL_SECONDS));
    def_constant(m, "_MAX_POLL_INTERVAL_SECONDS", py::float_(ostra::MAX_POLL_INTERVAL_SECONDS));
    def_constant(m, "_POLL_HTTP_TIMEOUT_SECONDS", py::float_(ostra::POLL_HTTP_TIMEOUT_SECONDS));
    def_constant(m, "_STATUS_QUEUED", text(ostra::STATUS_QUEUED));
    def_constant(m, "_STATUS_PENDING", text(ostra::STATUS_PENDING));
    def_constant(m, "_STATUS_FINISHED", text(ostra::STATUS_FINISHED));
    def_constant(m, "_STATUS_FAILED", text(ostra::STATUS_FAILED));
    def_constant(m, "_STATUS_FILE_INVALID_FORMAT", text(ostra::STATUS_FILE_INVALID_FORMAT));
    def_constant(m, "_IN_PROGRESS_STATUSES", text_set(ostra::IN_PROGRESS_STATUSES));
    def_constant(m, "_FINAL_STATUSES", text_set(ostra::FINAL_STATUSES));
    // The native container is first cast to a Python one and then frozen, so importing code cannot
    // change the shared set.
    def_constant(m, "_AUTH_FAILURE_HTTP_STATUSES",
                 py::frozenset(py::cast(ostra::AUTH_FAILURE_HTTP_STATUSES)));
    def_constant(m, "_UNAUTHORIZED_MESSAGE", text(ostra::UNAUTHORIZED_MESSAGE));
    def_constant(m, "_REQUEST_FAILED_MESSAGE", text(ostra::REQUEST_FAILED_MESSAGE));
    def_constant(m, "_TABLE_CLASS", text(loader::pdf::OSTRA_TABLE_CLASS));
    def_constant(m, "_FIGURE_CLASSES", text_set(loader::pdf::OSTRA_FIGURE_CLASSES));
  }
  bound_class<OSTRAVisionOCRRawLoader>()
      .def_property_readonly("logger", &class_logger, "The logger named after the loader's class.")
      .def_property_readonly(
          "cache",
          [](const OSTRAVisionOCRRawLoader& self) {
            // Returns the very object the caller passed to the constructor, not the native wrapper
            // around it. The lambda supplies None for a loader that keeps no such object.
            return kept_or(self, [] { return py::object(py::none()); });
          },
          "The raw-result cache given to the constructor, or None.")
      .def_property_readonly("default_username", &OSTRAVisionOCRRawLoader::default_username)
      .def_property_readonly("default_password", &OSTRAVisionOCRRawLoader::default_password)
      .def_property_readonly("default_api_key", &OSTRAVisionOCRRawLoader::default_api_key)
      .def_property_readonly("default_endpoint", &OSTRAVisionOCRRawLoader::default_endpoint)
      .def_property_readonly("default_timeout", &OSTRAVisionOCRRawLoader::default_timeout);
  bound_class<AzureAIDocumentIntelligenceRawLoader>()
      .def_property_readonly("endpoint", &AzureAIDocumentIntelligenceRawLoader::endpoint)
      .def_property_readonly("timeout", &AzureAIDocumentIntelligenceRawLoader::timeout);
  bound_class<OSTRAVisionOCRLoader>().def_property_readonly("raw_loader", &OSTRAVisionOCRLoader::raw_loader);
  bound_class<AdobePDFExtractLoader>()
      .def_property_readonly("base_url", &AdobePDFExtractLoader::base_url)
      .def_property_readonly("timeout", &AdobePDFExtractLoader::timeout);
  bound_class<OSTRAVisionOCRLayoutLoader>().def_property_readonly("raw_loader",
                                                                  &OSTRAVisionOCRLayoutLoader::raw_loader);
  // Model id and features are stored as JSON, so their getters convert on each read, and changing
  // a returned list does not alter the loader. The level goes through extraction_level_member to
  // come back as an enumeration member. INCH_TO_POINT is a static property, so it can be read on
  // the class itself; its getter receives the class and ignores it.
  bound_class<AzureAIDocumentIntelligenceLoader>()
      .def_property_readonly("default_endpoint", &AzureAIDocumentIntelligenceLoader::default_endpoint)
      .def_property_readonly(
          "default_model_id",
          [](const AzureAIDocumentIntelligenceLoader& self) { return from_json(self.default_model_id()); })
      .def_property_readonly(
          "default_features",
          [](const AzureAIDocumentIntelligenceLoader& self) { return from_json(self.default_features()); })
      .def_property_readonly("default_extraction_level", &extraction_level_member)
      .def_property_readonly_static("INCH_TO_POINT",
                                    [](py::handle) { return loader::pdf::azure::INCH_TO_POINT; });
}

}  // namespace vorn_tessary::py_bind
