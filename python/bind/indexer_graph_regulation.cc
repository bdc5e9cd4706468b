// vorn_tessary.indexer.graph.regulation: GraphIndexer, and the write, read
// and delete strategies (chunk_write, chunk_retrieval, chunk_deletion). The
// indexer's and the strategies' operations are the declared ones and run
// without the GIL; the strategies share one constructor shell. A caller's
// own Python graph capability stands wherever a capability is taken.
#include "python/bind/graph_store.h"
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/chunk_deleter_factory.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/chunk_reader_factory.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/neo4j_chunk_reader.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/chunk_writer_factory.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.h"
#include "vorn_tessary/indexer/graph/regulation/graph_indexer.h"
#include "vorn_tessary/indexer/graph/regulation/schema_utils/neo4j_schema.h"

// Deletion counts cross as the triple (nodes_deleted, edges_deleted,
// chunks_deleted).
namespace pybind11::detail {
// Works one way: counts returned by a bound method turn into a Python tuple, and load's constant
// false means no Python value is accepted as a GraphDeleteCounts argument.
template <>
struct type_caster<vorn_datastore::GraphDeleteCounts> {
  PYBIND11_TYPE_CASTER(vorn_datastore::GraphDeleteCounts, const_name("Tuple[int, int, int]"));
  bool load(handle, bool) { return false; }
  static handle cast(const vorn_datastore::GraphDeleteCounts& c, return_value_policy, handle) {
    // release() gives up the tuple's reference to pybind11, which expects to own what a caster
    // returns; without it the tuple would be freed at the end of this statement and the handle
    // would dangle.
    return make_tuple(c.nodes_deleted, c.edges_deleted, c.chunks_deleted).release();
  }
};
}  // namespace pybind11::detail

namespace vorn_tessary::py_bind {

using indexer::graph::regulation::BaseChunkSubgraphWriter;
using indexer::graph::regulation::GenericChunkSubgraphWriter;
using indexer::graph::regulation::GraphIndexer;
using indexer::graph::regulation::Neo4jChunkSubgraphWriter;
using vorn_datastore::BaseGraphCapability;

namespace {

// Checks for None before converting, so the caller gets a TypeError naming the argument. The
// GraphIndexer constructor, get_chunk_writer and the generic branch of def_strategy_init go
// through here.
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
  // Walks the dict in its insertion order and appends, so the vector, and the summary line made
  // from it, keep the caller's order.
  for (auto [key, counts] : groups) {
    auto k = key.cast<py::sequence>();
    auto c = counts.cast<py::sequence>();
    // The lengths are checked before any element is read, since the code below indexes k up to 2
    // and c up to 1. A two-part key such as ("CITES", "Clause") ends in the TypeError, which
    // quotes the offending entry.
    if (k.size() != 3 || c.size() != 2) {
      throw TypeError(
          "skipped_by_group maps (relation, source_type, target_type) to (skipped, submitted), got " +
          py::repr(key).cast<std::string>() + ": " + py::repr(counts).cast<std::string>());
    }
    // None is allowed for the two types, where it becomes nullopt, but not for the relation, which
    // must convert to a string. For example {("MENTIONS", None, "Regulation"): (1, 3)} gives one
    // entry with relation "MENTIONS", no source type, target "Regulation" and the counts 1 and 3.
    out.push_back({{k[0].cast<std::string>(), k[1].cast<std::optional<std::string>>(),
                    k[2].cast<std::optional<std::string>>()},
                   {c[0].cast<int64_t>(), c[1].cast<int64_t>()}});
  }
  return out;
}

// A strategy's constructor: a store of type `Capability` (TypeError for
// anything else) and the flags `Flags`, named and defaulted by `flag_args`.
// The store may be consulted at construction (schema set-up), without the
// GIL.
template <class Capability, class... Flags, class Cls, class... FlagArgs>
void def_strategy_init(Cls& cls, const char* name, const FlagArgs&... flag_args) {
  using Strategy = typename Cls::type;
  def_init(cls, name, py::init([](py::object capability, Flags... flags) {
             std::shared_ptr<Capability> store;
             // A strategy written against the base capability takes whatever hold can convert. One
             // written against a concrete store takes only an instance of that bound class, so a
             // caller's own Python capability is not adapted for it.
             if constexpr (std::is_same_v<Capability, BaseGraphCapability>) {
               store = hold(capability);
             } else if (py::isinstance<Capability>(capability)) {
               store = capability.cast<std::shared_ptr<Capability>>();
             }
             // A concrete store that failed the isinstance check, None included, arrives here with
             // store still empty. On the generic branch hold has already thrown for None, with its
             // own message.
             if (!store) {
               throw TypeError("capability must be a " +
                               py::str(py::type::of<Capability>().attr("__name__")).cast<std::string>() +
                               ", not " + py::repr(capability).cast<std::string>());
             }
             // Capturing by reference works because the strategy is built before this lambda
             // returns. The Python object `capability` stays outside the native section, so its
             // reference is dropped only once the GIL is held again; inside, only the shared_ptr
             // and the flags are used.
             return run_native([&] { return std::make_shared<Strategy>(std::move(store), flags...); });
           }),
           py::arg("capability"), flag_args...);
}

// The strategies: their bases' operations as declared, each strategy's
// constructor by hand (the store it takes).
namespace strategies_family {
using namespace indexer::graph::regulation;
// The prefix stops after "chunk_", so it covers the chunk_write, chunk_retrieval and
// chunk_deletion modules alike but not the graph_indexer module, which graph_indexer_family binds.
constexpr bool owns(std::string_view module) {
  return module.starts_with("vorn_tessary.indexer.graph.regulation.chunk_");
}
// True just for the constructors of concrete strategies. The test goes by class name:
// "Neo4jChunkSubgraphWriter" qualifies and "BaseChunkSubgraphWriter" does not, so a concrete
// strategy whose name starts with "Base" would not get its constructor from bind_by_hand.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "__init__" && !component.starts_with("Base");
}
// Picks the constructor's signature at compile time from the bound class. The last branch is a
// catch-all that assumes a Neo4j store and one flag, so a strategy with a different constructor
// needs its own branch ahead of it.
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view) {
  using T = typename Cls::type;
  using vorn_datastore::Neo4jGraphCapability;
  if constexpr (std::is_same_v<T, GenericChunkSubgraphWriter>) {
    def_strategy_init<BaseGraphCapability>(cls, name);
  } else if constexpr (std::is_same_v<T, Neo4jChunkSubgraphWriter>) {
    // The flag types in the angle brackets and the py::arg entries pair up by position, and both
    // must follow the parameter order of the strategy's C++ constructor. As both flags are bool,
    // swapping them would still compile.
    def_strategy_init<Neo4jGraphCapability, bool, bool>(cls, name, py::arg("use_namespaced_id") = true,
                                                        py::arg("requires_id_namespacing") = true);
  } else {
    def_strategy_init<Neo4jGraphCapability, bool>(cls, name, py::arg("use_namespaced_id") = true);
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace strategies_family

// GraphIndexer: its operations as declared, its constructor by hand (the
// caller's own graph capability kept).
namespace graph_indexer_family {
using indexer::BaseIndexer;
using indexer::graph::regulation::GraphIndexer;
// The component name can be ignored because this family is bound for the graph_indexer module
// alone.
constexpr bool by_hand(std::string_view, std::string_view operation) { return operation == "__init__"; }
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view) {
  def_init(cls, name,
           py::init([](py::object capability, const std::string& index_name, bool use_namespaced_id,
                       std::optional<bool> requires_id_namespacing) {
             // Unlike the strategies' constructors, this one runs with the GIL held. An omitted
             // requires_id_namespacing is passed on as nullopt, which keeps "not given" distinct
             // from an explicit False.
             return std::make_shared<GraphIndexer>(hold(capability), index_name, use_namespaced_id,
                                                   requires_id_namespacing);
           }),
           py::arg("graph_capability"), py::arg("index_name"), py::arg("use_namespaced_id") = true,
           py::arg("requires_id_namespacing") = py::none());
}
#include "python/bind/declaration_family.inc"
}  // namespace graph_indexer_family

void bind_chunk_write(py::module_& m) {
  m.attr("SKIPPED_EDGES_LOG_MESSAGE") = indexer::graph::regulation::SKIPPED_EDGES_LOG_MESSAGE;
  m.attr("_UNSUPPORTED_PATCH_MSG") = indexer::graph::regulation::_UNSUPPORTED_PATCH_MSG;
  m.def(
      "format_skipped_edge_summary",
      [](const py::dict& skipped_by_group) {
        // The dict is turned into native groups first, so a malformed entry raises before any text
        // is formatted.
        return indexer::graph::regulation::format_skipped_edge_summary(skipped_groups(skipped_by_group));
      },
      py::arg("skipped_by_group"),
      "The per-group counts of skipped edges as one line, in the map's order: "
      "\"CITES (Clause->Article) 17/17; MENTIONS (None->Regulation) 1/3\".");
  // Looks up the class that strategies_family has bound, so bind_family must run before this
  // function.
  bound_class<BaseChunkSubgraphWriter>().def_property_readonly(
      "requires_id_namespacing", &BaseChunkSubgraphWriter::requires_id_namespacing);

  m.def(
      "get_chunk_writer",
      [](py::object capability, bool use_namespaced_id, std::optional<bool> requires_id_namespacing) {
        // Converting the argument touches Python objects and so has to happen before run_native
        // lets go of the GIL; the factory then works on the native pointer alone.
        auto native = hold(capability);
        return run_native([&] {
          return indexer::graph::regulation::get_chunk_writer(native, use_namespaced_id,
                                                              requires_id_namespacing);
        });
      },
      py::arg("capability"), py::arg("use_namespaced_id") = true,
      py::arg("requires_id_namespacing") = py::none());
}

void bind_chunk_read_delete(py::module_& m) {
  m.def(
      "get_chunk_reader",
      [](py::object capability, bool use_namespaced_id) {
        // hold_or_none lets None through as a null pointer, so the factory itself answers for a
        // missing capability. The conversion is done here, while the GIL is still held.
        auto native = hold_or_none(capability);
        return run_native(
            [&] { return indexer::graph::regulation::get_chunk_reader(native, use_namespaced_id); });
      },
      py::arg("capability"), py::arg("use_namespaced_id") = true);

  m.def(
      "get_chunk_deleter",
      [](py::object capability, bool use_namespaced_id) {
        auto native = hold_or_none(capability);
        return run_native(
            [&] { return indexer::graph::regulation::get_chunk_deleter(native, use_namespaced_id); });
      },
      py::arg("capability"), py::arg("use_namespaced_id") = true);
}

// The module constants of the graph indexer, the Neo4j writer and deleter,
// and the Neo4j schema module (with its one function).
void bind_graph_constants(py::module_& m) {
  using namespace indexer::graph::regulation;
  // Passes the length explicitly, because a string_view need not end in a null character.
  auto text = [](std::string_view t) { return py::str(t.data(), t.size()); };
  def_constant(m, "_GRAPH_METADATA_KEYS", text_set(GRAPH_METADATA_KEYS));
  def_constant(m, "_CHUNK_IDENTITY_METADATA_KEYS", text_set(CHUNK_IDENTITY_METADATA_KEYS));
  def_constant(m, "_MAX_MISMATCHED_CHUNK_IDS", py::int_(MAX_MISMATCHED_CHUNK_IDS));
  // The writer's and the deleter's modules both read this one attribute.
  static_assert(WRITE_BATCH_SIZE == DELETE_BATCH_SIZE, "the Neo4j writer and deleter batch alike");
  // Taken from the writer's constant; the assertion above stops the build if the deleter's value
  // drifts from it.
  def_constant(m, "_BATCH_SIZE", py::int_(WRITE_BATCH_SIZE));
  def_constant(m, "_MERGE_NODES_QUERY", text(MERGE_NODES_QUERY));
  def_constant(m, "_MERGE_EDGES_QUERY", text(MERGE_EDGES_QUERY));
  def_constant(m, "_PATCH_CHUNK_PAYLOAD_QUERY", text(PATCH_CHUNK_PAYLOAD_QUERY));

  def_function<[](const std::string& identifier) { return escape_identifier(identifier); }>(
      m, "escape_identifier");
  def_constant(m, "DEFAULT_NODE_LABEL", py::str(DEFAULT_NODE_LABEL));
  // Computed once while the module is being bound, as are the relation match and the owned types
  // below; Python reads that fixed result.
  def_constant(m, "WRITABLE_NODE_LABELS", text_tuple(writable_node_labels()));
  def_constant(m, "OWNED_RELATION_MATCH", py::str(owned_relation_match()));
  def_constant(m, "_OWNED_TYPES", text_tuple(owned_types()));
  def_constant(m, "_SHOW_INDEXES_QUERY", py::str(SHOW_INDEXES_QUERY));
  def_constant(m, "_EQUIVALENT_INDEX_ERROR_CODE", py::str(EQUIVALENT_INDEX_ERROR_CODE));
  // logging.getLogger returns the same logger for the same name, so levels and handlers that a
  // host sets under this dotted path take effect here too.
  def_constant(m, "_LOGGER",
               imported("logging").attr("getLogger")(
                   "vorn_tessary.indexer.graph.regulation.schema_utils.neo4j_schema"));
}

}  // namespace

// The two families come first because they create the classes; the lookup of GraphIndexer below
// and the one in bind_chunk_write depend on that.
void bind_indexer_graph_regulation(py::module_& m) {
  strategies_family::bind_family(m);
  graph_indexer_family::bind_family<"graph_indexer">(m);
  auto ix = bound_class<GraphIndexer>();
  ix.def_property_readonly("index_name", &GraphIndexer::index_name)
      .def_property_readonly("use_namespaced_id", &GraphIndexer::use_namespaced_id)
      .def_property_readonly("_requires_id_namespacing", &GraphIndexer::requires_id_namespacing)
      .def_property_readonly(
          "logger",
          [](py::handle self) {
            // Named after the runtime class, so an instance of a Python subclass called MyIndexer
            // logs to "MyIndexer". The name carries no module path, so classes of the same name
            // share one logger.
            return imported("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
          })
      .def_property_readonly("graph_capability", [](const GraphIndexer& self) -> py::object {
        const auto& capability = self.graph_capability();
        // A capability written in Python is held through a PyAdapter. Unwrapping it gives the
        // caller back the very object they passed in; for a native capability the cast yields null
        // and the ordinary conversion below applies.
        if (auto* adapter = dynamic_cast<const PyAdapter<BaseGraphCapability>*>(capability.get())) {
          return adapter->object();
        }
        return py::cast(capability);
      });
  bind_chunk_write(m);
  bind_chunk_read_delete(m);
  bind_graph_constants(m);
}

}  // namespace vorn_tessary::py_bind
