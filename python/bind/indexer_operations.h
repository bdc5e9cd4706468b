// Shared by the binding files of the vector and full-text indexers: the
// store map and retryable errors a caller passes, the page reads, the
// constructor and the fields.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/indexer_chunks.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/indexer/db_indexer.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

namespace vorn_tessary::py_bind {

// A caller's data_store_map (None = the defaults): store classes, ours or
// derived from ours. Throws TypeError for anything else.
indexer::DataStoreMap store_map(py::handle map);
// A caller's retryable_exceptions (None = none): any Python exception
// classes, matched against a native error as Python sees it.
std::vector<indexer::RetryableError> retryable(py::handle list);

// A page of stored records as Python element dicts ({"chunks",
// "pagination"}, as get_file_chunks answers). Made without the GIL: each
// stored row read into an element record (its metadata text through the
// fast parser, or the exact reader where only it decides: values Python's
// json reads specially, a record that fails its checks, which then raises
// as get_file_chunks does); built with it by the element codec.
class PyPage {
 public:
  explicit PyPage(indexer::StoredPage page);
  ~PyPage();
  PyPage(const PyPage&) = delete;
  PyPage& operator=(const PyPage&) = delete;
  py::object build();     // needs the GIL
  py::object elements();  // the list of element dicts alone; needs the GIL

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A read of a store-backed indexer whose answer is built straight from the
// stored text into Python objects (PyPage), which no declaration can say:
// `read(ix, params, values, options)` answers it from the declared
// arguments and the options given beside them.
template <typename Indexer, typename Cls, typename Read>
void bind_page_read(Cls& c, const char* component, const char* op, Read read) {
  auto params = std::make_shared<const DeclaredParams>("BaseIndexer", op);
  def_documented(c, component, op, [params, read](py::object self, py::args args, py::kwargs kwargs) {
    Indexer& ix = self_of<Indexer>(self);
    py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
    std::vector<py::object> values = params->bind(args, rest);
    return read(ix, *params, values, options_json(rest));
  });
}

// get_file_chunks: {"chunks", "pagination"}; get_chunk: the element or None.
template <typename Indexer, typename Cls>
void bind_stored_read(Cls& c, const char* component, std::string_view op) {
  if (op == "get_file_chunks") {
    bind_page_read<Indexer>(
        c, component, "get_file_chunks",
        [](Indexer& ix, const DeclaredParams& params, const std::vector<py::object>& values,
           const Json& opts) {
          const std::string file_id = declared_arg<std::string>(params, 0, values[0]);
          const int64_t page = declared_arg<int64_t>(params, 1, values[1]);
          const int64_t size = declared_arg<int64_t>(params, 2, values[2]);
          PyPage ready = run_native([&] { return PyPage(ix.get_file_page(file_id, page, size, opts)); });
          return ready.build();
        });
    return;
  }
  bind_page_read<Indexer>(
      c, component, "get_chunk",
      [](Indexer& ix, const DeclaredParams& params, const std::vector<py::object>& values, const Json& opts) {
        const std::string chunk_id = declared_arg<std::string>(params, 0, values[0]);
        const std::string file_id = declared_arg<std::string>(params, 1, values[1]);
        auto ready = run_native([&] {
          auto record = ix.get_chunk_record(chunk_id, file_id, opts);
          if (!record) return std::unique_ptr<PyPage>();
          indexer::StoredPage page;
          page.records.push_back(std::move(*record));
          page.size = 1;
          return std::make_unique<PyPage>(std::move(page));
        });
        if (!ready) return py::object(py::none());
        py::list one = ready->elements();
        return py::object(one[size_t{0}]);
      });
}

// The store-backed indexers write a caller's element dicts as chunk
// records (the element codec's read_chunk_input): the members their declared writes bind.
template <typename Indexer, detail::FixedText Op>
struct record_member {};
template <typename Indexer>
struct record_member<Indexer, "index_file_chunks"> {
  static constexpr auto member = &Indexer::index_file_chunk_records;
};
template <typename Indexer>
struct record_member<Indexer, "index_chunks"> {
  static constexpr auto member = &Indexer::index_chunk_records;
};
template <typename Indexer>
struct record_member<Indexer, "index_chunk"> {
  static constexpr auto member = &Indexer::index_chunk_record;
};
template <typename Indexer>
struct record_member<Indexer, "update_chunk"> {
  static constexpr auto member = &Indexer::update_chunk_record;
};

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
  std::vector<vorn_datastore::Vector> embed_inputs(vorn_datastore::BaseVectorCapability& vector_capability,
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
  c.def_property_readonly("logger",
                          [](py::handle self) {
                            return imported("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
                          })
      .def_property_readonly("data_store_map",
                             [given_or](const Indexer& self) {
                               const auto* host = dynamic_cast<const HostIndexer<Indexer>*>(&self);
                               return given_or(host ? host->given_map() : py::object(),
                                               "DEFAULT_DATA_STORE_MAP");
                             })
      .def_property_readonly("retryable_exceptions", [given_or](const Indexer& self) {
        const auto* host = dynamic_cast<const HostIndexer<Indexer>*>(&self);
        return given_or(host ? host->given_retryable() : py::object(), "DEFAULT_RETRYABLE_EXCEPTIONS");
      });
}

// What a store-backed indexer's declaration cannot say, bound by hand:
// its constructor (a `Host` keeping the caller's store map and error
// classes) and its two page reads.
constexpr bool db_indexer_by_hand(std::string_view operation) {
  return operation == "__init__" || operation == "get_file_chunks" || operation == "get_chunk";
}
template <typename Host, typename Cls>
void bind_db_indexer_by_hand(Cls& cls, const char* name, std::string_view operation,
                             int64_t default_cache_size) {
  using Indexer = typename Cls::type;
  if (operation != "__init__") {
    bind_stored_read<Indexer>(cls, name, operation);
    return;
  }
  def_init(cls, name, py::init([](py::handle map, int64_t cache_size, py::handle retry) {
             return std::shared_ptr<Indexer>(std::make_shared<Host>(map, cache_size, retry));
           }),
           py::arg("data_store_map") = py::none(), py::arg("cache_size") = default_cache_size,
           py::arg("retryable_exceptions") = py::none());
}

}  // namespace vorn_tessary::py_bind
