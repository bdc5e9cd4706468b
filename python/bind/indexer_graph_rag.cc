// vorn_tessary.indexer.graph and vorn_datastore.graph_data_store: the graph
// RAG indexers, the stores they write through and the knowledge-graph
// schema validator. The validator reads a caller's Python schema as it is
// (a tuple stays a tuple, a number key stays a number), so its messages
// name the type the caller gave. The indexers' operations are the declared
// ones and run without the GIL; their constructors are bound by hand (a
// host's own Python store object stands behind each store interface, its
// coroutines run to completion on a new event loop), and so are the
// LlamaIndex indexer's inner steps, which a Python subclass may override.
#include "python/bind/declaration.h"
#include "python/bind/graph_store.h"
#include "vorn_core/logging.h"
#include "vorn_datastore/graph_rag_stores.h"
#include "vorn_tessary/base/uuid.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/indexer/graph/graphiti_graph_rag_indexer.h"
#include "vorn_tessary/indexer/graph/light_rag_graph_rag_indexer.h"
#include "vorn_tessary/indexer/graph/llama_index_graph_rag_indexer.h"
#include "vorn_tessary/indexer/graph/utils/schema_validator.h"

namespace vorn_tessary::py_bind {

namespace {

using indexer::graph::GraphitiGraphRAGIndexer;
using indexer::graph::LightRAGGraphRAGIndexer;
using indexer::graph::LlamaIndexGraphRAGIndexer;
using indexer::graph::LlamaIndexSettings;
using vorn_datastore::PathExtractor;

using indexer::graph::utils::KgSchema;
using indexer::graph::utils::KgSchemaEntry;
using indexer::graph::utils::KgSchemaValue;
using indexer::graph::utils::TypeList;

// Joins the native graph RAG indexers to Python in both directions. On the way in, a caller's
// store is used directly if it is one of the bound native stores and wrapped in an adapter
// otherwise, while schemas, type lists and elements are copied into native records. On the way
// out, the host indexer classes look for a Python override before running their native step. The
// bindings call native steps by qualified name, so an override may call super() without coming
// back to itself. Record types are registered first, then the classes, then the properties added
// to those classes.
KgSchemaValue schema_value(py::handle v) {
  std::string type_name = py::str(py::type::handle_of(v).attr("__name__"));
  if (py::isinstance<py::str>(v)) return {v.cast<std::string>(), type_name};
  return {std::nullopt, type_name};
}

// Copies the schema without judging it, so that the validator can report on its form later. For
// example {"PERSON": ["WORKS_AT", 3]} gives one entry whose key text is PERSON, with is_list true
// and two relation types: the text WORKS_AT with type name str, and no text with type name int.
KgSchema schema_of(py::handle schema) {
  KgSchema out;
  out.is_mapping = py::isinstance<py::dict>(schema);
  // Python's own truth test, taken before the early return so that it is also recorded for a value
  // that is not a dict. An empty dict is a mapping that is not truthy.
  out.truthy = py::bool_(py::reinterpret_borrow<py::object>(schema));
  if (!out.is_mapping) return out;
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(schema)) {
    KgSchemaEntry entry{schema_value(key),
                        py::isinstance<py::list>(value),
                        py::str(py::type::handle_of(value).attr("__name__")),
                        {}};
    // A value that is not a list keeps its type name and an empty relation_types; is_list tells it
    // apart from a list that is really empty.
    if (entry.is_list) {
      for (py::handle item : py::reinterpret_borrow<py::list>(value)) {
        entry.relation_types.push_back(schema_value(item));
      }
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// An allowed list: None skips its check; items that are not strings can
// match no schema type and are left out.
TypeList type_list(py::handle types) {
  // None and an empty list stay different: None gives no list at all, while [] or a list holding
  // no strings, such as [1, 2], gives a list with nothing in it. Something that cannot be iterated
  // raises TypeError from the loop below.
  if (types.is_none()) return std::nullopt;
  std::vector<std::string> out;
  for (py::handle item : py::iter(types)) {
    if (py::isinstance<py::str>(item)) out.push_back(item.cast<std::string>());
  }
  return out;
}

// Stores of a host's own kind, called with the GIL held; what their
// methods raise propagates unchanged.
class PyGraphitiStore final : public PyAdapter<vorn_datastore::GraphitiGraphRAGStore> {
 public:
  using PyAdapter::PyAdapter;
  // An index name that is None or an empty string counts as absent. A store without the attribute
  // raises AttributeError instead of answering false.
  bool has_index_name() const override {
    return with_object([](const py::object& store) -> bool { return py::bool_(store.attr("index_name")); });
  }
  // The options become keyword arguments first and the chunks are set after them, so an option
  // that is also called "chunks" is replaced by the real list. The options must be a JSON object
  // for the dict to be built.
  void insert(const std::vector<vorn_core::Chunk>& chunks, const Json& options) override {
    with_object([&](const py::object& store) {
      py::dict kw = from_json(options);
      kw["chunks"] = py::cast(chunks);
      awaited(store.attr("insert")(**kw));
    });
  }
  // Same order as in insert: document_id is written last and wins over an option of that name.
  void delete_by_document_id(const std::string& document_id, const Json& options) override {
    with_object([&](const py::object& store) {
      py::dict kw = from_json(options);
      kw["document_id"] = document_id;
      awaited(store.attr("delete_by_document_id")(**kw));
    });
  }
  void delete_by_chunk_id(const std::string& chunk_id) override {
    with_object([&](const py::object& store) { awaited(store.attr("delete_by_chunk_id")(chunk_id)); });
  }
};

// The LightRAG instance's insert is a blocking call; the store's own
// operations are coroutines.
class PyLightRAGStore final : public PyAdapter<vorn_datastore::LightRAGStore> {
 public:
  using PyAdapter::PyAdapter;
  void ensure_initialized() override { run("ensure_initialized"); }
  // Goes to the store's `instance` attribute, not to the store, and its result is not passed to
  // awaited(), unlike the calls made through run().
  void insert(const std::vector<std::string>& input, const std::vector<std::string>& ids) override {
    with_object([&](const py::object& store) {
      store.attr("instance").attr("insert")(py::arg("input") = input, py::arg("ids") = ids);
    });
  }
  void map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                            const std::vector<std::string>& chunk_ids) override {
    run("map_file_id_to_chunk_ids_using_graph", file_id, chunk_ids);
  }
  void delete_by_document_id(const std::string& file_id) override { run("delete_by_document_id", file_id); }
  // The Python method is named `delete`, so the names differ on the two sides here, while the
  // other calls through run() use the same name.
  void delete_chunk(const std::string& chunk_id) override { run("delete", chunk_id); }

 private:
  // Passes the arguments by position in the order given, so a caller in this class must follow the
  // parameter order of the Python method. The conversion to Python objects happens inside
  // with_object, where the lock is held.
  template <class... A>
  void run(const char* method, const A&... args) {
    with_object([&](const py::object& store) { awaited(store.attr(method)(args...)); });
  }
};

// A host's property-graph store: `llm` and `embed_model` (None: none), and
// `upsert_nodes(nodes)` with the text nodes once the index has them. Only
// our own stores run the model extractors.
class PyLlamaIndexStore final : public PyAdapter<vorn_datastore::LlamaIndexGraphRAGStore> {
 public:
  using PyAdapter::PyAdapter;
  // Asks the Python object each time and keeps no copy, so a model set on the store later is seen
  // by the next call.
  bool has_llm() const override { return present("llm"); }
  bool has_embed_model() const override { return present("embed_model"); }
  bool is_neo4j() const override { return false; }
  // The extractors and the flag are left unnamed because a host's store takes nodes alone.
  // Extractors that are Python objects have already been applied by HostLlamaIndex::insert_nodes
  // when the nodes get here by that path.
  void insert_nodes(const std::vector<vorn_datastore::TextNode>& nodes, const std::vector<PathExtractor>&,
                    bool) override {
    with_object([&](const py::object& store) { awaited(store.attr("upsert_nodes")(py::cast(nodes))); });
  }
  void delete_by_document_id(const std::string& document_id, const Json& options) override {
    with_object([&](const py::object& store) {
      py::dict kw = from_json(options);
      kw["document_id"] = document_id;
      awaited(store.attr("delete_by_document_id")(**kw));
    });
  }

 private:
  // Present means that the attribute exists and is not None. A missing attribute raises
  // AttributeError, so a host's store has to define both names, with None for a model it lacks.
  bool present(const char* name) const {
    return with_object([name](const py::object& store) { return !store.attr(name).is_none(); });
  }
};

// The indexers a Python caller constructs: each keeps the store object as
// given (read back as `_graph_store`), and a Python subclass's overrides of
// the operations the indexer calls on itself are the ones called.
template <class Indexer>
class HostGraphRAG : public Indexer {
 public:
  // `given`, the caller's store object, is taken with the lock held: the
  // rest may be built without it.
  template <class Store, class... A>
  HostGraphRAG(std::shared_ptr<const PyRef> given, std::shared_ptr<Store> store, A&&... args)
      : Indexer(std::move(store), std::forward<A>(args)...), given_(std::move(given)) {}
  // The reference is valid as long as the indexer lives. Copying it changes a Python reference
  // count, so the lock must be held for that.
  const py::object& given_store() const { return given_->get(); }

  // Tries the Python override first; an empty result from with_override means that there is none
  // and the native version runs. The named arguments are written after the options, so "elements"
  // or "file_id" among the options cannot replace them.
  Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) override {
    // The cast gives the lookup a pointer of the type the class is bound under, not of this host
    // class, which Python does not know by name.
    if (auto out = with_override(static_cast<const Indexer*>(this), "index_file_chunks",
                                 [&](const py::function& fn) {
                                   py::dict kw = from_json(options);
                                   kw["elements"] = from_json(elements);
                                   kw["file_id"] = file_id;
                                   return to_json(fn(**kw));
                                 })) {
      return *std::move(out);
    }
    // The qualified name matters: a plain call would be virtual and enter this same function again
    // without end.
    return Indexer::index_file_chunks(elements, file_id, options);
  }
  // Follows the same path as index_file_chunks: override first, file_id set last among the
  // keywords, and the native version by qualified name when nothing overrides it.
  Json delete_file_chunks(const std::string& file_id, const Json& options) override {
    if (auto out = with_override(static_cast<const Indexer*>(this), "delete_file_chunks",
                                 [&](const py::function& fn) {
                                   py::dict kw = from_json(options);
                                   kw["file_id"] = file_id;
                                   return to_json(fn(**kw));
                                 })) {
      return *std::move(out);
    }
    return Indexer::delete_file_chunks(file_id, options);
  }
  void resolve_entities() override {
    // The override returns nothing of use, so with_override is only asked whether one ran. Leaving
    // out the return below would resolve the entities twice, once in Python and once natively.
    if (with_override(static_cast<const Indexer*>(this), "resolve_entities",
                      [](const py::function& fn) { fn(); })) {
      return;
    }
    Indexer::resolve_entities();
  }

 private:
  std::shared_ptr<const PyRef> given_;
};

using HostGraphiti = HostGraphRAG<GraphitiGraphRAGIndexer>;
using HostLightRAG = HostGraphRAG<LightRAGGraphRAGIndexer>;

py::object text_node_list(const std::vector<vorn_datastore::TextNode>& nodes) { return py::cast(nodes); }

// Per element dictionary of `elements`, the metadata keys whose values are
// tuples (a tuple's subclasses too): they cross as arrays, and the text
// nodes keep them where they drop lists.
LlamaIndexGraphRAGIndexer::TupleKeys tuple_keys_of(py::handle elements) {
  // The result runs parallel to the elements. For [{"metadata": {"pages": (1, 2), "tags": ["a"]}},
  // "x"] it is [["pages"], []]: the tuple's key is noted, the list's is not, and the second
  // element has an empty entry.
  LlamaIndexGraphRAGIndexer::TupleKeys keys;
  // Other iterables give no keys. Walking a generator here would use it up before the caller
  // converts the same elements to JSON.
  if (!PyList_Check(elements.ptr()) && !PyTuple_Check(elements.ptr())) return keys;
  for (py::handle element : py::reinterpret_borrow<py::sequence>(elements)) {
    // Added before the checks below, so an element that is skipped still takes its place and later
    // entries stay lined up with their elements. The reference is good only until the next
    // emplace_back.
    std::vector<std::string>& own = keys.emplace_back();
    if (!PyDict_Check(element.ptr())) continue;
    // A borrowed reference, null when the key is absent; it must not be released here.
    PyObject* metadata = PyDict_GetItemString(element.ptr(), "metadata");
    if (metadata == nullptr || !PyDict_Check(metadata)) continue;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(metadata)) {
      // Keys that are not strings are passed over, since the noted names are strings and the cast
      // would fail on them.
      if (PyTuple_Check(value.ptr()) && PyUnicode_Check(key.ptr())) own.push_back(key.cast<std::string>());
    }
  }
  return keys;
}

class HostLlamaIndex final : public HostGraphRAG<LlamaIndexGraphRAGIndexer> {
 public:
  using HostGraphRAG::HostGraphRAG;
  // Lets a Python `_build_kg_extractors` choose the extractors, passing each argument by keyword
  // under its Python name. What it returns goes through extractors_of, so it may mix our records
  // with objects of its own.
  std::vector<PathExtractor> build_kg_extractors(bool has_llm, const TypeList& entities,
                                                 const TypeList& relations,
                                                 const std::optional<KgSchema>& schema, bool strict,
                                                 int64_t max_triplets, int64_t workers) override {
    if (auto out = with_override(self(), "_build_kg_extractors", [&](const py::function& fn) {
          // The Python schema itself is not kept; an override sees its valid form.
          py::object schema_value = schema && schema->is_mapping ? from_json(schema->to_json()) : py::none();
          // The native side knows only whether a model exists, so the override gets True or None
          // for llama_index_llm and can test it but not call it.
          return extractors_of(
              fn(py::arg("llama_index_llm") = has_llm ? py::object(py::bool_(true)) : py::none(),
                 py::arg("allowed_entity_types") = entities, py::arg("allowed_relation_types") = relations,
                 py::arg("kg_validation_schema") = schema_value, py::arg("strict_mode") = strict,
                 py::arg("max_triplets_per_chunk") = max_triplets, py::arg("num_workers") = workers));
        })) {
      return *std::move(out);
    }
    return LlamaIndexGraphRAGIndexer::build_kg_extractors(has_llm, entities, relations, schema, strict,
                                                          max_triplets, workers);
  }
  // An override gets the elements and the options but not tuple_keys, which go to the native
  // version only. Its result must convert to a list of TextNode; anything else raises from the
  // cast.
  std::vector<vorn_datastore::TextNode> create_text_nodes(const std::vector<model::Element>& elements,
                                                          const Json& options,
                                                          const TupleKeys& tuple_keys) override {
    if (auto out = with_override(self(), "_create_text_nodes", [&](const py::function& fn) {
          py::dict kw = from_json(options);
          kw["elements"] = py::cast(elements);
          return fn(**kw).cast<std::vector<vorn_datastore::TextNode>>();
        })) {
      return *std::move(out);
    }
    return LlamaIndexGraphRAGIndexer::create_text_nodes(elements, options, tuple_keys);
  }
  // Takes one of three paths: a Python `_insert_nodes` replaces the step entirely; without one,
  // and with no host extractor in the index, the native insert gets the nodes as they are;
  // otherwise the host extractors rewrite the node list first and the native insert gets the
  // result.
  void insert_nodes(const std::vector<vorn_datastore::TextNode>& nodes) override {
    if (with_override(self(), "_insert_nodes", [&](const py::function& fn) { fn(text_node_list(nodes)); }))
      return;
    const auto& extractors = index().kg_extractors;
    // Also true for an empty extractor list, so the ordinary case copies no nodes into Python.
    if (std::none_of(extractors.begin(), extractors.end(),
                     [](const PathExtractor& e) { return e.kind == PathExtractor::Kind::kHost; })) {
      LlamaIndexGraphRAGIndexer::insert_nodes(nodes);
      return;
    }
    // A caller's own extractors are transforms of the node list, run in
    // their order before the store gets the nodes; their failure is the
    // insert's.
    std::vector<vorn_datastore::TextNode> transformed;
    // The whole transformation, with the cast back to native nodes, is inside the try, so an
    // extractor that returns something other than text nodes is logged just like one that raises.
    try {
      transformed = with_gil([&] {
        py::object list = text_node_list(nodes);
        for (const PathExtractor& e : extractors) {
          // Each result is the input of the next extractor. With the extractors implicit, A, B,
          // where A and B are host objects, the list becomes B(A(nodes)) and the implicit one is
          // passed over here. The cast from void is valid because extractor_of stored a PyRef
          // pointer there.
          if (e.kind == PathExtractor::Kind::kHost) list = static_cast<PyRef*>(e.host.get())->get()(list);
        }
        return list.cast<std::vector<vorn_datastore::TextNode>>();
      });
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      // An interrupt is not a failed insert, so it gets no error entry, but it is still raised
      // again below.
      if (!is_interrupt(error)) {
        vorn_core::LoggerManager()
            .get_logger("vorn_tessary.indexer.graph.llama_index_graph_rag_indexer")
            .error("Failed to insert nodes: " + describe_error(error).message);
      }
      // A bare throw passes on the original exception, so the caller sees the extractor's own
      // error type.
      throw;
    }
    // Stands outside the try, so a failure of the native insert is not logged by the block above.
    // The nodes are native values again and need no lock.
    LlamaIndexGraphRAGIndexer::insert_nodes(transformed);
  }

  // The native object a subclass's overrides are looked up on.
  const LlamaIndexGraphRAGIndexer* self() const { return this; }

  // Accepts whatever Python can iterate, keeps its order, and lets the TypeError through for
  // something it cannot. The order matters because insert_nodes applies host extractors in
  // sequence.
  static std::vector<PathExtractor> extractors_of(py::handle list) {
    std::vector<PathExtractor> out;
    for (py::handle item : py::iter(list)) out.push_back(extractor_of(item));
    return out;
  }
  // Our extractor records as they are; any other object is a host's own.
  static PathExtractor extractor_of(py::handle item) {
    // Copies the record, so later changes to the caller's list do not reach the copy held by the
    // index.
    if (py::isinstance<PathExtractor>(item)) return item.cast<PathExtractor>();
    PathExtractor host;
    host.kind = PathExtractor::Kind::kHost;
    auto held = std::make_shared<PyRef>(item);
    // The void pointer shares ownership with `held`, so the Python object stays referenced while a
    // copy of this extractor exists, and the record's type needs to know nothing of Python. The
    // pointer must remain that of the PyRef, as insert_nodes casts it back.
    host.host = std::shared_ptr<void>(held, held.get());
    return host;
  }
};

// One of our own stores is shared, not copied: the indexer and the Python caller work on the same
// native object. Anything else is wrapped without a check of its methods here, so a missing method
// shows up when it is first called.
std::shared_ptr<vorn_datastore::GraphitiGraphRAGStore> graphiti_store(py::handle obj) {
  if (py::isinstance<vorn_datastore::GraphitiGraphRAGStore>(obj)) {
    return obj.cast<std::shared_ptr<vorn_datastore::GraphitiGraphRAGStore>>();
  }
  return std::make_shared<PyGraphitiStore>(obj);
}
std::shared_ptr<vorn_datastore::LightRAGStore> light_rag_store(py::handle obj) {
  if (py::isinstance<vorn_datastore::LightRAGStore>(obj)) {
    return obj.cast<std::shared_ptr<vorn_datastore::LightRAGStore>>();
  }
  return std::make_shared<PyLightRAGStore>(obj);
}
// The choice also decides who runs the extractors: a store wrapped here gets nodes only and
// reports that it is not Neo4j, while a native one receives the extractors as well.
std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore> llama_index_store(py::handle obj) {
  if (py::isinstance<vorn_datastore::LlamaIndexGraphRAGStore>(obj)) {
    return obj.cast<std::shared_ptr<vorn_datastore::LlamaIndexGraphRAGStore>>();
  }
  return std::make_shared<PyLlamaIndexStore>(obj);
}

// Our stores over the graph RAG engine, on the embedded graph (the
// default, in memory) or on Neo4j; their constructors by hand, as they
// take a graph capability object or the server's settings.
template <class T>
constexpr bool is_graph_rag_store = std::is_base_of_v<vorn_datastore::GraphitiGraphRAGDataStore, T> ||
                                    std::is_base_of_v<vorn_datastore::BaseLightRAGDataStore, T> ||
                                    std::is_base_of_v<vorn_datastore::LlamaIndexGraphRAGDataStore, T>;

template <class Cls>
void bind_store_init(Cls& cls, const char* name) {
  using Store = typename Cls::type;
  // Chosen at compile time from the store's own constructors: one that can be built from server
  // settings, a name and JSON gets the url signature, and the others get the graph capability
  // signature. A new store class falls into a branch by its constructor, with no list to extend.
  if constexpr (std::is_constructible_v<Store, const vorn_datastore::Neo4jSettings&, std::string, Json>) {
    def_init(cls, name,
             py::init([](const std::string& url, const std::string& index_name, std::string username,
                         std::string password, std::string database, py::object lm_invoker_kwargs) {
               // The fields are filled by position and all four are strings, so a changed order
               // here or in Neo4jSettings would compile and mix up the values. The order matches
               // the lambda's credentials but not its parameter list, where index_name comes
               // second.
               vorn_datastore::Neo4jSettings neo4j{url, std::move(username), std::move(password),
                                                   std::move(database)};
               return std::make_shared<Store>(neo4j, index_name, to_json(lm_invoker_kwargs));
             }),
             py::arg("url"), py::arg("index_name"), py::arg("username") = "", py::arg("password") = "",
             py::arg("database") = "neo4j", py::arg("lm_invoker_kwargs") = py::none());
  } else {
    def_init(cls, name,
             py::init([](const std::string& index_name, py::object graph_capability,
                         py::object lm_invoker_kwargs) {
               // With None, each store gets a new in-memory graph of its own, so two stores built
               // that way share no data. To share a graph, the caller passes the same capability
               // to both.
               std::shared_ptr<vorn_datastore::BaseGraphCapability> graph =
                   graph_capability.is_none()
                       ? std::make_shared<vorn_datastore::SqliteGraphCapability>(":memory:")
                       : as_graph_capability(graph_capability);
               return std::make_shared<Store>(std::move(graph), index_name, to_json(lm_invoker_kwargs));
             }),
             py::arg("index_name"), py::arg("graph_capability") = py::none(),
             py::arg("lm_invoker_kwargs") = py::none());
  }
}

// Gives Python the one-argument form of insert_nodes, with no extractors and the flag off. It is a
// free function so that native_member_of below can point at it like a member.
void upsert_nodes(vorn_datastore::LlamaIndexGraphRAGDataStore& store,
                  const std::vector<vorn_datastore::TextNode>& nodes) {
  store.insert_nodes(nodes, {}, false);
}

// The indexers' and the stores' classes, their operations from their
// declarations and their constructors by hand.
namespace graph_rag_family {
using namespace indexer;
using namespace indexer::graph;
using vorn_datastore::BaseLightRAGDataStore;
using vorn_datastore::GraphitiGraphRAGDataStore;
using vorn_datastore::GraphitiGraphRAGStore;
using vorn_datastore::GraphitiNeo4jGraphRAGDataStore;
using vorn_datastore::LightRAGStore;
using vorn_datastore::LlamaIndexGraphRAGDataStore;
using vorn_datastore::LlamaIndexGraphRAGStore;
using vorn_datastore::LlamaIndexNeo4jGraphRAGDataStore;
// Decides by module name which declared classes belong to this family. The module
// vorn_tessary.indexer.graph.light_rag_graph_rag_indexer matches, while
// vorn_tessary.indexer.graph.regulation.graph_indexer does not, as it lacks the ending. The dot
// closing each prefix keeps out modules whose names merely begin alike.
constexpr bool owns(std::string_view module) {
  return module == "vorn_tessary._native.indexer_graph_rag" ||
         module.starts_with("vorn_datastore.graph_data_store.") ||
         (module.starts_with("vorn_tessary.indexer.graph.") && module.ends_with("_graph_rag_indexer"));
}
// The operations each indexer leaves to the contract: they raise before
// reading their arguments, whatever those are.
constexpr bool unsupported(std::string_view component, std::string_view operation) {
  // Counted per indexer, these tests give four refused operations for GraphitiGraphRAGIndexer, six
  // for LightRAGGraphRAGIndexer and seven for LlamaIndexGraphRAGIndexer. When one of them gains an
  // operation, its name must leave this table, or by_hand keeps sending it to the raising version.
  if (operation == "get_file_chunks" || operation == "get_chunk" || operation == "update_chunk" ||
      operation == "update_chunk_metadata") {
    return component != "BaseGraphRAGIndexer";
  }
  if (operation == "index_chunks" || operation == "index_chunk") {
    return component == "LightRAGGraphRAGIndexer" || component == "LlamaIndexGraphRAGIndexer";
  }
  return operation == "delete_chunk" && component == "LlamaIndexGraphRAGIndexer";
}
// The exceptions to binding from the declaration. The LlamaIndex index_file_chunks is among them
// because it must look at the Python elements for tuples, which can no longer be told from lists
// once they are JSON.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "__init__" || unsupported(component, operation) ||
         (component == "LlamaIndexGraphRAGIndexer" && operation == "index_file_chunks");
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  using T = typename Cls::type;
  // A store's constructor is bound whatever `operation` says, so by_hand must hold for a store's
  // `__init__` alone; a second row would define the constructor again.
  if constexpr (is_graph_rag_store<T>) {
    bind_store_init(cls, name);
    return;
  }
  if constexpr (std::is_same_v<T, LlamaIndexGraphRAGIndexer>) {
    if (operation == "index_file_chunks") {
      // The caller's tuples are noted before the elements cross as data.
      py::options no_generated_signature;
      no_generated_signature.disable_function_signatures();
      cls.def(
          "index_file_chunks",
          [](py::object self, py::object elements, PathText file_id, py::kwargs kwargs) {
            // From here to run_native, everything taken from Python is turned into native values
            // while the lock is held. The lambda below then uses only those copies and the
            // indexer.
            LlamaIndexGraphRAGIndexer& indexer = self_of<LlamaIndexGraphRAGIndexer>(self);
            const LlamaIndexGraphRAGIndexer::TupleKeys keys = tuple_keys_of(elements);
            const Json records = to_json(elements);
            const Json options = to_json(kwargs);
            const std::string file = file_id;
            return run_native([&] {
              // The qualified call fixes the native version, so a Python subclass whose
              // index_file_chunks calls super() ends up here and is not sent back to its own
              // override.
              return indexer.LlamaIndexGraphRAGIndexer::index_file_chunks(records, file, options, keys);
            });
          },
          py::arg("elements"), py::arg("file_id"), operation_doc(name, operation).c_str());
      return;
    }
  }
  if (operation != "__init__") {
    py::options no_generated_signature;
    no_generated_signature.disable_function_signatures();
    // An owned copy, because the lambda is kept for the life of the class and a string_view gives
    // no promise about the text behind it.
    const std::string op(operation);
    cls.def(
        op.c_str(),
        [op](py::object self, py::args, py::kwargs) -> py::object {
          // Raised from the indexer's own component_name, so a call to get_chunk reads
          // "get_chunk() is not yet implemented for", then that name and a full stop. Since the
          // arguments are taken as bare args and kwargs, a wrong argument list gives this error
          // too and not a TypeError.
          throw NotImplementedError(op + "() is not yet implemented for " +
                                    self_of<indexer::graph::BaseGraphRAGIndexer>(self).component_name() +
                                    ".");
        },
        operation_doc(name, operation).c_str());
    return;
  }
  if constexpr (std::is_same_v<T, GraphitiGraphRAGIndexer>) {
    // The caller's object is held as given, for reading back, and passed separately as the native
    // store that does the work. For one of our own stores both lead to the same native object.
    def_init(cls, name, py::init([](py::object store) {
               return std::make_shared<HostGraphiti>(std::make_shared<PyRef>(store), graphiti_store(store));
             }),
             py::arg("graph_store"));
  } else if constexpr (std::is_same_v<T, LightRAGGraphRAGIndexer>) {
    def_init(cls, name, py::init([](py::object store) {
               // Both steps that touch the Python object are done before run_native; the lambda
               // then handles two shared pointers and no Python value.
               auto native = light_rag_store(store);
               auto given = std::make_shared<const PyRef>(store);
               return run_native([&] { return std::make_shared<HostLightRAG>(given, native); });
             }),
             py::arg("graph_store"));
  } else if constexpr (std::is_same_v<T, LlamaIndexGraphRAGIndexer>) {
    def_init(cls, name,
             py::init([](py::object store, py::object entities, py::object relations, py::object schema,
                         bool strict_mode, py::object kg_extractors, py::object, int64_t max_triplets,
                         int64_t num_workers, py::kwargs kwargs) {
               LlamaIndexSettings settings;
               settings.allowed_entity_types = type_list(entities);
               settings.allowed_relation_types = type_list(relations);
               // None leaves the schema unset, while an empty dict is kept as a mapping that is
               // not truthy, so the two can be told apart later.
               if (!schema.is_none()) settings.kg_validation_schema = schema_of(schema);
               settings.strict_mode = strict_mode;
               // None leaves the setting at its default, so that the caller's silence is not taken
               // for a list of extractors.
               if (!kg_extractors.is_none())
                 settings.kg_extractors = HostLlamaIndex::extractors_of(kg_extractors);
               settings.max_triplets_per_chunk = max_triplets;
               settings.num_workers = num_workers;
               // Keyword arguments that match no named parameter are gathered here and become the
               // index options.
               settings.index_options = options_json(kwargs);
               return std::make_shared<HostLlamaIndex>(std::make_shared<const PyRef>(store),
                                                       llama_index_store(store), std::move(settings));
             }),
             py::arg("graph_store"), py::arg("allowed_entity_types") = py::none(),
             py::arg("allowed_relation_types") = py::none(), py::arg("kg_validation_schema") = py::none(),
             py::arg("strict_mode") = false, py::arg("kg_extractors") = py::none(),
             py::arg("vector_store") = py::none(), py::arg("max_triplets_per_chunk") = 10,
             py::arg("num_workers") = 4);
  }
}
#include "python/bind/declaration_family.inc"
// The stores' `delete` and `upsert_nodes` under their Python names.
template <class T>
requires std::is_base_of_v<vorn_datastore::BaseLightRAGDataStore, T>
struct native_member_of<T, "delete"> {
  // `delete` is a C++ keyword, so the native member has another name. It is taken from the base
  // class, and the constraint above lets the stores derived from it share this one entry.
  static constexpr auto member = &vorn_datastore::BaseLightRAGDataStore::delete_chunk;
};
template <class T>
requires std::is_base_of_v<vorn_datastore::LlamaIndexGraphRAGDataStore, T>
struct native_member_of<T, "upsert_nodes"> {
  static constexpr auto member = &upsert_nodes;
};
// Pairs the bound class with the host class its constructor makes. The two must agree, since the
// override lookups live in the host class; the same holds for the two entries below.
template <>
struct python_override_of<GraphitiGraphRAGIndexer> {
  using type = HostGraphiti;
};
template <>
struct python_override_of<LightRAGGraphRAGIndexer> {
  using type = HostLightRAG;
};
template <>
struct python_override_of<LlamaIndexGraphRAGIndexer> {
  using type = HostLlamaIndex;
};
}  // namespace graph_rag_family

}  // namespace

// The records of the LlamaIndex-style index: text nodes, their metadata
// mode and the extractors (our own types under LlamaIndex's names).
void bind_llama_index_records(py::module_& m) {
  using vorn_datastore::MetadataMode;
  using vorn_datastore::TextNode;
  // By hand, as rows cannot say them: a text node makes its id when none is
  // given, the store (not the constructor) sets its document_id, and its
  // mode's default is an enumeration member; an extractor is made by three
  // keyword-only factory functions and its kind is computed.
  py::enum_<MetadataMode> mode(m, "MetadataMode");
  // The enumeration has to be registered before TextNode: pybind11 converts the default
  // metadata_mode to a Python object while the constructor is being defined.
  mode.value("ALL", MetadataMode::ALL)
      .value("EMBED", MetadataMode::EMBED)
      .value("LLM", MetadataMode::LLM)
      .value("NONE", MetadataMode::NONE);
  publish(mode, "vorn_datastore.graph_data_store.llama_index_data_store");
  auto node = py::class_<TextNode>(m, "TextNode");
  node.def(py::init([](std::optional<std::string> id_, std::string text, Json metadata, MetadataMode mode) {
             // Only None makes a new id; an empty string given by the caller is kept. Metadata of
             // None becomes an empty object, so the field reads as a dict in Python. The fields
             // are filled by position, the last being document_id, which starts empty.
             TextNode n{id_ ? *id_ : new_uuid4(), std::move(text),
                        metadata.is_null() ? Json::object() : std::move(metadata), mode, ""};
             return n;
           }),
           py::kw_only(), py::arg("id_") = py::none(), py::arg("text") = "", py::arg("metadata") = py::none(),
           py::arg("metadata_mode") = MetadataMode::ALL)
      .def_readwrite("id_", &TextNode::id_)
      .def_readwrite("text", &TextNode::text)
      .def_readwrite("metadata", &TextNode::metadata)
      .def_readwrite("metadata_mode", &TextNode::metadata_mode)
      .def_readwrite("document_id", &TextNode::document_id)
      .def_property_readonly("node_id", [](const TextNode& n) { return n.id_; })
      .def("__repr__",
           [](const TextNode& n) { return "TextNode(id_=" + std::string(py::repr(py::str(n.id_))) + ")"; });
  publish(node, "vorn_datastore.graph_data_store.llama_index_data_store");
  auto extractor = py::class_<PathExtractor>(m, "PathExtractor");
  extractor
      .def_property_readonly("kind",
                             [](const PathExtractor& e) {
                               // The names returned equal those of the factory functions below,
                               // and `__repr__` builds on them: an implicit extractor prints as
                               // ImplicitPathExtractor(). With no default label, a compiler can
                               // warn when a new kind is missing here.
                               switch (e.kind) {
                                 case PathExtractor::Kind::kImplicit:
                                   return "ImplicitPathExtractor";
                                 case PathExtractor::Kind::kSchemaLLM:
                                   return "SchemaLLMPathExtractor";
                                 case PathExtractor::Kind::kDynamicLLM:
                                   return "DynamicLLMPathExtractor";
                                 case PathExtractor::Kind::kHost:
                                   break;
                               }
                               return "host";
                             })
      .def_readonly("possible_entities", &PathExtractor::possible_entities)
      .def_readonly("possible_relations", &PathExtractor::possible_relations)
      .def_readonly("kg_validation_schema", &PathExtractor::kg_validation_schema)
      .def_readonly("strict", &PathExtractor::strict)
      .def_readonly("allowed_entity_types", &PathExtractor::allowed_entity_types)
      .def_readonly("allowed_relation_types", &PathExtractor::allowed_relation_types)
      .def_readonly("max_triplets_per_chunk", &PathExtractor::max_triplets_per_chunk)
      .def_readonly("num_workers", &PathExtractor::num_workers)
      .def("__repr__", [](py::object self) { return py::str(self.attr("kind")) + py::str("()"); });
  publish(extractor, "vorn_datastore.graph_data_store.llama_index_data_store");
  // Relies on the record's default kind being the implicit one; changing that default would change
  // what this function returns.
  m.def(
      "ImplicitPathExtractor", [] { return PathExtractor{}; },
      "The extractor that takes the relations the nodes already hold; no model.");
  m.def(
      "SchemaLLMPathExtractor",
      [](py::object, TypeList possible_entities, TypeList possible_relations, py::object kg_validation_schema,
         bool strict, int64_t num_workers, int64_t max_triplets_per_chunk) {
        PathExtractor e;
        // The lambda takes num_workers before max_triplets_per_chunk, and the py::arg list must
        // keep that order: both are int64_t, so a swap would compile and exchange the defaults 4
        // and 10.
        e.kind = PathExtractor::Kind::kSchemaLLM;
        e.possible_entities = std::move(possible_entities);
        e.possible_relations = std::move(possible_relations);
        e.kg_validation_schema = to_json(kg_validation_schema);
        e.strict = strict;
        e.num_workers = num_workers;
        e.max_triplets_per_chunk = max_triplets_per_chunk;
        return e;
      },
      py::kw_only(), py::arg("llm") = py::none(), py::arg("possible_entities") = py::none(),
      py::arg("possible_relations") = py::none(), py::arg("kg_validation_schema") = py::none(),
      py::arg("strict") = true, py::arg("num_workers") = 4, py::arg("max_triplets_per_chunk") = 10,
      "The model extractor bound to closed entity and relation types.");
  m.def(
      "DynamicLLMPathExtractor",
      [](py::object, int64_t max_triplets_per_chunk, int64_t num_workers, TypeList allowed_entity_types,
         TypeList allowed_relation_types) {
        PathExtractor e;
        // Here max_triplets_per_chunk comes before num_workers, the reverse of the schema-bound
        // factory, so lines cannot be copied between the two without checking the order. The type
        // lists go to the allowed fields, not to possible_entities and possible_relations.
        e.kind = PathExtractor::Kind::kDynamicLLM;
        e.max_triplets_per_chunk = max_triplets_per_chunk;
        e.num_workers = num_workers;
        e.allowed_entity_types = std::move(allowed_entity_types);
        e.allowed_relation_types = std::move(allowed_relation_types);
        return e;
      },
      py::kw_only(), py::arg("llm") = py::none(), py::arg("max_triplets_per_chunk") = 10,
      py::arg("num_workers") = 4, py::arg("allowed_entity_types") = py::none(),
      py::arg("allowed_relation_types") = py::none(),
      "The model extractor with open types; given types are hints.");
}

// The order is fixed: the records come first so that the class signatures can name them, then
// bind_family registers the classes, and only then can bound_class find them to add the properties
// below.
void bind_indexer_graph_rag(py::module_& m) {
  bind_llama_index_records(m);
  graph_rag_family::bind_family(m);
  bound_class<vorn_datastore::GraphitiGraphRAGDataStore>().def_property_readonly(
      "index_name", &vorn_datastore::GraphitiGraphRAGDataStore::index_name);
  // The model's id, never its credentials.
  bound_class<vorn_datastore::LlamaIndexGraphRAGDataStore>()
      .def_property_readonly("llm",
                             [](vorn_datastore::LlamaIndexGraphRAGDataStore& s) -> py::object {
                               // The engine is asked for a model id only once has_llm() is true;
                               // without a model the property is None.
                               if (!s.has_llm()) return py::none();
                               return py::str(s.engine().model_id());
                             })
      .def_property_readonly("embed_model",
                             [](vorn_datastore::LlamaIndexGraphRAGDataStore&) { return py::none(); });
  // The store object the caller gave.
  auto store_of = [](indexer::graph::BaseGraphRAGIndexer& self) -> py::object {
    // The host classes are separate instances of one template with no common base that has
    // given_store, so each is tried in turn. An indexer that is none of them has no Python store
    // to show and reads as None. A new host class needs its own line here.
    if (auto* host = dynamic_cast<HostGraphiti*>(&self)) return host->given_store();
    if (auto* host = dynamic_cast<HostLightRAG*>(&self)) return host->given_store();
    if (auto* host = dynamic_cast<HostLlamaIndex*>(&self)) return host->given_store();
    return py::none();
  };
  // Defined on the shared base, so the indexers inherit it and one getter serves them all.
  bound_class<indexer::graph::BaseGraphRAGIndexer>().def_property_readonly("_graph_store", store_of);
  auto llama = bound_class<LlamaIndexGraphRAGIndexer>();
  // The getters return values, so Python gets a copy of the extractor list, and adding to that
  // copy does not change the index.
  llama.def_property_readonly("_strict_mode", &LlamaIndexGraphRAGIndexer::strict_mode)
      .def_property_readonly("_kg_extractors",
                             [](const LlamaIndexGraphRAGIndexer& self) { return self.index().kg_extractors; })
      .def_property_readonly(
          "_embed_kg_nodes",
          [](const LlamaIndexGraphRAGIndexer& self) { return self.index().embed_kg_nodes; })
      .def(
          "_build_kg_extractors",
          [](LlamaIndexGraphRAGIndexer& self, py::object llm, py::object entities, py::object relations,
             py::object schema, bool strict_mode, int64_t max_triplets, int64_t num_workers) {
            // Stays empty for None, while any other value, even one that is not a dict, is
            // described and passed on, as in the constructor.
            std::optional<KgSchema> described;
            if (!schema.is_none()) described = schema_of(schema);
            // Only whether a model was given is passed on, not the model. The qualified call lets
            // a Python override use super() to get the standard extractors and add its own.
            return self.LlamaIndexGraphRAGIndexer::build_kg_extractors(
                !llm.is_none(), type_list(entities), type_list(relations), described, strict_mode,
                max_triplets, num_workers);
          },
          py::arg("llama_index_llm"), py::arg("allowed_entity_types"), py::arg("allowed_relation_types"),
          py::arg("kg_validation_schema"), py::arg("strict_mode"), py::arg("max_triplets_per_chunk"),
          py::arg("num_workers"),
          "The index's extractors: the implicit one, then the schema-bound or the open model extractor.")
      .def(
          "_create_text_nodes",
          [](LlamaIndexGraphRAGIndexer& self, std::vector<model::Element> elements,
             py::object include_metadata, py::object document_id, py::object chunk_id, py::kwargs) {
            // Only the three named values reach the options; other keywords are accepted and
            // dropped. A call with document_id="d1" and nothing else sets include_metadata to true
            // and document_id to "d1", with chunk_id converted from None.
            Json options = Json::object();
            options["include_metadata"] = to_json(include_metadata);
            options["document_id"] = to_json(document_id);
            options["chunk_id"] = to_json(chunk_id);
            // The elements and options are native by now, so the step can go through run_native.
            // No tuple keys are passed on this path, as the elements arrive already converted.
            return run_native(
                [&] { return self.LlamaIndexGraphRAGIndexer::create_text_nodes(elements, options); });
          },
          py::arg("elements"), py::arg("include_metadata") = true, py::arg("document_id") = py::none(),
          py::arg("chunk_id") = py::none(), "One text node per element, in order.")
      .def(
          "_insert_nodes",
          [](LlamaIndexGraphRAGIndexer& self, std::vector<vorn_datastore::TextNode> nodes) {
            // Calls the indexer's own version by name, so an override that ends with
            // super()._insert_nodes(nodes) reaches the store and does not call itself again.
            run_native([&] { self.LlamaIndexGraphRAGIndexer::insert_nodes(nodes); });
          },
          py::arg("nodes"), "Hands the nodes to the index; an error is logged and raised again.");
  m.def(
      "validate_kg_schema",
      [](py::handle schema, py::handle allowed_entity_types, py::handle allowed_relation_types) {
        // The validator works on native copies that carry the Python type names, so its messages
        // can name the caller's types without touching the objects. A list given as None skips its
        // check, while an empty one is still a list to check against.
        indexer::graph::utils::validate_kg_schema(schema_of(schema), type_list(allowed_entity_types),
                                                  type_list(allowed_relation_types));
      },
      py::arg("kg_validation_schema"), py::arg("allowed_entity_types") = py::none(),
      py::arg("allowed_relation_types") = py::none(),
      "Check an entity-to-relation schema for its form and against the allowed entity and relation "
      "types; raises TypeError for a malformed schema, ValueError for an empty one or for types "
      "outside the allowed lists.");
}

}  // namespace vorn_tessary::py_bind
