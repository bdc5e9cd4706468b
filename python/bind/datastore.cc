// vorn_tessary._native.datastore (vorn_datastore and vorn_inference): the
// embedded result cache, the store classes (ChromaDataStore,
// ElasticsearchDataStore, OpenSearchDataStore) with their vector and
// full-text capabilities, filters (F), QueryOptions, and the embedding
// invokers. Store operations run without the GIL.
#include "python/bind/datastore.h"

#include "python/bind/binding.h"
#include "vorn_datastore/cache.h"

#include "vorn_datastore/store.h"
#include "vorn_datastore/store_classes.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/indexer/vector/utils/vector_db_utils.h"
#include "vorn_tessary/base/py_errors.h"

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
  explicit PyEMInvoker(py::handle obj) : ref_(obj) {}
  std::vector<vorn_datastore::Vector> invoke(const std::vector<std::string>& texts) override {
    py::gil_scoped_acquire gil;
    py::object result = ref_.get().attr("invoke")(texts);
    if (py::hasattr(result, "__await__")) {
      result = imported("asyncio").attr("run")(result);
    }
    return result.cast<std::vector<vorn_datastore::Vector>>();
  }

 private:
  PyRef ref_;
};

std::vector<vorn_core::Chunk> chunk_list(py::handle chunks) {
  if (py::isinstance<vorn_core::Chunk>(chunks)) return {chunks.cast<vorn_core::Chunk>()};
  return chunks.cast<std::vector<vorn_core::Chunk>>();
}

std::optional<Filter> optional_filter(py::handle f) {
  if (f.is_none()) return std::nullopt;
  return f.cast<Filter>();
}

py::object python_signature(const vorn_datastore::Signature& sig) {
  py::module_ inspect = imported("inspect");
  py::object Parameter = inspect.attr("Parameter");
  py::list params;
  for (const auto& p : sig) {
    const char* kinds[] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL",
                           "KEYWORD_ONLY", "VAR_KEYWORD"};
    py::dict kw;
    if (!p.required && p.kind != vorn_datastore::Param::kVarKeyword &&
        p.kind != vorn_datastore::Param::kVarPositional) {
      kw["default"] = py::none();
    }
    params.append(Parameter(p.name, Parameter.attr(kinds[p.kind]), **kw));
  }
  return inspect.attr("Signature")(params);
}

}  // namespace

std::shared_ptr<BaseEMInvoker> as_em_invoker(py::handle obj) {
  if (obj.is_none()) return nullptr;
  if (py::isinstance<BaseEMInvoker>(obj)) return obj.cast<std::shared_ptr<BaseEMInvoker>>();
  if (!py::hasattr(obj, "invoke")) throw TypeError("em_invoker must have an invoke method");
  return std::make_shared<PyEMInvoker>(obj);
}

const DataStoreClass* native_store_class(py::handle cls) {
  if (!PyType_Check(cls.ptr())) return nullptr;
  py::module_ m = imported("vorn_tessary._native").attr("datastore");
  const std::pair<const char*, const DataStoreClass*> classes[] = {
      {"ChromaDataStore", &vorn_datastore::chroma_data_store()},
      {"ElasticsearchDataStore", &vorn_datastore::elasticsearch_data_store()},
      {"OpenSearchDataStore", &vorn_datastore::opensearch_data_store()}};
  for (const auto& [name, native] : classes) {
    if (PyObject_IsSubclass(cls.ptr(), m.attr(name).ptr()) == 1) return native;
  }
  return nullptr;
}

py::object wrap_store(std::shared_ptr<BaseDataStore> store, const DataStoreClass& cls) {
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
  NamedStoreHandle<2> h;
  h.store = std::move(store);
  return py::cast(std::move(h));
}

namespace {

template <int N>
void add_store_class(py::module_& m, py::handle base, const DataStoreClass& cls) {
  auto c = py::class_<NamedStoreHandle<N>, StoreHandle>(m, cls.name.c_str());
  c.def(py::init([&cls](py::kwargs kw) {
    Json options = to_json(kw);
    NamedStoreHandle<N> h;
    py::gil_scoped_release nogil;
    h.store = cls.construct(indexer::filter_kwargs_by_signature(cls.init, options));
    return h;
  }));
  c.attr("__signature__") = python_signature(cls.init);
  publish(c, "vorn_datastore.data_store");
  (void)base;
}

}  // namespace

void bind_datastore(py::module_& m) {

  auto filter = py::class_<Filter>(m, "Filter");
  filter.def("__repr__", [](const Filter& f) {
    return "<Filter " + std::string(f.op == Filter::Op::kAnd ? "and" : f.op == Filter::Op::kEq ? "eq" : "in") +
           (f.field.empty() ? "" : " " + f.field) + ">";
  });
  publish(filter, "vorn_datastore.filter");
  py::class_<vorn_datastore::F_holder>(m, "F")
      .def_static("eq", [](std::string field, Json value) { return vorn_datastore::F::eq(std::move(field), std::move(value)); },
                  py::arg("field"), py::arg("value"))
      .def_static("in_", [](std::string field, Json values) { return vorn_datastore::F::in(std::move(field), std::move(values)); },
                  py::arg("field"), py::arg("values"))
      .def_static("and_", [](Filter a, Filter b) { return vorn_datastore::F::and_(std::move(a), std::move(b)); },
                  py::arg("left"), py::arg("right"));
  publish(m.attr("F"), "vorn_datastore.filter");

  auto options = py::class_<QueryOptions>(m, "QueryOptions")
      .def(py::init([](std::optional<int64_t> limit, int64_t offset, std::optional<std::string> order_by,
                       bool descending) {
             if (limit && *limit < 0) throw ValueError("limit must not be negative");
             if (offset < 0) throw ValueError("offset must not be negative");
             return QueryOptions{limit, offset, std::move(order_by), descending};
           }),
           py::arg("limit") = py::none(), py::arg("offset") = 0, py::arg("order_by") = py::none(),
           py::arg("descending") = false)
      .def_readonly("limit", &QueryOptions::limit)
      .def_readonly("offset", &QueryOptions::offset)
      .def_readonly("order_by", &QueryOptions::order_by)
      .def_readonly("descending", &QueryOptions::descending);
  publish(options, "vorn_datastore.filter");

  auto fulltext = py::class_<BaseFulltextCapability>(m, "BaseFulltextCapability")
      .def("create", [](BaseFulltextCapability& c, py::handle chunks) {
        auto list = chunk_list(chunks);
        py::gil_scoped_release nogil;
        c.create(list);
      }, py::arg("chunks"))
      .def("retrieve", [](BaseFulltextCapability& c, py::handle filters, std::optional<QueryOptions> o) {
        auto f = optional_filter(filters);
        py::gil_scoped_release nogil;
        return c.retrieve(f, o.value_or(QueryOptions{}));
      }, py::arg("filters") = py::none(), py::arg("options") = py::none())
      .def("update", [](BaseFulltextCapability& c, Json values, Filter f) {
        py::gil_scoped_release nogil;
        c.update(values, f);
      }, py::arg("update_values"), py::arg("filters"))
      .def("delete", [](BaseFulltextCapability& c, Filter f, std::optional<std::string> conflicts) {
        py::gil_scoped_release nogil;
        return c.delete_(f, conflicts.value_or(""));
      }, py::arg("filters"), py::arg("conflicts") = py::none())
      .def("search", [](BaseFulltextCapability& c, const std::string& q, py::handle filters, int64_t limit) {
        auto f = optional_filter(filters);
        py::gil_scoped_release nogil;
        return c.search(q, f, limit);
      }, py::arg("query"), py::arg("filters") = py::none(), py::arg("limit") = 10);
  publish(fulltext, "vorn_datastore.capabilities");

  auto vector = py::class_<BaseVectorCapability>(m, "BaseVectorCapability")
      .def("create_from_vector", [](BaseVectorCapability& c, py::iterable records) {
        std::vector<std::pair<vorn_core::Chunk, vorn_datastore::Vector>> list;
        for (py::handle r : records) {
          py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(r));
          if (t.size() != 2) throw ValueError("create_from_vector takes (chunk, vector) pairs");
          list.emplace_back(t[0].cast<vorn_core::Chunk>(), t[1].cast<vorn_datastore::Vector>());
        }
        py::gil_scoped_release nogil;
        c.create_from_vector(list);
      }, py::arg("records"))
      .def("update", [](BaseVectorCapability& c, Json values, Filter f) {
        py::gil_scoped_release nogil;
        c.update(values, f);
      }, py::arg("update_values"), py::arg("filters"))
      .def("delete", [](BaseVectorCapability& c, Filter f, std::optional<std::string> conflicts) {
        py::gil_scoped_release nogil;
        return c.delete_(f, conflicts.value_or(""));
      }, py::arg("filters"), py::arg("conflicts") = py::none())
      .def("search_by_vector", [](BaseVectorCapability& c, vorn_datastore::Vector q, int64_t k,
                                  py::handle filters) {
        auto f = optional_filter(filters);
        py::gil_scoped_release nogil;
        return c.search_by_vector(q, k, f);
      }, py::arg("query"), py::arg("k") = 10, py::arg("filters") = py::none())
      .def("search", [](BaseVectorCapability& c, const std::string& text, int64_t k, py::handle filters) {
        auto f = optional_filter(filters);
        py::gil_scoped_release nogil;
        auto invoker = c.em_invoker();
        if (!invoker) throw RuntimeError("the store's vector capability has no embedding invoker");
        return c.search_by_vector(invoker->invoke({text}).at(0), k, f);
      }, py::arg("query"), py::arg("k") = 10, py::arg("filters") = py::none())
      .def_property_readonly("em_invoker", &BaseVectorCapability::em_invoker);
  publish(vector, "vorn_datastore.capabilities");

  auto base = py::class_<StoreHandle>(m, "BaseDataStore")
      .def("with_vector", [](StoreHandle& h, py::kwargs kw) {
        auto invoker = kw.contains("em_invoker") ? as_em_invoker(kw["em_invoker"]) : nullptr;
        py::dict rest;
        for (auto item : kw) {
          if (item.first.cast<std::string>() != "em_invoker") rest[item.first] = item.second;
        }
        Json options = options_json(rest);
        py::gil_scoped_release nogil;
        h.get().with_vector(options, invoker);
      })
      .def("with_fulltext", [](StoreHandle& h, py::kwargs kw) {
        Json options = to_json(kw);
        py::gil_scoped_release nogil;
        h.get().with_fulltext(options);
      })
      .def_property_readonly("vector", [](StoreHandle& h) -> BaseVectorCapability& { return h.get().vector(); },
                             py::return_value_policy::reference_internal)
      .def_property_readonly("fulltext", [](StoreHandle& h) -> BaseFulltextCapability& { return h.get().fulltext(); },
                             py::return_value_policy::reference_internal)
      .def("get_size", [](StoreHandle& h, py::handle filters) {
        auto f = optional_filter(filters);
        py::gil_scoped_release nogil;
        return h.get().get_size(f);
      }, py::arg("filters") = py::none())
      .def_property_readonly("engine", [](StoreHandle& h) { return h.get().engine(); });
  publish(base, "vorn_datastore.data_store");

  add_store_class<0>(m, base, vorn_datastore::chroma_data_store());
  add_store_class<1>(m, base, vorn_datastore::elasticsearch_data_store());
  add_store_class<2>(m, base, vorn_datastore::opensearch_data_store());

  m.def("validate_store_name", &vorn_datastore::validate_store_name, py::arg("engine"), py::arg("name"));

  auto em = py::class_<BaseEMInvoker, std::shared_ptr<BaseEMInvoker>>(m, "BaseEMInvoker")
      .def("invoke", [](BaseEMInvoker& self, std::vector<std::string> texts) {
        py::gil_scoped_release nogil;
        return self.invoke(texts);
      }, py::arg("texts"));
  publish(em, "vorn_inference.em_invoker");
  publish(py::class_<vorn_inference::HashedEMInvoker, BaseEMInvoker,
                     std::shared_ptr<vorn_inference::HashedEMInvoker>>(m, "HashedEMInvoker")
              .def(py::init<int64_t>(), py::arg("dimension") = 256),
          "vorn_inference.em_invoker");
  m.def("build_em_invoker", [](py::kwargs kw) { return vorn_inference::build_em_invoker(to_json(kw)); });
  publish(m.attr("build_em_invoker"), "vorn_inference.em_invoker");

  // The embedded result cache.
  using vorn_datastore::BaseHybridCache;
  using vorn_datastore::SQLiteHybridCache;
  py::class_<BaseHybridCache, std::shared_ptr<BaseHybridCache>>(m, "BaseHybridCache");
  auto sqlite_cache =
      py::class_<SQLiteHybridCache, BaseHybridCache, std::shared_ptr<SQLiteHybridCache>>(
          m, "SQLiteHybridCache", "A key-value cache of JSON values in one SQLite file.")
          .def(py::init([](const PathText& path) { return std::make_shared<SQLiteHybridCache>(path.value); }),
               py::arg("path"))
          .def("retrieve", [](SQLiteHybridCache& self, const std::string& key) {
            return run_native([&] { return self.retrieve(key); });
          }, py::arg("key"))
          .def("store", [](SQLiteHybridCache& self, const std::string& key, Json value,
                           std::optional<int64_t> ttl) {
            run_native([&] { self.store(key, value, ttl); });
          }, py::arg("key"), py::arg("value"), py::arg("ttl") = py::none());
  publish(sqlite_cache, "vorn_datastore");
  m.def("generate_cache_key", &vorn_datastore::generate_cache_key, py::arg("source"),
        py::arg("prefix"));
}

}  // namespace vorn_tessary::py_bind
