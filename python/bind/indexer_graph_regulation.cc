// vorn_tessary.indexer.graph.regulation: GraphIndexer, and the write, read
// and delete strategies (chunk_write, chunk_retrieval, chunk_deletion). The
// nine indexer operations are the declared ones and run without the GIL. A caller's own Python graph
// capability stands wherever a capability is taken.
#include "python/bind/graph_store.h"
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/neo4j_chunk_reader.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/graph_indexer.h"
#include "vorn_tessary/base/py_errors.h"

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

// The capability a strategy factory is given: None reaches the factory as
// no capability, which only the writer's fallback accepts.
std::shared_ptr<BaseGraphCapability> hold_or_none(py::handle obj) {
  return obj.is_none() ? nullptr : as_graph_capability(obj);
}

// {SkippedEdgeGroupKey(relation, source_type, target_type): (skipped, submitted)}
indexer::graph::regulation::SkippedByGroup skipped_groups(const py::dict& groups) {
  indexer::graph::regulation::SkippedByGroup out;
  for (auto [key, counts] : groups) {
    auto k = key.cast<py::sequence>();
    auto c = counts.cast<py::sequence>();
    if (k.size() != 3 || c.size() != 2) {
      throw TypeError("skipped_by_group maps (relation, source_type, target_type) to (skipped, submitted), got " +
                      py::repr(key).cast<std::string>() + ": " + py::repr(counts).cast<std::string>());
    }
    out.push_back({{k[0].cast<std::string>(), k[1].cast<std::optional<std::string>>(),
                    k[2].cast<std::optional<std::string>>()},
                   {c[0].cast<int64_t>(), c[1].cast<int64_t>()}});
  }
  return out;
}

void bind_chunk_write(py::module_& m) {
  constexpr const char* kBase = "vorn_tessary.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer";
  constexpr const char* kGeneric =
      "vorn_tessary.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer";
  m.attr("SKIPPED_EDGES_LOG_MESSAGE") = indexer::graph::regulation::SKIPPED_EDGES_LOG_MESSAGE;
  m.attr("_UNSUPPORTED_PATCH_MSG") = indexer::graph::regulation::_UNSUPPORTED_PATCH_MSG;
  m.def("format_skipped_edge_summary", [](const py::dict& skipped_by_group) {
    return indexer::graph::regulation::format_skipped_edge_summary(skipped_groups(skipped_by_group));
  }, py::arg("skipped_by_group"),
     "The per-group counts of skipped edges as one line, in the map's order: "
     "\"CITES (Clause->Article) 17/17; MENTIONS (None->Regulation) 1/3\".");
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
  publish(base, kBase);

  auto generic = py::class_<GenericChunkSubgraphWriter, BaseChunkSubgraphWriter,
                            std::shared_ptr<GenericChunkSubgraphWriter>>(m, "GenericChunkSubgraphWriter");
  generic.def(py::init([](py::object capability) {
    return std::make_shared<GenericChunkSubgraphWriter>(hold(capability));
  }), py::arg("capability"));
  publish(generic, kGeneric);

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
  publish(neo, "vorn_tessary.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer");

  m.def("get_chunk_writer", [](py::object capability, bool use_namespaced_id,
                               std::optional<bool> requires_id_namespacing) {
    auto native = hold(capability);
    return run_native([&] {
      return indexer::graph::regulation::get_chunk_writer(native, use_namespaced_id, requires_id_namespacing);
    });
  }, py::arg("capability"), py::arg("use_namespaced_id") = true,
     py::arg("requires_id_namespacing") = py::none());
}


// Deletion counts cross as the triple (nodes_deleted, edges_deleted, chunks_deleted).
py::tuple counts(const vorn_datastore::GraphDeleteCounts& c) {
  return py::make_tuple(c.nodes_deleted, c.edges_deleted, c.chunks_deleted);
}

void bind_chunk_read_delete(py::module_& m) {
  using indexer::graph::regulation::BaseChunkReader;
  using indexer::graph::regulation::BaseChunkSubgraphDeleter;
  using indexer::graph::regulation::Neo4jChunkReader;
  using indexer::graph::regulation::Neo4jChunkSubgraphDeleter;
  const std::string retrieval = "vorn_tessary.indexer.graph.regulation.chunk_retrieval";
  const std::string deletion = "vorn_tessary.indexer.graph.regulation.chunk_deletion";

  auto reader = py::class_<BaseChunkReader, std::shared_ptr<BaseChunkReader>>(m, "BaseChunkReader");
  reader.def("get_chunk", [](BaseChunkReader& self, const std::string& chunk_id, const std::string& index_name) {
        return run_native([&] { return self.get_chunk(chunk_id, index_name); });
      }, py::arg("chunk_id"), py::arg("index_name"))
      .def("get_file_chunks", [](BaseChunkReader& self, const std::string& file_id, const std::string& index_name,
                                 int64_t page, int64_t size) {
        return run_native([&] { return self.get_file_chunks(file_id, index_name, page, size); });
      }, py::arg("file_id"), py::arg("index_name"), py::arg("page"), py::arg("size"));
  publish(reader, (retrieval + ".base_chunk_reader").c_str());
  auto neo_reader = py::class_<Neo4jChunkReader, BaseChunkReader, std::shared_ptr<Neo4jChunkReader>>(
      m, "Neo4jChunkReader");
  neo_reader.def(py::init<std::shared_ptr<vorn_datastore::Neo4jGraphCapability>, bool>(), py::arg("capability"),
                 py::arg("use_namespaced_id") = true);
  publish(neo_reader, (retrieval + ".neo4j_chunk_reader").c_str());
  m.def("get_chunk_reader", [](py::object capability, bool use_namespaced_id) {
    auto native = hold_or_none(capability);
    return run_native([&] { return indexer::graph::regulation::get_chunk_reader(native, use_namespaced_id); });
  }, py::arg("capability"), py::arg("use_namespaced_id") = true);

  auto deleter = py::class_<BaseChunkSubgraphDeleter, std::shared_ptr<BaseChunkSubgraphDeleter>>(
      m, "BaseChunkSubgraphDeleter");
  deleter.def("delete_chunk_subgraph", [](BaseChunkSubgraphDeleter& self, const std::string& chunk_id,
                                          const std::string& index_name) {
        return counts(run_native([&] { return self.delete_chunk_subgraph(chunk_id, index_name); }));
      }, py::arg("chunk_id"), py::arg("index_name"))
      .def("delete_chunks_subgraph", [](BaseChunkSubgraphDeleter& self, std::vector<std::string> chunk_ids,
                                        const std::string& index_name) {
        return counts(run_native([&] { return self.delete_chunks_subgraph(chunk_ids, index_name); }));
      }, py::arg("chunk_ids"), py::arg("index_name"))
      .def("delete_file_subgraph", [](BaseChunkSubgraphDeleter& self, const std::string& file_id,
                                      const std::string& index_name) {
        return counts(run_native([&] { return self.delete_file_subgraph(file_id, index_name); }));
      }, py::arg("file_id"), py::arg("index_name"))
      .def("check_chunk_exists", [](BaseChunkSubgraphDeleter& self, const std::string& chunk_id,
                                    const std::string& index_name) {
        return run_native([&] { return self.check_chunk_exists(chunk_id, index_name); });
      }, py::arg("chunk_id"), py::arg("index_name"));
  publish(deleter, (deletion + ".base_chunk_subgraph_deleter").c_str());
  auto neo_deleter = py::class_<Neo4jChunkSubgraphDeleter, BaseChunkSubgraphDeleter,
                                std::shared_ptr<Neo4jChunkSubgraphDeleter>>(m, "Neo4jChunkSubgraphDeleter");
  neo_deleter.def(py::init([](std::shared_ptr<vorn_datastore::Neo4jGraphCapability> capability,
                              bool use_namespaced_id) {
    if (!capability) throw TypeError("capability must be a Neo4jGraphCapability");
    return run_native([&] { return std::make_shared<Neo4jChunkSubgraphDeleter>(capability, use_namespaced_id); });
  }), py::arg("capability"), py::arg("use_namespaced_id") = true);
  publish(neo_deleter, (deletion + ".neo4j_chunk_subgraph_deleter").c_str());
  m.def("get_chunk_deleter", [](py::object capability, bool use_namespaced_id) {
    auto native = hold_or_none(capability);
    return run_native([&] { return indexer::graph::regulation::get_chunk_deleter(native, use_namespaced_id); });
  }, py::arg("capability"), py::arg("use_namespaced_id") = true);
}

}  // namespace

void bind_indexer_graph_regulation(py::module_& m) {
  auto ix = py::class_<GraphIndexer, indexer::BaseIndexer, std::shared_ptr<GraphIndexer>>(
      m, "GraphIndexer", class_doc("GraphIndexer").c_str());
  def_init(ix, "GraphIndexer",
           py::init([](py::object capability, const std::string& index_name, bool use_namespaced_id,
                       std::optional<bool> requires_id_namespacing) {
             return std::make_shared<GraphIndexer>(hold(capability), index_name, use_namespaced_id,
                                                    requires_id_namespacing);
           }),
           py::arg("graph_capability"), py::arg("index_name"), py::arg("use_namespaced_id") = true,
           py::arg("requires_id_namespacing") = py::none());
  ix.def_property_readonly("index_name", &GraphIndexer::index_name)
      .def_property_readonly("use_namespaced_id", &GraphIndexer::use_namespaced_id)
      .def_property_readonly("_requires_id_namespacing", &GraphIndexer::requires_id_namespacing)
      .def_property_readonly("logger", [](py::handle self) {
        return imported("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
      })
      .def_property_readonly("graph_capability", [](const GraphIndexer& self) -> py::object {
        const auto& capability = self.graph_capability();
        if (auto* adapter = dynamic_cast<const PyAdapter<BaseGraphCapability>*>(capability.get())) {
          return adapter->object();
        }
        return py::cast(capability);
      });
  bind_operations<GraphIndexer>(ix, "GraphIndexer");
  publish(ix, "vorn_tessary.indexer.graph.regulation.graph_indexer");
  bind_chunk_write(m);
  bind_chunk_read_delete(m);
}

}  // namespace vorn_tessary::py_bind
