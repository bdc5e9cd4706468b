// vorn_core.schema's Chunk, Node and Edge, from their declarations.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/model_objects.h"
#include "vorn_core/schema.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::py_bind {

namespace schema_family {
using vorn_core::Chunk;
using vorn_core::Edge;
using vorn_core::Node;
#include "python/bind/declaration_family.inc"
// A chunk may keep its metadata as the stored text; the property is its tree.
template <>
struct field_access<Chunk, "metadata"> {
  static Json get(const Chunk& c) { return c.metadata_tree(); }
  static void set(Chunk& c, Json value) { c.mutable_metadata() = std::move(value); }
  static void init(Chunk& c, const py::object& value) {
    Json metadata = value.cast<Json>();
    if (!metadata.is_object()) throw TypeError("Chunk metadata must be a dict");
    c.metadata = std::move(metadata);
  }
};
}  // namespace schema_family

void model_objects::bind_schema_records(py::module_& m) { schema_family::bind_family<"schema">(m); }

}  // namespace vorn_tessary::py_bind
