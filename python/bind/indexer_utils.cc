// vorn_tessary.indexer.utils: the configuration helpers of the indexers.
#include "python/bind/binding.h"
#include "python/bind/datastore.h"
#include "vorn_tessary/indexer/utils.h"

namespace vorn_tessary::py_bind {
namespace {

// Freezing goes depth first: a mapping becomes a frozenset of (key, frozen value) pairs, a list
// becomes a tuple, and anything else comes back as it is. So {"a": [1, 2]} gives frozenset({("a",
// (1, 2))}), and two dicts that differ only in key order give equal results.
py::object freeze(py::handle v) {
  if (py::isinstance<py::dict>(v) || py::isinstance(v, imported("collections.abc").attr("Mapping"))) {
    // sorted compares the pairs by key, and the keys of one mapping differ, so the values are not
    // compared. Keys without an order between them, such as 1 and "a", raise TypeError.
    py::list items = imported("builtins").attr("sorted")(v.attr("items")());
    py::list pairs;
    for (py::handle item : items) {
      py::tuple kv = item.cast<py::tuple>();
      pairs.append(py::make_tuple(kv[0], freeze(kv[1])));
    }
    return py::reinterpret_steal<py::object>(PyFrozenSet_New(pairs.ptr()));
  }
  if (py::isinstance<py::list>(v)) {
    py::list items;
    for (py::handle item : v) items.append(freeze(item));
    return py::tuple(items);
  }
  return py::reinterpret_borrow<py::object>(v);
}

// Undoes freeze by type alone: a frozenset is read as key and value pairs, a tuple as a list. A
// tuple that was already in the input therefore returns as a list, and a frozenset member that is
// no pair fails the cast.
py::object thaw(py::handle v) {
  if (PyFrozenSet_Check(v.ptr())) {
    py::dict out;
    for (py::handle member : v) {
      auto [key, value] = member.cast<std::pair<py::object, py::object>>();
      out[key] = thaw(value);
    }
    return out;
  }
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
    if (const auto* native = native_store_class(target)) return {native->init, true};
  }
  py::module_ inspect = imported("inspect");
  // For a class the signature is taken from __init__, which still lists self; the flag returned at
  // the end tells the filter about it.
  py::object sig = inspect.attr("signature")(is_class ? target.attr("__init__") : target);
  py::object empty = inspect.attr("Parameter").attr("empty");
  vorn_datastore::Signature out;
  for (py::handle p : sig.attr("parameters").attr("values")()) {
    vorn_datastore::Param param;
    param.name = p.attr("name").cast<std::string>();
    // The number is cast unchecked, so Param::Kind has to number the kinds as Python's inspect
    // does.
    param.kind = static_cast<vorn_datastore::Param::Kind>(p.attr("kind").cast<int>());
    // Compared by identity with inspect's marker, so a parameter whose default is None counts as
    // optional.
    param.required = py::object(p.attr("default")).is(empty);
    out.push_back(param);
  }
  // Functions built into a module carry that module as __self__, which does not make them bound
  // methods.
  const bool bound = py::hasattr(target, "__self__") &&
                     !py::isinstance(target.attr("__self__"), imported("types").attr("ModuleType"));
  return {out, is_class || bound};
}

py::dict filter_kwargs(py::handle target, py::dict kwargs) {
  auto [sig, drop_self] = signature_of(target);
  // Only the names go to the native filter, each with a null value, so the arguments themselves
  // may be Python objects that have no Json form.
  Json names = Json::object();
  for (auto item : kwargs) names[py::str(item.first).cast<std::string>()] = nullptr;
  Json kept = indexer::filter_kwargs_by_signature(sig, names, drop_self);
  py::dict out;
  for (auto item : kwargs) {
    if (kept.contains(py::str(item.first).cast<std::string>())) out[item.first] = item.second;
  }
  return out;
}

}  // namespace

void bind_indexer_utils(py::module_& m) {
  m.def(
      "dict_to_hashable", [](py::handle d) { return freeze(d); }, py::arg("dict_obj"));
  m.def(
      "hashable_to_dict", [](py::handle h) { return thaw(h); }, py::arg("hashable"));
  m.def("filter_kwargs_by_signature", &filter_kwargs, py::arg("target"), py::arg("kwargs"));
  for (const char* f : {"dict_to_hashable", "hashable_to_dict", "filter_kwargs_by_signature"}) {
    publish(m.attr(f), "vorn_tessary.indexer.utils");
  }
}

}  // namespace vorn_tessary::py_bind
