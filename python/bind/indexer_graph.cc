// vorn_tessary.indexer.graph.regulation (GraphIndexer) and the embedded
// graph store of vorn_datastore.graph (SqliteGraphCapability). The nine
// indexer operations come from the BaseIndexer binding and run without the GIL.
#include "python/bind/common.h"
#include "vorn_datastore/graph_store.h"
#include "vorn_datastore/neo4j_graph.h"
#include "vorn_tessary/indexer/graph/regulation/graph_indexer.h"
#include "vorn_tessary/utils/py_errors.h"

namespace vorn_tessary::py_bind {

using indexer::graph::regulation::GraphIndexer;
using vorn_datastore::BaseGraphCapability;
using vorn_datastore::SqliteGraphCapability;

// Registers graph stores and the indexer that writes to them, in two native submodules. The store
// base class comes first, since pybind11 must know a base before a class derived from it, and the
// indexer's constructor takes a shared pointer to that base, so either store can be handed in.
// Store and indexer then share ownership: the store outlives the Python name it was bound to for
// as long as the indexer holds it. Store calls drop the interpreter lock around the native work
// and hold it again when results become Python objects.
VT_BINDING(121, indexer_graph) {
  auto gm = native.def_submodule("graph_store", "Graph capabilities of the data stores.");
  // Bound without a constructor, so Python cannot make one directly; it serves as the common type
  // of the stores below.
  auto base = py::class_<BaseGraphCapability, std::shared_ptr<BaseGraphCapability>>(gm, "BaseGraphCapability");
  publish(base, "vorn_datastore.graph");
  auto sqlite = py::class_<SqliteGraphCapability, BaseGraphCapability, std::shared_ptr<SqliteGraphCapability>>(
      gm, "SqliteGraphCapability");
  sqlite.def(py::init<const std::string&>(), py::arg("path") = ":memory:")
      .def("node_count", [](SqliteGraphCapability& self) {
        py::gil_scoped_release nogil;
        return self.node_count();
      })
      .def("edge_count", [](SqliteGraphCapability& self) {
        py::gil_scoped_release nogil;
        return self.edge_count();
      })
      .def("node_properties", [](SqliteGraphCapability& self, const std::string& label,
                                 const std::string& id) {
        // Declared outside the inner block so that the result survives it: the lock is taken back
        // when the block ends, before the value leaves for Python.
        Json out;
        {
          py::gil_scoped_release nogil;
          out = self.node_properties(label, id);
        }
        return out;
      }, py::arg("label"), py::arg("id"));
  publish(sqlite, "vorn_datastore.graph");
  using vorn_datastore::Neo4jGraphCapability;
  auto neo = py::class_<Neo4jGraphCapability, BaseGraphCapability, std::shared_ptr<Neo4jGraphCapability>>(
      gm, "Neo4jGraphCapability");
  neo.def(py::init<std::string, std::string, std::string, std::string>(), py::arg("url"),
          py::arg("database") = "neo4j", py::arg("user") = "", py::arg("password") = "")
      .def("query", [](Neo4jGraphCapability& self, const std::string& statement, Json parameters) {
        // Statement and parameters are already native values here, so the query reads no Python
        // object while the lock is released.
        py::gil_scoped_release nogil;
        return self.query(statement, parameters);
      }, py::arg("query"), py::arg("parameters") = Json::object());
  publish(neo, "vorn_datastore.graph");

  auto im = native.def_submodule("indexer_graph_regulation", "The regulation graph indexer.");
  auto ix = py::class_<GraphIndexer, indexer::BaseIndexer, std::shared_ptr<GraphIndexer>>(im, "GraphIndexer");
  ix.def(py::init([](std::shared_ptr<BaseGraphCapability> capability, const std::string& index_name,
                     bool use_namespaced_id, std::optional<bool> requires_id_namespacing) {
        // Python's None arrives as an empty shared pointer, which pybind11 accepts, so it is
        // turned into a TypeError before the indexer is built.
        if (!capability) throw vorn_tessary::TypeError("graph_capability must be a graph capability");
        return std::make_shared<GraphIndexer>(capability, index_name, use_namespaced_id,
                                              requires_id_namespacing);
      }), py::arg("graph_capability"), py::arg("index_name"), py::arg("use_namespaced_id") = true,
      py::arg("requires_id_namespacing") = py::none())
      .def_property_readonly("index_name", &GraphIndexer::index_name)
      .def_property_readonly("use_namespaced_id", &GraphIndexer::use_namespaced_id)
      .def_property_readonly("graph_capability", &GraphIndexer::graph_capability);
  publish(ix, "vorn_tessary.indexer.graph.regulation.graph_indexer");
}

}  // namespace vorn_tessary::py_bind
