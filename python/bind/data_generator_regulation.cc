// vorn_tessary.data_generator.regulation: the regulation graph data
// generator.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec.h"
#include "python/bind/element_codec_regulation.h"
#include "vorn_tessary/data_generator/regulation/id_regulation_graph_data_generator.h"

namespace vorn_tessary::py_bind {
namespace {

namespace dr = vorn_tessary::data_generator::regulation;
namespace reg = vorn_tessary::id_regulation;

// Texts the graph dictionaries repeat: keys, node labels and relation
// types, made once per process (interned, as Python's own literals are).
// They are static texts (never freed or changed), looked up by where they
// live and their length.
class GraphTexts {
 public:
  PyObject* get(std::string_view text) {
    Entry& e = cache_[text.data()];
    if (e.object != nullptr && e.size == text.size()) return e.object;
    PyObject* o = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!o) throw py::error_already_set();
    PyUnicode_InternInPlace(&o);
    Py_XDECREF(e.object);
    e = {text.size(), o};
    return o;
  }

 private:
  struct Entry {
    size_t size = 0;
    PyObject* object = nullptr;
  };
  std::unordered_map<const char*, Entry> cache_;
};

// Builds the graph dictionaries straight from the records: a chunk's str,
// int, float, bool and None handed back as the caller's own objects, its
// lists and dicts written anew.
class GraphWriter {
 public:
  py::object nodes(const std::vector<dr::GraphNode>& nodes) {
    py::list out(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      const dr::GraphNode& n = nodes[i];
      PyObject* d = new_dict(3);
      const Keys& k = keys();
      set(d, k.id, value(n.id));
      set(d, k.type, text_ref(reg::to_string(n.type)));
      set(d, k.properties, properties(n.properties));
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), d);
    }
    return out;
  }

  py::object edges(const std::vector<dr::GraphEdge>& edges) {
    py::list out(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
      const dr::GraphEdge& e = edges[i];
      PyObject* d = new_dict(e.properties ? 6 : 5);
      const Keys& k = keys();
      set(d, k.type, text_ref(reg::to_string(e.type)));
      set(d, k.source, value(e.source));
      set(d, k.target, value(e.target));
      set(d, k.source_type, text_ref(reg::to_string(e.source_type)));
      set(d, k.target_type, text_ref(reg::to_string(e.target_type)));
      if (e.properties) set(d, k.properties, properties(*e.properties));
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), d);
    }
    return out;
  }

  py::object json(const Json& v) { return builder_.build(v); }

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
  // The keys of every node and edge dict.
  struct Keys {
    PyObject* id = codec::interned("id");
    PyObject* type = codec::interned("type");
    PyObject* properties = codec::interned("properties");
    PyObject* source = codec::interned("source");
    PyObject* target = codec::interned("target");
    PyObject* source_type = codec::interned("source_type");
    PyObject* target_type = codec::interned("target_type");
  };
  static const Keys& keys() {
    static const Keys* k = new Keys();  // kept for the life of the process
    return *k;
  }
  // dict[key] = value, dropping `value`; on failure `dict` is dropped too.
  void set(PyObject* dict, std::string_view key, PyObject* value) { set(dict, texts().get(key), value); }
  void set(PyObject* dict, PyObject* key, PyObject* value) {
    if (value == nullptr || PyDict_SetItem(dict, key, value) != 0) {
      Py_XDECREF(value);
      Py_DECREF(dict);
      throw py::error_already_set();
    }
    Py_DECREF(value);
  }
  PyObject* properties(const dr::GraphProperties& p) {
    PyObject* d = new_dict(static_cast<Py_ssize_t>(p.items.size()));
    for (const auto& [key, v] : p.items) set(d, key, value(v));
    return d;
  }
  PyObject* text(std::string_view s) {
    return s.size() <= 64
               ? builder_.shared(s)
               : PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  }
  // A new reference, nullptr with a Python error set.
  PyObject* value(const dr::GraphValue& v) {
    switch (v.kind) {
      case dr::GraphValue::Kind::null:
        return Py_NewRef(Py_None);
      case dr::GraphValue::Kind::boolean:
        return Py_NewRef(v.flag ? Py_True : Py_False);
      case dr::GraphValue::Kind::text:
        return text(v.text);
      case dr::GraphValue::Kind::fixed:
        return text_ref(v.text);
      case dr::GraphValue::Kind::chunk:
        return value(*v.chunk);
    }
    return Py_NewRef(Py_None);
  }
  PyObject* value(const dr::ChunkValue& v) {
    using K = dr::ChunkValue::Kind;
    if (v.origin != nullptr) return Py_NewRef(static_cast<PyObject*>(const_cast<void*>(v.origin)));
    switch (v.kind) {
      case K::absent:
      case K::null:
        return Py_NewRef(Py_None);
      case K::list: {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.items.size()));
        if (!list) return nullptr;
        for (size_t i = 0; i < v.items.size(); ++i) {
          PyObject* item = value(v.items[i]);
          if (!item) {
            Py_DECREF(list);
            return nullptr;
          }
          PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
      }
      case K::map: {
        PyObject* d = _PyDict_NewPresized(static_cast<Py_ssize_t>(v.entries.size()));
        if (!d) return nullptr;
        for (const dr::ChunkEntry& e : v.entries) {
          if (!builder_.set_item(d, e.key, value(e.value))) {
            Py_DECREF(d);
            return nullptr;
          }
        }
        return d;
      }
      default:
        return builder_.build_raw(v.to_json());
    }
  }

  PyValueBuilder builder_;
};

// The generate operation binds by hand: the chunks are read and written as
// Python objects at the edge.
namespace data_generator_regulation_family {
using namespace data_generator;
using namespace data_generator::regulation;
constexpr HandBound by_hand{"generate"};
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view) {
  auto params = std::make_shared<DeclaredParams>("IDRegulationGraphDataGenerator", "generate");
  // A new list of new dictionaries: each element and its metadata copied
  // shallowly (nested values shared), with the graph keys set. Options are
  // accepted and ignored.
  def_documented(
      cls, "IDRegulationGraphDataGenerator", "generate",
      [params](py::object self_object, py::args args, py::kwargs kwargs) -> py::object {
        auto& self = self_object.cast<dr::IDRegulationGraphDataGenerator&>();
        py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
        std::vector<py::object> values = params->bind(args, rest);
        py::handle elements = values[0];
        // A subclass logs under its own class name.
        const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(
            self_object.get_type().attr("__name__").cast<std::string>());
        codec::GraphReader reader;
        dr::GraphDocument document = reader.read(elements);
        // The run's own log lines are written here, under the lock they need.
        self.log_start(logger);
        std::vector<dr::GraphAdditions> additions;
        bool mapped = false;
        additions = without_gil([](auto& self, dr::GraphDocument& document, const vorn_core::Logger& logger,
                                   bool& mapped) { return self.map_records(document, logger, mapped); },
                                self, document, logger, mapped);
        if (mapped) self.log_summary(additions, logger);
        py::list out(additions.size());
        if (!additions.empty()) {
          GcPause pause;
          GraphWriter writer;
          // A tuple (read the JSON way) is answered like a list.
          py::list list = PyList_Check(elements.ptr())
                              ? py::reinterpret_borrow<py::list>(elements)
                              : py::list(py::reinterpret_borrow<py::object>(elements));
          auto copy = [](py::handle d) {
            PyObject* c = PyDict_Copy(d.ptr());
            if (!c) throw py::error_already_set();
            return py::reinterpret_steal<py::dict>(c);
          };
          static PyObject* const nodes_key = codec::interned("nodes");
          static PyObject* const edges_key = codec::interned("edges");
          static PyObject* const meta_key = codec::interned("graph_generation_meta");
          PyObject* const metadata_key = codec::element_keys().metadata;
          auto put = [](py::handle d, PyObject* key, py::handle value) {
            if (PyDict_SetItem(d.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
          };
          for (size_t i = 0; i < additions.size(); ++i) {
            const dr::GraphAdditions& a = additions[i];
            py::dict element = copy(list[i]);
            PyObject* metadata = PyDict_GetItemWithError(element.ptr(), metadata_key);
            if (!metadata && PyErr_Occurred()) throw py::error_already_set();
            py::dict meta = metadata == nullptr || metadata == Py_None ? py::dict() : copy(metadata);
            put(meta, nodes_key, writer.nodes(a.nodes));
            put(meta, edges_key, writer.edges(a.edges));
            if (!a.generation_meta.is_null()) put(meta, meta_key, writer.json(a.generation_meta));
            put(element, metadata_key, meta);
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), element.release().ptr());
          }
        }
        free_without_gil(additions, document);  // while other threads may run
        reader.release();
        return out;
      });
}
#include "python/bind/declaration_family.inc"
}  // namespace data_generator_regulation_family

}  // namespace

void bind_data_generator_regulation(py::module_& m) {
  data_generator_regulation_family::bind_family<"data_generator_regulation">(m);
}

}  // namespace vorn_tessary::py_bind
