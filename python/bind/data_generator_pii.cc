// vorn_tessary.data_generator.pii_data_generator and the privacy SDK's
// Python face (vorn_privacy): the PII generator, whose factory is the
// caller's Python callable, the anonymiser, the HTTP analyser client,
// restoration and language detection. A caller's analyser is any object
// with `analyze(text=..., language=..., entities=...)` answering spans as
// objects or mappings with "entity_type", "start", "end" and "score"; it is
// called from the worker threads with the GIL taken. Language detection
// loads the "pii" extra (CLD2) on first use.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "python/bind/data_generator_binding.h"
#include "vorn_privacy/http_text_analyzer.h"
#include "vorn_privacy/text_anonymizer.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/data_generator/pii_data_generator/pii_api.h"
#include "vorn_tessary/data_generator/pii_data_generator/pii_text_anonymization_data_generator.h"

namespace vorn_tessary::py_bind {
namespace {

namespace pii = vorn_tessary::data_generator::pii;
// Binds PII anonymisation to Python by joining two families of declared classes with a few
// hand-written operations. An analyser that comes from Python passes through analyzer_of, which
// keeps a native one as it is and wraps another object in an adapter, so the generator and the
// anonymiser deal with one native interface. A generate call binds its arguments, resolves an
// analyser, reads the elements into native records, anonymises those in place and writes them back
// as Python objects. Each family is bound before properties are added to its classes. Language
// detection shares one process-wide lock, which Python code can also hold.
constexpr const char* kPrivacyModule = "vorn_privacy.pii_detector.text_anonymizer";

class PyTextAnalyzer final : public PyAdapter<vorn_privacy::BaseTextAnalyzer> {
 public:
  using PyAdapter::PyAdapter;
  std::vector<vorn_privacy::AnalyzerResult> analyze(
      const std::string& text, const std::string& language,
      const std::optional<std::vector<std::string>>& entities) const override {
    // The whole exchange, including reading the spans out, stays inside with_object because each
    // step touches Python objects. What leaves the lambda is a plain C++ vector that holds no
    // Python references.
    return with_object([&](const py::object& analyzer) {
      py::object answer =
          analyzer.attr("analyze")(py::arg("text") = text, py::arg("language") = language,
                                   py::arg("entities") = entities ? py::cast(*entities) : py::none());
      std::vector<vorn_privacy::AnalyzerResult> out;
      for (py::handle item : answer) {
        py::object type = field_of(item, "entity_type"), start = field_of(item, "start"),
                   end = field_of(item, "end"), score = field_of(item, "score");
        // The type check is strict so that a wrong span fails with a clear message instead of
        // being converted: a start of 3.0 or "3" raises TypeError. A bool passes, since Python's
        // bool is a subclass of int.
        if (!PyUnicode_Check(type.ptr()) || !PyLong_Check(start.ptr()) || !PyLong_Check(end.ptr())) {
          throw TypeError("a text analyzer's span needs a str entity_type and int start and end");
        }
        // A score of None becomes 0.0, so a span of "PERSON", 0, 4 and None is stored as
        // {"PERSON", 0, 4, 0.0}. Another score that cannot be cast to double raises instead.
        out.push_back({type.cast<std::string>(), start.cast<long>(), end.cast<long>(),
                       score.is_none() ? 0.0 : score.cast<double>()});
      }
      return out;
    });
  }
};

// The native analyser an object is, or an adapter calling its `analyze`.
std::shared_ptr<const vorn_privacy::BaseTextAnalyzer> analyzer_of(py::handle obj) {
  // The native case is tested first because an HttpTextAnalyzer is also bound with an analyze
  // method; wrapping it would send its calls through Python for nothing. The returned pointer
  // shares ownership with the Python object.
  if (py::isinstance<vorn_privacy::HttpTextAnalyzer>(obj)) {
    return obj.cast<std::shared_ptr<vorn_privacy::HttpTextAnalyzer>>();
  }
  // Checked when the object is handed over, so a wrong object fails here and not later in the
  // middle of an anonymising run.
  if (!py::hasattr(obj, "analyze")) throw TypeError("text_analyzer must have an analyze method");
  return std::make_shared<PyTextAnalyzer>(obj);
}

// Runs one generate call. Python values are read and converted before the records are processed,
// and the result is built from the same ReadList that read the input.
py::object generate_pii(const DeclaredParams& params, py::object self_object, py::args args,
                        py::kwargs given) {
  auto& self = self_object.cast<pii::PIITextAnonymizationDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  const vorn_core::Logger log = logger_of(self_object);
  // An option that was left out and one passed as None look the same to the code that uses this
  // helper.
  auto option = [&](const char* name) -> py::object {
    return kwargs.contains(name) ? py::object(kwargs[name]) : py::none();
  };
  // Leaving pii_enabled out keeps the generator on, while a falsy value, None included, turns it
  // off. The caller's own elements object is then returned unread and uncopied, though the
  // arguments have already been bound and so bad ones still raise.
  if (kwargs.contains("pii_enabled") && !py::bool_(option("pii_enabled"))) {
    log.info("PII text anonymization data generator is disabled.");
    return elements;
  }
  // Falsy values such as "" count as not given, and other values go through str(), so an object
  // whose text form is the URL works too.
  auto text = [&](const char* name) -> std::optional<std::string> {
    py::object v = option(name);
    if (!py::bool_(v)) return std::nullopt;
    return py::str(v).cast<std::string>();
  };
  py::object timeout = option("ner_api_timeout_seconds");
  py::object limit_option = option("element_processing_limit");
  const std::optional<std::string> url = text("ner_api_url"), key = text("ner_api_key");
  std::optional<double> timeout_seconds;
  // The time-out is converted when both URL and key are present, so a malformed one is ignored
  // otherwise. "2.5" gives 2.5; the number 0 is falsy and leaves the time-out unset, but the text
  // "0" is truthy and gives 0.0.
  if (url && key && py::bool_(timeout)) {
    // float() takes numbers and numeric text alike, as the time-out may be either.
    timeout_seconds = py::float_(imported("builtins").attr("float")(timeout)).cast<double>();
  }
  auto analyzer = self.resolve_text_analyzer(url, key, timeout_seconds);
  // A limit of None or 0 falls back to the one the generator was built with; 5 overrides it for
  // this call alone.
  const long limit = py::bool_(limit_option) ? limit_option.cast<long>() : self.element_processing_limit();
  // The count needs an object with a length, so a plain Python generator raises TypeError here,
  // before anything is logged or read.
  const size_t count = static_cast<size_t>(py::len(elements));
  pii::PIITextAnonymizationDataGenerator::log_start(log, count, limit);
  ReadList list({"pii_mapping", "entities", "unmasked_text"}, true);
  std::vector<model::Element> records = list.read(elements);
  // The records are changed in place: nothing is returned, and list.write below picks the changes
  // up from the same vector.
  run_native([&] { self.anonymize_elements(records, *analyzer, limit, log); });
  py::object written = list.write(records);
  // The records are freed here, once the Python result exists, instead of at the end of the
  // function, so their release comes before the completion line is logged.
  run_native([&] { records.clear(); });
  pii::PIITextAnonymizationDataGenerator::log_completed(log, count);
  return written;
}

// Builds fresh nested dicts, so a caller who edits the result does not change the anonymiser's own
// mapping. An empty mapping gives an empty dict.
py::object mapping_dict(const vorn_privacy::DeanonymizerMapping& mapping) {
  py::dict out;
  for (const auto& [category, pairs] : mapping) {
    py::dict inner;
    for (const auto& [placeholder, value] : pairs) inner[py::str(placeholder)] = value;
    out[py::str(category)] = inner;
  }
  return out;
}

// The privacy SDK's analyser and anonymiser, from their declarations: the
// native half of its classes, which Python code of their own completes.
namespace privacy_family {
using vorn_privacy::HttpTextAnalyzer;
using vorn_privacy::TextAnonymizer;
struct _NativeTextAnalyzer;  // the declared name of vorn_privacy::BaseTextAnalyzer
constexpr bool owns(std::string_view module) {
  return module == kPrivacyModule || module == "vorn_tessary._native.data_generator_pii";
}
// Must agree with bind_by_hand below, which binds a TextAnonymizer constructor without looking at
// the operation. Another operation accepted here would need its own branch there.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return component == "TextAnonymizer" && operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view) {
  // The analyser is a native one or a caller's object with an analyze method.
  def_init(cls, name, py::init([](py::handle text_analyzer) {
             return std::make_shared<TextAnonymizer>(analyzer_of(text_analyzer));
           }),
           py::arg("text_analyzer"));
}
#include "python/bind/declaration_family.inc"
// This specialisation and the one for analyze stand after the include, which declares their
// primary templates, and before bind_privacy, whose bind_family call uses them. Moving them past
// that use would break the build.
template <class D>
struct native_of<_NativeTextAnalyzer, D> {
  using type = vorn_privacy::BaseTextAnalyzer;
};
// The spans as {"entity_type", "start", "end", "score"} dicts.
Json analyze(const HttpTextAnalyzer& a, const std::string& text, const std::string& language,
             const std::optional<std::vector<std::string>>& entities) {
  // Starting from an array makes a text without findings answer [] and not null.
  Json out = Json::array();
  for (const vorn_privacy::AnalyzerResult& span : a.analyze(text, language, entities)) {
    Json d = Json::object();
    d["entity_type"] = span.entity_type;
    d["start"] = span.start;
    d["end"] = span.end;
    d["score"] = span.score;
    out.push_back(std::move(d));
  }
  return out;
}
template <>
struct native_member_of<HttpTextAnalyzer, "analyze"> {
  // Names the free function above in place of the class's own method, so Python receives dicts and
  // not the native span structs.
  static constexpr auto member = &analyze;
};
}  // namespace privacy_family

// The family is bound first because bound_class looks up classes that must already be registered.
void bind_privacy(py::module_& m) {
  privacy_family::bind_family(m);
  // Properties and reprs, which rows do not say: the URL shown redacted.
  bound_class<vorn_privacy::HttpTextAnalyzer>()
      .def_property_readonly("url",
                             [](const vorn_privacy::HttpTextAnalyzer& a) { return redact_url(a.url()); })
      .def_property_readonly("timeout_seconds", &vorn_privacy::HttpTextAnalyzer::timeout_seconds)
      .def("__repr__", [](const vorn_privacy::HttpTextAnalyzer& a) {
        // Going through Python's repr adds the quotes and escapes special characters in the
        // redacted URL.
        return "HttpTextAnalyzer(url=" + py::repr(py::str(redact_url(a.url()))).cast<std::string>() + ")";
      });
  bound_class<vorn_privacy::TextAnonymizer>()
      .def_property_readonly(
          "deanonymizer_mapping",
          [](const vorn_privacy::TextAnonymizer& a) { return mapping_dict(a.deanonymizer_mapping()); },
          "{entity type: {placeholder: value}} of every anonymize call so far.")
      .def("__repr__", [](const vorn_privacy::TextAnonymizer&) { return std::string("TextAnonymizer()"); });

  m.def(
      "restore_placeholders",
      [](const std::string& text, py::dict mapping) {
        // The mapping is copied into native strings first, in the dict's order, so the replacement
        // below works without touching Python objects.
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve(py::len(mapping));
        for (auto [k, v] : mapping) {
          // An empty placeholder would match at every position of the text, so it is refused.
          // Values are not converted either: {"<A>": 5} raises TypeError.
          if (!PyUnicode_Check(k.ptr()) || !PyUnicode_Check(v.ptr()) || PyUnicode_GET_LENGTH(k.ptr()) == 0) {
            throw TypeError("restore_placeholders needs non-empty str keys and str values");
          }
          pairs.emplace_back(k.cast<std::string>(), v.cast<std::string>());
        }
        // One pass means inserted values are not searched again: with {"<A>": "<B>", "<B>": "x"},
        // the text "<A>" becomes "<B>" and not "x".
        return run_native([&] { return vorn_privacy::restore_placeholders(text, pairs); });
      },
      py::arg("text"), py::arg("mapping"),
      "The text with every placeholder of the mapping replaced by its value in one pass, the longest "
      "placeholder first where several start at one place; values are inserted as they are.");
  publish(m.attr("restore_placeholders"), kPrivacyModule);

  m.def(
      "detect_language",
      [](const std::string& text) {
        // Fetched before the native run starts, so a missing extra is reported before detection is
        // tried.
        const pii::PiiApi& api = pii::pii_api("detect_language");
        std::string out;
        // The string out has two uses: on success it holds the language code, on failure the
        // message that becomes the ValueError. The flag must therefore be checked before the text
        // is returned.
        const bool ok = run_native([&] { return api.detect_language(text.data(), text.size(), &out); });
        if (!ok) throw ValueError(out);
        return out;
      },
      py::arg("text"),
      "The language code of the text (langdetect's codes); ValueError \"No features in text.\" when it holds "
      "no letters. Loads the \"pii\" extra.");
  publish(m.attr("detect_language"), "vorn_privacy.language_detector");
  m.def(
      "load_pii_extra", [] { pii::pii_api("PIITextAnonymizationDataGenerator"); },
      "Loads the \"pii\" extra now: MissingDependencyError when CLD2 is missing.");
}

}  // namespace

namespace data_generator_pii_family {
using data_generator::BaseDataGenerator;
using namespace data_generator::pii;
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "generate" || operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  // Two operations reach this function, as by_hand above lets through; whatever is not the
  // constructor is bound as generate.
  if (operation == "__init__") {
    def_init(
        cls, component,
        py::init([](py::object factory, std::optional<std::vector<std::string>> pii_entities,
                    std::string default_language, std::optional<std::vector<std::string>> supported_languages,
                    int element_processing_limit) {
          // Checked at construction because the factory is called later, when an analyser has to
          // be made.
          if (!PyCallable_Check(factory.ptr())) throw TypeError("text_analyzer_factory must be callable");
          // The caller's factory, called with the GIL taken; its analyser
          // is adapted unless it is a native one.
          using Made = std::shared_ptr<const vorn_privacy::BaseTextAnalyzer>;
          TextAnalyzerFactory call =
              [make = py_callback<Made(const std::string&, const std::string&, double)>(factory)](
                  const std::string& url, const std::string& key, double timeout) {
                // The factory gets its three arguments by position. Its answer is adapted inside
                // with_callable because analyzer_of inspects a Python object and may raise a
                // Python error.
                return make.with_callable(
                    [&](const py::object& factory) { return analyzer_of(factory(url, key, timeout)); });
              };
          return std::make_shared<PIITextAnonymizationDataGenerator>(
              std::move(call), std::move(pii_entities), std::move(default_language),
              std::move(supported_languages), element_processing_limit);
        }),
        py::arg("text_analyzer_factory"), py::arg("pii_entities") = py::none(),
        py::arg("default_language") = "id", py::arg("supported_languages") = py::none(),
        py::arg("element_processing_limit") = kDefaultElementProcessingLimit);
    return;
  }
  // The parameter declaration is built once at binding time, and the lambda's shared pointer keeps
  // it alive for later calls.
  auto params = std::make_shared<DeclaredParams>(component, "generate");
  def_documented(cls, component, "generate", [params](py::object self, py::args args, py::kwargs kwargs) {
    return generate_pii(*params, std::move(self), std::move(args), std::move(kwargs));
  });
}
#include "python/bind/declaration_family.inc"
}  // namespace data_generator_pii_family

void bind_data_generator_pii(py::module_& m) {
  data_generator_pii_family::bind_family<"data_generator_pii">(m);
  using data_generator::pii::PIITextAnonymizationDataGenerator;
  bound_class<PIITextAnonymizationDataGenerator>()
      .def_property_readonly("logger", &class_logger)
      .def_property_readonly("pii_entities", &PIITextAnonymizationDataGenerator::pii_entities)
      .def_property_readonly("default_language", &PIITextAnonymizationDataGenerator::default_language)
      .def_property_readonly("supported_languages", &PIITextAnonymizationDataGenerator::supported_languages)
      .def_property_readonly("element_processing_limit",
                             &PIITextAnonymizationDataGenerator::element_processing_limit);
  m.attr("_DEFAULT_NER_API_TIMEOUT") = data_generator::pii::kDefaultNerApiTimeout;
  // The process's language-detection lock, as a lock a Python caller can
  // hold: while it does, no detection runs.
  struct LangdetectLock {};
  // The struct holds no state: its methods act on the one process-wide mutex, so separate
  // instances would be the same lock. That mutex is not recursive and has to be released by the
  // thread that took it.
  py::class_<LangdetectLock>(m, "_LangdetectLock", "The lock every language detection holds.")
      .def(
          "acquire",
          [](LangdetectLock&, bool blocking, double timeout) {
            std::timed_mutex& lock = data_generator::pii::langdetect_lock();
            // A single try returns at once, so the GIL can stay held; the timeout argument is
            // ignored in this case.
            if (!blocking) return lock.try_lock();
            // The wait gives up the GIL, since the thread holding the lock may need the GIL to
            // finish and release it. Waiting with the GIL held could leave both stuck.
            return without_gil(
                [](std::timed_mutex& lock, double timeout) {
                  // A negative time-out, the default, waits without limit and then answers True.
                  // With 0.5 the call waits about half a second and answers False if the lock was
                  // not obtained.
                  if (timeout < 0) {
                    lock.lock();
                    return true;
                  }
                  return lock.try_lock_for(std::chrono::duration<double>(timeout));
                },
                lock, timeout);
          },
          py::arg("blocking") = true, py::arg("timeout") = -1.0)
      .def("release", [](LangdetectLock&) { data_generator::pii::langdetect_lock().unlock(); })
      .def("locked",
           [](LangdetectLock&) {
             std::timed_mutex& lock = data_generator::pii::langdetect_lock();
             if (!lock.try_lock()) return true;
             // A successful probe is undone at once, so the answer describes that moment, and
             // another thread may take the lock before the caller acts on it.
             lock.unlock();
             return false;
           })
      .def("__enter__",
           [](LangdetectLock&) {
             // Waits without the GIL for the same reason as acquire. The with statement's target
             // is bound to True, not to the lock object.
             without_gil([] { data_generator::pii::langdetect_lock().lock(); });
             return true;
           })
      .def("__exit__", [](LangdetectLock&, py::args) { data_generator::pii::langdetect_lock().unlock(); });
  // Must follow the class registration above, because converting the instance to a Python object
  // needs the registered type.
  m.attr("_LANGDETECT_LOCK") = LangdetectLock{};
  bind_privacy(m);
}

}  // namespace vorn_tessary::py_bind
