// vorn_tessary.indexer.fulltext: FulltextDBIndexer, configured as the
// vector indexer is.
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"

namespace vorn_tessary::py_bind {

void bind_indexer_fulltext(py::module_& m) {
  using indexer::FulltextDBIndexer;
  auto ft = py::class_<FulltextDBIndexer, indexer::BaseIndexer, std::shared_ptr<FulltextDBIndexer>>(
      m, "FulltextDBIndexer");
  ft.def(py::init([](py::handle map, int64_t cache_size, py::handle retry) {
        return std::make_shared<FulltextDBIndexer>(store_map(map), cache_size, retryable(retry));
      }), py::arg("data_store_map") = py::none(), py::arg("cache_size") = indexer::FULLTEXT_DEFAULT_CACHE_SIZE,
      py::arg("retryable_exceptions") = py::none());
  bind_operations<FulltextDBIndexer>(ft);
  publish(ft, "vorn_tessary.indexer.fulltext.fulltext_db_indexer");
}

}  // namespace vorn_tessary::py_bind
