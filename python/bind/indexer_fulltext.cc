// vorn_tessary.indexer.fulltext: FulltextDBIndexer, configured as the
// vector indexer is.
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"

namespace vorn_tessary::py_bind {

// The class, its constructor and its operations from its declaration.
namespace fulltext_family {
using Indexer = indexer::FulltextDBIndexer;
using Host = HostIndexer<Indexer>;
constexpr std::string_view kModule = "vorn_tessary.indexer.fulltext.fulltext_db_indexer";
constexpr int64_t kCacheSize = indexer::FULLTEXT_DEFAULT_CACHE_SIZE;
#include "python/bind/db_indexer_family.inc"
}  // namespace fulltext_family

void bind_indexer_fulltext(py::module_& m) {
  fulltext_family::bind_family(m);
  auto cls = bound_class<indexer::FulltextDBIndexer>();
  bind_fields<indexer::FulltextDBIndexer>(cls);
}

}  // namespace vorn_tessary::py_bind
