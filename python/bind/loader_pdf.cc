// vorn_tessary.loader.pdf: the PDF loaders.
#include "python/bind/common.h"
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_word_loader.h"

namespace vorn_tessary::py_bind {

VT_BINDING(100, loader_pdf) {
  auto m = native.def_submodule("loader_pdf", "PDF loaders.");
  using loader::pdf::PDFMinerLoader;
  using loader::pdf::PDFMinerWordLoader;
  publish(py::class_<PDFMinerLoader, loader::BaseLoader, std::shared_ptr<PDFMinerLoader>>(
              m, "PDFMinerLoader")
              .def(py::init<>()),
          "vorn_tessary.loader.pdf");
  publish(py::class_<PDFMinerWordLoader, loader::BaseLoader, std::shared_ptr<PDFMinerWordLoader>>(
              m, "PDFMinerWordLoader")
              .def(py::init<>()),
          "vorn_tessary.loader.pdf");
}

}  // namespace vorn_tessary::py_bind
