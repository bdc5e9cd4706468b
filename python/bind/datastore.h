// Shared by the binding files of the stores and the indexers.
#pragma once
#include <memory>

#include "python/bind/common.h"
#include "vorn_datastore/store.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/indexer/utils.h"

namespace vorn_inference {
class BaseEMInvoker;
}

namespace vorn_datastore {
// The namespace-like Python class F (eq, in_, and_).
struct F_holder {};
}  // namespace vorn_datastore

namespace vorn_tessary::py_bind {

// A Python store object: the native store it stands for.
struct StoreHandle {
  std::shared_ptr<vorn_datastore::BaseDataStore> store;
  vorn_datastore::BaseDataStore& get() {
    if (!store) throw RuntimeError("the data store was not constructed");
    return *store;
  }
};

// One Python class per data-store class.
template <int N>
struct NamedStoreHandle : StoreHandle {};

// A native invoker, or an adapter calling a Python object's invoke.
std::shared_ptr<vorn_inference::BaseEMInvoker> as_em_invoker(py::handle obj);
// The native class a Python store class is (or derives from), or null.
const vorn_datastore::DataStoreClass* native_store_class(py::handle cls);
// A Python object of the class named by `cls` around `store`.
py::object wrap_store(std::shared_ptr<vorn_datastore::BaseDataStore> store,
                      const vorn_datastore::DataStoreClass& cls);

}  // namespace vorn_tessary::py_bind
