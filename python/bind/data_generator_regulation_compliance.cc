// vorn_tessary.data_generator.regulation.compliance: the compliance data
// generator, its record validators and its default prompts.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec.h"
#include "vorn_tessary/data_generator/regulation/compliance/id_regulation_compliance_data_generator.h"
#include "vorn_tessary/data_generator/regulation/compliance/models.h"

namespace vorn_tessary::py_bind {
namespace {

namespace dc = vorn_tessary::data_generator::regulation::compliance;

// The records of a chunk list: each text viewed in the caller's str (held
// in `held`), the five metadata values a run reads converted alone. An
// element, metadata or text of another kind is read through its JSON form
// (kept in `kept`), as the exact way reads it.
std::vector<dc::ComplianceChunk> compliance_chunks(const py::list& list, std::vector<py::object>& held,
                                                   std::vector<std::unique_ptr<Json>>& kept) {
  // The key strings are fetched once and shared by all later calls, so each lookup below passes a
  // ready Python str instead of building one per element.
  static const codec::ElementKeys& keys = codec::element_keys();
  // Each Json sits behind its own pointer, so the reference returned here stays valid while `kept`
  // grows and reallocates; a plain vector of Json would move the earlier records away from
  // whatever still refers to them.
  auto keep = [&](py::handle value) -> const Json& {
    kept.push_back(std::make_unique<Json>(to_json(value)));
    return *kept.back();
  };
  std::vector<dc::ComplianceChunk> out;
  // Exactly one record is added per list element, in list order, whichever branch handles it.
  // generate relies on this when it pairs result i with element i.
  out.reserve(list.size());
  for (py::handle element : list) {
    if (!PyDict_Check(element.ptr())) {
      out.push_back(dc::ComplianceChunk::from_json(keep(element)));
      continue;
    }
    dc::ComplianceChunk& chunk = out.emplace_back();
    // The returned reference is borrowed, and null means either an absent key or a raised error,
    // such as one from a key's own comparison. Only PyErr_Occurred tells the two apart.
    PyObject* text = PyDict_GetItemWithError(element.ptr(), keys.text);
    if (!text && PyErr_Occurred()) throw py::error_already_set();
    if (text) {
      // Only an exact str is viewed in place. A subclass of str, or a str for which utf8_of gives
      // no view, takes the JSON path below.
      std::optional<std::string_view> view = PyUnicode_CheckExact(text) ? codec::utf8_of(text) : std::nullopt;
      if (view) {
        // The view points into the str's own UTF-8 buffer. The extra reference in `held` keeps
        // that buffer alive even if the caller's dict drops the text while native code runs
        // without the lock.
        chunk.text = *view;
        held.push_back(py::reinterpret_borrow<py::object>(text));
      } else {
        chunk.set_text(keep(text));
      }
    }
    PyObject* metadata = PyDict_GetItemWithError(element.ptr(), keys.metadata);
    if (!metadata && PyErr_Occurred()) throw py::error_already_set();
    // Absent metadata and None are treated alike: the record keeps its default metadata fields and
    // the text read above still counts.
    if (!metadata || metadata == Py_None) continue;
    if (!PyDict_Check(metadata)) {
      // Metadata that is neither None nor a dict is not read for values; only the name of its type
      // is recorded, and metadata_is_map is not set.
      chunk.metadata_type = py_type_name(keep(metadata));
      continue;
    }
    chunk.metadata_is_map = true;
    for (const auto& [key, member] : dc::ComplianceChunk::kMetadataSlots) {
      // Each slot pairs a key with the member that receives its value. An absent key leaves the
      // member at its default, while a key present with None still goes through to_json.
      if (PyObject* value = PyDict_GetItemString(metadata, key)) chunk.*member = to_json(value);
    }
  }
  return out;
}

// None becomes nullopt and an empty iterable becomes an empty vector, so the settings can tell
// "not given" from "skip nothing". An item that does not cast to a string throws and no partial
// list is returned.
std::optional<std::vector<std::string>> section_types(py::handle value) {
  if (value.is_none()) return std::nullopt;
  std::vector<std::string> out;
  for (py::handle item : value) out.push_back(item.cast<std::string>());
  return out;
}

// The generator's constructor takes its settings as one record, and its
// generate reads the caller's chunk dictionaries in place; both by hand.
namespace compliance_family {
using data_generator::BaseDataGenerator;
using dc::IDRegulationComplianceDataGenerator;
// Keep this in step with bind_by_hand, which tests for "__init__" and binds the generate function
// for whatever other name reaches it.
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "__init__" || operation == "generate";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  using G = IDRegulationComplianceDataGenerator;
  if (operation == "__init__") {
    def_init(cls, name,
             py::init([](std::string model_id, py::handle credentials, std::string concept_system_prompt,
                         std::string concept_user_prompt, std::string obligation_system_prompt,
                         std::string obligation_user_prompt, bool concept_extraction_enabled,
                         bool obligation_extraction_enabled, py::handle skip_section_types,
                         long long min_text_length, py::handle hyperparameters, py::handle retry_config,
                         long long max_concurrent_requests) {
               // Every Python value is turned into a native string, number or Json here, while the
               // lock is held, so the generator keeps no Python object and its later run can do
               // without the lock.
               dc::ComplianceSettings s;
               s.model_id = std::move(model_id);
               s.credentials = to_json(credentials);
               s.concept_system_prompt = std::move(concept_system_prompt);
               s.concept_user_prompt = std::move(concept_user_prompt);
               s.obligation_system_prompt = std::move(obligation_system_prompt);
               s.obligation_user_prompt = std::move(obligation_user_prompt);
               s.concept_extraction_enabled = concept_extraction_enabled;
               s.obligation_extraction_enabled = obligation_extraction_enabled;
               s.skip_section_types = section_types(skip_section_types);
               s.min_text_length = min_text_length;
               s.hyperparameters = to_json(hyperparameters);
               s.retry_config = to_json(retry_config);
               s.max_concurrent_requests = max_concurrent_requests;
               return std::make_shared<G>(std::move(s));
             }),
             py::arg("model_id"), py::arg("credentials") = py::none(),
             py::arg("concept_system_prompt") = dc::DEFAULT_CONCEPT_SYSTEM_PROMPT,
             py::arg("concept_user_prompt") = dc::DEFAULT_CONCEPT_USER_PROMPT,
             py::arg("obligation_system_prompt") = dc::DEFAULT_OBLIGATION_SYSTEM_PROMPT,
             py::arg("obligation_user_prompt") = dc::DEFAULT_OBLIGATION_USER_PROMPT,
             py::arg("concept_extraction_enabled") = true, py::arg("obligation_extraction_enabled") = true,
             py::arg("skip_section_types") = py::none(),
             py::arg("min_text_length") = dc::DEFAULT_MIN_TEXT_LENGTH,
             py::arg("hyperparameters") = py::none(), py::arg("retry_config") = py::none(),
             py::arg("max_concurrent_requests") = dc::DEFAULT_MAX_CONCURRENT_REQUESTS);
    // Without this return the generate binding below would also be added while the constructor is
    // being bound.
    return;
  }
  // A new list of new dictionaries (each element and its metadata copied
  // shallowly, nested values shared) with metadata "extractions" set; the
  // given list itself when it is empty or both extractors are off.
  auto params = std::make_shared<DeclaredParams>("IDRegulationComplianceDataGenerator", "generate");
  // The lambda holds its own shared pointer to the declared parameters, which keeps them alive for
  // as long as Python can call the method.
  def_documented(
      cls, name, "generate", [params](py::object self_object, py::args args, py::kwargs given) -> py::object {
        G& self = self_object.cast<G&>();
        py::dict kwargs = given ? py::dict(given) : py::dict();
        std::vector<py::object> values = params->bind(args, kwargs);
        py::object elements = values[0];
        // The check comes before any conversion. A tuple or a generator is refused with TypeError,
        // while a subclass of list passes.
        if (!py::isinstance<py::list>(elements))
          throw TypeError("elements must be a list of element dictionaries");
        py::list list = py::reinterpret_borrow<py::list>(elements);
        Json options = Json::object();
        // Presence decides, not value: an omitted ratio leaves the options object empty, while an
        // explicit None is still passed on in its JSON form.
        if (kwargs.contains("degraded_failure_ratio")) {
          options["degraded_failure_ratio"] = to_json(py::object(kwargs["degraded_failure_ratio"]));
        }
        // The logger is named after the runtime class of the object, so a Python subclass logs
        // under its own name, the same name the `logger` property uses.
        const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(
            self_object.get_type().attr("__name__").cast<std::string>());
        // Both stores are declared before `chunks` and therefore destroyed after it, so the
        // records never outlive the strings and Json values they may refer to.
        std::vector<py::object> held;
        std::vector<std::unique_ptr<Json>> kept;
        const std::vector<dc::ComplianceChunk> chunks = compliance_chunks(list, held, kept);
        Json sections = run_native([&] { return self.extract_sections(chunks, options, &logger); });
        // Null is the native side's sign that there was nothing to extract. Returning `elements`
        // hands back the caller's own object, not a copy.
        if (sections.is_null()) return elements;
        py::list out;
        for (size_t i = 0; i < sections.size(); ++i) {
          // PyDict_Copy returns a new reference, so it is stolen; borrowing it would leak one dict
          // per element.
          auto copy = [](py::handle d) { return py::reinterpret_steal<py::dict>(PyDict_Copy(d.ptr())); };
          py::dict element = copy(list[i]);
          py::object metadata =
              element.contains("metadata") ? py::object(element["metadata"]) : py::object(py::none());
          // Metadata that is absent, None or not a dict is replaced by a fresh dict in the copy. A
          // dict is copied first, so adding the key below leaves the caller's metadata unchanged.
          py::dict meta = (metadata.is_none() || !PyDict_Check(metadata.ptr())) ? py::dict() : copy(metadata);
          // An "extractions" entry already in the copied metadata is overwritten. The section is
          // moved out because each one is used once.
          meta["extractions"] = from_json(std::move(sections[i]));
          element["metadata"] = meta;
          out.append(element);
        }
        return out;
      });
}
#include "python/bind/declaration_family.inc"
}  // namespace compliance_family

}  // namespace

void bind_data_generator_regulation_compliance(py::module_& m) {
  using G = dc::IDRegulationComplianceDataGenerator;
  m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = dc::DEFAULT_MAX_CONCURRENT_REQUESTS;
  m.attr("DEFAULT_MIN_TEXT_LENGTH") = dc::DEFAULT_MIN_TEXT_LENGTH;
  // PyFrozenSet_New takes any iterable and returns a new reference, hence the steal. The frozen
  // set keeps Python code from altering the published default.
  m.attr("DEFAULT_SKIP_SECTION_TYPES") =
      py::reinterpret_steal<py::object>(PyFrozenSet_New(py::cast(dc::default_skip_section_types()).ptr()));
  m.attr("DEFAULT_CONCEPT_SYSTEM_PROMPT") = dc::DEFAULT_CONCEPT_SYSTEM_PROMPT;
  m.attr("DEFAULT_CONCEPT_USER_PROMPT") = dc::DEFAULT_CONCEPT_USER_PROMPT;
  m.attr("DEFAULT_OBLIGATION_SYSTEM_PROMPT") = dc::DEFAULT_OBLIGATION_SYSTEM_PROMPT;
  m.attr("DEFAULT_OBLIGATION_USER_PROMPT") = dc::DEFAULT_OBLIGATION_USER_PROMPT;
  m.attr("CONCEPT_TYPES") = py::tuple(py::cast(dc::concept_types()));
  m.attr("MODALITIES") = py::tuple(py::cast(dc::modalities()));
  m.def(
      "validate_record",
      [](const std::string& model, py::handle value, bool by_alias) {
        // The value goes in as JSON and the result comes back as JSON, so callers receive plain
        // Python data and not an instance of a record class.
        Json in = to_json(value);
        return from_json(dc::validate_record(model, in, by_alias));
      },
      py::arg("model"), py::arg("value"), py::arg("by_alias") = false);
  m.def("record_description", &dc::record_description);
  m.def("output_schema", [](const std::string& model) {
    if (model == "ConceptExtractionOutput") return from_json(dc::concept_output_schema());
    if (model == "ObligationExtractionOutput") return from_json(dc::obligation_output_schema());
    throw ValueError("no output record named " + model);
  });

  // The family has to be bound first: bound_class<G>() below picks up the class it registers in
  // order to add the properties.
  compliance_family::bind_family<"compliance">(m);
  auto cls = bound_class<G>();
  // `read` is copied into the getter, since this helper's locals are gone by the time Python reads
  // the property. Each read builds a new Python object, so changing a returned hyperparameters
  // dict does not change the generator.
  auto setting = [&](const char* name, auto read) {
    cls.def_property_readonly(name, [read](const G& g) { return read(g.settings()); });
  };
  setting("model_id", [](const dc::ComplianceSettings& s) { return py::str(s.model_id); });
  setting("credentials", [](const dc::ComplianceSettings& s) { return from_json(s.credentials); });
  setting("concept_system_prompt",
          [](const dc::ComplianceSettings& s) { return py::str(s.concept_system_prompt); });
  setting("concept_user_prompt",
          [](const dc::ComplianceSettings& s) { return py::str(s.concept_user_prompt); });
  setting("obligation_system_prompt",
          [](const dc::ComplianceSettings& s) { return py::str(s.obligation_system_prompt); });
  setting("obligation_user_prompt",
          [](const dc::ComplianceSettings& s) { return py::str(s.obligation_user_prompt); });
  setting("concept_extraction_enabled",
          [](const dc::ComplianceSettings& s) { return py::bool_(s.concept_extraction_enabled); });
  setting("obligation_extraction_enabled",
          [](const dc::ComplianceSettings& s) { return py::bool_(s.obligation_extraction_enabled); });
  setting("min_text_length", [](const dc::ComplianceSettings& s) { return py::int_(s.min_text_length); });
  setting("hyperparameters", [](const dc::ComplianceSettings& s) { return from_json(s.hyperparameters); });
  setting("retry_config", [](const dc::ComplianceSettings& s) { return from_json(s.retry_config); });
  setting("max_concurrent_requests",
          [](const dc::ComplianceSettings& s) { return py::int_(s.max_concurrent_requests); });
  // This reads the generator's own accessor, because the value in the settings is an optional that
  // may be unset. PySet_New builds a new set on each access, so a caller may change it without
  // touching the generator.
  cls.def_property_readonly("skip_section_types", [](const G& g) {
    return py::reinterpret_steal<py::object>(PySet_New(py::cast(g.skip_section_types()).ptr()));
  });
  cls.def_property_readonly("logger", [](py::object self) {
    return imported("logging").attr("getLogger")(self.get_type().attr("__name__"));
  });
  // Settings only: the credentials are never shown.
  cls.def("__repr__", [](py::object self) {
    // py::repr adds the quotes and escapes: a model_id of abc on a class named Gen prints as
    // Gen(model_id='abc').
    const G& g = self.cast<const G&>();
    return self.get_type().attr("__name__").cast<std::string>() +
           "(model_id=" + py::repr(py::str(g.settings().model_id)).cast<std::string>() + ")";
  });
}

}  // namespace vorn_tessary::py_bind
