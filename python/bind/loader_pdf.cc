// vorn_tessary.loader.pdf: the MuPDF block, span and page loaders.
#include <string_view>
#include <unordered_map>

#include "python/bind/common.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"
#include "vorn_tessary/loader/pdf/pdf_page_loader.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {
namespace {

using loader::BaseLoader;
using loader::pdf::MuPDFLoader;
using loader::pdf::MuPDFSpanLoader;
using loader::pdf::PDFPageLoader;
using loader::pdf::SortElements;

// The "sort_elements" option: a Python callable over a page's Element list.
SortElements sort_option(py::kwargs& kwargs) {
  if (!kwargs || !kwargs.contains("sort_elements")) return nullptr;
  py::object fn = kwargs["sort_elements"];
  PyDict_DelItemString(kwargs.ptr(), "sort_elements");
  if (PyObject_IsTrue(fn.ptr()) != 1) return nullptr;
  auto ref = std::make_shared<PyRef>(fn);
  return [ref](std::vector<model::Element> page) {
    py::gil_scoped_acquire gil;
    py::list items;
    for (model::Element& e : page) items.append(py::cast(std::make_shared<model::Element>(std::move(e))));
    py::object result = ref->get()(items);
    std::vector<model::Element> out;
    for (py::handle item : result) out.push_back(*item.cast<std::shared_ptr<model::Element>>());
    return out;
  };
}

// Builds Python values from the element dictionaries of one load. Keys and
// short strings repeat in every element (metadata keys, source, fonts,
// colours): each distinct one is made once and shared, as Python shares
// its interned keys.
class ElementBuilder {
 public:
  ~ElementBuilder() {
    for (auto& [k, v] : strings_) Py_DECREF(v);
  }
  PyObject* build(const Json& v) {
    switch (v.type()) {
      case Json::value_t::string: {
        const std::string& s = v.get_ref<const std::string&>();
        return s.size() <= 64 ? shared(s) : decode(s);
      }
      case Json::value_t::array: {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
        if (!list) return nullptr;
        Py_ssize_t i = 0;
        for (const Json& item : v) {
          PyObject* o = build(item);
          if (!o) {
            Py_DECREF(list);
            return nullptr;
          }
          PyList_SET_ITEM(list, i++, o);
        }
        return list;
      }
      case Json::value_t::object: {
        PyObject* dict = PyDict_New();
        if (!dict) return nullptr;
        for (auto it = v.begin(); it != v.end(); ++it) {
          PyObject* key = shared(it.key());
          PyObject* val = key ? build(it.value()) : nullptr;
          if (!val || PyDict_SetItem(dict, key, val) != 0) {
            Py_XDECREF(key);
            Py_XDECREF(val);
            Py_DECREF(dict);
            return nullptr;
          }
          Py_DECREF(key);
          Py_DECREF(val);
        }
        return dict;
      }
      default:
        return from_json(v).release().ptr();
    }
  }

 private:
  static PyObject* decode(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  }
  PyObject* shared(const std::string& s) {
    auto it = strings_.find(s);
    if (it == strings_.end()) {
      PyObject* o = decode(s);
      if (!o) return nullptr;
      it = strings_.emplace(s, o).first;
    }
    Py_INCREF(it->second);
    return it->second;
  }
  std::unordered_map<std::string_view, PyObject*> strings_;
};

// The element dictionaries as Python objects, built with the cyclic garbage
// collector paused: they hold no cycles, and a load makes many thousands of
// containers that would otherwise trigger collection after collection.
py::object elements_to_python(const Json& elements) {
  const int was_enabled = PyGC_Disable();
  PyObject* out = ElementBuilder().build(elements);
  if (was_enabled) PyGC_Enable();
  if (!out) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(out);
}

template <class Loader>
void bind_text_loader(py::module_& m, const char* name, const char* doc) {
  auto cls = py::class_<Loader, BaseLoader, std::shared_ptr<Loader>>(m, name, doc)
                 .def(py::init<bool, int>(), py::arg("fallback_to_image") = true,
                      py::arg("page_dpi") = 150)
                 .def_property_readonly("fallback_to_image", &Loader::fallback_to_image)
                 .def_property_readonly("page_dpi", &Loader::page_dpi)
                 .def("load", [](Loader& self, const std::string& source, py::handle loaded,
                                 py::kwargs kwargs) {
                   SortElements sort = sort_option(kwargs);
                   Json in = to_json(loaded), opts = to_json(kwargs), out;
                   {
                     py::gil_scoped_release nogil;
                     out = self.load(source, in, opts, sort);
                   }
                   return elements_to_python(out);
                 }, py::arg("source"), py::arg("loaded_elements") = py::none());
  publish(cls, "vorn_tessary.loader.pdf");
}

}  // namespace

VT_BINDING(110, loader_pdf) {
  auto m = native.def_submodule("loader_pdf", "PDF loaders over MuPDF.");
  bind_text_loader<MuPDFLoader>(
      m, "MuPDFLoader", "One element per text block of each PDF page, with images and links.");
  bind_text_loader<MuPDFSpanLoader>(
      m, "MuPDFSpanLoader", "One element per text span of each PDF page, with images and links.");
  auto page = py::class_<PDFPageLoader, BaseLoader, std::shared_ptr<PDFPageLoader>>(
                  m, "PDFPageLoader", "One PAGE element per PDF page with its rendered picture.")
                  .def(py::init<int>(), py::arg("dpi") = 150)
                  .def_property_readonly("dpi", &PDFPageLoader::dpi)
                  .def("load", [](PDFPageLoader& self, const std::string& source,
                                  py::handle loaded, py::kwargs kwargs) {
                    Json in = to_json(loaded), opts = to_json(kwargs), out;
                    {
                      py::gil_scoped_release nogil;
                      out = self.load(source, in, opts);
                    }
                    return elements_to_python(out);
                  }, py::arg("source"), py::arg("loaded_elements") = py::none());
  publish(page, "vorn_tessary.loader.pdf");
}

}  // namespace vorn_tessary::py_bind
