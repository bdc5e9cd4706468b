// The nested page record between Python and native records, with no JSON
// tree in between: the writer builds the lists and dicts straight from the
// loader's records (interned keys, presized dicts); the reader builds records
// straight from a caller's lists and dicts, converting only the values that
// are no child nodes. Both need the GIL.
//   py::object tree = write_page_record(loader.load_page_record(source, options, filter));
//   model::PageRecord page = read_page_record(tree);
#pragma once
#include "python/bind/common.h"
#include "vorn_tessary/model/page_node.h"

namespace vorn_tessary::py_bind {

// A new list of dicts (the caller's own value when the record is no list).
py::object write_page_record(const model::PageRecord& record);

// Every value kept; raises as to_json does for a value that is no JSON
// value or nests past its depth.
model::PageRecord read_page_record(py::handle record);

}  // namespace vorn_tessary::py_bind
