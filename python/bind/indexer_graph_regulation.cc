// vorn_tessary.indexer.graph.regulation: GraphIndexer, and the write
// strategies of chunk_write. The nine indexer operations come from the
// BaseIndexer binding and run without the GIL. A caller's own Python graph
// capability stands wherever a capability is taken.
#include "python/bind/graph_store.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/graph_indexer.h"
#include "vorn_tessary/utils/py_errors.h"

namespace vorn_tessary::py_bind {

using indexer::graph::regulation::BaseChunkSubgraphWriter;
using indexer::graph::regulation::GenericChunkSubgraphWriter;
using indexer::graph::regulation::GraphIndexer;
using indexer::graph::regulation::Neo4jChunkSubgraphWriter;
using vorn_datastore::BaseGraphCapability;

namespace {

std::shared_ptr<BaseGraphCapability> hold(py::handle obj) {
  if (obj.is_none()) throw TypeError("graph_capability must be a graph capability, not None");
  return as_graph_capability(obj);
}

void bind_chunk_write(py::module_& m) {
  auto base = py::class_<BaseChunkSubgraphWriter, std::shared_ptr<BaseChunkSubgraphWriter>>(
      m, "BaseChunkSubgraphWriter");
  base.def_property_readonly("requires_id_namespacing", &BaseChunkSubgraphWriter::requires_id_namespacing)
      .def("upsert_subgraph", [](BaseChunkSubgraphWriter& self, std::vector<vorn_core::Node> nodes,
                                 std::vector<vorn_core::Edge> edges, int skip_log_level) {
        return run_native([&] { return self.upsert_subgraph(nodes, edges, skip_log_level); });
      }, py::arg("nodes"), py::arg("edges"), py::arg("skip_log_level") = int(vorn_core::kWarning))
      .def("patch_chunk_payload", [](BaseChunkSubgraphWriter& self, const std::string& chunk_id,
                                     const std::string& index_name, const std::string& element_json,
                                     Json order) {
        return run_native([&] { return self.patch_chunk_payload(chunk_id, index_name, element_json, order); });
      }, py::arg("chunk_id"), py::arg("index_name"), py::arg("element_json"), py::arg("order") = py::none());
  publish(base, "vorn_tessary.indexer.graph.regulation.chunk_write");

  auto generic = py::class_<GenericChunkSubgraphWriter, BaseChunkSubgraphWriter,
                            std::shared_ptr<GenericChunkSubgraphWriter>>(m, "GenericChunkSubgraphWriter");
  generic.def(py::init([](py::object capability) {
    return std::make_shared<GenericChunkSubgraphWriter>(hold(capability));
  }), py::arg("capability"));
  publish(generic, "vorn_tessary.indexer.graph.regulation.chunk_write");

  auto neo = py::class_<Neo4jChunkSubgraphWriter, BaseChunkSubgraphWriter,
                        std::shared_ptr<Neo4jChunkSubgraphWriter>>(m, "Neo4jChunkSubgraphWriter");
  neo.def(py::init([](std::shared_ptr<vorn_datastore::Neo4jGraphCapability> capability, bool use_namespaced_id,
                      bool requires_id_namespacing) {
        if (!capability) throw TypeError("capability must be a Neo4jGraphCapability");
        return run_native([&] {
          return std::make_shared<Neo4jChunkSubgraphWriter>(capability, use_namespaced_id,
                                                            requires_id_namespacing);
        });
      }), py::arg("capability"), py::arg("use_namespaced_id") = true, py::arg("requires_id_namespacing") = true);
  publish(neo, "vorn_tessary.indexer.graph.regulation.chunk_write");

  m.def("get_chunk_writer", [](py::object capability, bool use_namespaced_id,
                               std::optional<bool> requires_id_namespacing) {
    auto native = hold(capability);
    return run_native([&] {
      return indexer::graph::regulation::get_chunk_writer(native, use_namespaced_id, requires_id_namespacing);
    });
  }, py::arg("capability"), py::arg("use_namespaced_id") = true,
     py::arg("requires_id_namespacing") = py::none());
}

}  // namespace

void bind_indexer_graph_regulation(py::module_& m) {
  auto ix = py::class_<GraphIndexer, indexer::BaseIndexer, std::shared_ptr<GraphIndexer>>(m, "GraphIndexer");
  ix.def(py::init([](py::object capability, const std::string& index_name, bool use_namespaced_id,
                     std::optional<bool> requires_id_namespacing) {
        return std::make_shared<GraphIndexer>(hold(capability), index_name, use_namespaced_id,
                                               requires_id_namespacing);
      }), py::arg("graph_capability"), py::arg("index_name"), py::arg("use_namespaced_id") = true,
      py::arg("requires_id_namespacing") = py::none())
      .def_property_readonly("index_name", &GraphIndexer::index_name)
      .def_property_readonly("use_namespaced_id", &GraphIndexer::use_namespaced_id)
      .def_property_readonly("graph_capability", [](const GraphIndexer& self) -> py::object {
        const auto& capability = self.graph_capability();
        if (auto* adapter = dynamic_cast<const PyAdapter<BaseGraphCapability>*>(capability.get())) {
          return adapter->object();
        }
        return py::cast(capability);
      });
  publish(ix, "vorn_tessary.indexer.graph.regulation.graph_indexer");
  bind_chunk_write(m);
}

}  // namespace vorn_tessary::py_bind
