// vorn_tessary.indexer.fulltext: FulltextDBIndexer, configured as the
// vector indexer is.
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"

namespace vorn_tessary::py_bind {

void bind_indexer_fulltext(py::module_& m) {
  bind_db_indexer<indexer::FulltextDBIndexer, HostIndexer<indexer::FulltextDBIndexer>>(
      m, "FulltextDBIndexer", indexer::FULLTEXT_DEFAULT_CACHE_SIZE,
                                              "vorn_tessary.indexer.fulltext.fulltext_db_indexer");
}

}  // namespace vorn_tessary::py_bind
