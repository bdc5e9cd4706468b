// vorn_tessary.data_generator: the chunk relation, metadata enrichment,
// language-model derived element and text rewrite generators. Their generate binds by hand: the given list
// comes back itself when there is nothing to do, and otherwise the element dicts are read and written by the
// one codec, reading only the metadata keys the run touches.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "python/bind/data_generator_binding.h"

namespace vorn_tessary::py_bind {
namespace {

namespace dg = vorn_tessary::data_generator;

// The byte count is passed explicitly, so a null character inside the text does not cut the string
// short. The call returns a new reference, which the steal hands to the returned object.
py::object new_str(const std::string& text) {
  return py::reinterpret_steal<py::object>(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The chunk relations of a plain list whose file id is known (the option,
// or the first element's): nullopt when the records way must answer.
std::optional<py::object> chunk_relations_rebuilt(py::handle elements, const py::object& option,
                                                  const vorn_core::Logger& log) {
  // The relation fields, then the file id.
  static constexpr std::array<std::string_view, dg::kChunkRelationFields.size() + 1> read = [] {
    // The relation fields come first and the file id takes the extra last slot, so the code below
    // can read the id with back() and test the rest as one range.
    std::array<std::string_view, dg::kChunkRelationFields.size() + 1> keys{};
    std::copy(dg::kChunkRelationFields.begin(), dg::kChunkRelationFields.end(), keys.begin());
    keys.back() = "file_id";
    return keys;
  }();
  // The values come back in the order of the keys, with a null pointer where the first element
  // lacks one. They are borrowed, so one that is kept needs its own reference.
  const std::optional<std::vector<PyObject*>> first = codec::first_metadata_values(elements, read);
  if (!first) return std::nullopt;
  // The range stops before the last slot, so a file id alone does not make a list count as done. A
  // field that is present with the value None does count, since just a null pointer means missing.
  if (std::all_of(first->begin(), first->end() - 1, [](PyObject* v) { return v != nullptr; })) {
    return std::nullopt;  // the records way logs and hands the list back
  }
  py::object file_id = option;
  // None and the empty string both mean that no file id was given. Another value, even a falsy one
  // such as 0, is used as it is.
  if (file_id.is_none() || (PyUnicode_Check(file_id.ptr()) && PyUnicode_GET_LENGTH(file_id.ptr()) == 0)) {
    PyObject* own = first->back();
    if (!own || own == Py_None) return std::nullopt;  // derived from the texts: the records way
    file_id = py::reinterpret_borrow<py::object>(own);
  }
  // The id text is built with str(), while the metadata gets the original object. A file id of 7
  // gives chunk ids such as "7-ChunkRelationMetadataDataGenerator-1", and file_id itself stays the
  // int 7.
  const std::string base = py::str(file_id).cast<std::string>() + "-ChunkRelationMetadataDataGenerator-";
  // PyList_GET_SIZE does no type check. It relies on first_metadata_values having accepted the
  // elements above.
  const auto n = static_cast<size_t>(PyList_GET_SIZE(elements.ptr()));
  // Each id made once: it is one element's chunk_id and its neighbours' link.
  std::vector<py::object> ids(n + 2);
  // Positions count from 1. With three elements slots 1 to 3 are filled, and slots 0 and 4 stay
  // empty objects that must never reach a metadata dict.
  for (size_t p = 1; p <= n; ++p) ids[p] = new_str(base + std::to_string(p));
  // Made on the first call and reused by later ones. The callback below addresses these keys by
  // index, so reordering them means changing the indexes there too.
  static PyObject* const keys[] = {codec::interned("file_id"),        codec::interned("chunk_id"),
                                   codec::interned("previous_chunk"), codec::interned("next_chunk"),
                                   codec::interned("parent_chunk"),   codec::interned("children_chunk"),
                                   codec::interned("order")};
  // The callback gets the element's zero-based index and the metadata dict to fill. For i = 1 of
  // three elements, p is 2: the chunk id is ids[2], the previous link ids[1], the next link ids[3]
  // and the order 2.0.
  std::optional<py::list> out = codec::rebuild_elements(elements, [&](size_t i, PyObject* md) {
    const size_t p = i + 1;
    codec::put(md, keys[0], file_id.ptr());
    codec::put(md, keys[1], ids[p].ptr());
    // The first element has no predecessor and gets None, which also keeps the empty slot 0 from
    // being used.
    codec::put(md, keys[2], i > 0 ? ids[i].ptr() : Py_None);
    // The last element, where p equals n, gets None instead of the empty slot n + 1.
    codec::put(md, keys[3], p < n ? ids[p + 1].ptr() : Py_None);
    // The relation made here is a flat chain, so parent and children are written as None rather
    // than left out.
    codec::put(md, keys[4], Py_None);
    codec::put(md, keys[5], Py_None);
    // The order is a Python float, so the first element gets 1.0 and not the int 1.
    py::object order = py::reinterpret_steal<py::object>(PyFloat_FromDouble(static_cast<double>(p)));
    codec::put(md, keys[6], order.ptr());
  });
  // A failed rebuild leaves the work to the caller's records path. The completion message
  // therefore comes after this test, so it is not logged for a run that has yet to happen.
  if (!out) return std::nullopt;
  dg::ChunkRelationMetadataDataGenerator::log_done(log, n);
  return std::move(*out);
}

// Tries the direct rebuild of the Python dicts first and falls back to native records when that
// gives nullopt. The start message is logged ahead of both, so a fallback does not repeat it here.
py::object generate_chunk_relations(const DeclaredParams& params, py::object self_object, py::args args,
                                    py::kwargs given) {
  auto& self = self_object.cast<dg::ChunkRelationMetadataDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  // A missing file_id and an explicit None become the same value, and both let the id come from
  // the elements.
  const py::object file_id_object = kwargs.contains("file_id") ? py::object(kwargs["file_id"]) : py::none();
  const vorn_core::Logger log = logger_of(self_object);
  dg::ChunkRelationMetadataDataGenerator::log_start(log);
  if (auto out = chunk_relations_rebuilt(elements, file_id_object, log)) return std::move(*out);
  const Json file_id = to_json(file_id_object);
  // The texts are read: a list without a file id takes one made from them.
  ReadList list({dg::kChunkRelationFields.begin(), dg::kChunkRelationFields.end()}, true);
  std::vector<model::Element> records = list.read(elements);
  // When the generator reports nothing done, the caller gets the very list object it passed in,
  // not an equal copy.
  if (!self.generate_records(records, file_id, log)) return elements;
  return list.write(records);
}

// Works out the metadata to add once, as JSON, then puts it on the elements. The first attempt
// uses the caller's own Python values; if one of them can't be found again, the JSON values are
// applied through records instead.
py::object generate_enrichment(const DeclaredParams& params, py::object self_object, py::args args,
                               py::kwargs given) {
  auto& self = self_object.cast<dg::MetadataEnrichmentDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  // Only the options the generator names are read.
  Json options = Json::object();
  // Both name lists are looked up in the call's options. Names that were not given are left out of
  // the JSON object rather than set to null.
  for (const auto* names :
       {&self.kwargs_to_unpack_into_metadata(), &self.kwargs_to_keep_as_metadata_value()}) {
    for (const std::string& name : *names) {
      if (kwargs.contains(name)) options[name] = to_json(py::object(kwargs[py::str(name)]));
    }
  }
  const Json collected = self.collect_metadata(options);
  // With nothing to add, the caller's own list is returned before an element is read.
  if (collected.empty()) return elements;
  {
    // The caller's own values: a kept option's value, else the entry of the
    // last unpacked map that gave the key.
    std::vector<std::pair<py::object, py::object>> set;
    for (auto it = collected.begin(); it != collected.end(); ++it) {
      const std::string& key = it.key();
      py::object value;
      const auto& keep = self.kwargs_to_keep_as_metadata_value();
      // A kept option that is not None wins over the same key inside an unpacked map, so the maps
      // are searched just for the keys that fail this test.
      if (std::find(keep.begin(), keep.end(), key) != keep.end() && kwargs.contains(key) &&
          !py::object(kwargs[py::str(key)]).is_none()) {
        value = kwargs[py::str(key)];
      } else {
        const auto& unpack = self.kwargs_to_unpack_into_metadata();
        // Searched from the last name back, stopping at the first hit, so later maps win. If maps
        // a and b, named in that order, both hold "lang", the value from b is taken.
        for (auto name = unpack.rbegin(); name != unpack.rend() && !value; ++name) {
          if (!kwargs.contains(*name)) continue;
          py::object map = kwargs[py::str(*name)];
          if (PyDict_Check(map.ptr())) {
            // The lookup returns a borrowed reference, hence the borrow that takes a reference of
            // its own. A None entry is passed over, so an earlier map may still supply the key.
            PyObject* v = PyDict_GetItemString(map.ptr(), key.c_str());
            if (v && v != Py_None) value = py::reinterpret_borrow<py::object>(v);
          }
        }
      }
      if (!value) break;  // a mapping that is no dict: the records way
      set.emplace_back(new_str(key), std::move(value));
    }
    // Leaving the loop early makes set shorter than collected. Going on with a partial set would
    // drop keys without notice, so the direct rebuild runs just when the sizes match.
    if (set.size() == collected.size()) {
      // The index is unused because all elements get the same pairs. The values are looked up once
      // and the same objects are handed to put for each element.
      auto out = codec::rebuild_elements(elements, [&](size_t, PyObject* md) {
        for (const auto& [key, value] : set) codec::put(md, key.ptr(), value.ptr());
      });
      if (out) return std::move(*out);
    }
  }
  // These are views into the keys of collected, which must therefore outlive the list reader and
  // stay unchanged until the result is written.
  std::vector<std::string_view> keys;
  for (auto it = collected.begin(); it != collected.end(); ++it) keys.push_back(it.key());
  // The texts are not needed for this change, so they are not read into the records. Adding a step
  // that looks at text would mean passing true here.
  ReadList list(std::move(keys), false);
  std::vector<model::Element> records = list.read(elements);
  dg::MetadataEnrichmentDataGenerator::apply(records, collected);
  return list.write(records);
}

// A model id as its text form (a ModelId or another object by str()).
Json model_id_json(const py::handle value) {
  // None must not go through str(), which would turn it into the text "None" and make a missing
  // model id look like a real one.
  if (value.is_none() || PyUnicode_Check(value.ptr())) return to_json(value);
  return py::str(value).cast<std::string>();
}

// The keywords copied into the options that prepare sees. A new setting has to be added here as
// well, or it will not reach the generator through generate.
constexpr const char* kDerivedSettings[] = {
    "enabled",  "target_structures", "derivation_kind", "system_prompt",          "user_prompt",
    "model_id", "credentials",       "config",          "max_concurrent_requests"};

// Settings are prepared first, then the elements are read, the run takes place with the lock
// released, and the result is written back as Python objects. Each early exit returns the caller's
// own list.
py::object generate_derived(const DeclaredParams& params, py::object self_object, py::args args,
                            py::kwargs given) {
  auto& self = self_object.cast<dg::LLMDerivedElementDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  Json options = Json::object();
  for (const char* name : kDerivedSettings) {
    // A setting that was not given stays out of the options, while an explicit None is still
    // entered under its name.
    if (!kwargs.contains(name)) continue;
    py::object value = kwargs[name];
    options[name] = std::string_view(name) == "model_id" ? model_id_json(value) : to_json(value);
  }
  // Made here because naming the logger reads the Python class, which needs the lock. The native
  // run then uses the ready logger.
  const vorn_core::Logger log = logger_of(self_object);
  std::optional<dg::LLMDerivedElementDataGenerator::Call> call = self.prepare(options, log);
  if (!call) return elements;
  // Tested after prepare, so bad settings are still reported for an empty list. The size macro is
  // valid just for lists, hence the type check in front of it.
  if (PyList_Check(elements.ptr()) && PyList_GET_SIZE(elements.ptr()) == 0) {
    log.info("Input elements are empty. Skipping LLM derivation.");
    return elements;
  }
  ReadList list({"chunk_id", "previous_chunk", "next_chunk", "order", dg::kDerivedFromChunkField,
                 dg::kDerivationKindField, dg::kDerivedChunksField},
                true);
  std::vector<model::Element> records = list.read(elements);
  // The lambda holds references to locals of this function, which is sound because run_native
  // gives back the result before they go out of scope. No Python object may be touched inside it.
  std::optional<std::vector<model::Element>> out = run_native([&] { return self.run(records, *call, log); });
  if (!out) return elements;
  py::object written = list.write(*out);
  run_native([&] {  // the records hold no Python object: freed without the lock
    out.reset();
    records.clear();
  });
  return written;
}

constexpr const char* kRewriteOptions[] = {"text_rewrite_enabled",
                                           "structures_to_rewrite",
                                           "model_id",
                                           "system_prompt",
                                           "user_prompt",
                                           "default_hyperparameters",
                                           "retry_config",
                                           "include_media_images_as_context",
                                           "max_concurrent_requests",
                                           "api_key"};

// Follows the same path as the derived generator, except that run changes the records in place and
// answers with a bool. The same vector is therefore both its input and what is written back.
py::object generate_rewrite(const DeclaredParams& params, py::object self_object, py::args args,
                            py::kwargs given) {
  auto& self = self_object.cast<dg::text_rewrite::LLMTextRewriteDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  Json options = Json::object();
  for (const char* name : kRewriteOptions) {
    if (!kwargs.contains(name)) continue;
    py::object value = kwargs[name];
    options[name] = std::string_view(name) == "model_id" ? model_id_json(value) : to_json(value);
  }
  const vorn_core::Logger log = logger_of(self_object);
  // Decided from the call's options before the elements are read, so a disabled generator costs no
  // conversion.
  if (!self.enabled(options)) {
    log.info("LLM text rewrite data generator is disabled.");
    return elements;
  }
  ReadList list({"chunk_id", "media"}, true);
  std::vector<model::Element> records = list.read(elements);
  // A false answer discards the records and returns the caller's list, so changes made to them
  // before that point are not seen.
  if (!run_native([&] { return self.run(records, options, log); })) return elements;
  py::object written = list.write(records);
  run_native([&] { records.clear(); });
  return written;
}

// A tuple made anew for the caller, so it gives no way to change the generator's own list of
// names.
py::tuple names_tuple(const std::vector<std::string>& names) { return py::tuple(py::cast(names)); }

}  // namespace

namespace data_generator_family {
using namespace data_generator;
using namespace data_generator::text_rewrite;
// generate is bound by hand for all components of this family, but the constructor just for the
// two whose model id needs converting. Other constructors are left to the declarations.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "generate" ||
         ((component == "LLMDerivedElementDataGenerator" || component == "LLMTextRewriteDataGenerator") &&
          operation == "__init__");
}
// Binds one operation of one class. The constructor branches use if constexpr because each lambda
// builds its own class with its own parameter list, and must be compiled for that class alone.
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  using Generate = py::object (*)(const DeclaredParams&, py::object, py::args, py::kwargs);
  const std::string_view name(component);
  if (operation == "__init__") {
    if constexpr (std::is_same_v<typename Cls::type, LLMDerivedElementDataGenerator>) {
      // By hand: the model id may be a ModelId, kept as its text form.
      def_init(
          cls, component,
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
    } else if constexpr (std::is_same_v<typename Cls::type, text_rewrite::LLMTextRewriteDataGenerator>) {
      // By hand: the prompts' defaults are the module's constants.
      namespace tr = dg::text_rewrite;
      // The py::arg entries pair with the lambda's parameters by position, not by name: the
      // lambda's enabled is default_text_rewrite_enabled in Python. Keep both lists in the same
      // order when changing either.
      def_init(cls, component,
               py::init([](std::optional<std::map<std::string, std::string>> keys, py::handle model_id,
                           std::string system_prompt, std::string user_prompt, bool enabled,
                           std::optional<std::vector<std::string>> structures, py::handle hyperparameters,
                           py::handle retry_config, bool include_media, int max_concurrent_requests) {
                 return std::make_shared<tr::LLMTextRewriteDataGenerator>(
                     std::move(keys), model_id_json(model_id).get<std::string>(), std::move(system_prompt),
                     std::move(user_prompt), enabled, std::move(structures), to_json(hyperparameters),
                     to_json(retry_config), include_media, max_concurrent_requests);
               }),
               py::arg("model_api_keys") = py::none(), py::arg("default_model_id") = tr::kDefaultModelId,
               py::arg("default_system_prompt") = tr::kDefaultSystemPrompt,
               py::arg("default_user_prompt") = tr::kDefaultUserPrompt,
               py::arg("default_text_rewrite_enabled") = true,
               py::arg("default_structures_to_rewrite") = py::none(),
               py::arg("default_hyperparameters") = py::none(), py::arg("default_retry_config") = py::none(),
               py::arg("default_include_media_images_as_context") = true,
               py::arg("max_concurrent_requests") = tr::kDefaultMaxConcurrentRequests);
    }
    return;
  }
  // Shared because the bound method outlives this call: the lambda's copy keeps the parameters
  // alive for as long as Python holds the method.
  auto params = std::make_shared<DeclaredParams>(component, "generate");
  // Chosen once, at binding time. The last case has no name test, so a component added to the
  // family ends up in generate_derived, whose cast expects another class, unless it gets its own
  // case.
  const Generate generate = name == "ChunkRelationMetadataDataGenerator" ? generate_chunk_relations
                            : name == "MetadataEnrichmentDataGenerator"  ? generate_enrichment
                            : name == "LLMTextRewriteDataGenerator"      ? generate_rewrite
                                                                         : generate_derived;
  def_documented(cls, component, "generate",
                 [params, generate](py::object self, py::args args, py::kwargs kwargs) -> py::object {
                   return generate(*params, std::move(self), std::move(args), std::move(kwargs));
                 });
}
#include "python/bind/declaration_family.inc"
}  // namespace data_generator_family

void bind_data_generator(py::module_& m) {
  // Must come first, since the lines below add properties to the classes bound here.
  data_generator_family::bind_family<"data_generator">(m);
  // Returns the logger of Python's logging module for the object's actual class, looked up on each
  // access. A Python subclass thus gets a logger under its own name.
  auto logger = [](py::object self) {
    return imported("logging").attr("getLogger")(self.get_type().attr("__name__"));
  };
  bound_class<data_generator::ChunkRelationMetadataDataGenerator>().def_property_readonly("logger", logger);
  bound_class<data_generator::LLMDerivedElementDataGenerator>().def_property_readonly("logger", logger);
  bound_class<data_generator::text_rewrite::LLMTextRewriteDataGenerator>()
      .def_property_readonly("logger", logger)
      .def_property_readonly("default_model_api_keys",
                             [](const data_generator::text_rewrite::LLMTextRewriteDataGenerator& g) {
                               return g.default_model_api_keys();
                             });
  // The rewrite prompts carry a prefix because the module serves several generators. The
  // unprefixed DEFAULT_MODEL_ID and DEFAULT_MAX_CONCURRENT_REQUESTS below belong to the derived
  // element generator.
  m.attr("REWRITE_DEFAULT_SYSTEM_PROMPT") = dg::text_rewrite::kDefaultSystemPrompt;
  m.attr("REWRITE_DEFAULT_USER_PROMPT") = dg::text_rewrite::kDefaultUserPrompt;
  m.attr("DEFAULT_MODEL_ID") = dg::kDefaultDerivedModelId;
  m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = dg::kDefaultDerivedMaxConcurrentRequests;
  m.attr("TEXT_PLACEHOLDER") = dg::kTextPlaceholder;
  // These three are the same constants that generate_derived reads from the metadata, so Python
  // code using them can't drift from the native keys.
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
