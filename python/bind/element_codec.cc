#include "python/bind/element_codec.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace vorn_tessary::py_bind {
namespace codec {

using model::ElementMetadata;
using model::MetadataKey;

// Bound on the Python key objects remembered (outside input may bring any
// number of distinct names).
constexpr size_t kMaxKeyObjects = 4096;
// Texts up to this length are shared between equal values (as the JSON
// builder shares them).
constexpr size_t kSharedTextMax = 64;

PyObject* interned(const char* text) {
  PyObject* o = PyUnicode_InternFromString(text);
  if (!o) throw py::error_already_set();
  return o;
}

// Made once, kept for the process (the GIL guards them).
const ElementKeys& element_keys() {
  static const ElementKeys* keys = new ElementKeys();
  return *keys;
}

// A caller's key object -> its record key. Key objects are kept alive
// here, so one identity always means one text.
std::unordered_map<PyObject*, MetadataKey>& record_keys() {
  static auto* map = new std::unordered_map<PyObject*, MetadataKey>();
  return *map;
}

// An interned record key -> its Python string, interned.
std::unordered_map<const std::string*, PyObject*>& python_keys() {
  static auto* map = new std::unordered_map<const std::string*, PyObject*>();
  return *map;
}

// The UTF-8 text of an exact str; nullopt (no error set) when it has none
// (lone surrogates), which the exact way handles.
std::optional<std::string_view> utf8_of(PyObject* s) {
  Py_ssize_t n = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &n);
  if (!data) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<size_t>(n));
}

std::optional<PlainElement> plain_element(PyObject* e) {
  require_gil("plain_element");
  if (!PyDict_CheckExact(e)) return std::nullopt;
  const ElementKeys& k = element_keys();
  // Dicts the writer made hold the interned keys themselves: one walk finds
  // them; a key found otherwise may be equal without being the same object.
  PyObject *text = nullptr, *structure = nullptr, *md = nullptr;
  bool others = false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(e, &pos, &key, &value)) {
    if (key == k.text) {
      text = value;
    } else if (key == k.structure) {
      structure = value;
    } else if (key == k.metadata) {
      md = value;
    } else {
      others = true;
    }
  }
  if (others) {
    if (!text) text = PyDict_GetItemWithError(e, k.text);
    if (text && !structure) structure = PyDict_GetItemWithError(e, k.structure);
    if (text && !md) md = PyDict_GetItemWithError(e, k.metadata);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  if (!text || !PyUnicode_CheckExact(text) || !md || !PyDict_CheckExact(md) ||
      (structure && !PyUnicode_CheckExact(structure))) {
    return std::nullopt;
  }
  return PlainElement{text, structure, md};
}

std::optional<MetadataKey> record_key(PyObject* key) {
  auto& map = record_keys();
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  auto text = utf8_of(key);
  if (!text) return std::nullopt;
  MetadataKey k(*text);
  if (map.size() < kMaxKeyObjects) {
    Py_INCREF(key);
    map.emplace(key, k);
  }
  return k;
}

PyObject* python_key(const MetadataKey& key) {
  const std::string* name = key.interned();
  if (!name) {
    return PyUnicode_DecodeUTF8(key.str().data(), static_cast<Py_ssize_t>(key.str().size()), "surrogatepass");
  }
  auto& map = python_keys();
  auto it = map.find(name);
  if (it == map.end()) {
    PyObject* o = PyUnicode_DecodeUTF8(name->data(), static_cast<Py_ssize_t>(name->size()), "surrogatepass");
    if (!o) return nullptr;
    PyUnicode_InternInPlace(&o);
    it = map.emplace(name, o).first;
  }
  return Py_NewRef(it->second);
}

// A metadata value as to_json reads it, small numbers and lists of them
// without the general walk.
Json read_value(PyObject* v) {
  PyTypeObject* type = Py_TYPE(v);
  if (type == &PyLong_Type) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (!overflow) return static_cast<int64_t>(n);
  } else if (type == &PyFloat_Type) {
    return PyFloat_AS_DOUBLE(v);
  } else if (type == &PyList_Type) {
    const Py_ssize_t n = PyList_GET_SIZE(v);
    bool numbers = true;
    for (Py_ssize_t i = 0; numbers && i < n; ++i) {
      PyTypeObject* t = Py_TYPE(PyList_GET_ITEM(v, i));
      numbers = t == &PyFloat_Type || t == &PyLong_Type;
    }
    if (numbers) {
      Json out(Json::value_t::array);
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(static_cast<size_t>(n));
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(v, i);
        if (Py_TYPE(item) == &PyFloat_Type) {
          items.emplace_back(PyFloat_AS_DOUBLE(item));
          continue;
        }
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow) return to_json(v, kValueDepth);
        items.emplace_back(static_cast<int64_t>(x));
      }
      return out;
    }
  }
  return to_json(v, kValueDepth);
}

}  // namespace codec

ElementReader::ElementReader(const KeySet& use)
    : all_(use.every_key),
      text_(use.text),
      metadata_(use.metadata),
      keeps_metadata_(use.metadata && use.keeps_metadata),
      share_values_((!use.metadata || use.keeps_metadata) && use.share_values) {
  for (std::string_view name : use.keys) {
    model::MetadataKey key(name);
    if (key.interned()) {
      keys_.push_back(key.interned());
    } else {
      all_ = true;  // a name past the interning bound: read everything
    }
  }
}

void ElementReader::hold_keys(std::span<const std::string_view> keys) {
  for (std::string_view name : keys) {
    if (const std::string* interned = model::MetadataKey(name).interned()) hold_keys_.push_back(interned);
  }
  slot_keys_.clear();  // decided afresh
}

LaterValues::~LaterValues() = default;

ElementReader::~ElementReader() {
  if (!held_.empty()) require_gil("ElementReader::~ElementReader");
  for (PyObject* o : held_) Py_DECREF(o);
}

const ElementReader::SlotKey* ElementReader::key_at(size_t slot, PyObject* key) {
  // The dicts of one list mostly have their keys in the same places.
  if (slot < slot_keys_.size() && slot_keys_[slot].object == key) return &slot_keys_[slot];
  if (!PyUnicode_CheckExact(key)) return nullptr;
  std::optional<model::MetadataKey> name = codec::record_key(key);
  if (!name) return nullptr;
  if (slot >= slot_keys_.size())
    slot_keys_.resize(slot + 1, {nullptr, model::MetadataKey::source(), -1, false, false});
  held_.push_back(Py_NewRef(key));  // its identity stays its own
  const int field = field_of(*name);
  bool read = field < 0 && (all_ || !name->interned());
  for (size_t r = 0; field < 0 && !read && r < keys_.size(); ++r) read = keys_[r] == name->interned();
  const bool held = field < 0 && name->interned() &&
                    std::find(hold_keys_.begin(), hold_keys_.end(), name->interned()) != hold_keys_.end();
  slot_keys_[slot] = {key, std::move(*name), field, read && !held, held};
  return &slot_keys_[slot];
}

int ElementReader::field_of(const model::MetadataKey& name) {
  // Interned keys compare by identity; the fields' names are interned.
  static const std::array<const std::string*, model::ElementMetadata::kFields> fields = {
      model::ElementMetadata::field_key(0).interned(), model::ElementMetadata::field_key(1).interned(),
      model::ElementMetadata::field_key(2).interned()};
  static const bool all_interned = fields[0] && fields[1] && fields[2];
  if (const std::string* interned = name.interned(); interned && all_interned) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (interned == fields[f]) return static_cast<int>(f);
    }
    return -1;
  }
  for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
    if (name == model::ElementMetadata::field_key(f)) return static_cast<int>(f);
  }
  return -1;
}

bool ElementReader::field_value(size_t f, PyObject* value, model::SharedValue& out) {
  // One document's elements carry the same field objects: each is read once.
  auto& [seen, shared] = fields_seen_[f];
  if (seen != value) {
    if (!PyUnicode_CheckExact(value)) return false;
    auto text = codec::utf8_of(value);
    if (!text) return false;
    held_.push_back(Py_NewRef(value));  // its identity stays its own
    seen = value;
    shared = model::SharedValue(std::string(*text));
  }
  out = shared;
  return true;
}

std::shared_ptr<model::ElementMetadata> ElementReader::new_metadata(model::ElementMetadata&& metadata) {
  if (!arena_) return std::make_shared<model::ElementMetadata>(std::move(metadata));
  return std::allocate_shared<model::ElementMetadata>(
      std::pmr::polymorphic_allocator<model::ElementMetadata>(&*arena_), std::move(metadata));
}

bool ElementReader::plain_metadata(PyObject* md) {
  size_t fields_found = 0;
  model::SharedValue unused;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  for (size_t slot = 0; PyDict_Next(md, &pos, &key, &value); ++slot) {
    const SlotKey* name = key_at(slot, key);
    if (!name) return false;
    if (const int f = name->field; f >= 0) {
      if (!field_value(static_cast<size_t>(f), value, unused)) return false;
      ++fields_found;
    }
  }
  return fields_found == model::ElementMetadata::kFields;
}

std::optional<std::vector<model::Element>> ElementReader::read(py::handle elements) {
  if (!PyList_CheckExact(elements.ptr())) return std::nullopt;
  return read(elements, 0, static_cast<size_t>(PyList_GET_SIZE(elements.ptr())));
}

std::optional<std::vector<model::Element>> ElementReader::read(py::handle elements, size_t begin,
                                                               size_t end) {
  require_gil("ElementReader::read");
  if (!PyList_CheckExact(elements.ptr())) return std::nullopt;
  const Py_ssize_t n = static_cast<Py_ssize_t>(end - begin);
  std::vector<model::Element> out;
  out.reserve(static_cast<size_t>(n));
  // Sized once: a large buffer given back while growing makes the
  // allocator sweep every small freed block.
  held_.reserve(held_.size() + static_cast<size_t>(n) * 4);
  if (in_place()) {
    origins_.reserve(origins_.size() + static_cast<size_t>(n));
  } else if (texts_reused_) {
    texts_.reserve(texts_.size() + static_cast<size_t>(n));
  }
  GcPause pause;  // the values copied here hold no cycles
  for (auto i = static_cast<Py_ssize_t>(begin); i < static_cast<Py_ssize_t>(end); ++i) {
    // The list may have shrunk while the GIL was let go between parts.
    if (i >= PyList_GET_SIZE(elements.ptr())) return std::nullopt;
    const std::optional<codec::PlainElement> plain = codec::plain_element(PyList_GET_ITEM(elements.ptr(), i));
    if (!plain) return std::nullopt;
    auto [text, structure, md] = *plain;
    auto text_utf8 = text_ ? codec::utf8_of(text) : std::optional(std::string_view());
    auto structure_utf8 = structure ? codec::utf8_of(structure) : std::optional(model::UNCATEGORIZED_TEXT);
    if (!text_utf8 || !structure_utf8) return std::nullopt;
    if (!metadata_) {
      // Its values are copied when it is written back, as a dump copies them
      // (or shared, share_values_).
      if (!plain_metadata(md)) return std::nullopt;
      out.emplace_back(std::string(*text_utf8), std::string(*structure_utf8), nullptr);
      held_.push_back(Py_NewRef(text));
      held_.push_back(Py_NewRef(md));
      origins_.emplace_back(text, md);
      continue;
    }

    // One list's elements share a few structure objects: each is looked up once.
    if (whole_only_ && (!structure || structure != last_structure_)) {
      last_structure_ = structure;
      if (structure) held_.push_back(Py_NewRef(structure));  // its identity stays its own
      last_whole_ = std::find(whole_structures_.begin(), whole_structures_.end(), *structure_utf8) !=
                    whole_structures_.end();
    }
    const bool whole = !whole_only_ || last_whole_;
    // The fields as shared values, then the rest in the dict's order,
    // gathered in the reader's scratch list and moved into a list of their
    // own size (most records keep a few values of many).
    model::ElementMetadata::Fields fields;
    size_t fields_found = 0;
    std::vector<model::ElementMetadata::Entry>& extras = scratch_;
    extras.clear();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (size_t slot = 0; PyDict_Next(md, &pos, &key, &value); ++slot) {
      const SlotKey* name = key_at(slot, key);
      if (!name) return std::nullopt;
      if (const int f = name->field; f >= 0) {
        if (!field_value(static_cast<size_t>(f), value, fields[f])) return std::nullopt;
        ++fields_found;
        continue;
      }
      if (name->read) {
        extras.push_back({name->key, codec::read_value(value), nullptr});
        continue;
      }
      if (name->held) {
        if (!is_scalar(value) && !is_plain_value(value, codec::kValueDepth)) return std::nullopt;
        held_.push_back(Py_NewRef(value));
        extras.push_back({name->key, Json(), value});
        continue;
      }
      // Written back from the caller's dict: a value no one reads is left
      // there (a bad one fails when the dict is dumped). Never written back:
      // not kept at all.
      if (keeps_metadata_ || !whole) continue;
      // Kept as Python objects: the caller's own where a dump would make a
      // value of the same types (the writer copies what is mutable), else
      // that copy, made now, so a bad value fails where it would.
      PyObject* kept = is_scalar(value) || is_plain_value(value, codec::kValueDepth)
                           ? Py_NewRef(value)
                           : plain_value(value, codec::kValueDepth).release().ptr();
      held_.push_back(kept);
      extras.push_back({name->key, Json(), kept});
    }
    if (fields_found != model::ElementMetadata::kFields) return std::nullopt;
    std::vector<model::ElementMetadata::Entry> entries(std::make_move_iterator(extras.begin()),
                                                       std::make_move_iterator(extras.end()));
    out.emplace_back(
        std::string(*text_utf8), std::string(*structure_utf8),
        new_metadata(model::ElementMetadata::from_entries(std::move(fields), std::move(entries))));
    if (keeps_metadata_) {
      held_.push_back(Py_NewRef(text));
      held_.push_back(Py_NewRef(md));
      origins_.emplace_back(text, md);
    } else if (texts_reused_) {
      held_.push_back(Py_NewRef(text));
      texts_.emplace_back(out.back().metadata.get(), text);
    }
  }
  return out;
}

model::ElementList read_element_list(py::handle elements) {
  require_gil("read_element_list");
  ElementReader reader;
  if (auto records = reader.read(elements)) return std::move(*records);
  return model::Element::from_list_dict(to_json(elements));
}

loader::LoadedElements read_loaded_elements(py::handle elements) {
  require_gil("read_loaded_elements");
  if (elements.is_none()) return loader::LoadedElements();
  ElementReader reader;
  if (auto records = reader.read(elements)) return model::ElementList(std::move(*records));
  return loader::LoadedElements(to_json(elements));
}

py::object write_loaded_elements(const loader::LoadedElements& elements) {
  require_gil("write_loaded_elements");
  if (const model::ElementList* records = elements.records()) return write_elements(*records);
  return from_json(*elements.value());
}

namespace codec {

// The required fields' keys, interned (borrowed).
PyObject* const* field_keys() {
  static PyObject* const keys[] = {python_key(model::ElementMetadata::field_key(0)),
                                   python_key(model::ElementMetadata::field_key(1)),
                                   python_key(model::ElementMetadata::field_key(2))};
  return keys;
}

// Whether an exact str names a required field.
bool is_field_key(PyObject* key) {
  PyObject* const* keys = field_keys();
  for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
    if (key == keys[f]) return true;
  }
  for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
    if (PyUnicode_GET_LENGTH(key) == PyUnicode_GET_LENGTH(keys[f]) && PyUnicode_Compare(key, keys[f]) == 0) {
      return true;
    }
  }
  return false;
}

// The value a dump holds for `value`: the object itself when no copy is
// due, else a new copy (a new reference either way; nullptr with an error
// set).
PyObject* dumped_value(PyObject* value, bool share) {
  if (is_scalar(value) || (share && is_plain_value(value, kValueDepth))) return Py_NewRef(value);
  try {
    return plain_value(value, kValueDepth).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

}  // namespace codec

PyObject* dump_metadata(PyObject* md, bool share) {
  require_gil("dump_metadata");
  using codec::dumped_value;
  {
    // Mostly in the dump's order already: the dict copied whole (which
    // copies its table at once), then each list or dict replaced by its
    // copy in place. Replacing the value of a key the dict has keeps its
    // keys and order, so the walk stays valid.
    PyObject* const* fields = codec::field_keys();
    PyObject* dict = PyDict_Copy(md);
    if (!dict) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    bool in_order = true;
    for (size_t slot = 0; in_order && PyDict_Next(dict, &pos, &key, &value); ++slot) {
      if (slot < model::ElementMetadata::kFields) {
        in_order =
            key == fields[slot] || (PyUnicode_CheckExact(key) && PyUnicode_Compare(key, fields[slot]) == 0);
      }
      if (!in_order || is_scalar(value)) continue;
      PyObject* copy = dumped_value(value, share);
      const int failed = copy == value ? 0 : copy ? PyDict_SetItem(dict, key, copy) : -1;
      Py_XDECREF(copy);
      if (failed) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
    if (in_order && PyDict_GET_SIZE(dict) >= static_cast<Py_ssize_t>(model::ElementMetadata::kFields)) {
      return dict;
    }
    Py_DECREF(dict);
  }
  py::object dict = py::reinterpret_steal<py::object>(_PyDict_NewPresized(PyDict_GET_SIZE(md)));
  if (!dict) return nullptr;
  for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
    PyObject* key = codec::field_keys()[f];
    PyObject* value = PyDict_GetItemWithError(md, key);
    if (!value) {
      // Gone since it was read: the caller changed it meanwhile.
      if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
      return nullptr;
    }
    if (PyDict_SetItem(dict.ptr(), key, value) < 0) return nullptr;
  }
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(md, &pos, &key, &value)) {
    if (codec::is_field_key(key)) continue;
    PyObject* copy = dumped_value(value, share);
    const int failed = copy ? PyDict_SetItem(dict.ptr(), key, copy) : -1;
    Py_XDECREF(copy);
    if (failed) return nullptr;
  }
  return dict.release().ptr();
}

namespace codec {

// Writes metadata dicts, remembering what the records of one list repeat:
// the shared field values and the key at each place.
class MetadataWriter {
 public:
  MetadataWriter() = default;
  MetadataWriter(const MetadataWriter&) = delete;
  MetadataWriter& operator=(const MetadataWriter&) = delete;
  ~MetadataWriter() {
    for (auto& [value, object] : fields_) Py_XDECREF(object);
  }

  // A new dict (a new reference; nullptr with a Python error set).
  PyObject* write(const model::ElementMetadata& metadata, const LaterValues* later = nullptr) {
    const auto& extras = metadata.extras();
    PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(metadata.size()));
    if (!dict) return nullptr;
    for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
      PyObject* value = field(f, metadata.field(f));
      if (!set(dict, Py_XNewRef(field_keys()[f]), value)) return nullptr;
    }
    for (size_t i = 0; i < extras.size(); ++i) {
      const model::ElementMetadata::Entry& e = extras[i];
      PyObject* value;
      std::optional<PyObject*> given = later ? later->value(metadata, e) : std::nullopt;
      if (given) {
        value = *given;
      } else if (e.held) {
        PyObject* held = static_cast<PyObject*>(const_cast<void*>(e.held));
        // A copy the reader made is handed over once; later uses copy it.
        value =
            is_scalar(held) || Py_REFCNT(held) == 1 ? Py_NewRef(held) : plain_value(held, 1).release().ptr();
      } else {
        value = values_.build_raw(e.value);
      }
      if (!set(dict, value ? key_at(i, e.key) : nullptr, value)) return nullptr;
    }
    return dict;
  }

 private:
  // Sets dict[key] = value, dropping both (new references, either may be
  // nullptr after a failure); on failure drops the dict too.
  static bool set(PyObject*& dict, PyObject* key, PyObject* value) {
    const bool ok = key && value && PyDict_SetItem(dict, key, value) == 0;
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (!ok) Py_CLEAR(dict);
    return ok;
  }

  PyObject* field(size_t f, const model::SharedValue& v) {
    auto& [value, object] = fields_[f];
    if (!object || value.id() != v.id()) {
      PyObject* built = values_.build_raw(v.get());
      if (!built) return nullptr;
      Py_XSETREF(object, built);
      value = v;  // kept, so its identity stays its own
    }
    return Py_NewRef(object);
  }

  PyObject* key_at(size_t slot, const model::MetadataKey& key) {
    if (!key.interned()) return python_key(key);
    if (slot >= keys_.size()) keys_.resize(slot + 1, {nullptr, nullptr});
    auto& [name, object] = keys_[slot];
    if (name != key.interned()) {
      object = python_key(key);  // interned for the process: kept borrowed
      if (!object) return nullptr;
      Py_DECREF(object);
      name = key.interned();
    }
    return Py_NewRef(object);
  }

  PyValueBuilder values_;
  std::array<std::pair<model::SharedValue, PyObject*>, model::ElementMetadata::kFields> fields_{};
  std::vector<std::pair<const std::string*, PyObject*>> keys_;
};

}  // namespace codec

PyObject* write_metadata(const model::ElementMetadata& metadata) {
  require_gil("write_metadata");
  codec::MetadataWriter writer;
  return writer.write(metadata);
}

py::object write_elements(const std::vector<model::Element>& elements) {
  return write_elements(elements, nullptr);
}

py::object write_elements(const std::vector<model::Element>& elements, const ElementReader* origin,
                          const LaterValues* later) {
  py::list out(static_cast<py::ssize_t>(elements.size()));
  write_elements_into(out.ptr(), 0, elements, origin, later);
  return out;
}

size_t write_elements_into(PyObject* out, size_t at, const std::vector<model::Element>& elements,
                           const ElementReader* origin, const LaterValues* later) {
  require_gil("write_elements_into");
  const codec::ElementKeys& k = codec::element_keys();
  GcPause pause;
  PyValueBuilder values;
  codec::MetadataWriter metadata;
  // Records keep their order through a parser, some dropped: the origin of
  // the next record is found a few places ahead at most.
  constexpr size_t kLookahead = 8;
  size_t next_origin = 0;
  // Records that carry no metadata were kept in their places.
  const bool in_place = origin && origin->in_place();
  if (in_place && origin->origins_.size() != elements.size()) {
    throw std::logic_error("a parser that keeps its elements in place changed their number");
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    if (values.interrupted()) throw py::error_already_set();
    const model::Element& e = elements[i];
    PyObject* text_object = nullptr;
    if (in_place) {
      PyObject* was = origin->origins_[i].first;
      std::optional<std::string_view> utf8;
      if (!origin->text_ || ((utf8 = codec::utf8_of(was)) && *utf8 == e.text)) text_object = Py_NewRef(was);
    } else if (origin) {
      const auto& texts = origin->texts_;
      for (size_t j = next_origin; j < texts.size() && j < next_origin + kLookahead; ++j) {
        if (texts[j].first != e.metadata.get()) continue;
        next_origin = j + 1;
        if (!origin->text_) {
          text_object = Py_NewRef(texts[j].second);  // held, so unchanged
          break;
        }
        auto was = codec::utf8_of(texts[j].second);
        if (was && *was == e.text) text_object = Py_NewRef(texts[j].second);
        break;
      }
    }
    if (!text_object) {
      text_object =
          e.text.size() <= codec::kSharedTextMax
              ? values.shared(e.text)
              : PyUnicode_DecodeUTF8(e.text.data(), static_cast<Py_ssize_t>(e.text.size()), "surrogatepass");
    }
    py::object text = py::reinterpret_steal<py::object>(text_object);
    py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
    if (!d || !text || PyDict_SetItem(d.ptr(), k.text, text.ptr()) < 0) throw py::error_already_set();
    py::object structure = py::reinterpret_steal<py::object>(values.shared(e.structure));
    if (!structure || PyDict_SetItem(d.ptr(), k.structure, structure.ptr()) < 0) {
      throw py::error_already_set();
    }
    py::object md = py::reinterpret_steal<py::object>(
        in_place     ? dump_metadata(origin->origins_[i].second, origin->share_values_)
        : e.metadata ? metadata.write(*e.metadata, later)
                     : PyDict_New());
    if (!md || PyDict_SetItem(d.ptr(), k.metadata, md.ptr()) < 0) throw py::error_already_set();
    PyList_SET_ITEM(out, static_cast<py::ssize_t>(at + i), d.release().ptr());
  }
  return elements.size();
}

}  // namespace vorn_tessary::py_bind
