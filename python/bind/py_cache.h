// A caller's cache object standing where a native hybrid cache is expected:
// retrieve(key) and store(key, value[, ttl]), plain or coroutine functions;
// a coroutine runs to completion on a new event loop, with the GIL held.
#pragma once
#include <optional>
#include <string>

#include "python/bind/binding.h"
#include "vorn_datastore/cache.h"

namespace vorn_tessary::py_bind {

class PyHybridCache final : public PyAdapter<vorn_datastore::BaseHybridCache> {
 public:
  // `pass_ttl`: store() gets the lifetime as a third argument; without it,
  // only the key and the value.
  explicit PyHybridCache(py::handle obj, bool pass_ttl = true) : PyAdapter(obj), pass_ttl_(pass_ttl) {}
  Json retrieve(const std::string& key) override {
    return with_object([&](const py::object& cache) { return to_json(finish(cache.attr("retrieve")(key))); });
  }
  void store(const std::string& key, const Json& value, std::optional<int64_t> ttl) override {
    with_object([&](const py::object& cache) {
      if (pass_ttl_) {
        finish(cache.attr("store")(key, from_json(value), ttl));
      } else {
        finish(cache.attr("store")(key, from_json(value)));
      }
    });
  }
  std::string class_name() const override {
    return with_object([](const py::object& cache) -> std::string {
      return py::str(py::type::handle_of(cache).attr("__name__"));
    });
  }

  // The native cache `obj` is, else an adapter over it; null for None or
  // another false value.
  static std::shared_ptr<vorn_datastore::BaseHybridCache> of(py::handle obj, bool pass_ttl = true) {
    if (py::isinstance<vorn_datastore::BaseHybridCache>(obj)) {
      return obj.cast<std::shared_ptr<vorn_datastore::BaseHybridCache>>();
    }
    if (obj && PyObject_IsTrue(obj.ptr()) == 1) return std::make_shared<PyHybridCache>(obj, pass_ttl);
    return nullptr;
  }

 private:
  static py::object finish(py::object result) { return awaited(std::move(result)); }
  bool pass_ttl_;
};

}  // namespace vorn_tessary::py_bind
