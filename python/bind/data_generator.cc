// vorn_tessary.data_generator: the chunk relation, metadata enrichment and
// language-model derived element generators. Their generate binds by hand: the given list comes back
// itself when there is nothing to do, and otherwise the element dicts are
// read and written by the one codec, reading only the metadata keys the run
// touches.
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind {
namespace {

namespace dg = vorn_tessary::data_generator;

// The records of `elements`, read for `keys` (and the texts when `texts`,
// else kept as the caller's);
// a list the codec does not take is converted the exact way, with its
// errors.
struct ReadList {
  ReadList(std::vector<std::string_view> keys, bool texts)
      : reader(parser::RecordUse{true, false, std::move(keys), texts, true, false}) {}
  std::vector<model::Element> read(py::handle elements) {
    if (auto records = reader.read(elements)) {
      by_codec = true;
      return std::move(*records);
    }
    return model::Element::from_list_dict(to_json(elements));
  }
  py::object write(const std::vector<model::Element>& records) {
    return by_codec ? write_elements(records, &reader) : write_elements(records);
  }
  ElementReader reader;
  bool by_codec = false;
};

vorn_core::Logger logger_of(const py::object& self) {
  // A subclass logs under its own class name.
  return vorn_core::LoggerManager().get_logger(self.get_type().attr("__name__").cast<std::string>());
}

// A generate call's arguments: the element list and the keyword options left.
struct Bound {
  py::object elements;
  py::dict kwargs;
};
Bound bind_call(const DeclaredParams& params, const py::args& args, const py::kwargs& given) {
  Bound b{py::none(), given ? py::dict(given) : py::dict()};
  b.elements = params.bind(args, b.kwargs)[0];
  return b;
}

py::object generate_chunk_relations(const DeclaredParams& params, py::object self_object, py::args args,
                                    py::kwargs given) {
  auto& self = self_object.cast<dg::ChunkRelationMetadataDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  const Json file_id = kwargs.contains("file_id") ? to_json(py::object(kwargs["file_id"])) : Json();
  const vorn_core::Logger log = logger_of(self_object);
  dg::ChunkRelationMetadataDataGenerator::log_start(log);
  // The texts are read: a list without a file id takes one made from them.
  ReadList list({dg::kChunkRelationFields.begin(), dg::kChunkRelationFields.end()}, true);
  std::vector<model::Element> records = list.read(elements);
  if (!self.generate_records(records, file_id, log)) return elements;
  return list.write(records);
}

py::object generate_enrichment(const DeclaredParams& params, py::object self_object, py::args args,
                               py::kwargs given) {
  auto& self = self_object.cast<dg::MetadataEnrichmentDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  // Only the options the generator names are read.
  Json options = Json::object();
  for (const auto* names : {&self.kwargs_to_unpack_into_metadata(), &self.kwargs_to_keep_as_metadata_value()}) {
    for (const std::string& name : *names) {
      if (kwargs.contains(name)) options[name] = to_json(py::object(kwargs[py::str(name)]));
    }
  }
  const Json collected = self.collect_metadata(options);
  if (collected.empty()) return elements;
  std::vector<std::string_view> keys;
  for (auto it = collected.begin(); it != collected.end(); ++it) keys.push_back(it.key());
  ReadList list(std::move(keys), false);
  std::vector<model::Element> records = list.read(elements);
  dg::MetadataEnrichmentDataGenerator::apply(records, collected);
  return list.write(records);
}

// A model id as its text form (a ModelId or another object by str()).
Json model_id_json(const py::handle value) {
  if (value.is_none() || PyUnicode_Check(value.ptr())) return to_json(value);
  return py::str(value).cast<std::string>();
}

constexpr const char* kDerivedSettings[] = {"enabled",     "target_structures", "derivation_kind",
                                           "system_prompt", "user_prompt",      "model_id",
                                           "credentials",  "config",            "max_concurrent_requests"};

py::object generate_derived(const DeclaredParams& params, py::object self_object, py::args args,
                            py::kwargs given) {
  auto& self = self_object.cast<dg::LLMDerivedElementDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  Json options = Json::object();
  for (const char* name : kDerivedSettings) {
    if (!kwargs.contains(name)) continue;
    py::object value = kwargs[name];
    options[name] = std::string_view(name) == "model_id" ? model_id_json(value) : to_json(value);
  }
  const vorn_core::Logger log = logger_of(self_object);
  std::optional<dg::LLMDerivedElementDataGenerator::Call> call = self.prepare(options, log);
  if (!call) return elements;
  if (PyList_Check(elements.ptr()) && PyList_GET_SIZE(elements.ptr()) == 0) {
    log.info("Input elements are empty. Skipping LLM derivation.");
    return elements;
  }
  ReadList list({"chunk_id", "previous_chunk", "next_chunk", "order", dg::kDerivedFromChunkField,
                 dg::kDerivationKindField, dg::kDerivedChunksField},
                true);
  std::vector<model::Element> records = list.read(elements);
  std::optional<std::vector<model::Element>> out = run_native([&] { return self.run(records, *call, log); });
  if (!out) return elements;
  py::object written = list.write(*out);
  run_native([&] {  // the records hold no Python object: freed without the lock
    out.reset();
    records.clear();
  });
  return written;
}

py::tuple names_tuple(const std::vector<std::string>& names) { return py::tuple(py::cast(names)); }

}  // namespace

namespace data_generator_family {
using namespace data_generator;
constexpr bool owns(std::string_view module) {
  return module == "vorn_tessary.data_generator.chunk_relation_metadata_data_generator" ||
         module == "vorn_tessary.data_generator.metadata_enrichment_data_generator" ||
         module == "vorn_tessary.data_generator.llm_derived_element_data_generator";
}
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "generate" || (component == "LLMDerivedElementDataGenerator" && operation == "__init__");
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  using Generate = py::object (*)(const DeclaredParams&, py::object, py::args, py::kwargs);
  const std::string_view name(component);
  if (operation == "__init__") {
    if constexpr (std::is_same_v<typename Cls::type, LLMDerivedElementDataGenerator>) {
      // By hand: the model id may be a ModelId, kept as its text form.
      def_init(cls, component,
               py::init([](bool enabled, std::optional<std::vector<std::string>> target_structures,
                           std::optional<std::string> derivation_kind, std::optional<std::string> system_prompt,
                           std::optional<std::string> user_prompt, py::handle model_id, py::handle credentials,
                           py::handle config, int max_concurrent_requests) {
                 return std::make_shared<LLMDerivedElementDataGenerator>(
                     enabled, std::move(target_structures), std::move(derivation_kind), std::move(system_prompt),
                     std::move(user_prompt), model_id_json(model_id), to_json(credentials), to_json(config),
                     max_concurrent_requests);
               }),
               py::arg("enabled") = false, py::arg("target_structures") = py::none(),
               py::arg("derivation_kind") = py::none(), py::arg("system_prompt") = py::none(),
               py::arg("user_prompt") = py::none(), py::arg("model_id") = dg::kDefaultDerivedModelId,
               py::arg("credentials") = py::none(), py::arg("config") = py::none(),
               py::arg("max_concurrent_requests") = dg::kDefaultDerivedMaxConcurrentRequests);
    }
    return;
  }
  auto params = std::make_shared<DeclaredParams>(component, "generate");
  const Generate generate = name == "ChunkRelationMetadataDataGenerator" ? generate_chunk_relations
                            : name == "MetadataEnrichmentDataGenerator"  ? generate_enrichment
                                                                         : generate_derived;
  def_documented(cls, component, "generate",
                 [params, generate](py::object self, py::args args, py::kwargs kwargs) -> py::object {
                   return generate(*params, std::move(self), std::move(args), std::move(kwargs));
                 });
}
#include "python/bind/declaration_family.inc"
}  // namespace data_generator_family

void bind_data_generator(py::module_& m) {
  data_generator_family::bind_family(m);
  auto logger = [](py::object self) { return imported("logging").attr("getLogger")(self.get_type().attr("__name__")); };
  bound_class<data_generator::ChunkRelationMetadataDataGenerator>().def_property_readonly("logger", logger);
  bound_class<data_generator::LLMDerivedElementDataGenerator>().def_property_readonly("logger", logger);
  m.attr("DEFAULT_MODEL_ID") = dg::kDefaultDerivedModelId;
  m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = dg::kDefaultDerivedMaxConcurrentRequests;
  m.attr("TEXT_PLACEHOLDER") = dg::kTextPlaceholder;
  m.attr("DERIVED_FROM_CHUNK_FIELD") = dg::kDerivedFromChunkField;
  m.attr("DERIVATION_KIND_FIELD") = dg::kDerivationKindField;
  m.attr("DERIVED_CHUNKS_FIELD") = dg::kDerivedChunksField;
  bound_class<data_generator::MetadataEnrichmentDataGenerator>()
      .def_property_readonly("kwargs_to_unpack_into_metadata",
                             [](const data_generator::MetadataEnrichmentDataGenerator& g) {
                               return names_tuple(g.kwargs_to_unpack_into_metadata());
                             })
      .def_property_readonly("kwargs_to_keep_as_metadata_value",
                             [](const data_generator::MetadataEnrichmentDataGenerator& g) {
                               return names_tuple(g.kwargs_to_keep_as_metadata_value());
                             });
}

}  // namespace vorn_tessary::py_bind
