// vorn_tessary.indexer.vector: VectorDBIndexer. A caller may pass store
// classes (ours, or classes derived from them) in data_store_map and any
// Python exception classes in retryable_exceptions.
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

namespace vorn_tessary::py_bind {

void bind_indexer_vector(py::module_& m) {
  bind_db_indexer<indexer::VectorDBIndexer>(m, "VectorDBIndexer", indexer::VECTOR_DEFAULT_CACHE_SIZE,
                                            "vorn_tessary.indexer.vector.vector_db_indexer");
}

}  // namespace vorn_tessary::py_bind
