// vorn_tessary._native.datastore (vorn_datastore and vorn_inference): the
// embedded result cache, the store classes (ChromaDataStore,
// ElasticsearchDataStore, OpenSearchDataStore) with their vector and
// full-text capabilities, filters (F), QueryOptions, and the embedding
// invokers. Each class and operation is declared in the table
// (vorn_tessary/component/components/vorn_datastore.inc, vorn_inference.inc) and
// bound from its declaration (def_declared), so store operations run
// without the GIL; the functions below adapt what a Python caller passes
// (a chunk or a list of them, None for no filter) to the native operations.
#include "python/bind/datastore.h"

#include <cstring>

#include <pybind11/numpy.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_datastore/cache.h"
#include "vorn_datastore/store.h"
#include "vorn_datastore/store_classes.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_inference/local_em_invoker.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/indexer/vector/utils/vector_db_utils.h"

namespace vorn_tessary::py_bind {

using vorn_datastore::BaseDataStore;
using vorn_datastore::BaseFulltextCapability;
using vorn_datastore::BaseVectorCapability;
using vorn_datastore::DataStoreClass;
using vorn_datastore::Filter;
using vorn_datastore::QueryOptions;
using vorn_inference::BaseEMInvoker;

namespace {

// A caller's Python invoker: an object whose invoke(texts) answers the
// vectors (or an awaitable of them).
class PyEMInvoker : public BaseEMInvoker {
 public:
  // The object is kept in a PyRef because the invoker can be called, and released, from native
  // code that does not hold the lock.
  explicit PyEMInvoker(py::handle obj) : ref_(obj) {}
  std::vector<vorn_datastore::Vector> invoke(const std::vector<std::string>& texts) override {
    return with_python(ref_.get(), [&](const py::object& invoker) {
      // The call, the wait for an awaitable answer and the copy into native vectors all happen
      // inside with_python, so nothing tied to Python leaves the block. An answer that is not a
      // list of number lists makes the cast throw.
      return awaited(invoker.attr("invoke")(texts)).cast<std::vector<vorn_datastore::Vector>>();
    });
  }

 private:
  PyRef ref_;
};

// The local embedder's graph, run by onnxruntime's Python API
// (vorn_inference.onnx_session), which gives up the lock while it runs.
class PyOnnxSession : public vorn_inference::OnnxSession {
 public:
  PyOnnxSession(py::handle session, std::vector<std::string> inputs)
      : ref_(session), inputs_(std::move(inputs)) {}
  // Answered from the names copied at construction, so it needs neither the lock nor a call into
  // Python.
  bool has_input(const std::string& name) const override {
    return std::find(inputs_.begin(), inputs_.end(), name) != inputs_.end();
  }
  // Each input is a row-major block of rows x length token values under its graph input name. The
  // blocks are copied into numpy arrays, the session is run, and the result is handed to `take` as
  // a raw pointer.
  void run(const std::vector<std::pair<std::string, const int64_t*>>& inputs, int64_t rows, int64_t length,
           const Take& take) override {
    with_python(ref_.get(), [&](const py::object& session) {
      py::dict feeds;
      // The size is the same for every input: 2 rows of length 8 make 16 values, or 128 bytes.
      const size_t bytes = static_cast<size_t>(rows * length) * sizeof(int64_t);
      for (const auto& [name, data] : inputs) {
        // A newly made array is contiguous in C order, so a single memcpy fills it. Copying also
        // means that Python never holds a pointer into the caller's buffers.
        py::array_t<int64_t> a({rows, length});
        std::memcpy(a.mutable_data(), data, bytes);
        feeds[py::str(name)] = std::move(a);
      }
      // ensure gives a contiguous float32 array, converting other number types where needed, and
      // an empty handle instead of an exception when it cannot. `take` walks raw memory, so it
      // depends on this layout.
      auto out =
          py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(session.attr("run")(feeds));
      // The empty handle is tested first, since the shape calls need a real array. For 2 rows of
      // length 8, a (2, 8, 4) answer passes, while a pooled (2, 4) answer is refused.
      if (!out || out.ndim() != 3 || out.shape(0) != rows || out.shape(1) != length) {
        throw RuntimeError(
            "the embedding model's graph did not answer token embeddings (rows x length x hidden)");
      }
      // The hidden size is taken from the answer itself. The pointer belongs to `out` and is valid
      // only during this call, so `take` must copy or use up the values before it returns.
      take(out.data(), out.shape(2));
    });
  }

 private:
  PyRef ref_;
  std::vector<std::string> inputs_;
};

// The native embedder calls this factory while a model is being built, which happens without the
// lock, so the lock is taken here for the import and the constructor. The input names are read
// once and stored in the session object.
std::shared_ptr<vorn_inference::OnnxSession> open_onnx_session(const std::string& path, int threads) {
  return with_gil([&]() -> std::shared_ptr<vorn_inference::OnnxSession> {
    py::object session = imported("vorn_inference.onnx_session").attr("OnnxSession")(path, threads);
    return std::make_shared<PyOnnxSession>(session,
                                           session.attr("input_names").cast<std::vector<std::string>>());
  });
}

// What a caller passes where the native operations take one form: a chunk
// or a list of them; (chunk, vector) pairs from any iterable; an invoker
// that is native or any object with invoke().
struct ChunkBatch {
  // A type of its own, because pybind11 already has a caster for a plain vector of chunks and that
  // one would not take a single chunk.
  std::vector<vorn_core::Chunk> chunks;
};
struct VectorRecords {
  std::vector<std::pair<vorn_core::Chunk, vorn_datastore::Vector>> records;
};
// The pointer is null when the caller passed None. The wrapper gives the argument its own caster,
// where a bare shared_ptr would accept native invokers only.
struct InvokerArg {
  std::shared_ptr<BaseEMInvoker> invoker;
};

}  // namespace
}  // namespace vorn_tessary::py_bind

namespace pybind11::detail {

// pybind11 looks for casters in its detail namespace, and a specialization must be seen before the
// first binding that uses it. That is why these stand between the structs and the functions that
// take them.
template <>
struct type_caster<vorn_tessary::py_bind::ChunkBatch> {
  PYBIND11_TYPE_CASTER(vorn_tessary::py_bind::ChunkBatch, const_name("Chunk | list[Chunk]"));
  bool load(handle src, bool) {
    // The single chunk is tested first and wrapped as a list of one, so the operations handle one
    // form only. Anything else has to cast as a sequence of chunks, and an empty list gives an
    // empty batch.
    if (isinstance<vorn_core::Chunk>(src)) {
      value.chunks = {src.cast<vorn_core::Chunk>()};
    } else {
      value.chunks = src.cast<std::vector<vorn_core::Chunk>>();
    }
    return true;
  }
};

template <>
struct type_caster<vorn_tessary::py_bind::VectorRecords> {
  PYBIND11_TYPE_CASTER(vorn_tessary::py_bind::VectorRecords, const_name("list[tuple[Chunk, list[float]]]"));
  bool load(handle src, bool) {
    // Returning false lets pybind11 report an argument of the wrong type. Once iteration starts, a
    // bad element throws instead.
    if (!isinstance<iterable>(src)) return false;
    // The source is walked once, so a generator works and is used up by the call.
    for (handle r : reinterpret_borrow<iterable>(src)) {
      // The conversion to a tuple accepts any two-item iterable, so the list [chunk, vector] is as
      // good as a tuple. An item with three members raises ValueError.
      tuple t = tuple(reinterpret_borrow<object>(r));
      if (t.size() != 2) throw vorn_tessary::ValueError("create_from_vector takes (chunk, vector) pairs");
      value.records.emplace_back(t[0].cast<vorn_core::Chunk>(), t[1].cast<vorn_datastore::Vector>());
    }
    return true;
  }
};

template <>
struct type_caster<vorn_tessary::py_bind::InvokerArg> {
  PYBIND11_TYPE_CASTER(vorn_tessary::py_bind::InvokerArg, const_name("Any"));
  bool load(handle src, bool) {
    // There is no false result here: as_em_invoker either gives a pointer, null for None, or
    // throws its own TypeError, which says more than a failed overload would.
    value.invoker = vorn_tessary::py_bind::as_em_invoker(src);
    return true;
  }
};

}  // namespace pybind11::detail

namespace vorn_tessary::py_bind {
namespace {

void fulltext_create(BaseFulltextCapability& c, const ChunkBatch& chunks) { c.create(chunks.chunks); }

std::vector<vorn_core::Chunk> fulltext_retrieve(BaseFulltextCapability& c,
                                                const std::optional<Filter>& filters,
                                                const std::optional<QueryOptions>& options) {
  // Omitted options become a default QueryOptions, while an omitted filter is passed on as
  // nullopt, so the store itself sees that no filter was given.
  return c.retrieve(filters, options.value_or(QueryOptions{}));
}

// The filter is not optional here, unlike in fulltext_retrieve, so leaving it out is not a way to
// delete everything.
Json fulltext_delete(BaseFulltextCapability& c, const Filter& filters,
                     const std::optional<std::string>& conflicts) {
  return c.delete_(filters, conflicts.value_or(""));
}

void vector_create_from_vector(BaseVectorCapability& c, const VectorRecords& records) {
  c.create_from_vector(records.records);
}

Json vector_delete(BaseVectorCapability& c, const Filter& filters,
                   const std::optional<std::string>& conflicts) {
  return c.delete_(filters, conflicts.value_or(""));
}

// The records nearest to the embedding of `query`.
std::vector<std::pair<vorn_core::Chunk, double>> vector_search(BaseVectorCapability& c,
                                                               const std::string& query, int64_t k,
                                                               const std::optional<Filter>& filters) {
  // A capability may have no invoker, as with_vector accepts None for it. Such a store can still
  // take a vector directly, but it cannot turn query text into one, so the search stops with a
  // clear error.
  auto invoker = c.em_invoker();
  if (!invoker) throw RuntimeError("the store's vector capability has no embedding invoker");
  // The query is embedded as a batch of one and its only vector is taken. at(0) throws if the
  // invoker answers an empty list, where operator[] would read past the end.
  return c.search_by_vector(invoker->invoke({query}).at(0), k, filters);
}

// The Python order is invoker, then options; the native call takes them the other way round.
void store_with_vector(StoreHandle& h, const InvokerArg& em_invoker, const Json& options) {
  h.get().with_vector(options, em_invoker.invoker);
}

void store_with_fulltext(StoreHandle& h, const Json& options) { h.get().with_fulltext(options); }

int64_t store_get_size(StoreHandle& h, const std::optional<Filter>& filters) {
  return h.get().get_size(filters);
}

}  // namespace

// The order of the tests matters. None gives null, a native invoker is unwrapped so that its calls
// do not pass through Python, and only then is any object with an `invoke` attribute wrapped.
// Whether that attribute can be called and answers vectors shows at the first use.
std::shared_ptr<BaseEMInvoker> as_em_invoker(py::handle obj) {
  if (obj.is_none()) return nullptr;
  if (py::isinstance<BaseEMInvoker>(obj)) return obj.cast<std::shared_ptr<BaseEMInvoker>>();
  if (!py::hasattr(obj, "invoke")) throw TypeError("em_invoker must have an invoke method");
  return std::make_shared<PyEMInvoker>(obj);
}

const DataStoreClass* native_store_class(py::handle cls) {
  // PyObject_IsSubclass raises an error for something that is not a class, so such values are
  // turned away first with null.
  if (!PyType_Check(cls.ptr())) return nullptr;
  py::module_ m = imported("vorn_tessary._native").attr("datastore");
  const std::pair<const char*, const DataStoreClass*> classes[] = {
      {"ChromaDataStore", &vorn_datastore::chroma_data_store()},
      {"ElasticsearchDataStore", &vorn_datastore::elasticsearch_data_store()},
      {"OpenSearchDataStore", &vorn_datastore::opensearch_data_store()}};
  for (const auto& [name, native] : classes) {
    // Python subclasses match too: a class derived from ChromaDataStore yields the native Chroma
    // entry. A class unrelated to all three falls through to null.
    if (PyObject_IsSubclass(cls.ptr(), m.attr(name).ptr()) == 1) return native;
  }
  return nullptr;
}

py::object wrap_store(std::shared_ptr<BaseDataStore> store, const DataStoreClass& cls) {
  // The class is recognized by address, not by name, so `cls` must be the very object the accessor
  // returns. A copy would match neither test and be wrapped as an OpenSearch store.
  if (&cls == &vorn_datastore::chroma_data_store()) {
    NamedStoreHandle<0> h;
    h.store = std::move(store);
    return py::cast(std::move(h));
  }
  if (&cls == &vorn_datastore::elasticsearch_data_store()) {
    NamedStoreHandle<1> h;
    h.store = std::move(store);
    return py::cast(std::move(h));
  }
  // The handle numbers 0, 1 and 2 must agree with the native_of mappings in stores_family;
  // otherwise a store would appear in Python under another engine's class.
  NamedStoreHandle<2> h;
  h.store = std::move(store);
  return py::cast(std::move(h));
}

namespace {

// The constructor of the store class `cls`: its declared parameters by
// position or by keyword; the class then takes those its engine reads.
template <class Cls>
void def_store_init(Cls& c, const DataStoreClass& cls) {
  // The lambda keeps a reference to `cls` and not a copy, so the caller must pass an object that
  // lives as long as the bound class does.
  def_init(c, cls.name, py::init([&cls](py::args args, py::kwargs kw) {
             py::dict given = kw ? py::dict(kw) : py::dict();
             // With two declared parameters, a third positional argument is refused here, before
             // the loop below could index past the end of cls.init.
             if (args.size() > cls.init.size()) {
               throw TypeError(cls.name + "() takes " + std::to_string(cls.init.size()) +
                               " positional arguments but " + std::to_string(args.size()) + " were given");
             }
             for (size_t i = 0; i < args.size(); ++i) {
               const std::string& name = cls.init[i].name;
               // Without this test, a positional value would silently replace a keyword of the
               // same name.
               if (given.contains(name)) {
                 throw TypeError(cls.name + "() got multiple values for argument '" + name + "'");
               }
               given[py::str(name)] = args[i];
             }
             // The conversion to JSON reads Python objects and so must finish before run_native
             // starts the construction without the lock.
             Json options = options_json(given);
             typename Cls::type h;
             h.store = run_native(
                 [&] { return cls.construct(indexer::filter_kwargs_by_signature(cls.init, options)); });
             return h;
           }));
}

// The embedding invokers, the result cache and the stores' capabilities,
// bound from their declarations; by hand the cache's constructor (it takes a
// path as text or as os.PathLike) and the capabilities' operations that take
// what a caller passes through the adapters above.
namespace invokers_cache_and_capabilities {
using vorn_datastore::BaseFulltextCapability;
using vorn_datastore::BaseHybridCache;
using vorn_datastore::BaseVectorCapability;
using vorn_datastore::SQLiteHybridCache;
using vorn_inference::BaseEMInvoker;
using vorn_inference::HashedEMInvoker;
using vorn_inference::LocalEMInvoker;
// An operation claimed here needs a matching branch in bind_by_hand, which ignores names it does
// not know; a name added only here would end up with no binding.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  if (component == "SQLiteHybridCache" || component == "LocalEMInvoker") return operation == "__init__";
  if (component == "BaseFulltextCapability") {
    return operation == "create" || operation == "retrieve" || operation == "delete";
  }
  if (component == "BaseVectorCapability") {
    return operation == "create_from_vector" || operation == "delete" || operation == "search";
  }
  return false;
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  using T = typename Cls::type;
  // The choice is made at compile time because each branch names functions or types that fit one
  // bound class only; with a plain `if`, every branch would have to compile for every class.
  if constexpr (std::is_same_v<T, vorn_inference::LocalEMInvoker>) {
    // The model_id forms and config of build_em_invoker's "huggingface/..."
    def_init(cls, name, py::init([](const std::string& model_id, std::optional<Json> config) {
               Json options = {{"model_id", model_id}, {"config", config.value_or(Json::object())}};
               // rfind with position 0 can match only at the start, which makes it a prefix test:
               // "huggingface/a" passes and "x/huggingface/a" does not. The static cast below is
               // unchecked and relies on this prefix leading build_em_invoker to a LocalEMInvoker.
               if (model_id.rfind("huggingface/", 0) != 0) {
                 throw ValueError(
                     "LocalEMInvoker takes a model_id 'huggingface/<org>/<name>' or "
                     "'huggingface/<folder>', not '" +
                     model_id + "'");
               }
               return std::static_pointer_cast<vorn_inference::LocalEMInvoker>(
                   run_native([](const Json& o) { return vorn_inference::build_em_invoker(o); }, options));
             }),
             py::arg("model_id"), py::arg("config") = py::none());
  } else if constexpr (std::is_same_v<T, SQLiteHybridCache>) {
    def_init(cls, name,
             py::init([](const PathText& path) { return std::make_shared<SQLiteHybridCache>(path.value); }),
             py::arg("path"));
  } else if constexpr (std::is_same_v<T, BaseFulltextCapability>) {
    // `operation` is the declared name that selects the adapter, and `name` is what Python sees.
    // The adapters for delete call delete_, since delete is a keyword in C++.
    if (operation == "create") def_declared<&fulltext_create>(cls, name, operation);
    if (operation == "retrieve") def_declared<&fulltext_retrieve>(cls, name, operation);
    if (operation == "delete") def_declared<&fulltext_delete>(cls, name, operation);
  } else if constexpr (std::is_same_v<T, BaseVectorCapability>) {
    if (operation == "create_from_vector") def_declared<&vector_create_from_vector>(cls, name, operation);
    if (operation == "delete") def_declared<&vector_delete>(cls, name, operation);
    if (operation == "search") def_declared<&vector_search>(cls, name, operation);
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace invokers_cache_and_capabilities

// The query options the capabilities' reads take.
namespace query_family {
using vorn_datastore::QueryOptions;
#include "python/bind/declaration_family.inc"
// The specializations follow the include because it supplies the primary template. An unset limit
// passes the check, as does 0; -1 raises ValueError.
template <>
struct field_access<QueryOptions, "limit"> {
  static void check(const QueryOptions& q) {
    if (q.limit && *q.limit < 0) throw ValueError("limit must not be negative");
  }
};
template <>
struct field_access<QueryOptions, "offset"> {
  static void check(const QueryOptions& q) {
    // The offset has no unset state, so it is compared directly, and 0 is accepted.
    if (q.offset < 0) throw ValueError("offset must not be negative");
  }
};
}  // namespace query_family

// The stores, bound from their declarations on the handles their Python
// objects hold; by hand each class's constructor (its engine's settings)
// and the operations, which go through the handle.
namespace stores_family {
// These are tags, declared but never defined. Inside this namespace they hide the native
// BaseDataStore and serve only as keys for the native_of mappings below.
struct BaseDataStore;
struct ChromaDataStore;
struct ElasticsearchDataStore;
struct OpenSearchDataStore;
// Everything is claimed by hand, so a declared store operation without a line in bind_by_hand gets
// no binding.
constexpr bool by_hand(std::string_view, std::string_view) { return true; }
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  using T = typename Cls::type;
  if (operation == "with_vector") def_declared<&store_with_vector>(cls, name, operation);
  if (operation == "with_fulltext") def_declared<&store_with_fulltext>(cls, name, operation);
  if (operation == "get_size") def_declared<&store_get_size>(cls, name, operation);
  // The base handle gets no constructor here: it stands for no engine, so there would be no
  // settings to construct it from.
  if constexpr (!std::is_same_v<T, StoreHandle>) {
    if (operation == "__init__") {
      // The view makes the comparisons below compare text; == on two const char pointers would
      // compare addresses. Any name other than the first two selects OpenSearch.
      const std::string_view n = name;
      def_store_init(cls, n == "ChromaDataStore"          ? vorn_datastore::chroma_data_store()
                          : n == "ElasticsearchDataStore" ? vorn_datastore::elasticsearch_data_store()
                                                          : vorn_datastore::opensearch_data_store());
    }
  }
}
#include "python/bind/declaration_family.inc"
// Each tag maps to a handle type of its own, because pybind11 ties one Python class to one C++
// type. With a single shared handle type the three engines could not be separate classes.
template <class D>
struct native_of<BaseDataStore, D> {
  using type = StoreHandle;
};
template <class D>
struct native_of<ChromaDataStore, D> {
  using type = NamedStoreHandle<0>;
};
template <class D>
struct native_of<ElasticsearchDataStore, D> {
  using type = NamedStoreHandle<1>;
};
template <class D>
struct native_of<OpenSearchDataStore, D> {
  using type = NamedStoreHandle<2>;
};
}  // namespace stores_family

}  // namespace

void bind_datastore(py::module_& m) {
  // Filters: made by F's factories (static methods, which no row says) and
  // read by the stores only, bound by hand.
  auto filter = py::class_<Filter>(m, "Filter");
  // An `and` filter with no field prints as <Filter and>, and an equality test on a field named
  // source as <Filter eq source>. The compared value is left out.
  filter.def("__repr__", [](const Filter& f) {
    return "<Filter " +
           std::string(f.op == Filter::Op::kAnd  ? "and"
                       : f.op == Filter::Op::kEq ? "eq"
                                                 : "in") +
           (f.field.empty() ? "" : " " + f.field) + ">";
  });
  publish(filter, "vorn_datastore.filter");
  // F has no constructor and serves only to group the factories. The trailing underscores in in_
  // and and_ are there because both words are Python keywords.
  py::class_<vorn_datastore::F_holder>(m, "F")
      .def_static(
          "eq",
          [](std::string field, Json value) {
            return vorn_datastore::F::eq(std::move(field), std::move(value));
          },
          py::arg("field"), py::arg("value"))
      .def_static(
          "in_",
          [](std::string field, Json values) {
            return vorn_datastore::F::in(std::move(field), std::move(values));
          },
          py::arg("field"), py::arg("values"))
      .def_static(
          "and_", [](Filter a, Filter b) { return vorn_datastore::F::and_(std::move(a), std::move(b)); },
          py::arg("left"), py::arg("right"));
  publish(m.attr("F"), "vorn_datastore.filter");

  // The options are bound before the capabilities, whose retrieve takes them.
  query_family::bind_family<"query">(m);

  invokers_cache_and_capabilities::bind_family<"invokers_cache_and_capabilities">(m);
  bound_class<BaseVectorCapability>().def_property_readonly("em_invoker", &BaseVectorCapability::em_invoker);

  stores_family::bind_family<"stores">(m);
  // The capabilities belong to the store, so they are returned by reference, and
  // reference_internal keeps the handle alive while Python holds one. The explicit reference
  // return types matter as well: a deduced type would ask for a copy.
  bound_class<StoreHandle>()
      .def_property_readonly(
          "vector", [](StoreHandle& h) -> BaseVectorCapability& { return h.get().vector(); },
          py::return_value_policy::reference_internal)
      .def_property_readonly(
          "fulltext", [](StoreHandle& h) -> BaseFulltextCapability& { return h.get().fulltext(); },
          py::return_value_policy::reference_internal)
      .def_property_readonly("engine", [](StoreHandle& h) { return h.get().engine(); });

  m.def("validate_store_name", &vorn_datastore::validate_store_name, py::arg("engine"), py::arg("name"));

  // Set while the module is being bound, so the factory is in place before Python can build a
  // local invoker that needs to open a session.
  vorn_inference::set_onnx_session_factory(open_onnx_session);
  // A local model may be downloaded and loaded: without the lock.
  m.def("build_em_invoker", [](py::kwargs kw) {
    // Converted while the lock is still held; the native builder then sees only JSON. Arguments
    // are accepted by keyword only.
    const Json options = to_json(kw);
    return run_native([](const Json& o) { return vorn_inference::build_em_invoker(o); }, options);
  });
  publish(m.attr("build_em_invoker"), "vorn_inference.em_invoker");

  m.def("generate_cache_key", &vorn_datastore::generate_cache_key, py::arg("source"), py::arg("prefix"));
}

}  // namespace vorn_tessary::py_bind
