// The one codec between Python element lists and native element records
// (element_codec.cc), partial records (element_codec_partial.cc) and the
// indexers' chunk records (element_codec_chunks.cc).
// The reader builds records straight from a caller's dicts (no JSON tree),
// converting only the metadata values an operation reads; the others are
// kept as Python objects (the caller's own, or the copy a dump makes where
// its types differ) and written back as copies, as a dump copies them. The writer builds element dicts
// straight from records: interned keys, presized dicts, equal short texts shared.
//   ElementReader reader(parser.key_set());
//   if (auto records = reader.read(elements)) {
//     run_native([&] { parser.parse_records(*records, options, functions); });
//     return write_elements(*records);
//   }
// Reader and writer need the GIL; the records may be worked on without it,
// and live no longer than their reader.
#pragma once
#include <array>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "python/bind/common.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/partial_record.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::indexer {
class ChunkInput;
struct ElementInput;
}  // namespace vorn_tessary::indexer

namespace vorn_tessary::py_bind {

class LaterValues;

class ElementReader {
 public:
  // Reads every metadata value into the records.
  ElementReader() = default;
  // Reads only the values `use` names (all of them when it says so), and
  // the texts only when it reads them.
  explicit ElementReader(const KeySet& use);
  // Only elements of these structures are ever written back whole: the
  // records of the others carry only the values read (the caller's other
  // values are not kept for them).
  void written_whole_only(std::span<const std::string_view> structures) {
    whole_structures_.assign(structures.begin(), structures.end());
    whole_only_ = true;
  }
  // Values of these keys are kept as the caller's objects in every record
  // (held entries, ElementMetadata::Entry), for a writer that takes them
  // from there (LaterValues); a list holding one that is no plain JSON
  // value (is_plain_value) is left to the exact way.
  void hold_keys(std::span<const std::string_view> keys);
  // The records' metadata blocks are taken from one buffer of the reader's
  // and given back all at once when it goes: for a caller whose records
  // (and every copy of their metadata pointers) die before the reader.
  void metadata_in_arena() { arena_.emplace(); }
  // The records are written back with no reader as their origin: the
  // caller's text objects are not kept for the writer to reuse.
  void texts_not_reused() { texts_reused_ = false; }
  ElementReader(const ElementReader&) = delete;
  ElementReader& operator=(const ElementReader&) = delete;
  ~ElementReader();

  // The records of a list of plain element dicts (exact dict, str text and
  // structure, a metadata dict with str keys and the required fields as
  // str); nullopt for anything else, which the exact way (to_json and
  // Element::from_dict) answers with its own errors. Raises as to_json does
  // for a value that is no JSON value.
  std::optional<std::vector<model::Element>> read(py::handle elements);
  // The same for the list's items [begin, end) (an exact list, end within it).
  std::optional<std::vector<model::Element>> read(py::handle elements, size_t begin, size_t end);

 private:
  friend size_t write_elements_into(PyObject* out, size_t at, const std::vector<model::Element>& elements,
                                    const ElementReader* origin, const LaterValues* later);

  // A metadata dict's key as the reader takes it: its record key, the
  // required field it names (or -1) and whether its value is read.
  struct SlotKey {
    PyObject* object;
    model::MetadataKey key;
    int field;
    bool read;
    bool held;  // hold_keys names it
  };
  // The `slot`th key of a metadata dict; nullptr for a key that is no exact
  // str or has no UTF-8 text.
  const SlotKey* key_at(size_t slot, PyObject* key);
  // The required field a key names, or -1.
  static int field_of(const model::MetadataKey& name);
  // Reads field `f` into `out`, shared with the records read before when
  // the value is the same object; false for a value that is no text.
  bool field_value(size_t f, PyObject* value, model::SharedValue& out);
  // Whether a metadata dict makes a record (str keys with UTF-8 text, the
  // required fields present as text), checked without building one.
  bool plain_metadata(PyObject* md);

  // A new metadata record, in the arena when there is one.
  std::shared_ptr<model::ElementMetadata> new_metadata(model::ElementMetadata&& metadata);

  bool all_ = true;
  bool whole_only_ = false;
  std::optional<std::pmr::monotonic_buffer_resource> arena_;
  std::vector<std::string_view> whole_structures_;
  // The structure object last met and whether it is written whole.
  PyObject* last_structure_ = nullptr;
  bool last_whole_ = false;
  // The metadata entries of the record being read.
  std::vector<model::ElementMetadata::Entry> scratch_;
  std::vector<const std::string*> hold_keys_;  // interned names held
  bool text_ = true;                           // texts read into the records, else held
  bool texts_reused_ = true;                   // texts_ kept
  // Metadata read into the records, else each record (kept in its place)
  // carries none and is written with the caller's metadata dumped anew.
  bool metadata_ = true;
  // Metadata read, never changed: each record (kept in its place) carries
  // only the fields and the keys read, and is written with the caller's
  // metadata dumped anew.
  bool keeps_metadata_ = false;
  // Records written back in their places, each with its caller's metadata
  // dumped anew (without metadata_, or keeps_metadata_).
  bool in_place() const { return !metadata_ || keeps_metadata_; }
  // In place: the values of each metadata dict written back are the
  // caller's objects, else the copies a dump makes.
  bool share_values_ = false;
  // In place: each record's text and metadata dict as read.
  std::vector<std::pair<PyObject*, PyObject*>> origins_;
  std::vector<const std::string*> keys_;  // interned names read
  std::vector<PyObject*> held_;           // values kept as Python objects
  // The keys last met at each place in a metadata dict.
  std::vector<SlotKey> slot_keys_;
  // The last object read into each field, and its shared value.
  std::array<std::pair<PyObject*, model::SharedValue>, model::ElementMetadata::kFields> fields_seen_{};
  // Each record's metadata with the caller's text object it was read from:
  // an unchanged text is written back as that same object.
  std::vector<std::pair<const model::ElementMetadata*, PyObject*>> texts_;
};

// Partial records of a caller's list for a "partial" key set (one that
// keeps every record in its place, its metadata unchanged): per element
// its text's length (and text, unless the key set reads lengths only), its
// structure and the named keys' values, viewing the caller's objects,
// which the reader holds. Written back, each element is a new dict holding
// the caller's text, its structure as the operation left it and the
// caller's metadata dumped anew (dump_metadata), made as it is written, so
// that the dumps and the partial records are never held at once.
//   PartialReader reader(parser.key_set());
//   if (reader.read(elements) && run_native([&] { return parser.parse_partial(reader.list(), o, f); }))
//     return reader.write();
// Needs the GIL, but for the list's records, which may be worked on
// without it.
class PartialReader {
 public:
  explicit PartialReader(const KeySet& use);
  PartialReader(const PartialReader&) = delete;
  PartialReader& operator=(const PartialReader&) = delete;
  ~PartialReader();

  // False for anything but an exact list of plain element dicts (str keys
  // with UTF-8 text, the required fields as such text, a text without lone
  // surrogates), which the records then read.
  bool read(py::handle elements);
  model::PartialList& list() { return list_; }
  // The list's records keep only their structures once it is written.
  py::object write();

 private:
  struct Held {
    PyObject* text;
    PyObject* metadata;
    bool copies;  // dump_metadata(metadata, share) is a copy of it, as it was read
  };
  bool read_element(PyObject* item);
  // The place among the named keys (>= 0), a required field (-1 - f), a
  // key not read (kUnread) or one that is no str with UTF-8 text
  // (kUnusable) of the key at `slot` of a metadata dict, remembered for
  // the slot.
  int key_at(size_t slot, PyObject* key);
  void decode(PyObject* v, model::PartialValue& out, bool items);

  static constexpr int kUnread = -100, kUnusable = -101;
  model::PartialList list_;
  bool text_ = true;
  bool share_ = false;
  std::vector<Held> held_;
  std::vector<PyObject*> objects_;  // structures, key objects and texts viewed
  std::vector<std::pair<PyObject*, int>> slots_;
  std::array<PyObject*, model::ElementMetadata::kFields> fields_seen_{};
  PyObject* last_structure_ = nullptr;
  std::string_view last_structure_text_;
  PyObject* last_text_ = nullptr;  // the text value held last
};

namespace codec {
// Depth of a metadata value in an element list (list, element, metadata).
inline constexpr int kValueDepth = 3;
// A new reference to the interned str of `text`.
PyObject* interned(const char* text);
// The keys of an element dict, interned once for the process (the GIL
// guards them).
struct ElementKeys {
  PyObject* text = interned("text");
  PyObject* structure = interned("structure");
  PyObject* metadata = interned("metadata");
};
const ElementKeys& element_keys();
// The UTF-8 text of an exact str; nullopt (no error set) for one with lone
// surrogates, which has none and is left to the exact way.
std::optional<std::string_view> utf8_of(PyObject* s);
// The parts of a plain element dict: an exact dict whose "text" is an exact
// str, whose "metadata" is an exact dict and whose "structure", when there,
// is an exact str (borrowed references; structure null when absent).
// nullopt for anything else; raises only for a failed key lookup.
struct PlainElement {
  PyObject* text;
  PyObject* structure;
  PyObject* metadata;
};
std::optional<PlainElement> plain_element(PyObject* e);
// The metadata values of `keys` in a list's first element (borrowed; null
// for an absent key, a failed lookup read as absent), when the list is an
// exact list whose first element is plain; nullopt otherwise.
std::optional<std::vector<PyObject*>> first_metadata_values(py::handle elements,
                                                            std::span<const std::string_view> keys);
// The element dicts of a plain list rebuilt from the caller's own objects,
// for the stages that set a few metadata keys on every element
// (element_codec_rebuilt.cc): each a new {"text", "structure", "metadata"}
// whose metadata is a new dict holding the required fields first and then
// the caller's other keys in their order, values shared as they are (the
// given dicts are never changed), then `set(i, metadata)` writes the run's
// keys. nullopt (nothing built) when an element is not plain (an exact dict
// with str text and structure, a metadata dict with str keys and the
// required fields as str): the records way answers it, with its errors.
// Checked while building: one pass.
using SetMetadata = void (*)(void* context, size_t index, PyObject* metadata);
std::optional<py::list> rebuild_elements(py::handle elements, SetMetadata set, void* context);
template <class Set>
std::optional<py::list> rebuild_elements(py::handle elements, Set&& set) {
  return rebuild_elements(
      elements,
      [](void* context, size_t index, PyObject* metadata) {
        (*static_cast<std::remove_reference_t<Set>*>(context))(index, metadata);
      },
      static_cast<void*>(&set));
}
// dict[key] = value; raises as Python does.
void put(PyObject* dict, PyObject* key, PyObject* value);
}  // namespace codec

// The element list a caller hands to an indexer's write, as chunk records:
// a list of plain element dicts is written straight to chunk records (the
// metadata to the JSON text the stores keep, "structure" in it, the
// indexed values beside it), reading each value once and building no
// tree. Anything a conversion could refuse or read differently (another
// type, a missing or empty chunk or file id, NaN, a lone surrogate, a key
// the indexer sets itself) goes the exact way: the element maps,
// converted inside the operation, which raises or answers as it does.
// Needs the GIL; raises as to_json does for a value that is no JSON value.
indexer::ChunkInput read_chunk_input(py::handle elements);
// The same for the one element of a single-chunk write.
indexer::ElementInput read_element_input(py::handle element);

// Values a writer takes from elsewhere than the records' entries.
class LaterValues {
 public:
  virtual ~LaterValues();
  // For entry `e` of `metadata`: nullopt to write the entry as it holds;
  // else the value to write (a new reference, or nullptr with a Python
  // error set). Called with the GIL.
  virtual std::optional<PyObject*> value(const model::ElementMetadata& metadata,
                                         const model::ElementMetadata::Entry& e) const = 0;
};

// write_elements (common.h), reusing the text objects of the dicts `origin`
// read where a record's text is unchanged, and taking values from `later`
// where it gives them.
py::object write_elements(const std::vector<model::Element>& elements, const ElementReader* origin,
                          const LaterValues* later = nullptr);
// The same into the list `out` (presized, its items from `at` on unset):
// the element dicts go to out[at], out[at + 1], ...; answers how many.
size_t write_elements_into(PyObject* out, size_t at, const std::vector<model::Element>& elements,
                           const ElementReader* origin, const LaterValues* later = nullptr);

// The dump of a caller's metadata dict (exact, str keys, its required
// fields there): a new dict, the required fields first, its lists and
// dicts new unless `share` (then the caller's objects where they are plain
// already), its other values the caller's. A new reference; nullptr with a
// Python error set (a value that is no JSON value, as to_json says).
PyObject* dump_metadata(PyObject* md, bool share);

// write_elements (common.h): a new list of element dicts {"text",
// "structure", "metadata"}.
// A new metadata dict, required fields first (a new reference; nullptr
// with a Python error set on failure).
PyObject* write_metadata(const model::ElementMetadata& metadata);

}  // namespace vorn_tessary::py_bind
