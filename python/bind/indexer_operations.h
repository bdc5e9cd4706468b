// Shared by the binding files of the vector and full-text indexers: the
// store map and retryable errors a caller passes, and the nine operations.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/bind/binding.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/indexer/db_indexer_support.h"

namespace vorn_tessary::py_bind {

// A caller's data_store_map (None = the defaults): store classes, ours or
// derived from ours. Throws TypeError for anything else.
indexer::DataStoreMap store_map(py::handle map);
// A caller's retryable_exceptions (None = none): any Python exception
// classes, matched against a native error as Python sees it.
std::vector<indexer::RetryableError> retryable(py::handle list);

// A page of stored records as Python element dicts ({"chunks",
// "pagination"}, as get_file_chunks answers). Made without the GIL (the
// stored metadata texts are read then), built with it: straight from the
// text into Python objects, or through the element record where only it
// decides (values Python's json reads specially, a record that fails its
// checks, which then raises as get_file_chunks does).
class PyPage {
 public:
  explicit PyPage(indexer::StoredPage page);
  ~PyPage();
  PyPage(const PyPage&) = delete;
  PyPage& operator=(const PyPage&) = delete;
  py::object build();  // needs the GIL

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Names the indexer's logger after the Python class of `self`.
template <typename Indexer>
void name_logger(py::handle self) {
  std::string name = py::type::of(self).attr("__name__").cast<std::string>();
  Indexer& ix = self.cast<Indexer&>();
  if (ix.logger().name() != name) ix.set_logger_name(name);
}

// The nine operations again on the concrete class, so that a Python
// subclass's logger carries its own name.
template <typename Indexer, typename Cls>
void bind_operations(Cls& c) {
  c.def("index_file_chunks", [](py::object self, Json elements, const std::string& file_id, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.index_file_chunks(elements, file_id, opts);
      }, py::arg("elements"), py::arg("file_id"))
      .def("get_file_chunks", [](py::object self, const std::string& file_id, int64_t page, int64_t size,
                                 py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        std::optional<PyPage> ready;
        {
          py::gil_scoped_release nogil;
          ready.emplace(ix.get_file_page(file_id, page, size, opts));
        }
        return ready->build();
      }, py::arg("file_id"), py::arg("page") = 0, py::arg("size") = 20)
      .def("delete_file_chunks", [](py::object self, const std::string& file_id, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.delete_file_chunks(file_id, opts);
      }, py::arg("file_id"))
      .def("index_chunks", [](py::object self, Json elements, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.index_chunks(elements, opts);
      }, py::arg("elements"))
      .def("index_chunk", [](py::object self, Json element, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.index_chunk(element, opts);
      }, py::arg("element"))
      .def("get_chunk", [](py::object self, const std::string& chunk_id, const std::string& file_id,
                           py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.get_chunk(chunk_id, file_id, opts);
      }, py::arg("chunk_id"), py::arg("file_id"))
      .def("update_chunk", [](py::object self, Json element, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.update_chunk(element, opts);
      }, py::arg("element"))
      .def("update_chunk_metadata", [](py::object self, const std::string& chunk_id,
                                       const std::string& file_id, Json metadata, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.update_chunk_metadata(chunk_id, file_id, metadata, opts);
      }, py::arg("chunk_id"), py::arg("file_id"), py::arg("metadata"))
      .def("delete_chunk", [](py::object self, const std::string& chunk_id, const std::string& file_id,
                              py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.delete_chunk(chunk_id, file_id, opts);
      }, py::arg("chunk_id"), py::arg("file_id"));
}

// Binds a store-backed indexer class (VectorDBIndexer, FulltextDBIndexer):
// its constructor, the nine operations and its public module.
template <typename Indexer>
void bind_db_indexer(py::module_& m, const char* name, int64_t default_cache_size, const char* module) {
  auto cls = py::class_<Indexer, indexer::BaseIndexer, std::shared_ptr<Indexer>>(m, name);
  cls.def(py::init([](py::handle map, int64_t cache_size, py::handle retry) {
        return std::make_shared<Indexer>(store_map(map), cache_size, retryable(retry));
      }), py::arg("data_store_map") = py::none(), py::arg("cache_size") = default_cache_size,
      py::arg("retryable_exceptions") = py::none());
  bind_operations<Indexer>(cls);
  publish(cls, module);
}

}  // namespace vorn_tessary::py_bind
