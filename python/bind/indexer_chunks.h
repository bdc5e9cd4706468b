// The element list a caller hands to an indexer's write, as chunk records
// (the element codec's read_chunk_input): the argument casters of the
// indexers' declared writes.
//   def_declared<&FulltextDBIndexer::index_chunk_records>(cls, name, "index_chunks");
#pragma once
#include "python/bind/common.h"
#include "python/bind/element_codec.h"
#include "vorn_tessary/indexer/db_indexer.h"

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
