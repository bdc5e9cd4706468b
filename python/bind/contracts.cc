// vorn_tessary._native.contracts: the native component bases. Each binds its
// operations once (op<>: Python's parameter names, keyword options,
// conversion by value, the GIL released while native code runs); every
// native component inherits them. The Python abstract bases
// (vorn_tessary.loader.base_loader.BaseLoader, ...) register these classes,
// so native components are instances of them.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/converter/base_converter.h"
#include "vorn_tessary/downloader/base_downloader.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/krv_router/base_krv_router.h"
#include "vorn_tessary/virus_scanner/base_virus_scanner.h"

namespace vorn_tessary::py_bind {

void bind_contracts(py::module_& m) {
  using loader::BaseLoader;
  auto base_loader = py::class_<BaseLoader, std::shared_ptr<BaseLoader>>(
      m, "BaseLoader", class_doc("BaseLoader").c_str());
  def_declared<&BaseLoader::load>(base_loader, "BaseLoader", "load");

  using parser::BaseParser;
  auto base_parser = py::class_<BaseParser, std::shared_ptr<BaseParser>>(
      m, "BaseParser", class_doc("BaseParser").c_str());
  def_parse(base_parser, "BaseParser");

  using chunker::BaseChunker;
  auto base_chunker = py::class_<BaseChunker, std::shared_ptr<BaseChunker>>(
      m, "BaseChunker", class_doc("BaseChunker").c_str());
  def_declared<&BaseChunker::chunk>(base_chunker, "BaseChunker", "chunk");

  using data_generator::BaseDataGenerator;
  auto base_generator = py::class_<BaseDataGenerator, std::shared_ptr<BaseDataGenerator>>(
      m, "BaseDataGenerator", class_doc("BaseDataGenerator").c_str());
  def_declared<&BaseDataGenerator::generate>(base_generator, "BaseDataGenerator", "generate");

  using krv_router::BaseKRVRouter;
  py::class_<BaseKRVRouter, std::shared_ptr<BaseKRVRouter>>(m, "BaseKRVRouter")
      .def("route", op<&BaseKRVRouter::route>(), py::arg("source"));

  using downloader::BaseDownloader;
  py::class_<BaseDownloader, std::shared_ptr<BaseDownloader>>(m, "BaseDownloader")
      .def("download", op<&BaseDownloader::download>(), py::arg("source"), py::arg("output"));

  using converter::BaseConverter;
  py::class_<BaseConverter, std::shared_ptr<BaseConverter>>(m, "BaseConverter")
      .def("convert", op<&BaseConverter::convert>(), py::arg("source"), py::arg("output"));

  using virus_scanner::BaseVirusScanner;
  py::class_<BaseVirusScanner, std::shared_ptr<BaseVirusScanner>>(m, "BaseVirusScanner")
      .def("scan", op<&BaseVirusScanner::scan>(), py::arg("source"));

  using indexer::BaseIndexer;
  auto indexer = py::class_<BaseIndexer, std::shared_ptr<BaseIndexer>>(
      m, "BaseIndexer", class_doc("BaseIndexer").c_str());
  def_declared<&BaseIndexer::index_file_chunks>(indexer, "BaseIndexer", "index_file_chunks");
  def_declared<&BaseIndexer::get_file_chunks>(indexer, "BaseIndexer", "get_file_chunks");
  def_declared<&BaseIndexer::delete_file_chunks>(indexer, "BaseIndexer", "delete_file_chunks");
  def_declared<&BaseIndexer::index_chunks>(indexer, "BaseIndexer", "index_chunks");
  def_declared<&BaseIndexer::index_chunk>(indexer, "BaseIndexer", "index_chunk");
  def_declared<&BaseIndexer::get_chunk>(indexer, "BaseIndexer", "get_chunk");
  def_declared<&BaseIndexer::update_chunk>(indexer, "BaseIndexer", "update_chunk");
  def_declared<&BaseIndexer::update_chunk_metadata>(indexer, "BaseIndexer", "update_chunk_metadata");
  def_declared<&BaseIndexer::delete_chunk>(indexer, "BaseIndexer", "delete_chunk");
}

}  // namespace vorn_tessary::py_bind
