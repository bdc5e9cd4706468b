// vorn_tessary._native.datastore: the embedded stores of the vorn_datastore
// stand-in (the SQLite result cache).
#include "python/bind/binding.h"
#include "vorn_datastore/cache.h"

namespace vorn_tessary::py_bind {

void bind_datastore(py::module_& m) {
  using vorn_datastore::BaseHybridCache;
  using vorn_datastore::SQLiteHybridCache;
  py::class_<BaseHybridCache, std::shared_ptr<BaseHybridCache>>(m, "BaseHybridCache");
  auto sqlite_cache =
      py::class_<SQLiteHybridCache, BaseHybridCache, std::shared_ptr<SQLiteHybridCache>>(
          m, "SQLiteHybridCache", "A key-value cache of JSON values in one SQLite file.")
          .def(py::init<std::string>(), py::arg("path"))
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
