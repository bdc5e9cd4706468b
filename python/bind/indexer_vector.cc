// vorn_tessary.indexer.vector: VectorDBIndexer. A caller may pass store
// classes (ours, or classes derived from them) in data_store_map and any
// Python exception classes in retryable_exceptions; a Python subclass may
// override `_build_write_payload` and `_embed_inputs`.
#include "python/bind/indexer_operations.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

namespace vorn_tessary::py_bind {

using indexer::VectorDBIndexer;
using vorn_datastore::BaseVectorCapability;

namespace {

// A Python override's payload: an iterable of (Chunk, vector) pairs.
VectorDBIndexer::Payload payload_of(py::handle result) {
  // Each item is converted to native values here, so the payload does not depend on the override's
  // Python objects afterwards. The first bad item ends the walk with an exception and nothing is
  // returned.
  VectorDBIndexer::Payload payload;
  for (py::handle item : result) {
    py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    // The sequence test comes first because asking a non-sequence for its size would raise
    // Python's own error in place of this message. A two-character string passes both tests and
    // fails in the casts below.
    if (!PySequence_Check(item.ptr()) || pair.size() != 2) {
      throw TypeError("_build_write_payload must return (chunk, vector) pairs, got " +
                      py::repr(item).cast<std::string>());
    }
    payload.emplace_back(pair[0].cast<vorn_core::Chunk>(), pair[1].cast<vorn_datastore::Vector>());
  }
  return payload;
}

// The reference policy neither copies the capability nor takes ownership. A wrapper made here does
// not keep the native object alive, so an override must not use it after its owner has gone.
py::object capability_object(BaseVectorCapability& capability) {
  return py::cast(&capability, py::return_value_policy::reference);
}

}  // namespace

// Native code that asks for a payload arrives here first. A Python override, if there is one, gets
// the chunks and the capability, and its answer passes through payload_of; without one the native
// version runs.
VectorDBIndexer::Payload HostVectorIndexer::build_write_payload(const std::vector<vorn_core::Chunk>& chunks,
                                                                BaseVectorCapability& vector_capability) {
  if (auto out = with_override(static_cast<const VectorDBIndexer*>(this), "_build_write_payload",
                               [&](const py::function& fn) {
                                 return payload_of(fn(chunks, capability_object(vector_capability)));
                               })) {
    return *std::move(out);
  }
  // The qualified name is needed: an unqualified call would enter this method again and not end.
  return VectorDBIndexer::build_write_payload(chunks, vector_capability);
}

// Follows the same pattern as build_write_payload, but the override's answer needs no checker of
// its own: the cast to a list of vectors throws when the shape or the element type does not fit.
std::vector<vorn_datastore::Vector> HostVectorIndexer::embed_inputs(BaseVectorCapability& vector_capability,
                                                                    const std::vector<std::string>& inputs) {
  if (auto out = with_override(static_cast<const VectorDBIndexer*>(this), "_embed_inputs",
                               [&](const py::function& fn) {
                                 return fn(capability_object(vector_capability), inputs)
                                     .cast<std::vector<vorn_datastore::Vector>>();
                               })) {
    return *std::move(out);
  }
  return VectorDBIndexer::embed_inputs(vector_capability, inputs);
}

// The class, its constructor and its operations from its declaration.
namespace vector_family {
using Indexer = VectorDBIndexer;
using Host = HostVectorIndexer;
// The aliases and these constants stand before the include because its text is compiled inside
// this namespace and can use only what is declared above it.
constexpr std::string_view kModule = "vorn_tessary.indexer.vector.vector_db_indexer";
constexpr int64_t kCacheSize = indexer::VECTOR_DEFAULT_CACHE_SIZE;
#include "python/bind/db_indexer_family.inc"
// Names HostVectorIndexer as the class behind Python subclasses. The specialization has to be seen
// before the first use that would instantiate the general template for VectorDBIndexer.
template <>
struct python_override_of<VectorDBIndexer> {
  using type = HostVectorIndexer;
};
}  // namespace vector_family

void bind_indexer_vector(py::module_& m) {
  // This goes first, since bound_class below picks up the class it registers.
  vector_family::bind_family(m);
  auto cls = bound_class<VectorDBIndexer>();
  bind_fields<VectorDBIndexer>(cls);
  // pybind11 builds a new vector from the Python list, so a change to that vector does not reach
  // the caller's list. The capability is taken by reference, which makes pybind11 refuse None
  // before the body runs.
  cls.def(
         "_build_write_payload",
         [](VectorDBIndexer& self, std::vector<vorn_core::Chunk> chunks,
            BaseVectorCapability& vector_capability) {
           return run_native([&] { return self.build_write_payload(chunks, vector_capability); });
         },
         py::arg("chunks"), py::arg("vector_capability"),
         "The (chunk, vector) pairs one write stores: each chunk with the embedding of its text.")
      .def(
          "_embed_inputs",
          [](VectorDBIndexer& self, BaseVectorCapability& vector_capability,
             std::vector<std::string> inputs) {
            return run_native([&] { return self.embed_inputs(vector_capability, inputs); });
          },
          py::arg("vector_capability"), py::arg("inputs"),
          "One embedding per input text, in order, from the store's embedding invoker.");
}

}  // namespace vorn_tessary::py_bind
