// vorn_tessary.loader: PipelineLoader and the loader helpers, with an
// adapter for a caller's own cache object.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/page_collector.h"
#include "python/bind/py_cache.h"
#include "vorn_datastore/cache.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pipeline_loader.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {
namespace {

using loader::PipelineLoader;

std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// Decides two things: render tracks such an object against cycles, and object_attributes reads its
// fields. An object without a __dict__, such as one whose class uses only __slots__, yields no
// attributes and prints as its type name alone.
bool has_dict(py::handle obj) { return py::hasattr(obj, "__dict__"); }

// Declared ahead because render and object_attributes call each other.
std::string render(py::handle value, py::set& visited);

// An object's public fields as "name=rendering" sorted by name, else its
// text form when free of addresses, else "". Never raises.
std::string object_attributes(py::handle obj, py::set& visited) {
  // A Python error in any nested rendering, for example a dict whose keys cannot be sorted, ends
  // here as "", and render then prints just the type name of the object.
  try {
    if (!has_dict(obj)) return "";
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto item : py::dict(obj.attr("__dict__"))) {
      std::string name = py::str(item.first);
      if (name.starts_with("_") || name == "logger") continue;
      entries.emplace_back(name, render(item.second, visited));
    }
    if (!entries.empty()) {
      // Sorting makes the text independent of the order in which fields were assigned: b=1 set
      // before a="x" still gives "a=x,b=1".
      std::sort(entries.begin(), entries.end());
      std::string out;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ",";
        out += entries[i].first + "=" + entries[i].second;
      }
      return out;
    }
    std::string text = py::str(obj);
    py::object re = imported("re");
    // An address changes from run to run, so a default text such as "<m.C object at 0x7f12>" would
    // give a different result each time. Such text is dropped and the type name stands in for it.
    if (!re.attr("search")("0x[0-9a-fA-F]+|<[^>]{0,100}object[^>]{0,100}>|<[^>]{0,100}at[^>]{0,100}>", text)
             .is_none()) {
      return "";
    }
    return text;
  } catch (py::error_already_set&) {
    return "";
  }
}

// Turns a value into text by recursion, e.g. {"b": [1, None], "a": "x"} becomes
// "{a:x,b:[1,None]}". An object of class Cfg with the field n=3 goes through object_attributes and
// becomes "Cfg(n=3)".
std::string render(py::handle value, py::set& visited) {
  py::int_ id(reinterpret_cast<intptr_t>(value.ptr()));
  // Identity is the object's address, and entries stay in the set for the whole rendering. A
  // container met a second time, in a cycle or merely shared by two fields, therefore prints as a
  // marker such as "<circular_ref:list>".
  if (visited.contains(id)) return "<circular_ref:" + type_name(value) + ">";
  const bool container =
      py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value) || py::isinstance<py::dict>(value);
  // Added before its contents are visited, or a list holding itself would recurse without end.
  // Plain values stay out, because Python shares objects such as None and small ints, and their
  // second use would print as a marker.
  if (container || has_dict(value)) visited.add(id);
  if (value.is_none()) return "None";
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "True" : "False";
  if (py::isinstance<py::int_>(value)) return py::str(value);
  if (py::isinstance<py::float_>(value)) return py::repr(value);
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    std::string out = "[";
    bool first = true;
    for (py::handle item : value) {
      if (!first) out += ",";
      first = false;
      out += render(item, visited);
    }
    return out + "]";
  }
  if (py::isinstance<py::dict>(value)) {
    // sorted() over a dict yields its keys, so insertion order has no effect on the text. The keys
    // must be comparable with each other: mixed int and str keys raise TypeError.
    py::list keys = imported("builtins").attr("sorted")(value);
    std::string out = "{";
    bool first = true;
    for (py::handle k : keys) {
      if (!first) out += ",";
      first = false;
      out += std::string(py::str(k)) + ":" + render(value[k], visited);
    }
    return out + "}";
  }
  std::string attrs = object_attributes(value, visited);
  return attrs.empty() ? type_name(value) : type_name(value) + "(" + attrs + ")";
}

// The class name and identifier of a caller's Python loader, from its
// instance fields (without "logger"), sorted by name.
std::pair<std::string, std::string> describe_python_loader(py::handle loader) {
  // Takes the GIL itself, so the describer built in add_loader can be called from native code that
  // runs without it.
  return with_gil([loader] {
    py::dict attrs = py::dict(loader.attr("__dict__"));
    // One set serves all fields of the loader. The loader itself is not in it at the start, so a
    // field pointing back to it is rendered one level deep before the marker appears.
    py::set visited;
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto item : attrs) {
      std::string name = py::str(item.first);
      // Names with a leading underscore are kept here, unlike in object_attributes, so a loader's
      // private settings are part of its identifier.
      if (name == "logger") continue;
      entries.emplace_back(name, render(item.second, visited));
    }
    std::sort(entries.begin(), entries.end());
    // A dict keeps insertion order, so filling it from the sorted entries fixes its repr. Fields
    // b=2 and a="x" give "{'a': 'x', 'b': '2'}", with each value already turned into a string.
    py::dict printed;
    for (const auto& [k, v] : entries) printed[py::str(k)] = py::str(v);
    return std::pair<std::string, std::string>(type_name(loader), py::str(py::repr(printed)));
  });
}

namespace loader_family {
using namespace loader;
// The pipeline's instances keep the caller's loader objects in their __dict__.
constexpr bool dynamic_attributes(std::string_view component) { return component == "PipelineLoader"; }
// Has to agree with bind_by_hand: "__init__" and "load" are tested there by name and add_loader is
// what remains. Another name added here needs its own branch before that last binding.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return component == "PipelineLoader" &&
         (operation == "__init__" || operation == "add_loader" || operation == "load");
}
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view operation) {
  if (operation == "__init__") {
    def_init(cls, "PipelineLoader", py::init([](py::handle cache) {
               return std::make_shared<PipelineLoader>(PyHybridCache::of(cache));
             }),
             py::arg("cache_data_store") = py::none());
    return;
  }
  if (operation == "load") {
    // The last loader's parts become Python values while it still reads
    // (a long PDF's pages), so its elements never exist twice at once.
    auto params = std::make_shared<DeclaredParams>("PipelineLoader", "load");
    def_documented(cls, "PipelineLoader", "load",
                   [params](py::object py_self, py::args args, py::kwargs kwargs) {
                     PipelineLoader& self = self_of<PipelineLoader>(py_self);
                     py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
                     // Binding comes before options_json reads rest, because the keyword arguments
                     // left beside the declared parameters become the options.
                     std::vector<py::object> values = params->bind(args, rest);
                     const std::string source = declared_arg<PathText>(*params, 0, values[0]).value;
                     const Json options = options_json(rest);
                     PyPageCollector parts;
                     GcPause pause;
                     // Returns false for a last loader of another type, leaving the pipeline to
                     // load it in the usual way. True means the parts have already gone to the
                     // collector. The captured locals outlive the call, since run_native returns
                     // before they go out of scope.
                     auto in_parts = [&](loader::BaseLoader& last, const loader::LoadedElements& loaded,
                                         const Json& opts) {
                       auto* text_loader = dynamic_cast<loader::pdf::MuPDFTextLoader*>(&last);
                       if (!text_loader) return false;
                       text_loader->load(source, loaded, opts, nullptr, std::ref(parts));
                       return true;
                     };
                     std::optional<loader::LoadedElements> out =
                         run_native([&] { return self.load(source, options, in_parts); });
                     // An empty optional means in_parts took over the last loader, so the result
                     // is in the collector. Otherwise the elements are converted here, after the
                     // native work has ended.
                     if (!out) return py::object(parts.result());
                     return write_loaded_elements(*out);
                   });
    return;
  }
  // The caller's own objects are kept for `loaders`.
  def_plain(
      cls, "PipelineLoader", "add_loader",
      [](PipelineLoader& self, py::handle loader) {
        // The Python objects are kept beside the native list, so `loaders`
        // hands back what the caller added.
        py::object me = py::cast(&self, py::return_value_policy::reference);
        // pybind11 finds the existing Python instance for a registered pointer, so the list lands
        // on the caller's own pipeline object. It is made on the first add, which relies on the
        // dynamic attributes enabled above.
        if (!py::hasattr(me, "_loaders")) me.attr("_loaders") = py::list();
        me.attr("_loaders").attr("append")(loader);
        std::shared_ptr<loader::BaseLoader> native_loader = as_loader(loader);
        loader::LoaderDescriber describe;
        // An instance of the bound BaseLoader leaves the describer empty. For another object the
        // describer holds a PyRef through a shared_ptr, so copies of the std::function share one
        // reference and the loader stays alive as long as they do.
        if (!py::isinstance<loader::BaseLoader>(loader)) {
          auto ref = std::make_shared<PyRef>(loader);
          describe = [ref] { return describe_python_loader(ref->get()); };
        }
        self.add_loader(std::move(native_loader), std::move(describe));
      },
      py::arg("loader"));
}
#include "python/bind/declaration_family.inc"
// A source may be given as os.PathLike too.
void check_extension(const FileExtensionValidator& self, const PathText& source,
                     const std::string& component) {
  self.check(source.value, component);
}
template <>
struct native_member_of<FileExtensionValidator, "check"> {
  // Puts the free function in place of the member, so that "check" takes a PathText and passes on
  // its text.
  static constexpr auto member = &check_extension;
};
}  // namespace loader_family

}  // namespace

void bind_loader(py::module_& m) {
  // Has to run before bound_class, which fetches the PipelineLoader class in order to extend it.
  loader_family::bind_family<"loader">(m);
  auto cls = bound_class<PipelineLoader>();
  cls.def_property_readonly(
         "loaders",
         [](py::object self) -> py::object {
           // Hands out the stored list itself, so a change made to it shows in later reads but
           // does not reach the native list of loaders. Before the first add_loader a new empty
           // list is returned and not kept.
           if (py::hasattr(self, "_loaders")) return self.attr("_loaders");
           return py::list();
         },
         "The loaders in the order they were added (the objects themselves).")
      .def("_get_pipeline_loader_cache_key_prefix",
           [](PipelineLoader& self, py::kwargs kw) { return self.cache_key_prefix(to_json(kw)); });

  m.def(
      "create_base_element_metadata",
      [](const PathText& source, const std::string& type) {
        return std::make_shared<model::ElementMetadata>(loader::create_base_element_metadata(source, type));
      },
      py::arg("source"), py::arg("source_type"));
  m.def("trim_table_empty_cells", &loader::trim_table_empty_cells, py::arg("table"));
}

}  // namespace vorn_tessary::py_bind
