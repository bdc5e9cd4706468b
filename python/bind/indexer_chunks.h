// The element list a caller hands to an indexer's write, as chunk records:
// a list of plain element dicts is written straight to chunk records (the
// metadata to the JSON text the stores keep, "structure" in it, the
// indexed values beside it), reading each value once and building no
// tree. Anything a conversion could refuse or read differently (another
// type, a missing or empty chunk or file id, NaN, a lone surrogate, a key
// the indexer sets itself) goes the exact way: the element maps,
// converted inside the operation, which raises or answers as it does.
//   def_declared<&FulltextDBIndexer::index_chunk_records>(cls, name, "index_chunks");
#pragma once
#include "python/bind/common.h"
#include "vorn_tessary/indexer/db_indexer.h"

namespace vorn_tessary::py_bind {

// Needs the GIL; raises as to_json does for a value that is no JSON value.
indexer::ChunkInput read_chunk_input(py::handle elements);
// The same for the one element of a single-chunk write.
indexer::ElementInput read_element_input(py::handle element);

}  // namespace vorn_tessary::py_bind

namespace pybind11::detail {

template <>
struct type_caster<vorn_tessary::indexer::ChunkInput> {
  PYBIND11_TYPE_CASTER(vorn_tessary::indexer::ChunkInput, const_name("list[dict[str, Any]]"));
  bool load(handle src, bool) {
    value = vorn_tessary::py_bind::read_chunk_input(src);
    return true;
  }
};

template <>
struct type_caster<vorn_tessary::indexer::ElementInput> {
  PYBIND11_TYPE_CASTER(vorn_tessary::indexer::ElementInput, const_name("dict[str, Any]"));
  bool load(handle src, bool) {
    value = vorn_tessary::py_bind::read_element_input(src);
    return true;
  }
};

}  // namespace pybind11::detail
