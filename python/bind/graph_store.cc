// vorn_datastore.graph: the graph capabilities (the embedded SQLite graph
// store and Neo4j over its HTTP API). Store calls run without the GIL.
#include "python/bind/binding.h"
#include "vorn_datastore/graph_store.h"
#include "vorn_datastore/neo4j_graph.h"

namespace vorn_tessary::py_bind {

using vorn_datastore::BaseGraphCapability;
using vorn_datastore::SqliteGraphCapability;

void bind_graph_store(py::module_& m) {
  auto base = py::class_<BaseGraphCapability, std::shared_ptr<BaseGraphCapability>>(m, "BaseGraphCapability");
  publish(base, "vorn_datastore.graph");
  auto sqlite = py::class_<SqliteGraphCapability, BaseGraphCapability, std::shared_ptr<SqliteGraphCapability>>(
      m, "SqliteGraphCapability");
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
      m, "Neo4jGraphCapability");
  neo.def(py::init<std::string, std::string, std::string, std::string>(), py::arg("url"),
          py::arg("database") = "neo4j", py::arg("user") = "", py::arg("password") = "")
      .def("query", [](Neo4jGraphCapability& self, const std::string& statement, Json parameters) {
        py::gil_scoped_release nogil;
        return self.query(statement, parameters);
      }, py::arg("query"), py::arg("parameters") = Json::object());
  publish(neo, "vorn_datastore.graph");

}

}  // namespace vorn_tessary::py_bind
