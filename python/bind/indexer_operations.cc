// The store map and retryable errors of the indexers' constructors.
#include "python/bind/indexer_operations.h"

#include "python/bind/datastore.h"

namespace vorn_tessary::py_bind {

py::object native_exception_object(std::exception_ptr error);

using indexer::DataStoreMap;
using indexer::RetryableError;

// None gives an empty map. Entries keep the dict's order, and one unsupported class rejects the
// whole map, since the throw comes before anything is returned.
DataStoreMap store_map(py::handle map) {
  DataStoreMap out;
  if (map.is_none()) return out;
  for (auto item : map.cast<py::dict>()) {
    const auto* native = native_store_class(item.second);
    if (!native) {
      throw TypeError(
          "data_store_map values must be ChromaDataStore, ElasticsearchDataStore or "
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
    // The class is only held by the callback wrapper, not called: the error is turned into its
    // Python exception and tested with isinstance, so subclasses match too. Listing OSError, for
    // example, also covers ConnectionError.
    out.push_back([matches = py_callback<bool(const std::exception_ptr&)>(cls)](const std::exception_ptr& e) {
      return matches.with_callable(
          [&](const py::object& cls) { return py::isinstance(native_exception_object(e), cls); });
    });
  }
  return out;
}

}  // namespace vorn_tessary::py_bind
