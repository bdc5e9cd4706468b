// vorn_tessary.data_generator.regulation: the regulation graph data
// generator.
#include <functional>
#include <iterator>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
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

namespace dr = vorn_tessary::data_generator::regulation;
namespace reg = vorn_tessary::id_regulation;

// Texts the graph dictionaries repeat: keys, node labels and relation
// types, made once per process (interned, as Python's own literals are).
// They are static texts, looked up by where they live and checked by
// content.
class GraphTexts {
 public:
  PyObject* get(std::string_view text) {
    Entry& e = cache_[text.data()];
    if (e.object != nullptr && e.text == text) return e.object;
    PyObject* o = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!o) throw py::error_already_set();
    PyUnicode_InternInPlace(&o);
    Py_XDECREF(e.object);
    e = {std::string(text), o};
    return o;
  }

 private:
  struct Entry {
    std::string text;
    PyObject* object = nullptr;
  };
  std::unordered_map<const char*, Entry> cache_;
};

// Builds the graph dictionaries straight from the records.
class GraphWriter {
 public:
  py::object nodes(const std::vector<dr::GraphNode>& nodes) {
    py::list out(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      const dr::GraphNode& n = nodes[i];
      PyObject* d = new_dict(3);
      set(d, "id", builder_.build_raw(n.id));
      set(d, "type", text_ref(reg::to_string(n.type)));
      set(d, "properties", properties(n.properties));
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), d);
    }
    return out;
  }

  py::object edges(const std::vector<dr::GraphEdge>& edges) {
    py::list out(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
      const dr::GraphEdge& e = edges[i];
      PyObject* d = new_dict(e.properties ? 6 : 5);
      set(d, "type", text_ref(reg::to_string(e.type)));
      set(d, "source", builder_.build_raw(e.source));
      set(d, "target", builder_.build_raw(e.target));
      set(d, "source_type", text_ref(reg::to_string(e.source_type)));
      set(d, "target_type", text_ref(reg::to_string(e.target_type)));
      if (e.properties) set(d, "properties", properties(*e.properties));
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), d);
    }
    return out;
  }

  py::object value(const Json& v) { return builder_.build(v); }

 private:
  static GraphTexts& texts() {
    static GraphTexts* t = new GraphTexts();  // kept for the life of the process
    return *t;
  }
  PyObject* text_ref(std::string_view text) { return Py_NewRef(texts().get(text)); }
  static PyObject* new_dict(Py_ssize_t size) {
    PyObject* d = _PyDict_NewPresized(size);
    if (!d) throw py::error_already_set();
    return d;
  }
  // dict[key] = value, dropping `value`; on failure `dict` is dropped too.
  void set(PyObject* dict, std::string_view key, PyObject* value) {
    if (value == nullptr || PyDict_SetItem(dict, texts().get(key), value) != 0) {
      Py_XDECREF(value);
      Py_DECREF(dict);
      throw py::error_already_set();
    }
    Py_DECREF(value);
  }
  PyObject* properties(const dr::GraphProperties& p) {
    PyObject* d = new_dict(static_cast<Py_ssize_t>(p.items.size()));
    for (const auto& [key, value] : p.items) set(d, key, builder_.build_raw(value));
    return d;
  }

  PyValueBuilder builder_;
};

}  // namespace

void bind_data_generator_regulation(py::module_& m) {
  auto cls = py::class_<dr::IDRegulationGraphDataGenerator, data_generator::BaseDataGenerator,
                        std::shared_ptr<dr::IDRegulationGraphDataGenerator>>(
      m, "IDRegulationGraphDataGenerator", class_doc("IDRegulationGraphDataGenerator").c_str());
  def_init(cls, "IDRegulationGraphDataGenerator", py::init<>());
  auto params = std::make_shared<DeclaredParams>("IDRegulationGraphDataGenerator", "generate");
  // A new list of new dictionaries: each element and its metadata copied
  // shallowly (nested values shared), with the graph keys set. Options are
  // accepted and ignored.
  def_documented(cls, "IDRegulationGraphDataGenerator", "generate",
                 [params](py::object self_object, py::args args, py::kwargs kwargs) -> py::object {
        auto& self = self_object.cast<dr::IDRegulationGraphDataGenerator&>();
        py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
        std::vector<py::object> values = params->bind(args, rest);
        py::handle elements = values[0];
        // A subclass logs under its own class name.
        const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(
            self_object.get_type().attr("__name__").cast<std::string>());
        Json in = graph_input(elements);
        std::vector<dr::GraphAdditions> additions;
        {
          py::gil_scoped_release nogil;
          additions = self.generate_records(in, &logger);
          in = Json();  // freed while other threads may run
        }
        py::list out(additions.size());
        if (additions.empty()) return out;
        GcPause pause;
        GraphWriter writer;
        py::list list = py::reinterpret_borrow<py::list>(elements);
        auto copy = [](py::handle d) {
          PyObject* c = PyDict_Copy(d.ptr());
          if (!c) throw py::error_already_set();
          return py::reinterpret_steal<py::dict>(c);
        };
        for (size_t i = 0; i < additions.size(); ++i) {
          const dr::GraphAdditions& a = additions[i];
          py::dict element = copy(list[i]);
          py::object metadata = element.contains("metadata") ? py::object(element["metadata"]) : py::object(py::none());
          py::dict meta = metadata.is_none() ? py::dict() : copy(metadata);
          meta["nodes"] = writer.nodes(a.nodes);
          meta["edges"] = writer.edges(a.edges);
          if (!a.generation_meta.is_null()) meta["graph_generation_meta"] = writer.value(a.generation_meta);
          element["metadata"] = meta;
          PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), element.release().ptr());
        }
        {
          py::gil_scoped_release nogil;
          additions = {};
        }
        return out;
      });
  publish(cls, "vorn_tessary.data_generator.regulation.id_regulation_graph_data_generator");
}

}  // namespace vorn_tessary::py_bind
