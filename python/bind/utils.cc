// vorn_tessary.utils.file_utils and the shared helpers Python code reaches.
#include <charconv>
#include <cmath>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/json_codec.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::py_bind {
namespace {

// A path argument as open() takes it: str (non-UTF-8 names arrive
// surrogate-escaped), bytes or os.PathLike, in the file system's encoding.
// Raises TypeError for anything else and ValueError for an embedded NUL.
std::string fs_path(py::handle path) {
  PyObject* out = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &out)) throw py::error_already_set();
  return std::string(py::reinterpret_steal<py::bytes>(out));
}

// A path back to Python as os.fsdecode gives it.
py::object fs_str(const std::string& path) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

// Writes Python values as json.dumps(value, indent=4) does (ensure_ascii,
// float repr, NaN), straight from the objects: no Json tree in between.
// Records (Element, ElementMetadata, Chunk) write as their dictionaries.
class PyJsonWriter {
 public:
  std::string out;

  void write(PyObject* o, int level) {
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return write_str(o);
    if (o == Py_None) return out.append("null"), void();
    if (o == Py_True) return out.append("true"), void();
    if (o == Py_False) return out.append("false"), void();
    if (type == &PyLong_Type) return write_int(o);
    if (type == &PyFloat_Type) return write_float(PyFloat_AS_DOUBLE(o));
    if (PyDict_Check(o)) return write_dict(o, level);
    if (PyList_Check(o) || PyTuple_Check(o)) return write_list(o, level);
    if (PyUnicode_Check(o)) return write_str(o);
    if (PyLong_Check(o)) return write_int(o);
    if (PyFloat_Check(o)) return write_float(PyFloat_AS_DOUBLE(o));
    // Records and anything else: by the Json route, which raises TypeError
    // for what JSON cannot hold.
    dump_append(to_json(o), options(), level, out);
  }

 private:
  static const DumpOptions& options() {
    static const DumpOptions kOptions = [] {
      DumpOptions o;
      o.indent = 4;
      return o;
    }();
    return kOptions;
  }

  void newline(int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 4, ' ');
  }

  void check_depth(int level) {
    if (level >= kMaxJsonDepth) {
      throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
    }
  }

  void write_str(PyObject* o) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    const int kind = PyUnicode_KIND(o);
    const void* data = PyUnicode_DATA(o);
    out += '"';
    if (kind == PyUnicode_1BYTE_KIND) {
      // Runs of printable ASCII copy at once.
      const auto* s = static_cast<const unsigned char*>(data);
      Py_ssize_t i = 0;
      while (i < n) {
        Py_ssize_t run = i;
        while (run < n && s[run] >= 0x20 && s[run] < 0x7F && s[run] != '"' && s[run] != '\\') ++run;
        out.append(reinterpret_cast<const char*>(s + i), static_cast<size_t>(run - i));
        if (run == n) break;
        escape(s[run]);
        i = run + 1;
      }
    } else {
      for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
          out += static_cast<char>(c);
        } else {
          escape(c);
        }
      }
    }
    out += '"';
  }

  void escape(Py_UCS4 c) { append_json_escape(static_cast<char32_t>(c), out); }

  void write_int(PyObject* o) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
      return;
    }
    // Beyond 64 bits: every digit, as Python writes it.
    py::object text = py::reinterpret_steal<py::object>(PyLong_Type.tp_repr(o));
    if (!text) throw py::error_already_set();
    Py_ssize_t size;
    const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!s) throw py::error_already_set();
    out.append(s, static_cast<size_t>(size));
  }

  void write_float(double v) {
    if (std::isnan(v)) {
      out += "NaN";
    } else if (std::isinf(v)) {
      out += v > 0 ? "Infinity" : "-Infinity";
    } else {
      out += float_repr(v);
    }
  }

  void write_key(PyObject* key) {
    if (PyUnicode_Check(key)) return write_str(key);
    // json.dumps turns these keys into their JSON text, quoted.
    out += '"';
    if (key == Py_True) {
      out += "true";
    } else if (key == Py_False) {
      out += "false";
    } else if (key == Py_None) {
      out += "null";
    } else if (PyLong_Check(key)) {
      write_int(key);
    } else if (PyFloat_Check(key)) {
      write_float(PyFloat_AS_DOUBLE(key));
    } else {
      throw TypeError(std::string("keys must be str, int, float, bool or None, not ") +
                      Py_TYPE(key)->tp_name);
    }
    out += '"';
  }

  void write_dict(PyObject* o, int level) {
    if (PyDict_GET_SIZE(o) == 0) return out.append("{}"), void();
    check_depth(level);
    out += '{';
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    bool first = true;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      write_key(key);
      out += ": ";
      py::object hold = py::reinterpret_borrow<py::object>(value);
      write(value, level + 1);
    }
    newline(level);
    out += '}';
  }

  void write_list(PyObject* o, int level) {
    if (PySequence_Fast_GET_SIZE(o) == 0) return out.append("[]"), void();
    check_depth(level);
    out += '[';
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
      if (i) out += ',';
      newline(level + 1);
      py::object hold = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(o, i));
      write(hold.ptr(), level + 1);
    }
    newline(level);
    out += ']';
  }
};

}  // namespace

void bind_utils(py::module_& m) {
  // vorn_tessary.utils.image_utils: image bytes the decoder can open.
  def_function<[](const py::bytes& image_bytes) {
    const std::string in(image_bytes);
    return py::bytes(run_native([&] { return loader::pdf::prepare_image_bytes_for_pil(in); }));
  }>(m, "prepare_image_bytes_for_pil");
  def_function<[](const py::bytes& png_image_bytes) {
    auto [stripped, count] = loader::pdf::strip_png_ztxt_chunks(std::string(png_image_bytes));
    return py::make_tuple(py::bytes(stripped), count);
  }>(m, "_strip_png_ztxt_chunks");
  def_constant(m, "PNG_SIGNATURE",
               py::bytes(loader::pdf::PNG_SIGNATURE.data(), loader::pdf::PNG_SIGNATURE.size()));
  def_function<[](py::handle folder_path) {
    const std::string folder = fs_path(folder_path);
    run_native([&] { create_folder(folder); });
  }>(m, "create_folder");
  def_function<[](const PathText& dir_path, const std::string& filename, const std::string& file_extension) {
    return create_full_path(dir_path.value, filename, file_extension);
  }>(m, "create_full_path");
  def_function<[](py::handle elements, py::handle folder_path, py::handle file_name) {
    // What save_to_json does, with the text written straight from the
    // Python values.
    const std::string folder = fs_path(folder_path), name = fs_path(file_name);
    check_plain_file_name(name);
    PyJsonWriter writer;
    writer.write(elements.ptr(), 0);
    return fs_str(run_native([&] {
      create_folder(folder);
      std::string path = create_full_path(folder, name, "json");
      write_file_atomic(path, writer.out);
      return path;
    }));
  }>(m, "save_to_json");
  def_function<[](Json elements, py::handle folder_path, py::handle file_name) {
    const std::string folder = fs_path(folder_path), name = fs_path(file_name);
    run_native([&] { save_to_csv(elements, folder, name); });
  }>(m, "save_to_csv");
  def_function<[](const std::string& content, py::handle filename) {
    const std::string path = fs_path(filename);
    run_native([&] { save_file(content, path); });
  }>(m, "save_file");
  def_function<[](py::handle file_path) {
    const std::string path = fs_path(file_path);
    // Read with the fast parser's padding; it checks UTF-8 as it parses, so
    // the separate check runs only when it fails (and names the bad byte).
    std::string text = run_native([&] { return read_file(path, kJsonTextPadding); });
    return read_json_text(std::move(text));
  }>(m, "read_json_file");
}

}  // namespace vorn_tessary::py_bind
