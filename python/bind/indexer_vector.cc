// vorn_tessary.indexer.vector: VectorDBIndexer. A caller may pass store
// classes (ours, or classes derived from them) in data_store_map and any
// Python exception classes in retryable_exceptions.
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

namespace vorn_tessary::py_bind {

void bind_indexer_vector(py::module_& m) {
  using indexer::VectorDBIndexer;
  auto vec = py::class_<VectorDBIndexer, indexer::BaseIndexer, std::shared_ptr<VectorDBIndexer>>(
      m, "VectorDBIndexer");
  vec.def(py::init([](py::handle map, int64_t cache_size, py::handle retry) {
        return std::make_shared<VectorDBIndexer>(store_map(map), cache_size, retryable(retry));
      }), py::arg("data_store_map") = py::none(), py::arg("cache_size") = indexer::VECTOR_DEFAULT_CACHE_SIZE,
      py::arg("retryable_exceptions") = py::none());
  bind_operations<VectorDBIndexer>(vec);
  publish(vec, "vorn_tessary.indexer.vector.vector_db_indexer");
}

}  // namespace vorn_tessary::py_bind
