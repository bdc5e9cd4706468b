// vorn_tessary.indexer.graph.regulation: GraphIndexer. The nine indexer
// operations come from the BaseIndexer binding and run without the GIL.
#include "python/bind/binding.h"
#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/indexer/graph/regulation/graph_indexer.h"
#include "vorn_tessary/utils/py_errors.h"

namespace vorn_tessary::py_bind {

using indexer::graph::regulation::GraphIndexer;
using vorn_datastore::BaseGraphCapability;

void bind_indexer_graph_regulation(py::module_& m) {
  auto ix = py::class_<GraphIndexer, indexer::BaseIndexer, std::shared_ptr<GraphIndexer>>(m, "GraphIndexer");
  ix.def(py::init([](std::shared_ptr<BaseGraphCapability> capability, const std::string& index_name,
                     bool use_namespaced_id, std::optional<bool> requires_id_namespacing) {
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
