// The element codec's readers for the regulation stages
// (element_codec_regulation.cc): the chunker's document and the graph data
// generator's chunk records, read straight from a caller's element dicts.
//   std::vector<py::object> held;  // the texts the document views
//   auto document = codec::read_regulation_document(elements, held);
//   codec::GraphReader reader;
//   dr::GraphDocument chunks = reader.read(elements);
// Both need the GIL; what they read views the caller's objects and lives no
// longer than what holds them.
#pragma once
#include <optional>
#include <vector>

#include "python/bind/common.h"
#include "vorn_tessary/chunker/id_regulation/id_regulation_chunker.h"
#include "vorn_tessary/data_generator/regulation/graph_chunk.h"

namespace vorn_tessary::py_bind::codec {

// The document as the regulation chunker reads it, straight from the
// caller's element dicts: the first element whole (its metadata becomes
// every chunk's base metadata); every other one's text viewed in place (its
// str object kept in `held`) and only the metadata values the groupers and
// the chunk positions read. A dict without a metadata dict is read whole.
// nullopt for anything but a list of dicts, which the exact way answers
// with its own errors.
std::optional<chunker::id_regulation::RegulationDocument> read_regulation_document(
    py::handle elements, std::vector<py::object>& held);

// A caller's chunk list read into the graph data generator's records: texts
// viewed in the caller's own str objects, numbers, flags and none read in
// place, and the metadata values the mapping reads into their slots. Every
// object a value views or hands back is held until release(). A value of
// any other kind (a tuple, a subclass, a str without UTF-8 text, an int
// beyond 64 bits) is read through its JSON form, as the exact way reads it.
class GraphReader {
 public:
  GraphReader() = default;
  GraphReader(const GraphReader&) = delete;
  GraphReader& operator=(const GraphReader&) = delete;
  ~GraphReader() { release(); }

  data_generator::regulation::GraphDocument read(py::handle elements);
  // Drops the objects held.
  void release();

 private:
  struct Keys;
  // Nesting beyond this is read through the JSON form (which raises for
  // nesting too deep, as the exact way does).
  static constexpr int kMaxDepth = 32;

  const void* hold(PyObject* o);
  data_generator::regulation::ChunkValue through_json(data_generator::regulation::GraphDocument& doc,
                                                      PyObject* v, int depth);
  data_generator::regulation::ChunkValue value(data_generator::regulation::GraphDocument& doc, PyObject* v,
                                               int depth);

  std::vector<PyObject*> held_;
};

}  // namespace vorn_tessary::py_bind::codec
