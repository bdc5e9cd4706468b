// vorn_tessary.loader.pdf: the MuPDF block, span and page loaders.
#include "python/bind/common.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_word_loader.h"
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
                   return from_json(out);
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
                  .def_property_readonly("dpi", &PDFPageLoader::dpi);
  publish(page, "vorn_tessary.loader.pdf");

  using loader::pdf::PDFMinerLoader;
  using loader::pdf::PDFMinerWordLoader;
  publish(py::class_<PDFMinerLoader, BaseLoader, std::shared_ptr<PDFMinerLoader>>(
              m, "PDFMinerLoader", "One element per text box of each PDF page, as pdfminer lays it out.")
              .def(py::init<>()),
          "vorn_tessary.loader.pdf");
  publish(py::class_<PDFMinerWordLoader, BaseLoader, std::shared_ptr<PDFMinerWordLoader>>(
              m, "PDFMinerWordLoader", "One element per word of each PDF page, as pdfminer lays it out.")
              .def(py::init<>()),
          "vorn_tessary.loader.pdf");
}

}  // namespace vorn_tessary::py_bind
