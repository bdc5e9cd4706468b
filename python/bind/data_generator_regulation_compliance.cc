// vorn_tessary.data_generator.regulation.compliance: the compliance data
// generator, its record validators and its default prompts.
#include <string>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/data_generator/regulation/compliance/id_regulation_compliance_data_generator.h"
#include "vorn_tessary/data_generator/regulation/compliance/models.h"

namespace vorn_tessary::py_bind {
namespace {

namespace dc = vorn_tessary::data_generator::regulation::compliance;

// The chunk metadata keys a run reads.
constexpr const char* kComplianceReadKeys[] = {"section_type", "article", "regulation_id", "chunk_id", "file_id"};

// Each element with its text and only the metadata keys a run reads;
// anything that is not an element dictionary goes whole, for the native
// checks.
Json compliance_input(const py::list& list) {
  Json out = Json::array();
  for (py::handle element : list) {
    if (!PyDict_Check(element.ptr())) {
      out.push_back(to_json(element));
      continue;
    }
    Json slim = Json::object();
    if (PyObject* text = PyDict_GetItemString(element.ptr(), "text")) slim["text"] = to_json(text);
    PyObject* metadata = PyDict_GetItemString(element.ptr(), "metadata");
    if (metadata && PyDict_Check(metadata)) {
      Json meta = Json::object();
      for (const char* key : kComplianceReadKeys) {
        if (PyObject* value = PyDict_GetItemString(metadata, key)) meta[key] = to_json(value);
      }
      slim["metadata"] = std::move(meta);
    } else if (metadata) {
      slim["metadata"] = to_json(metadata);
    }
    out.push_back(std::move(slim));
  }
  return out;
}

std::optional<std::vector<std::string>> section_types(py::handle value) {
  if (value.is_none()) return std::nullopt;
  std::vector<std::string> out;
  for (py::handle item : value) out.push_back(item.cast<std::string>());
  return out;
}

}  // namespace

void bind_data_generator_regulation_compliance(py::module_& m) {
  using G = dc::IDRegulationComplianceDataGenerator;
  m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = dc::DEFAULT_MAX_CONCURRENT_REQUESTS;
  m.attr("DEFAULT_MIN_TEXT_LENGTH") = dc::DEFAULT_MIN_TEXT_LENGTH;
  m.attr("DEFAULT_SKIP_SECTION_TYPES") =
      py::reinterpret_steal<py::object>(PyFrozenSet_New(py::cast(dc::default_skip_section_types()).ptr()));
  m.attr("DEFAULT_CONCEPT_SYSTEM_PROMPT") = dc::DEFAULT_CONCEPT_SYSTEM_PROMPT;
  m.attr("DEFAULT_CONCEPT_USER_PROMPT") = dc::DEFAULT_CONCEPT_USER_PROMPT;
  m.attr("DEFAULT_OBLIGATION_SYSTEM_PROMPT") = dc::DEFAULT_OBLIGATION_SYSTEM_PROMPT;
  m.attr("DEFAULT_OBLIGATION_USER_PROMPT") = dc::DEFAULT_OBLIGATION_USER_PROMPT;
  m.attr("CONCEPT_TYPES") = py::tuple(py::cast(dc::concept_types()));
  m.attr("MODALITIES") = py::tuple(py::cast(dc::modalities()));
  m.def("validate_record", [](const std::string& model, py::handle value, bool by_alias) {
    Json in = to_json(value);
    return from_json(dc::validate_record(model, in, by_alias));
  }, py::arg("model"), py::arg("value"), py::arg("by_alias") = false);
  m.def("record_description", &dc::record_description);
  m.def("output_schema", [](const std::string& model) {
    if (model == "ConceptExtractionOutput") return from_json(dc::concept_output_schema());
    if (model == "ObligationExtractionOutput") return from_json(dc::obligation_output_schema());
    throw ValueError("no output record named " + model);
  });

  auto cls = py::class_<G, data_generator::BaseDataGenerator, std::shared_ptr<G>>(
      m, "IDRegulationComplianceDataGenerator", class_doc("IDRegulationComplianceDataGenerator").c_str());
  def_init(cls, "IDRegulationComplianceDataGenerator", py::init([](std::string model_id, py::handle credentials, std::string concept_system_prompt,
                      std::string concept_user_prompt, std::string obligation_system_prompt,
                      std::string obligation_user_prompt, bool concept_extraction_enabled,
                      bool obligation_extraction_enabled, py::handle skip_section_types,
                      long long min_text_length, py::handle hyperparameters, py::handle retry_config,
                      long long max_concurrent_requests) {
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
          py::arg("min_text_length") = dc::DEFAULT_MIN_TEXT_LENGTH, py::arg("hyperparameters") = py::none(),
          py::arg("retry_config") = py::none(),
          py::arg("max_concurrent_requests") = dc::DEFAULT_MAX_CONCURRENT_REQUESTS);
  auto setting = [&](const char* name, auto read) {
    cls.def_property_readonly(name, [read](const G& g) { return read(g.settings()); });
  };
  setting("model_id", [](const dc::ComplianceSettings& s) { return py::str(s.model_id); });
  setting("credentials", [](const dc::ComplianceSettings& s) { return from_json(s.credentials); });
  setting("concept_system_prompt", [](const dc::ComplianceSettings& s) { return py::str(s.concept_system_prompt); });
  setting("concept_user_prompt", [](const dc::ComplianceSettings& s) { return py::str(s.concept_user_prompt); });
  setting("obligation_system_prompt", [](const dc::ComplianceSettings& s) { return py::str(s.obligation_system_prompt); });
  setting("obligation_user_prompt", [](const dc::ComplianceSettings& s) { return py::str(s.obligation_user_prompt); });
  setting("concept_extraction_enabled", [](const dc::ComplianceSettings& s) { return py::bool_(s.concept_extraction_enabled); });
  setting("obligation_extraction_enabled", [](const dc::ComplianceSettings& s) { return py::bool_(s.obligation_extraction_enabled); });
  setting("min_text_length", [](const dc::ComplianceSettings& s) { return py::int_(s.min_text_length); });
  setting("hyperparameters", [](const dc::ComplianceSettings& s) { return from_json(s.hyperparameters); });
  setting("retry_config", [](const dc::ComplianceSettings& s) { return from_json(s.retry_config); });
  setting("max_concurrent_requests", [](const dc::ComplianceSettings& s) { return py::int_(s.max_concurrent_requests); });
  cls.def_property_readonly("skip_section_types", [](const G& g) {
    return py::reinterpret_steal<py::object>(PySet_New(py::cast(g.skip_section_types()).ptr()));
  });
  cls.def_property_readonly("logger", [](py::object self) {
    return imported("logging").attr("getLogger")(self.get_type().attr("__name__"));
  });
  // Settings only: the credentials are never shown.
  cls.def("__repr__", [](py::object self) {
    const G& g = self.cast<const G&>();
    return self.get_type().attr("__name__").cast<std::string>() + "(model_id=" +
           py::repr(py::str(g.settings().model_id)).cast<std::string>() + ")";
  });
  // A new list of new dictionaries (each element and its metadata copied
  // shallowly, nested values shared) with metadata "extractions" set; the
  // given list itself when it is empty or both extractors are off.
  auto params = std::make_shared<DeclaredParams>("IDRegulationComplianceDataGenerator", "generate");
  def_documented(cls, "IDRegulationComplianceDataGenerator", "generate",
                 [params](py::object self_object, py::args args, py::kwargs given) -> py::object {
    G& self = self_object.cast<G&>();
    py::dict kwargs = given ? py::dict(given) : py::dict();
    std::vector<py::object> values = params->bind(args, kwargs);
    py::object elements = values[0];
    if (!py::isinstance<py::list>(elements)) throw TypeError("elements must be a list of element dictionaries");
    py::list list = py::reinterpret_borrow<py::list>(elements);
    Json options = Json::object();
    if (kwargs.contains("degraded_failure_ratio")) {
      options["degraded_failure_ratio"] = to_json(py::object(kwargs["degraded_failure_ratio"]));
    }
    const vorn_core::Logger logger =
        vorn_core::LoggerManager().get_logger(self_object.get_type().attr("__name__").cast<std::string>());
    Json in = compliance_input(list);
    Json sections = run_native([&] { return self.extract_sections(in, options, &logger); });
    if (sections.is_null()) return elements;
    py::list out;
    for (size_t i = 0; i < sections.size(); ++i) {
      auto copy = [](py::handle d) { return py::reinterpret_steal<py::dict>(PyDict_Copy(d.ptr())); };
      py::dict element = copy(list[i]);
      py::object metadata = element.contains("metadata") ? py::object(element["metadata"]) : py::object(py::none());
      py::dict meta = (metadata.is_none() || !PyDict_Check(metadata.ptr())) ? py::dict() : copy(metadata);
      meta["extractions"] = from_json(std::move(sections[i]));
      element["metadata"] = meta;
      out.append(element);
    }
    return out;
  });
  publish(cls, "vorn_tessary.data_generator.regulation.compliance.id_regulation_compliance_data_generator");
}

}  // namespace vorn_tessary::py_bind
