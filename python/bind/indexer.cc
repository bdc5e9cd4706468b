// vorn_tessary.indexer.utils, .vector, .vector.utils and .fulltext: the
// configuration helpers, VectorDBIndexer and FulltextDBIndexer. A caller may
// pass store classes (ours, or classes derived from them) in data_store_map
// and any Python exception classes in retryable_exceptions.
#include "python/bind/binding.h"
#include "python/bind/datastore.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"
#include "vorn_tessary/indexer/vector/utils/vector_db_utils.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

namespace vorn_tessary::py_bind {

// Binds the vector and full-text indexers to Python, along with helpers for hashable
// configurations and keyword filtering. Constructor arguments pass through store_map and retryable
// into native form, and bind_operations then adds the calls, which read their Python arguments
// under the GIL and do the native work without it. Control comes back to Python through the
// predicates made by retryable: they take the GIL again and use the function declared here to see
// a native error as a Python exception. freeze and thaw turn nested data into a hashable form and
// back.
py::object native_exception_object(std::exception_ptr error);

namespace {

using indexer::DataStoreMap;
using indexer::FulltextDBIndexer;
using indexer::RetryableError;
using indexer::VectorDBIndexer;

// Recurses through values only, since a mapping's keys are hashable already. {"a": [1, 2]} becomes
// frozenset({("a", (1, 2))}); what is neither a mapping nor a list comes back as the same object,
// so it has to be hashable itself for the result to be.
py::object freeze(py::handle v) {
  if (py::isinstance<py::dict>(v) ||
      py::isinstance(v, imported("collections.abc").attr("Mapping"))) {
    // The pairs compare by key first, and a dict's keys are unique, so values do not decide the
    // order. Keys that cannot be ordered against each other, such as 1 and "a", raise TypeError
    // here.
    py::list items = imported("builtins").attr("sorted")(v.attr("items")());
    py::list pairs;
    for (py::handle item : items) {
      py::tuple kv = item.cast<py::tuple>();
      pairs.append(py::make_tuple(kv[0], freeze(kv[1])));
    }
    // A frozenset compares without regard to order, so {"a": 1, "b": 2} and {"b": 2, "a": 1}
    // freeze to equal keys with equal hashes.
    return py::reinterpret_steal<py::object>(PyFrozenSet_New(pairs.ptr()));
  }
  if (py::isinstance<py::list>(v)) {
    py::list items;
    for (py::handle item : v) items.append(freeze(item));
    return py::tuple(items);
  }
  return py::reinterpret_borrow<py::object>(v);
}

// Reads the container types as freeze writes them: a frozenset stands for a dict and a tuple for a
// list. Each frozenset member must therefore be a (key, value) pair, or the cast fails.
py::object thaw(py::handle v) {
  if (PyFrozenSet_Check(v.ptr())) {
    py::dict out;
    for (py::handle member : v) {
      auto [key, value] = member.cast<std::pair<py::object, py::object>>();
      out[key] = thaw(value);
    }
    return out;
  }
  // A tuple that freeze passed through unchanged looks the same here as a frozen list, so it comes
  // back as a list too.
  if (py::isinstance<py::tuple>(v)) {
    py::list out;
    for (py::handle item : v) out.append(thaw(item));
    return out;
  }
  return py::reinterpret_borrow<py::object>(v);
}

// The declared parameters of a Python target, "self" left out for classes
// and bound methods.
std::pair<vorn_datastore::Signature, bool> signature_of(py::handle target) {
  const bool is_class = PyType_Check(target.ptr());
  if (is_class) {
    // A recognised store class answers with its native constructor's parameters, without asking
    // inspect.
    if (const auto* native = native_store_class(target)) return {native->init, true};
  }
  py::module_ inspect = imported("inspect");
  py::object sig = inspect.attr("signature")(is_class ? target.attr("__init__") : target);
  py::object empty = inspect.attr("Parameter").attr("empty");
  vorn_datastore::Signature out;
  for (py::handle p : sig.attr("parameters").attr("values")()) {
    vorn_datastore::Param param;
    param.name = p.attr("name").cast<std::string>();
    // Relies on the native enum having inspect's numbering, from 0 for positional-only to 4 for
    // **kwargs.
    param.kind = static_cast<vorn_datastore::Param::Kind>(p.attr("kind").cast<int>());
    // Compared by identity with the Parameter.empty marker, so a parameter whose default is None
    // still counts as optional.
    param.required = py::object(p.attr("default")).is(empty);
    out.push_back(param);
  }
  // Built-in functions carry their module as __self__ (len has builtins), so a module there does
  // not make the target a bound method.
  const bool bound = py::hasattr(target, "__self__") && !py::isinstance(target.attr("__self__"), imported("types").attr("ModuleType"));
  return {out, is_class || bound};
}

// Only the keyword names go to the native filter, each with a null value. The kept entries are
// then copied from the caller's dict, so values that have no JSON form pass through as the same
// objects.
py::dict filter_kwargs(py::handle target, py::dict kwargs) {
  auto [sig, drop_self] = signature_of(target);
  Json names = Json::object();
  for (auto item : kwargs) names[py::str(item.first).cast<std::string>()] = nullptr;
  Json kept = indexer::filter_kwargs_by_signature(sig, names, drop_self);
  py::dict out;
  for (auto item : kwargs) {
    if (kept.contains(py::str(item.first).cast<std::string>())) out[item.first] = item.second;
  }
  return out;
}

// None gives an empty map. Entries keep the dict's order, and one unrecognised class raises
// TypeError for the whole map.
DataStoreMap store_map(py::handle map) {
  DataStoreMap out;
  if (map.is_none()) return out;
  for (auto item : map.cast<py::dict>()) {
    const auto* native = native_store_class(item.second);
    if (!native) {
      throw TypeError("data_store_map values must be ChromaDataStore, ElasticsearchDataStore or "
                      "OpenSearchDataStore or classes derived from them");
    }
    out.emplace_back(item.first.cast<std::string>(), *native);
  }
  return out;
}

std::vector<RetryableError> retryable(py::handle list) {
  std::vector<RetryableError> out;
  if (list.is_none()) return out;
  for (py::handle cls : list) {
    // The predicate shares one holder of the class, so copying the predicate touches only a native
    // count and needs no GIL.
    auto ref = std::make_shared<PyRef>(cls);
    out.push_back([ref](const std::exception_ptr& e) {
      // The indexer's operations run with the GIL released, so it has to be taken before any
      // Python object is made or tested.
      py::gil_scoped_acquire gil;
      py::object inst = native_exception_object(e);
      return py::isinstance(inst, ref->get());
    });
  }
  return out;
}

// Needs the GIL, so the operations call it before releasing. It runs on each call because the
// Python class is known only from self; the comparison skips the set when the name already fits.
template <typename Indexer>
void name_logger(py::handle self) {
  std::string name = py::type::of(self).attr("__name__").cast<std::string>();
  Indexer& ix = self.cast<Indexer&>();
  if (ix.logger().name() != name) ix.set_logger_name(name);
}

// The nine operations again on the concrete class, so that a Python
// subclass's logger carries its own name.
template <typename Indexer, typename Cls>
void bind_operations(Cls& c) {
  c.def("index_file_chunks", [](py::object self, Json elements, const std::string& file_id, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        // Options must become Json while the GIL is held, as they are Python objects until then.
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        // On return the GIL is taken back before self and kw are dropped and before the result is
        // converted to Python.
        return ix.index_file_chunks(elements, file_id, opts);
      }, py::arg("elements"), py::arg("file_id"))
      .def("get_file_chunks", [](py::object self, const std::string& file_id, int64_t page, int64_t size,
                                 py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        // Keywords not declared below end up in the options: get_file_chunks("f", page=2, x=1)
        // runs with page 2, size 20 and options {"x": 1}.
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.get_file_chunks(file_id, page, size, opts);
      }, py::arg("file_id"), py::arg("page") = 0, py::arg("size") = 20)
      .def("delete_file_chunks", [](py::object self, const std::string& file_id, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.delete_file_chunks(file_id, opts);
      }, py::arg("file_id"))
      .def("index_chunks", [](py::object self, Json elements, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.index_chunks(elements, opts);
      }, py::arg("elements"))
      .def("index_chunk", [](py::object self, Json element, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.index_chunk(element, opts);
      }, py::arg("element"))
      .def("get_chunk", [](py::object self, const std::string& chunk_id, const std::string& file_id,
                           py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        // Both ids are plain strings, so the compiler would not notice a swap: chunk_id comes
        // first here, as it does in the update and delete by id.
        return ix.get_chunk(chunk_id, file_id, opts);
      }, py::arg("chunk_id"), py::arg("file_id"))
      .def("update_chunk", [](py::object self, Json element, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.update_chunk(element, opts);
      }, py::arg("element"))
      .def("update_chunk_metadata", [](py::object self, const std::string& chunk_id,
                                       const std::string& file_id, Json metadata, py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.update_chunk_metadata(chunk_id, file_id, metadata, opts);
      }, py::arg("chunk_id"), py::arg("file_id"), py::arg("metadata"))
      .def("delete_chunk", [](py::object self, const std::string& chunk_id, const std::string& file_id,
                              py::kwargs kw) {
        name_logger<Indexer>(self);
        Indexer& ix = self.cast<Indexer&>();
        Json opts = to_json(kw);
        py::gil_scoped_release nogil;
        return ix.delete_chunk(chunk_id, file_id, opts);
      }, py::arg("chunk_id"), py::arg("file_id"));
}

}  // namespace

// BaseIndexer has to be registered before this runs, because pybind11 refuses a class whose base
// it does not know.
void bind_indexer(py::module_& native) {
  auto utils = native.def_submodule("indexer_utils", "Shared utility functions for indexer submodules.");
  utils.def("dict_to_hashable", [](py::handle d) { return freeze(d); }, py::arg("dict_obj"));
  utils.def("hashable_to_dict", [](py::handle h) { return thaw(h); }, py::arg("hashable"));
  utils.def("filter_kwargs_by_signature", &filter_kwargs, py::arg("target"), py::arg("kwargs"));
  for (const char* f : {"dict_to_hashable", "hashable_to_dict", "filter_kwargs_by_signature"}) {
    publish(utils.attr(f), "vorn_tessary.indexer.utils");
  }

  auto vutils = native.def_submodule("indexer_vector_utils",
                                     "Utility functions for vector database indexer operations.");
  vutils.def("redact_em_invoker_kwargs", [](Json kwargs) {
    return indexer::redact_em_invoker_kwargs(kwargs);
  }, py::arg("em_invoker_kwargs"));
  vutils.def("create_datastore_instance", [](py::handle em_invoker, Json db_config, py::handle cls) {
    const auto* native_cls = native_store_class(cls);
    if (!native_cls) throw TypeError("data_store_class must be one of the vorn_datastore store classes");
    // The class check and the invoker conversion touch Python objects, so both come before the GIL
    // is released.
    auto invoker = as_em_invoker(em_invoker);
    // Declared outside the block so that the store outlives it and is wrapped once the GIL is held
    // again.
    std::shared_ptr<vorn_datastore::BaseDataStore> store;
    {
      py::gil_scoped_release nogil;
      store = indexer::create_datastore_instance(invoker, db_config, *native_cls);
    }
    return wrap_store(store, *native_cls);
  }, py::arg("em_invoker"), py::arg("db_config"), py::arg("data_store_class"));
  for (const char* f : {"redact_em_invoker_kwargs", "create_datastore_instance"}) {
    publish(vutils.attr(f), "vorn_tessary.indexer.vector.utils.vector_db_utils");
  }

  auto vm = native.def_submodule("indexer_vector", "The vector indexer.");
  auto vec = py::class_<VectorDBIndexer, indexer::BaseIndexer, std::shared_ptr<VectorDBIndexer>>(
      vm, "VectorDBIndexer");
  // The map and the exception classes are converted once, at construction; changing the caller's
  // dict or list later does not alter this indexer.
  vec.def(py::init([](py::handle map, int64_t cache_size, py::handle retry) {
        return std::make_shared<VectorDBIndexer>(store_map(map), cache_size, retryable(retry));
      }), py::arg("data_store_map") = py::none(), py::arg("cache_size") = indexer::VECTOR_DEFAULT_CACHE_SIZE,
      py::arg("retryable_exceptions") = py::none());
  bind_operations<VectorDBIndexer>(vec);
  publish(vec, "vorn_tessary.indexer.vector.vector_db_indexer");

  auto fm = native.def_submodule("indexer_fulltext", "The full-text indexer.");
  auto ft = py::class_<FulltextDBIndexer, indexer::BaseIndexer, std::shared_ptr<FulltextDBIndexer>>(
      fm, "FulltextDBIndexer");
  // Takes the same arguments as the vector indexer, but with its own default cache size.
  ft.def(py::init([](py::handle map, int64_t cache_size, py::handle retry) {
        return std::make_shared<FulltextDBIndexer>(store_map(map), cache_size, retryable(retry));
      }), py::arg("data_store_map") = py::none(), py::arg("cache_size") = indexer::FULLTEXT_DEFAULT_CACHE_SIZE,
      py::arg("retryable_exceptions") = py::none());
  bind_operations<FulltextDBIndexer>(ft);
  publish(ft, "vorn_tessary.indexer.fulltext.fulltext_db_indexer");
}

}  // namespace vorn_tessary::py_bind
