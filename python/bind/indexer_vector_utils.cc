// vorn_tessary.indexer.vector.utils: the vector indexer's store helpers.
#include "python/bind/binding.h"
#include "python/bind/datastore.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/indexer/vector/utils/vector_db_utils.h"

namespace vorn_tessary::py_bind {

void bind_indexer_vector_utils(py::module_& m) {
  m.def(
      "redact_em_invoker_kwargs", [](Json kwargs) { return indexer::redact_em_invoker_kwargs(kwargs); },
      py::arg("em_invoker_kwargs"));
  // Everything that needs Python happens before or after the native call: the class and the
  // invoker are resolved first, the store is wrapped last.
  m.def(
      "create_datastore_instance",
      [](py::handle em_invoker, Json db_config, py::handle cls) {
        const auto* native_cls = native_store_class(cls);
        // A null pointer means the class is not a known store class; it is refused before the
        // invoker is converted or a store is made.
        if (!native_cls) throw TypeError("data_store_class must be one of the vorn_datastore store classes");
        auto invoker = as_em_invoker(em_invoker);
        // Runs without the GIL, so its arguments are native values and not Python handles.
        auto store = without_gil(&indexer::create_datastore_instance, invoker, db_config, *native_cls);
        return wrap_store(store, *native_cls);
      },
      py::arg("em_invoker"), py::arg("db_config"), py::arg("data_store_class"));
  for (const char* f : {"redact_em_invoker_kwargs", "create_datastore_instance"}) {
    publish(m.attr(f), "vorn_tessary.indexer.vector.utils.vector_db_utils");
  }
}

}  // namespace vorn_tessary::py_bind
