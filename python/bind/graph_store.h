// The graph capability a Python argument stands for: a native capability
// as it is, or an adapter calling a caller's own Python capability (its
// upsert_node(node=...) and upsert_relationship(edge=...), plain or
// coroutine functions) with the GIL held.
#pragma once
#include <memory>

#include "python/bind/binding.h"
#include "vorn_datastore/graph_store.h"

namespace vorn_tessary::py_bind {

// Raises TypeError for an object that is neither.
std::shared_ptr<vorn_datastore::BaseGraphCapability> as_graph_capability(py::handle obj);

}  // namespace vorn_tessary::py_bind
