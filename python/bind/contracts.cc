// The native component bases. Each binds its operation once, with Python's
// parameter names and keyword options, converting by value and releasing
// the GIL while native code runs; every native component inherits it. The
// Python abstract bases (vorn_tessary.loader.base_loader.BaseLoader, ...)
// register these classes, so native components are instances of them.
#include "python/bind/common.h"
#include "python/bind/parser_options.h"
#include "vorn_tessary/converter/base_converter.h"
#include "vorn_tessary/downloader/base_downloader.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/krv_router/base_krv_router.h"
#include "vorn_tessary/virus_scanner/base_virus_scanner.h"

namespace vorn_tessary::py_bind {

VT_BINDING(20, contracts) {
  auto m = native.def_submodule("contracts", "Native bases of the component families.");

  py::class_<loader::BaseLoader, std::shared_ptr<loader::BaseLoader>>(m, "BaseLoader")
      .def("load", [](loader::BaseLoader& self, const std::string& source, py::handle loaded,
                      py::kwargs kwargs) {
        Json in = to_json(loaded), opts = to_json(kwargs), out;
        {
          py::gil_scoped_release nogil;
          out = self.load(source, in, opts);
        }
        return from_json(out);
      }, py::arg("source"), py::arg("loaded_elements") = py::none());

  py::class_<parser::BaseParser, std::shared_ptr<parser::BaseParser>>(m, "BaseParser")
      .def("parse", [](parser::BaseParser& self, py::handle loaded, py::kwargs kwargs) {
        Json in = to_json(loaded), out;
        auto [opts, functions] = split_parse_options(kwargs);
        {
          py::gil_scoped_release nogil;
          out = self.parse_with(std::move(in), opts, functions);
        }
        return from_json(out);
      }, py::arg("loaded_elements"));

  py::class_<chunker::BaseChunker, std::shared_ptr<chunker::BaseChunker>>(m, "BaseChunker")
      .def("chunk", [](chunker::BaseChunker& self, py::handle elements, py::kwargs kwargs) {
        Json in = to_json(elements), opts = to_json(kwargs), out;
        {
          py::gil_scoped_release nogil;
          out = self.chunk(in, opts);
        }
        return from_json(out);
      }, py::arg("elements"));

  py::class_<data_generator::BaseDataGenerator,
             std::shared_ptr<data_generator::BaseDataGenerator>>(m, "BaseDataGenerator")
      .def("generate", [](data_generator::BaseDataGenerator& self, py::handle elements,
                          py::kwargs kwargs) {
        Json in = to_json(elements), opts = to_json(kwargs), out;
        {
          py::gil_scoped_release nogil;
          out = self.generate(in, opts);
        }
        return from_json(out);
      }, py::arg("elements"));

  py::class_<krv_router::BaseKRVRouter, std::shared_ptr<krv_router::BaseKRVRouter>>(m, "BaseKRVRouter")
      .def("route", [](krv_router::BaseKRVRouter& self, py::handle source, py::kwargs kwargs) {
        Json in = to_json(source), opts = to_json(kwargs), out;
        {
          py::gil_scoped_release nogil;
          out = self.route(in, opts);
        }
        return from_json(out);
      }, py::arg("source"));

  py::class_<downloader::BaseDownloader, std::shared_ptr<downloader::BaseDownloader>>(m, "BaseDownloader")
      .def("download", [](downloader::BaseDownloader& self, const std::string& source,
                          const std::string& output, py::kwargs kwargs) {
        Json opts = to_json(kwargs);
        py::gil_scoped_release nogil;
        return self.download(source, output, opts);
      }, py::arg("source"), py::arg("output"));

  py::class_<converter::BaseConverter, std::shared_ptr<converter::BaseConverter>>(m, "BaseConverter")
      .def("convert", [](converter::BaseConverter& self, const std::string& source,
                         const std::string& output, py::kwargs kwargs) {
        Json opts = to_json(kwargs);
        py::gil_scoped_release nogil;
        return self.convert(source, output, opts);
      }, py::arg("source"), py::arg("output"));

  py::class_<virus_scanner::BaseVirusScanner, std::shared_ptr<virus_scanner::BaseVirusScanner>>(
      m, "BaseVirusScanner")
      .def("scan", [](virus_scanner::BaseVirusScanner& self, const std::string& source,
                      py::kwargs kwargs) {
        Json opts = to_json(kwargs);
        py::gil_scoped_release nogil;
        self.scan(source, opts);
      }, py::arg("source"));

  using indexer::BaseIndexer;
  py::class_<BaseIndexer, std::shared_ptr<BaseIndexer>>(m, "BaseIndexer")
      .def("index_file_chunks", [](BaseIndexer& self, Json elements, const std::string& file_id,
                                   py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.index_file_chunks(elements, file_id, opts);
      }, py::arg("elements"), py::arg("file_id"))
      .def("get_file_chunks", [](BaseIndexer& self, const std::string& file_id, int64_t page,
                                 int64_t size, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.get_file_chunks(file_id, page, size, opts);
      }, py::arg("file_id"), py::arg("page") = 0, py::arg("size") = 20)
      .def("delete_file_chunks", [](BaseIndexer& self, const std::string& file_id, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.delete_file_chunks(file_id, opts);
      }, py::arg("file_id"))
      .def("index_chunks", [](BaseIndexer& self, Json elements, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.index_chunks(elements, opts);
      }, py::arg("elements"))
      .def("index_chunk", [](BaseIndexer& self, Json element, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.index_chunk(element, opts);
      }, py::arg("element"))
      .def("get_chunk", [](BaseIndexer& self, const std::string& chunk_id,
                           const std::string& file_id, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.get_chunk(chunk_id, file_id, opts);
      }, py::arg("chunk_id"), py::arg("file_id"))
      .def("update_chunk", [](BaseIndexer& self, Json element, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.update_chunk(element, opts);
      }, py::arg("element"))
      .def("update_chunk_metadata", [](BaseIndexer& self, const std::string& chunk_id,
                                       const std::string& file_id, Json metadata, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.update_chunk_metadata(chunk_id, file_id, metadata, opts);
      }, py::arg("chunk_id"), py::arg("file_id"), py::arg("metadata"))
      .def("delete_chunk", [](BaseIndexer& self, const std::string& chunk_id,
                              const std::string& file_id, py::kwargs kw) {
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return self.delete_chunk(chunk_id, file_id, opts);
      }, py::arg("chunk_id"), py::arg("file_id"));
}

}  // namespace vorn_tessary::py_bind
