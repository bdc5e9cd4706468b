// vorn_tessary.data_generator.regulation: the regulation graph data
// generator.
#include <iterator>
#include <string>

#include "python/bind/binding.h"
#include "python/bind/slim_elements.h"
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

// Each chunk with its text and only the metadata keys the mapping reads;
// anything that is not a chunk dictionary goes whole, for the native checks.
Json graph_input(py::handle elements) {
  static const SlimKeys keys(std::vector<std::string>(std::begin(kReadKeys), std::end(kReadKeys)));
  return slim_elements(elements, keys, {});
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
