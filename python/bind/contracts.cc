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

namespace contracts_family {
using namespace chunker;
using namespace converter;
using namespace downloader;
using namespace virus_scanner;
using namespace data_generator;
using namespace indexer;
using namespace krv_router;
using namespace loader;
using namespace parser;
// The parse operation reads its elements through the parser codec.
using parse_by_hand::bind_by_hand;
using parse_by_hand::by_hand;
#include "python/bind/declaration_family.inc"
// The bases take records; Python's element lists reach them in the maps' form.
#define VT_MAPS_FORM(Base, op, ...)                                 \
  template <>                                                       \
  struct native_member_of<Base, #op> {                              \
    static constexpr Json (Base::*member)(__VA_ARGS__) = &Base::op; \
  };
VT_MAPS_FORM(BaseChunker, chunk, const Json&, const Json&)
VT_MAPS_FORM(BaseDataGenerator, generate, const Json&, const Json&)
VT_MAPS_FORM(BaseIndexer, index_file_chunks, const Json&, const std::string&, const Json&)
VT_MAPS_FORM(BaseIndexer, index_chunks, const Json&, const Json&)
VT_MAPS_FORM(BaseIndexer, index_chunk, const Json&, const Json&)
VT_MAPS_FORM(BaseIndexer, update_chunk, const Json&, const Json&)
#undef VT_MAPS_FORM
}  // namespace contracts_family

void bind_contracts(py::module_& m) {
  contracts_family::bind_family<"contracts">(m);
  // Every router logs under its class's name.
  bound_class<krv_router::BaseKRVRouter>().def_property_readonly(
      "logger", &class_logger, "The logger named after the router's class.");
}

}  // namespace vorn_tessary::py_bind
