// vorn_tessary.loader.pdf: the MuPDF block, span and page loaders.
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/merge_combiner.h"
#include "python/bind/page_collector.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_word_loader.h"
#include "vorn_tessary/loader/pdf/pdf_page_loader.h"
#include "vorn_tessary/loader/pdf/pdf_plumber_loader.h"
#include "vorn_tessary/loader/pdf/tabula_loader.h"
#include "vorn_tessary/loader/pdf/text_inject_pdf_plumber_loader.h"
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
  py::object fn = take_option(kwargs, "sort_elements");
  const int truth = fn ? PyObject_IsTrue(fn.ptr()) : 0;
  if (truth == 0) return nullptr;
  if (truth < 0) {
    // The option's truth is tested as each page is sorted: an error raised
    // by it leaves the load as the load's own failure.
    auto error = std::make_shared<py::error_already_set>();
    return [error](std::vector<model::Element>) -> std::vector<model::Element> {
      return with_gil([&]() -> std::vector<model::Element> { throw py::error_already_set(*error); });
    };
  }
  return [sort = py_callback<std::vector<model::Element>(std::vector<model::Element>)>(fn)](
             std::vector<model::Element> page) {
    return sort.with_callable([&](const py::object& fn) {
      py::list items;
      for (model::Element& e : page) items.append(py::cast(std::make_shared<model::Element>(std::move(e))));
      py::object result = fn(items);
      std::vector<model::Element> out;
      for (py::handle item : result) out.push_back(*item.cast<std::shared_ptr<model::Element>>());
      return out;
    });
  };
}

// One load call's arguments, bound as declared: the source, the earlier
// elements and the keywords left for the options.
struct LoadCall {
  std::string source;
  py::object loaded;
  py::kwargs rest;
};

LoadCall load_call(const DeclaredParams& params, const py::args& args, const py::kwargs& kwargs) {
  LoadCall call{{}, {}, kwargs ? kwargs : py::kwargs()};
  std::vector<py::object> values = params.bind(args, call.rest);
  call.source = declared_arg<PathText>(params, 0, values[0]).value;
  call.loaded = values[1];
  return call;
}

// A text loader's load, bound by hand: the sort_elements callable, and
// pages that become Python values as they are read.
template <class Cls>
void def_text_load(Cls& cls, const char* name) {
  using Loader = typename Cls::type;
  auto params = std::make_shared<DeclaredParams>(name, "load");
  def_documented(cls, name, "load", [params](py::object py_self, py::args args, py::kwargs kwargs) {
    Loader& self = self_of<Loader>(py_self);
    LoadCall call = load_call(*params, args, kwargs);
    SortElements sort = sort_option(call.rest);
    const loader::LoadedElements in = read_loaded_elements(call.loaded);
    const Json opts = to_json(call.rest);
    if (sort) return write_elements(run_native([&] { return self.load(call.source, in, opts, sort); }));
    PyPageCollector pages;
    GcPause pause;
    run_native([&] { self.load(call.source, in, opts, nullptr, std::ref(pages)); });
    return py::object(pages.result());
  });
}

std::vector<model::Element> element_list_of(py::handle list) {
  std::vector<model::Element> out;
  for (py::handle item : list) out.push_back(*item.cast<std::shared_ptr<model::Element>>());
  return out;
}

// A table loader's load: it binds the combiner option by hand (a caller's
// Python callable), the rest as declared.
template <class Cls>
void def_table_load(Cls& cls, const char* name) {
  using Loader = typename Cls::type;
  auto params = std::make_shared<DeclaredParams>(name, "load");
  def_documented(cls, name, "load", [params](py::object py_self, py::args args, py::kwargs kwargs) {
    Loader& self = self_of<Loader>(py_self);
    LoadCall call = load_call(*params, args, kwargs);
    loader::pdf::MergeCombiner combiner = combiner_option(call.rest);
    const loader::LoadedElements in = read_loaded_elements(call.loaded);
    const Json opts = to_json(call.rest);
    return write_elements(run_native([&] { return self.load(call.source, in, opts, combiner); }));
  });
}

// merge_loaded_elements_by_coordinates over Python Element lists: the new
// list is updated in place and the result holds the caller's own objects.
py::list merge_by_coordinates(py::list loaded, py::list existing, py::kwargs kwargs) {
  loader::pdf::MergeCombiner combiner = combiner_option(kwargs);
  std::vector<model::Element> new_elements = element_list_of(loaded);
  const std::vector<model::Element> old_elements = element_list_of(existing);
  std::vector<std::pair<bool, size_t>> origin;
  Json opts = to_json(kwargs);
  std::vector<model::Element> merged =
      loader::pdf::merge_loaded_elements_by_coordinates(new_elements, old_elements, opts, combiner, &origin);
  for (size_t i = 0; i < new_elements.size(); ++i) {
    std::shared_ptr<model::Element> current = loaded[i].cast<std::shared_ptr<model::Element>>();
    if (current->metadata != new_elements[i].metadata || current->text != new_elements[i].text ||
        current->structure != new_elements[i].structure) {
      loaded[i] = py::cast(std::make_shared<model::Element>(new_elements[i]));
    }
  }
  py::list out;
  for (const auto& [is_new, index] : origin) out.append(is_new ? loaded[index] : existing[index]);
  return out;
}

// The first four numbers of a box or coordinates list `name`. A shorter
// sequence fails at the missing index; an item that is no number raises
// TypeError naming it, its place and the list.
std::array<double, 4> four(py::handle seq, const char* name) {
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    py::object item = seq[py::int_(i)];
    out[i] = PyFloat_AsDouble(item.ptr());
    if (out[i] == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw TypeError(std::string(name) + " must hold numbers, got " + py::repr(item).cast<std::string>() +
                      " of type " + py::type::of(item).attr("__name__").cast<std::string>() + " at index " +
                      std::to_string(i) + " of " + py::repr(seq).cast<std::string>());
    }
  }
  return out;
}

namespace loader_pdf_family {
using namespace loader;
using namespace loader::pdf;
// The cloud service loaders are python/bind/loader_pdf_cloud.cc's.
constexpr bool owns(std::string_view module) {
  return module.starts_with("vorn_tessary.loader.pdf.") &&
         !module.starts_with("vorn_tessary.loader.pdf.ostra_") &&
         !module.starts_with("vorn_tessary.loader.pdf.azure_") &&
         !module.starts_with("vorn_tessary.loader.pdf.adobe_");
}
// The MuPDF text loaders and the table loaders bind their load by hand.
constexpr bool text_loader(std::string_view component) {
  return component == "MuPDFLoader" || component == "MuPDFSpanLoader";
}
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "load" && (text_loader(component) || component == "PDFPlumberLoader" ||
                                 component == "TextInjectPDFPlumberLoader" || component == "TabulaLoader");
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  if constexpr (std::is_base_of_v<MuPDFTextLoader, typename Cls::type>) {
    def_text_load(cls, component);
  } else {
    def_table_load(cls, component);
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_pdf_family

}  // namespace

void bind_loader_pdf(py::module_& m) {
  loader_pdf_family::bind_family(m);
  bound_class<MuPDFLoader>()
      .def_property_readonly("fallback_to_image", &MuPDFLoader::fallback_to_image)
      .def_property_readonly("page_dpi", &MuPDFLoader::page_dpi);
  bound_class<MuPDFSpanLoader>()
      .def_property_readonly("fallback_to_image", &MuPDFSpanLoader::fallback_to_image)
      .def_property_readonly("page_dpi", &MuPDFSpanLoader::page_dpi);
  bound_class<PDFPageLoader>().def_property_readonly("dpi", &PDFPageLoader::dpi);

  m.attr("COORDINATES_LENGTH") = loader::pdf::COORDINATES_LENGTH;
  m.attr("INVALID_PDF_MESSAGE") = std::string(loader::pdf::INVALID_PDF_MESSAGE);
  m.def(
      "bbox_to_coordinates",
      [](py::handle bbox) {
        std::array<double, 4> b = four(bbox, "bbox");
        auto c = loader::pdf::bbox_to_coordinates(b[0], b[1], b[2], b[3]);
        return std::vector<long long>(c.begin(), c.end());
      },
      py::arg("bbox"));
  m.def(
      "calculate_object_intersection_over_box_area",
      [](py::handle object, py::handle box) {
        return loader::pdf::calculate_object_intersection_over_box_area(four(object, "object_coordinates"),
                                                                        four(box, "box_coordinates"));
      },
      py::arg("object_coordinates"), py::arg("box_coordinates"));
  m.def(
      "is_object_inside_box",
      [](py::handle object, py::handle box, double threshold) {
        return loader::pdf::is_object_inside_box(to_json(object), to_json(box), threshold);
      },
      py::arg("object_coordinates"), py::arg("box_coordinates"), py::arg("threshold") = 1);
  m.def("merge_loaded_elements_by_coordinates", &merge_by_coordinates, py::arg("loaded_elements"),
        py::arg("existing_loaded_elements"));
}

}  // namespace vorn_tessary::py_bind
