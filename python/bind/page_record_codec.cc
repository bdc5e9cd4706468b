/*
 * Moves a nested page record between native PageNode trees and Python lists and dicts. Writing
 * recurses through Writer, which handles raw references and reports failure as nullptr with a
 * Python error set, until write_page_record turns that into an exception. Reading recurses through
 * read_nodes and read_node, which throw directly and hand any dict they cannot read key by key to
 * to_json. In both directions only a "content" list becomes child nodes; other values cross as
 * JSON values.
 */
#include "python/bind/page_record_codec.h"

#include <utility>

#include "python/bind/element_codec.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::py_bind {
namespace {

using model::PageNode;

// Nesting at which to_json gives up, with its error.
constexpr int kMaxRecordDepth = 1000;

// Depths 0 to 999 pass. A node and its content list each add one, so the root list is at 0, its
// nodes at 1 and their content lists at 2; the 500th content list down would be at 1000 and is
// refused.
void check_depth(int depth) {
  if (depth >= kMaxRecordDepth) {
    throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
  }
}

// The keys of the loader's records, interned once for the process.
PyObject* key_object(const std::string& key) {
  static PyObject* const tag = codec::interned("tag");
  static PyObject* const cls = codec::interned("class");
  static PyObject* const content = codec::interned("content");
  static PyObject* const href = codec::interned("href");
  static PyObject* const src = codec::interned("src");
  static PyObject* const alt = codec::interned("alt");
  static PyObject* const metadata = codec::interned("metadata");
  PyObject* known = key == "tag"        ? tag
                    : key == "class"    ? cls
                    : key == "content"  ? content
                    : key == "href"     ? href
                    : key == "src"      ? src
                    : key == "alt"      ? alt
                    : key == "metadata" ? metadata
                                        : nullptr;
  // Both ways out give a new reference, so the caller releases the key without asking whether it
  // was a shared one. The second may give nullptr with an error set.
  if (known) return Py_NewRef(known);
  return PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
}

class Writer {
 public:
  // A new reference, or nullptr with a Python error set.
  PyObject* list(const std::vector<PageNode>& nodes) {
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(nodes.size()));
    if (!out) return nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
      PyObject* item = node(nodes[i]);
      // The slots not yet filled are null, which the list's destructor accepts, so a half-built
      // list can simply be released.
      if (!item) {
        Py_DECREF(out);
        return nullptr;
      }
      // Takes over the item's reference, so the item is not released here.
      PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), item);
    }
    return out;
  }

  PyObject* node(const PageNode& n) {
    if (!n.mapping) return values_.build_raw(n.value);
    PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(n.entries.size()));
    if (!dict) return nullptr;
    for (const PageNode::Entry& e : n.entries) {
      PyObject* key = key_object(e.key);
      // No value is built once the key has failed, since its Python error is already pending.
      PyObject* value = key ? (e.is_nodes ? list(e.nodes) : values_.build_raw(e.value)) : nullptr;
      // PyDict_SetItem takes references of its own, so both local ones are released whether it
      // worked or not; either may be null.
      const bool ok = value && PyDict_SetItem(dict, key, value) == 0;
      Py_XDECREF(key);
      Py_XDECREF(value);
      if (!ok) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
    return dict;
  }

 private:
  PyValueBuilder values_;
};

PageNode read_node(PyObject* item, int depth);

std::vector<PageNode> read_nodes(PyObject* list, int depth) {
  check_depth(depth);
  std::vector<PageNode> out;
  // A list may change while an item of it is read (a caller's __str__):
  // read its length afresh each step, as to_json does.
  out.reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(list)));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list); ++i) {
    out.push_back(read_node(PySequence_Fast_GET_ITEM(list, i), depth + 1));
  }
  return out;
}

// A node of a caller's record; anything but a dict with text keys takes the
// exact way (to_json), as a whole.
PageNode read_node(PyObject* item, int depth) {
  // A dict subclass may behave differently from a plain dict, so it takes the to_json way too.
  if (!PyDict_CheckExact(item)) return PageNode::from_json(to_json(item, depth));
  check_depth(depth);
  PageNode node;
  node.entries.reserve(static_cast<size_t>(PyDict_GET_SIZE(item)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(item, &pos, &key, &value)) {
    std::optional<std::string_view> name = PyUnicode_CheckExact(key) ? codec::utf8_of(key) : std::nullopt;
    // One key that is not plain text, such as 1, drops the entries read so far and reads the whole
    // dict again at the same depth.
    if (!name) return PageNode::from_json(to_json(item, depth));
    // A content that is text or any other value stays a value; an empty list still counts as
    // nodes, so it is written back as a list.
    if (*name == "content" && (PyList_Check(value) || PyTuple_Check(value))) {
      node.entries.push_back(PageNode::Entry{std::string(*name), Json(), read_nodes(value, depth + 1), true});
    } else {
      node.entries.push_back(PageNode::Entry{std::string(*name), to_json(value, depth + 1), {}, false});
    }
  }
  return node;
}

}  // namespace

py::object write_page_record(const model::PageRecord& record) {
  require_gil("write_page_record");
  if (!record.is_list) return from_json(record.value);
  GcPause pause;  // the record holds no cycles
  PyObject* out = Writer().list(record.roots);
  if (!out) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(out);
}

model::PageRecord read_page_record(py::handle record) {
  require_gil("read_page_record");
  model::PageRecord out;
  if (!PyList_Check(record.ptr()) && !PyTuple_Check(record.ptr())) {
    out.is_list = false;
    out.value = to_json(record);
    // A value that is neither list nor tuple may still convert to a JSON array; it then becomes a
    // list record like the others.
    if (out.value.is_array()) return model::PageRecord::from_json(out.value);
    return out;
  }
  out.roots = read_nodes(record.ptr(), 0);
  return out;
}

}  // namespace vorn_tessary::py_bind
