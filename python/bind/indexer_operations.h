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
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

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

// The indexer a Python caller constructs: it keeps the store map and error
// list as the caller gave them, so that `data_store_map` and
// `retryable_exceptions` read back the caller's own objects.
template <typename Indexer>
class HostIndexer : public Indexer {
 public:
  HostIndexer(py::handle map, int64_t cache_size, py::handle retry)
      : Indexer(store_map(map), cache_size, retryable(retry)), map_(map), retry_(retry) {}
  const py::object& given_map() const { return map_.get(); }
  const py::object& given_retryable() const { return retry_.get(); }

 private:
  PyRef map_;
  PyRef retry_;
};

// The vector indexer a Python caller constructs: a Python subclass's own
// `_build_write_payload` and `_embed_inputs` are the ones the native write
// pipeline calls.
class HostVectorIndexer : public HostIndexer<indexer::VectorDBIndexer> {
 public:
  using HostIndexer::HostIndexer;
  Payload build_write_payload(const std::vector<vorn_core::Chunk>& chunks,
                              vorn_datastore::BaseVectorCapability& vector_capability) override;
  std::vector<vorn_datastore::Vector> embed_inputs(
      vorn_datastore::BaseVectorCapability& vector_capability,
      const std::vector<std::string>& inputs) override;
};

// The fields a host reads: `logger` (named after the instance's class),
// `data_store_map` and `retryable_exceptions` (the constructor's, or the
// module defaults when absent or empty).
template <typename Indexer, typename Cls>
void bind_fields(Cls& c) {
  auto given_or = [](const py::object& given, const char* fallback) -> py::object {
    if (given && PyObject_IsTrue(given.ptr()) == 1) return given;
    return imported("vorn_tessary.indexer._db_constants").attr(fallback);
  };
  c.def_property_readonly("logger", [](py::handle self) {
        return imported("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
      })
      .def_property_readonly("data_store_map", [given_or](const Indexer& self) {
        const auto* host = dynamic_cast<const HostIndexer<Indexer>*>(&self);
        return given_or(host ? host->given_map() : py::object(), "DEFAULT_DATA_STORE_MAP");
      })
      .def_property_readonly("retryable_exceptions", [given_or](const Indexer& self) {
        const auto* host = dynamic_cast<const HostIndexer<Indexer>*>(&self);
        return given_or(host ? host->given_retryable() : py::object(), "DEFAULT_RETRYABLE_EXCEPTIONS");
      });
}

// Binds a store-backed indexer class (VectorDBIndexer, FulltextDBIndexer):
// its constructor, fields, the nine operations and its public module.
// `Host` is the class a Python caller's instance is.
template <typename Indexer, typename Host, typename... Extra>
auto bind_db_indexer(py::module_& m, const char* name, int64_t default_cache_size, const char* module) {
  auto cls = py::class_<Indexer, Extra..., indexer::BaseIndexer, std::shared_ptr<Indexer>>(m, name);
  cls.def(py::init([](py::handle map, int64_t cache_size, py::handle retry) {
        return std::shared_ptr<Indexer>(std::make_shared<Host>(map, cache_size, retry));
      }), py::arg("data_store_map") = py::none(), py::arg("cache_size") = default_cache_size,
      py::arg("retryable_exceptions") = py::none());
  bind_fields<Indexer>(cls);
  bind_operations<Indexer>(cls);
  publish(cls, module);
  return cls;
}

}  // namespace vorn_tessary::py_bind
