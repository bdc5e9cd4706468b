// vorn_datastore.graph: the graph capabilities (the embedded SQLite graph
// store and Neo4j over its HTTP API) and the adapter for a caller's own
// Python capability; the Node and Edge records they take are bound with the
// core SDK's records (python/bind/model.cc). The capabilities
// are bound from their declarations (components/vorn_datastore.inc), so
// store calls run without the GIL.
#include "python/bind/graph_store.h"

#include "python/bind/declaration.h"
#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::py_bind {

using vorn_datastore::BaseGraphCapability;
using vorn_datastore::SqliteGraphCapability;

namespace {

// A caller's Python capability. A coroutine result runs to completion on a
// new event loop; what the Python method raises propagates unchanged.
class PyGraphCapability final : public PyAdapter<BaseGraphCapability> {
 public:
  using PyAdapter::PyAdapter;
  void upsert_node(const vorn_core::Node& node) override {
    with_object([&](const py::object& store) { awaited(store.attr("upsert_node")(py::arg("node") = node)); });
  }
  std::optional<int64_t> upsert_relationship(const vorn_core::Edge& edge) override {
    return with_object([&](const py::object& store) -> std::optional<int64_t> {
      py::object result = awaited(store.attr("upsert_relationship")(py::arg("edge") = edge));
      // None alone means "endpoint missing, nothing written"; 0, False and
      // empty values count as written.
      if (result.is_none()) return std::nullopt;
      if (py::isinstance<py::int_>(result) && !py::isinstance<py::bool_>(result)) {
        return result.cast<int64_t>();
      }
      return 1;
    });
  }
};

// The native capabilities, bound from their declarations; the embedded
// store's constructor by hand (it takes a path as text or as os.PathLike).
namespace capabilities_family {
using vorn_datastore::BaseGraphCapability;
using vorn_datastore::Neo4jGraphCapability;
using vorn_datastore::SqliteGraphCapability;
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return component == "SqliteGraphCapability" && operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view) {
  def_init(cls, name,
           py::init([](const PathText& path) { return std::make_shared<SqliteGraphCapability>(path.value); }),
           py::arg("path") = ":memory:");
}
#include "python/bind/declaration_family.inc"
}  // namespace capabilities_family

}  // namespace

std::shared_ptr<BaseGraphCapability> as_graph_capability(py::handle obj) {
  if (py::isinstance<BaseGraphCapability>(obj)) return obj.cast<std::shared_ptr<BaseGraphCapability>>();
  if (py::hasattr(obj, "upsert_node") && py::hasattr(obj, "upsert_relationship")) {
    return std::make_shared<PyGraphCapability>(obj);
  }
  throw TypeError("graph_capability must be a graph capability (upsert_node and upsert_relationship), not " +
                  std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
}

void bind_graph_store(py::module_& m) { capabilities_family::bind_family<"capabilities">(m); }

}  // namespace vorn_tessary::py_bind
