// vorn_tessary.indexer.fulltext: FulltextDBIndexer, configured as the
// vector indexer is.
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"

namespace vorn_tessary::py_bind {

// The class, its constructor and its operations from its declaration.
namespace fulltext_family {
using namespace indexer;
constexpr bool owns(std::string_view module) {
  return module == "vorn_tessary.indexer.fulltext.fulltext_db_indexer";
}
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return db_indexer_by_hand(operation);
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  bind_db_indexer_by_hand<HostIndexer<FulltextDBIndexer>>(cls, name, operation,
                                                          FULLTEXT_DEFAULT_CACHE_SIZE);
}
#include "python/bind/declaration_family.inc"
template <declared::detail::FixedText Op>
struct native_member_of<FulltextDBIndexer, Op> : record_member<FulltextDBIndexer, Op> {};
}  // namespace fulltext_family

void bind_indexer_fulltext(py::module_& m) {
  fulltext_family::bind_family(m);
  auto cls = bound_class<indexer::FulltextDBIndexer>();
  bind_fields<indexer::FulltextDBIndexer>(cls);
}

}  // namespace vorn_tessary::py_bind
