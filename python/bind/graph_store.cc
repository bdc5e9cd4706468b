// vorn_datastore.graph: the graph capabilities (the embedded SQLite graph
// store and Neo4j over its HTTP API), the Node and Edge records they take,
// and the adapter for a caller's own Python capability. The capabilities
// are bound from their declarations (components.inc), so store calls run
// without the GIL.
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
    py::gil_scoped_acquire gil;
    awaited(object().attr("upsert_node")(py::arg("node") = node));
  }
  std::optional<int64_t> upsert_relationship(const vorn_core::Edge& edge) override {
    py::gil_scoped_acquire gil;
    py::object result = awaited(object().attr("upsert_relationship")(py::arg("edge") = edge));
    // None alone means "endpoint missing, nothing written"; 0, False and
    // empty values count as written.
    if (result.is_none()) return std::nullopt;
    if (py::isinstance<py::int_>(result) && !py::isinstance<py::bool_>(result)) {
      return result.cast<int64_t>();
    }
    return 1;
  }
};

// The native capabilities, bound from their declarations; the embedded
// store's constructor by hand (it takes a path as text or as os.PathLike).
namespace capabilities_family {
using vorn_datastore::BaseGraphCapability;
using vorn_datastore::Neo4jGraphCapability;
using vorn_datastore::SqliteGraphCapability;
constexpr bool owns(std::string_view module) { return module == "vorn_datastore.graph"; }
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

void bind_graph_store(py::module_& m) {
  using vorn_core::Edge;
  using vorn_core::Node;
  // The Node and Edge records: data records the capabilities take, bound by hand.
  auto node = py::class_<Node>(m, "Node");
  node.def(py::init([](std::string id, std::optional<std::string> type, Json metadata) {
        return Node{std::move(id), type.value_or(""), metadata.is_null() ? Json::object() : std::move(metadata)};
      }), py::kw_only(), py::arg("id"), py::arg("type") = py::none(), py::arg("metadata") = py::none())
      .def_readwrite("id", &Node::id)
      .def_readwrite("type", &Node::type)
      .def_readwrite("metadata", &Node::metadata)
      .def("__repr__", [](const Node& n) {
        return "Node(id=" + std::string(py::repr(py::str(n.id))) + ", type=" +
               std::string(py::repr(py::str(n.type))) + ")";
      });
  publish(node, "vorn_core.schema");
  auto edge = py::class_<Edge>(m, "Edge");
  edge.def(py::init([](std::string type, std::string source_id, std::string target_id,
                       std::optional<std::string> source_type, std::optional<std::string> target_type,
                       Json metadata) {
        return Edge{std::move(type), std::move(source_id), std::move(target_id), std::move(source_type),
                    std::move(target_type), metadata.is_null() ? Json::object() : std::move(metadata)};
      }), py::kw_only(), py::arg("type"), py::arg("source_id"), py::arg("target_id"),
      py::arg("source_type") = py::none(), py::arg("target_type") = py::none(),
      py::arg("metadata") = py::none())
      .def_readwrite("type", &Edge::type)
      .def_readwrite("source_id", &Edge::source_id)
      .def_readwrite("target_id", &Edge::target_id)
      .def_readwrite("source_type", &Edge::source_type)
      .def_readwrite("target_type", &Edge::target_type)
      .def_readwrite("metadata", &Edge::metadata)
      .def("__repr__", [](const Edge& e) {
        return "Edge(type=" + std::string(py::repr(py::str(e.type))) + ", source_id=" +
               std::string(py::repr(py::str(e.source_id))) + ", target_id=" +
               std::string(py::repr(py::str(e.target_id))) + ")";
      });
  publish(edge, "vorn_core.schema");
  capabilities_family::bind_family(m);

}

}  // namespace vorn_tessary::py_bind
