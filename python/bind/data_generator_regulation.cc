// vorn_tessary.data_generator.regulation: the regulation graph data
// generator.
#include <iterator>
#include <string>

#include "python/bind/binding.h"
#include "vorn_tessary/data_generator/regulation/id_regulation_graph_data_generator.h"

namespace vorn_tessary::py_bind {
namespace {

// The chunk metadata keys the graph mapping reads.
constexpr const char* kReadKeys[] = {
    "regulation_id", "amends_regulations", "amends_regulation", "amends_regulation_id",
    "revokes_regulations", "legal_bases", "sub_chunk_index", "section_type", "chunk_id", "file_id",
    "chunk_index", "operation", "article", "target_article", "amendment_group_level", "version_tag",
    "effective_date", "clauses", "citations", "chapter", "chapter_title", "part", "part_title",
    "paragraph", "paragraph_title", "subparagraph", "subparagraph_title", "legislation_type",
    "legislation_sub_type", "regulation_title", "regulation_year", "issue_date", "is_amendment",
    "extractions"};

constexpr size_t kReadKeyCount = std::size(kReadKeys);

// Each chunk with its text and only the metadata keys the mapping reads;
// anything that is not a chunk dictionary goes whole, for the native checks.
// Called with the GIL held: the key objects are made once and kept.
Json graph_input(py::handle elements) {
  if (!py::isinstance<py::list>(elements)) return to_json(elements);
  static PyObject* const* const keys = [] {
    static PyObject* made[kReadKeyCount];
    for (size_t i = 0; i < kReadKeyCount; ++i) made[i] = PyUnicode_InternFromString(kReadKeys[i]);
    return made;
  }();
  static PyObject* const text_key = PyUnicode_InternFromString("text");
  static PyObject* const metadata_key = PyUnicode_InternFromString("metadata");
  py::list list = py::reinterpret_borrow<py::list>(elements);
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(list.size());
  for (py::handle element : list) {
    PyObject* metadata = PyDict_Check(element.ptr()) ? PyDict_GetItem(element.ptr(), metadata_key) : nullptr;
    if (metadata == nullptr || !PyDict_Check(metadata)) {
      out.push_back(to_json(element));
      continue;
    }
    Json slim(Json::value_t::object);
    auto& slim_members = slim.get_ref<Json::object_t&>();
    slim_members.reserve(2);
    if (PyObject* text = PyDict_GetItem(element.ptr(), text_key)) slim_members.push_back({"text", to_json(text)});
    Json meta(Json::value_t::object);
    auto& members = meta.get_ref<Json::object_t&>();
    members.reserve(kReadKeyCount);
    for (size_t i = 0; i < kReadKeyCount; ++i) {
      if (PyObject* value = PyDict_GetItem(metadata, keys[i])) members.push_back({kReadKeys[i], to_json(value)});
    }
    slim_members.push_back({"metadata", std::move(meta)});
    out.push_back(std::move(slim));
  }
  return out;
}

}  // namespace

void bind_data_generator_regulation(py::module_& m) {
  namespace dr = vorn_tessary::data_generator::regulation;
  auto cls = py::class_<dr::IDRegulationGraphDataGenerator, data_generator::BaseDataGenerator,
                        std::shared_ptr<dr::IDRegulationGraphDataGenerator>>(m, "IDRegulationGraphDataGenerator")
      .def(py::init<>())
      // A new list of new dictionaries: each element and its metadata copied
      // shallowly (nested values shared), with the graph keys set.
      .def("generate", [](py::object self_object, py::handle elements, py::kwargs) {
        auto& self = self_object.cast<dr::IDRegulationGraphDataGenerator&>();
        // A subclass logs under its own class name.
        const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(
            self_object.get_type().attr("__name__").cast<std::string>());
        Json in = graph_input(elements), additions;
        {
          py::gil_scoped_release nogil;
          additions = self.generate_additions(in, &logger);
          in = Json();  // freed while other threads may run
        }
        py::list out;
        if (additions.empty()) return out;
        py::list list = py::reinterpret_borrow<py::list>(elements);
        for (size_t i = 0; i < additions.size(); ++i) {
          auto copy = [](py::handle d) { return py::reinterpret_steal<py::dict>(PyDict_Copy(d.ptr())); };
          py::dict element = copy(list[i]);
          py::object metadata = element.contains("metadata") ? py::object(element["metadata"]) : py::object(py::none());
          py::dict meta = metadata.is_none() ? py::dict() : copy(metadata);
          for (auto& [key, value] : additions[i].items()) meta[py::str(key)] = from_json(value);
          element["metadata"] = meta;
          out.append(element);
        }
        {
          py::gil_scoped_release nogil;
          additions = Json();
        }
        return out;
      }, py::arg("elements"));
  publish(cls, "vorn_tessary.data_generator.regulation.id_regulation_graph_data_generator");
}

}  // namespace vorn_tessary::py_bind
