// vorn_tessary.parser.id_regulation (models, parser_utils) and the pattern
// texts of vorn_tessary.utils.id_regulation.constants: the document metadata
// record, legislation types, the stateless parsing primitives, and the
// pattern catalogue the Python constants compile with `re`.
#include <array>
#include <optional>
#include <string>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/parser/id_regulation/models.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::py_bind {
namespace {

namespace reg = vorn_tessary::id_regulation;
namespace pir = vorn_tessary::parser::id_regulation;

// A regulation pattern match as Python code reads it: a plain C type, so
// making one and asking it for a group costs no overload dispatch, no
// instance registry and no argument casters (matchers run once per line).
struct MatchObject {
  // PyObject_HEAD must stay first, since match_of casts a plain PyObject pointer to this struct.
  // The allocator does not construct `m`: new_match builds it in place and match_dealloc destroys
  // it by hand.
  PyObject_HEAD re::Match m;
};

// Set by bind_match_type, which has to run before a match is wrapped: new_match allocates through
// this pointer and unwrap compares against it.
PyTypeObject* match_type = nullptr;

// The cast checks nothing, so the caller must know that `self` is a RegulationMatch. The method
// table guarantees that for the match_ functions, and unwrap tests the type first. The reference
// is good only while the Python object lives.
const re::Match& match_of(PyObject* self) { return reinterpret_cast<MatchObject*>(self)->m; }

// A group's text, None when it did not take part. `g` is a group number or
// name; anything else, or a group the pattern lacks, raises IndexError as
// Python's re does.
PyObject* group_value(const re::Match& m, PyObject* g) {
  // A view, not a copy; the decode at the end makes the Python string. This function can throw as
  // well as return nullptr, so the C entry points call it inside run_guarded: a C++ exception must
  // not unwind through the interpreter's C frames.
  std::string_view text;
  if (PyUnicode_Check(g)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(g, &size);
    if (!data) return nullptr;
    const std::string_view name(data, static_cast<size_t>(size));
    // A group that took no part gives None, while one that matched the empty text goes on and
    // gives "". Callers can tell the two apart.
    if (!m.matched(name)) Py_RETURN_NONE;
    text = m.group(name);
  } else {
    int overflow = 0;
    // An object that is not an int becomes -1 without a Python error set, so it falls through to
    // the IndexError below. A bool is an int to Python, so True asks for group 1.
    const long n = PyLong_Check(g) ? PyLong_AsLongAndOverflow(g, &overflow) : -1;
    if (n == -1 && PyErr_Occurred()) return nullptr;
    // Group 0 is the whole match, so the upper bound is inclusive: with two groups in the pattern,
    // 0, 1 and 2 pass, while 3 and -1 raise. An int too large for a long sets `overflow` and
    // raises the same error.
    if (overflow || n < 0 || n > m.group_count()) throw IndexError("no such group");
    if (!m.matched(static_cast<int>(n))) Py_RETURN_NONE;
    text = m.group(static_cast<int>(n));
  }
  // The null error mode means strict decoding: bytes that are not valid UTF-8 set a
  // UnicodeDecodeError and nullptr is returned, which callers must pass on.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// The group argument of start/end/span: positional or `group=`, default 0.
PyObject* group_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* fn) {
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // Positional and keyword arguments are counted together, so m.start(1, group=1) is refused just
  // like m.start(1, 2). The keyword's name is looked at only when there is exactly one.
  if (nargs + nkw > 1 || (nkw == 1 && !PyUnicode_Check(PyTuple_GET_ITEM(kwnames, 0))) ||
      (nkw == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "group") != 0)) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most one argument, group", fn);
    return nullptr;
  }
  if (nargs + nkw == 0) return PyLong_FromLong(0);
  // In a fastcall the keyword values follow the positional ones in `args`, so with a single
  // argument in total the value is at index 0 either way. The result is a new reference here as
  // for the default 0, so the caller can release it without knowing which case it got.
  return Py_NewRef(args[0]);
}

// One body serves the three methods; `Which` picks both the name used in error messages and the
// shape of the result. For a group spanning 3 to 7, start gives 3, end gives 7 and span gives (3,
// 7).
template <int Which>  // 0 start, 1 end, 2 span
PyObject* match_bound(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"start", "end", "span"};
  PyObject* g = group_argument(args, nargs, kwnames, kNames[Which]);
  if (!g) return nullptr;
  // Takes over the reference from group_argument, so it is dropped on each way out, including an
  // exception inside the guarded lambda. `g` stays usable as a plain pointer meanwhile.
  py::object hold = py::reinterpret_steal<py::object>(g);
  return run_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    const re::Match& m = match_of(self);
    std::pair<long, long> span;
    // Names and numbers take separate paths, with the same number checks as group_value: a
    // non-int, a negative or a too large number raises IndexError.
    if (PyUnicode_Check(g)) {
      span = m.span(py::str(g).cast<std::string>());
    } else {
      int overflow = 0;
      const long n = PyLong_Check(g) ? PyLong_AsLongAndOverflow(g, &overflow) : -1;
      if (n == -1 && PyErr_Occurred()) return nullptr;
      if (overflow || n < 0 || n > m.group_count()) throw IndexError("no such group");
      span = m.span(static_cast<int>(n));
    }
    // The tests are settled at compile time, so start<0> and end<1> return here and only span<2>
    // builds the pair.
    if constexpr (Which == 0) return PyLong_FromLong(span.first);
    if constexpr (Which == 1) return PyLong_FromLong(span.second);
    return Py_BuildValue("(ll)", span.first, span.second);
  });
}

PyObject* match_group(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return run_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    const re::Match& m = match_of(self);
    // As with Python's re, the shape of the result depends on the argument count: no argument
    // gives the whole match, one gives that group's value alone, two or more give a tuple in the
    // order asked.
    if (nargs == 0) {
      const std::string_view whole = m.group(0);
      return PyUnicode_DecodeUTF8(whole.data(), static_cast<Py_ssize_t>(whole.size()), nullptr);
    }
    if (nargs == 1) return group_value(m, args[0]);
    // The new tuple's slots start out null and PyTuple_SET_ITEM takes over each reference without
    // releasing an old one. When a group fails halfway, `out` is destroyed with its remaining null
    // slots, which tuple deallocation allows, and the values already stored are released.
    py::tuple out(nargs);
    for (Py_ssize_t k = 0; k < nargs; ++k) {
      PyObject* v = group_value(m, args[k]);
      if (!v) return nullptr;
      PyTuple_SET_ITEM(out.ptr(), k, v);
    }
    return out.release().ptr();
  });
}

PyObject* match_groups(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    const re::Match& m = match_of(self);
    py::tuple out(m.group_count());
    // Group 0 is left out, so group g lands in slot g - 1. Each number goes through group_value as
    // a Python int, which keeps None for groups that took no part.
    for (int g = 1; g <= m.group_count(); ++g) {
      py::object n = py::int_(g);
      PyObject* v = group_value(m, n.ptr());
      if (!v) return nullptr;
      PyTuple_SET_ITEM(out.ptr(), g - 1, v);
    }
    return out.release().ptr();
  });
}

PyObject* match_groupdict(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    py::dict out;
    // Here the presence of the optional decides between text and None, so a named group that
    // matched nothing but took part stays "".
    for (const auto& [name, value] : match_of(self).groupdict())
      out[py::str(name)] = value ? py::object(py::str(std::string(*value))) : py::object(py::none());
    return out.release().ptr();
  });
}

// Serves m[g], through the subscript slot. It reads like m.group(g) with one argument; a tuple is
// not unpacked but ends in IndexError, as it is neither a str nor an int.
PyObject* match_getitem(PyObject* self, PyObject* g) {
  return run_guarded<PyObject*>(nullptr, [&] { return group_value(match_of(self), g); });
}

// Order matters: the C++ match is destroyed while its memory is still there, and the type is read
// from `self` before tp_free gives that memory back. Instances of a heap type own a reference to
// it, taken by tp_alloc, so the type is released last.
void match_dealloc(PyObject* self) {
  reinterpret_cast<MatchObject*>(self)->m.~Match();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The flags tell the interpreter the real signature behind each cast, so they must change together
// with the function. group is METH_FASTCALL alone and takes no keywords, while start, end and span
// accept `group=`. The table is static because the type keeps pointing at it.
PyMethodDef match_methods[] = {
    {"group", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&match_group)), METH_FASTCALL,
     nullptr},
    {"groups", &match_groups, METH_NOARGS, nullptr},
    {"groupdict", &match_groupdict, METH_NOARGS, nullptr},
    {"start", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&match_bound<0>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"end", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&match_bound<1>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"span", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&match_bound<2>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

void bind_match_type(py::module_& m) {
  // The text before the last dot becomes the type's __module__ and the rest its __name__. It is
  // static, like the slots and the spec, because the type may go on using the pointer.
  static const std::string name = m.attr("__name__").cast<std::string>() + ".RegulationMatch";
  static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&match_dealloc)},
                                {Py_tp_methods, match_methods},
                                {Py_mp_subscript, reinterpret_cast<void*>(&match_getitem)},
                                {0, nullptr}};
  // Instantiation from Python is barred because an object made that way would hold no constructed
  // Match, yet match_dealloc would run its destructor. Without Py_TPFLAGS_BASETYPE the type cannot
  // be subclassed either, which is why unwrap can compare types exactly.
  static PyType_Spec type_def = {name.c_str(), sizeof(MatchObject), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  PyObject* type = PyType_FromSpec(&type_def);
  if (!type) throw py::error_already_set();
  match_type = reinterpret_cast<PyTypeObject*>(type);
  m.attr("RegulationMatch") = py::reinterpret_steal<py::object>(type);
  // The first reference was handed to the module attribute above. This second one belongs to
  // `match_type`, so the pointer stays valid even if the attribute is deleted or replaced.
  Py_INCREF(type);  // kept for the life of the process
}

// The match moves into a new Python object; nothing is copied. A new
// reference, or nullptr with a Python error set.
PyObject* new_match(std::optional<re::Match>&& m) {
  if (!m) Py_RETURN_NONE;
  PyObject* self = match_type->tp_alloc(match_type, 0);
  if (!self) return nullptr;
  // tp_alloc returns zeroed memory with the object header filled in, so the match has to be
  // constructed with placement new; assigning to `m` would act on an object that does not exist
  // yet.
  new (&reinterpret_cast<MatchObject*>(self)->m) re::Match(std::move(*m));
  return self;
}

// Bridges the two error styles: new_match reports failure as nullptr with a Python error set,
// while the pybind functions below expect an exception. An empty optional comes back as Python's
// None, not as a failure.
py::object wrap(std::optional<re::Match> m) {
  PyObject* o = new_match(std::move(m));
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// None -> nullopt; a RegulationMatch -> a copy of its match.
std::optional<re::Match> unwrap(py::handle m) {
  if (m.is_none()) return std::nullopt;
  // The exact comparison must come before match_of, whose cast would otherwise read foreign memory
  // as a Match. Python's own re.Match objects are refused here too.
  if (Py_TYPE(m.ptr()) != match_type)
    throw py::type_error(std::string("expected a RegulationMatch or None, not ") + Py_TYPE(m.ptr())->tp_name);
  return match_of(m.ptr());
}

// match_annex_heading(text, *, allow_loose=False) as a plain C function
// (called once per line by the annex walk).
PyObject* match_annex_heading_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* text = nargs > 0 ? args[0] : nullptr;
  PyObject* loose = nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "match_annex_heading() takes 1 positional argument but %zd were given",
                 nargs);
    return nullptr;
  }
  // Keyword values sit after the positional ones, at args[nargs + k]. The `!text` and `!loose`
  // tests also catch repeats: in match_annex_heading("a", text="b") the text is already set, so
  // the key falls through to the error branch.
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    if (!text && PyUnicode_CompareWithASCIIString(key, "text") == 0) {
      text = args[nargs + k];
    } else if (!loose && PyUnicode_CompareWithASCIIString(key, "allow_loose") == 0) {
      loose = args[nargs + k];
    } else {
      PyErr_Format(PyExc_TypeError, "match_annex_heading() got an unexpected or repeated keyword argument %R",
                   key);
      return nullptr;
    }
  }
  Py_ssize_t size = 0;
  // The UTF-8 bytes belong to the str object, which the caller keeps alive for the length of the
  // call, so the view passed on below needs no copy.
  const char* data = text && PyUnicode_Check(text) ? PyUnicode_AsUTF8AndSize(text, &size) : nullptr;
  if (!data) {
    // A str without a UTF-8 form, such as one with a lone surrogate, already has its error set and
    // must keep it. Only a missing or non-str argument gets the TypeError below.
    if (text && PyUnicode_Check(text)) return nullptr;
    PyErr_Format(PyExc_TypeError, "match_annex_heading(): text must be str, not %s",
                 text ? Py_TYPE(text)->tp_name : "nothing");
    return nullptr;
  }
  // Any Python object is accepted and judged by its truth value; a negative result means its own
  // truth test raised, and that error is passed on.
  const int allow_loose = loose ? PyObject_IsTrue(loose) : 0;
  if (allow_loose < 0) return nullptr;
  return run_guarded<PyObject*>(nullptr, [&] {
    return new_match(
        pir::match_annex_heading(std::string_view(data, static_cast<size_t>(size)), allow_loose != 0));
  });
}

void bind_match_annex_heading(py::module_& m) {
  // Static because the function object keeps a pointer to this definition instead of copying it.
  static PyMethodDef def = {
      "match_annex_heading",
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&match_annex_heading_fast)),
      METH_FASTCALL | METH_KEYWORDS, nullptr};
  // The last argument becomes the function's __module__. The two earlier ones are the method
  // definition and the `self` passed to it, which match_annex_heading_fast ignores.
  PyObject* fn = PyCFunction_NewEx(&def, nullptr, m.attr("__name__").ptr());
  if (!fn) throw py::error_already_set();
  m.attr("match_annex_heading") = py::reinterpret_steal<py::object>(fn);
}

py::object optional_int(std::optional<long long> v) {
  // Tests presence, not value, so a parsed 0 stays 0 and does not turn into None.
  return v ? py::object(py::int_(*v)) : py::object(py::none());
}

// Python dates and byte texts -> Json the native reader understands (ISO and
// decoded text); other values as they are.
Json metadata_json(py::handle meta) {
  const py::object& datetime = imported("datetime");
  if (!py::isinstance<py::dict>(meta)) return to_json(meta);
  // Conversions go into a new dict, so the caller's metadata is not changed. Only top-level values
  // are converted: a date inside a nested list or dict reaches to_json as it is.
  py::dict copy;
  for (auto [key, value] : meta.cast<py::dict>()) {
    if (py::isinstance<py::bytes>(value)) {
      copy[key] = value.attr("decode")("utf-8");
    } else if (py::isinstance(value, datetime.attr("date"))) {
      py::object day = py::isinstance(value, datetime.attr("datetime"))
                           ? value.attr("date")()
                           : py::reinterpret_borrow<py::object>(value);
      copy[key] = day.attr("isoformat")();
    } else {
      copy[key] = value;
    }
  }
  return to_json(copy);
}

py::object date_or_none(const std::optional<pir::CalendarDate>& d) {
  if (!d) return py::none();
  // Python's date constructor checks the ranges, so a day that is not in the calendar raises
  // ValueError here.
  return imported("datetime").attr("date")(d->year, d->month, d->day);
}

std::optional<pir::CalendarDate> date_from(py::handle value) {
  if (value.is_none()) return std::nullopt;
  // Reads the attributes by name without a type check, so a datetime works as well and loses its
  // time. A value lacking one of the three raises AttributeError.
  return pir::CalendarDate{value.attr("year").cast<int>(), value.attr("month").cast<int>(),
                           value.attr("day").cast<int>()};
}

pir::MarkerReader marker_reader(py::handle reader) {
  // A string names one of the two native readers, which then run without calling into Python. Any
  // other string is an error at once; everything that is not a str is taken as a callable that
  // returns an int or None.
  if (py::isinstance<py::str>(reader)) {
    const std::string kind = reader.cast<std::string>();
    if (kind == reg::POINT_MARKER_KIND) return &pir::read_point_marker;
    if (kind == reg::ORDINAL_MARKER_KIND) return &pir::read_ordinal_marker;
    throw ValueError("unknown marker kind " + kind);
  }
  return py_callback<std::optional<long long>(std::string_view)>(reader);
}

// An element dict's "text" ("" when missing or empty) and non-empty
// "metadata" dict (None otherwise).
std::string element_text(py::handle element) {
  // A non-dict element reads as empty text, so it does not raise here. The result is an owned copy
  // because presplit uses the texts with the GIL released.
  PyObject* text = PyDict_Check(element.ptr()) ? PyDict_GetItemString(element.ptr(), "text") : nullptr;
  if (!text || !PyUnicode_Check(text)) return {};
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<size_t>(size));
}

py::object element_metadata(py::handle element) {
  PyObject* meta = PyDict_Check(element.ptr()) ? PyDict_GetItemString(element.ptr(), "metadata") : nullptr;
  // Missing, non-dict and empty metadata all become None, so presplit has one case to test before
  // it makes a fresh dict.
  if (!meta || !PyDict_Check(meta) || PyDict_Size(meta) == 0) return py::none();
  return py::reinterpret_borrow<py::object>(meta);
}

// A new dict with the entries of `d` (py::dict(d) would be `d` itself).
py::dict copy_dict(py::handle d) {
  PyObject* copy = PyDict_Copy(d.ptr());
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::dict>(copy);
}

// An element dict as the list walks read it: its text and the named
// metadata entries only, so a long list crosses without its metadata.
// Anything but a dict with a dict for metadata converts whole.
using WalkKeys = std::array<std::string_view, 2>;

// The metadata entries the content walk reads: the furniture flag and the
// structure tag.
WalkKeys walk_keys() {
  // slim_element drops metadata entries that are not named here. A native walk that starts to read
  // another key needs it added, and the size of WalkKeys raised, or the key will look absent in
  // each slimmed element.
  return {reg::PAGE_FURNITURE_METADATA_KEY, reg::to_string(reg::RegulationParserMetadataKey::STRUCTURE)};
}

Json slim_element(py::handle element, const WalkKeys& keys) {
  PyObject* e = element.ptr();
  // The slim form is used only where leaving things out loses nothing the walk reads. A non-dict
  // element, or one whose metadata is present but no dict, is converted whole so that native code
  // sees its odd shape.
  if (!PyDict_Check(e)) return to_json(element);
  PyObject* meta = PyDict_GetItemString(e, "metadata");
  if (meta && !PyDict_Check(meta)) return to_json(element);
  Json out = Json::object();
  // A text that is missing or not a str leaves no "text" key at all, and likewise missing metadata
  // leaves no "metadata" key. An empty metadata dict still gives an empty object.
  if (PyObject* text = PyDict_GetItemString(e, "text"); text && PyUnicode_Check(text)) {
    out["text"] = to_json(text);
  }
  if (meta) {
    Json m = Json::object();
    for (std::string_view key : keys) {
      const std::string k(key);
      if (PyObject* v = PyDict_GetItemString(meta, k.c_str())) m[k] = to_json(v);
    }
    out["metadata"] = std::move(m);
  }
  return out;
}

Json slim_elements(py::handle elements) {
  // The keys are worked out once for the whole list. One entry goes out for each one in, in order,
  // so positions in the result are positions in `elements`.
  const WalkKeys keys = walk_keys();
  Json out = Json::array();
  for (py::handle e : elements) out.push_back(slim_element(e, keys));
  return out;
}

// Interned metadata keys, made once.
PyObject* interned_key(const char* key) {
  // The callers keep the result in function statics and do not release it. If this throws, the
  // static stays uninitialized and the next call tries again.
  PyObject* k = PyUnicode_InternFromString(key);
  if (!k) throw py::error_already_set();
  return k;
}

// The dict's value under an interned key (borrowed), nullptr when missing.
PyObject* dict_value(PyObject* dict, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(dict, key);
  // A null result has two meanings, and only the error indicator separates a missing key from a
  // failed hash or comparison. The returned reference is borrowed, so it lasts only as long as the
  // dict keeps the value.
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// coerce_to_page_number of a metadata value, an exact int read directly.
std::optional<long long> page_of(PyObject* value) {
  if (!value) return std::nullopt;
  // CheckExact keeps bool out of the fast path, since True would otherwise read as page 1; it goes
  // to coerce_to_page_number like the other types. An int beyond 64 bits also falls through to
  // there.
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (!overflow) return v;
  }
  return pir::coerce_to_page_number(to_json(value));
}

// read_coordinates of a metadata value, a list of four floats or ints read
// directly.
std::optional<std::array<double, 4>> coordinates_of(PyObject* value) {
  if (!value) return std::nullopt;
  if (PyList_CheckExact(value) && PyList_GET_SIZE(value) == 4) {
    std::array<double, 4> out;
    bool plain = true;
    // The loop stops at the first value that is not a plain float or a fitting int, and the whole
    // list is then read the slow way; the partly filled `out` is dropped. [10, 20.5, 30, 40]
    // passes and gives 10.0, 20.5, 30.0, 40.0.
    for (Py_ssize_t k = 0; k < 4 && plain; ++k) {
      PyObject* c = PyList_GET_ITEM(value, k);
      if (PyFloat_CheckExact(c)) {
        out[static_cast<size_t>(k)] = PyFloat_AS_DOUBLE(c);
      } else if (PyLong_CheckExact(c)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(c, &overflow);
        plain = !overflow;
        out[static_cast<size_t>(k)] = static_cast<double>(v);
      } else {
        plain = false;
      }
    }
    if (plain) return out;
  }
  return pir::read_coordinates(to_json(value));
}

// mark_repeated_page_furniture over a Python list: only each element's
// text, page number and coordinates are read (the texts in place, held by
// reference while the GIL is released); flagged elements are copied, every
// other element stays the same object.
py::object mark_furniture(const py::list& elements) {
  static PyObject* const kText = interned_key("text");
  static PyObject* const kMetadata = interned_key("metadata");
  static PyObject* const kPage = interned_key("page_number");
  static PyObject* const kCoordinates = interned_key("coordinates");
  static PyObject* const kFlag = interned_key(std::string(reg::PAGE_FURNITURE_METADATA_KEY).c_str());
  // The elements as read (a copy of the list, which other code may change
  // meanwhile), later the result.
  py::object out = py::reinterpret_steal<py::object>(PyList_GetSlice(elements.ptr(), 0, PY_SSIZE_T_MAX));
  if (!out) throw py::error_already_set();
  const Py_ssize_t n = PyList_GET_SIZE(out.ptr());
  std::vector<py::object> held;  // the texts read in place
  // One entry per list position, including skipped elements, which keep default facts. This is
  // what lets the indexes in `flagged` be used directly on `out` later; do not compact it.
  std::vector<pir::FurnitureFacts> facts(static_cast<size_t>(n));
  held.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* e = PyList_GET_ITEM(out.ptr(), i);
    if (!PyDict_Check(e)) continue;
    pir::FurnitureFacts& f = facts[static_cast<size_t>(i)];
    if (PyObject* text = dict_value(e, kText); text && PyUnicode_Check(text)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(text, &size);
      if (!data) throw py::error_already_set();
      // The view in `f.text` points into the str object. Once the GIL is released another thread
      // may replace the text in the element's dict, so this extra reference keeps the bytes alive
      // until the search is done.
      held.push_back(py::reinterpret_borrow<py::object>(text));
      f.text = std::string_view(data, static_cast<size_t>(size));
    }
    PyObject* meta = dict_value(e, kMetadata);
    if (!meta || !PyDict_Check(meta)) continue;
    f.page = page_of(dict_value(meta, kPage));
    f.coordinates = coordinates_of(dict_value(meta, kCoordinates));
  }
  // The search runs on `facts` alone, with no Python objects touched, which is what allows the GIL
  // to be released. The code below needs it again.
  const std::set<size_t> flagged =
      without_gil([](const auto& facts) { return pir::find_repeated_page_furniture(facts); }, facts);
  // With nothing to mark, the caller gets back its own list object, not the slice; otherwise the
  // result is a new list. Callers must not rely on either identity.
  if (flagged.empty()) return elements;
  const GcPause pause;  // the copies hold no cycles
  for (size_t i : flagged) {
    PyObject* e = PyList_GET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i));
    // Both the element and its metadata are copied before the flag is set, so the caller's dicts
    // keep their contents. The copies are shallow: nested values are shared with the original.
    // Metadata that is missing or not a dict is replaced by a new one holding just the flag.
    py::object copy = py::reinterpret_steal<py::object>(PyDict_Copy(e));
    if (!copy) throw py::error_already_set();
    PyObject* meta = dict_value(e, kMetadata);
    py::object new_meta =
        py::reinterpret_steal<py::object>(meta && PyDict_Check(meta) ? PyDict_Copy(meta) : PyDict_New());
    if (!new_meta || PyDict_SetItem(new_meta.ptr(), kFlag, Py_True) < 0 ||
        PyDict_SetItem(copy.ptr(), kMetadata, new_meta.ptr()) < 0)
      throw py::error_already_set();
    // PyList_SetItem takes over the copy's reference and releases the old element, so `e` must not
    // be used after this line.
    PyList_SetItem(out.ptr(), static_cast<Py_ssize_t>(i), copy.release().ptr());  // drops `e`
  }
  return out;
}

// An amendment operation's name (None: none) as the operation.
std::optional<reg::AmendmentOperation> amendment_operation(py::handle op) {
  if (op.is_none()) return std::nullopt;
  // Goes through str(), so an enum member whose str() is the operation's name works as well as the
  // plain string that resolve_amendment_operation returns.
  return reg::from_text<reg::AmendmentOperation>(py::str(op).cast<std::string>());
}

std::vector<std::string> texts(py::handle seq) {
  std::vector<std::string> out;
  // None becomes "" instead of being skipped, so positions match the Python sequence: ["a", None,
  // "b"] is read as "a", "", "b". An item that cannot be cast to a string raises.
  for (py::handle item : seq) out.push_back(item.is_none() ? std::string() : item.cast<std::string>());
  return out;
}

}  // namespace

void bind_parser_id_regulation(py::module_& m) {
  // Comes first because the matchers bound below return their results through `match_type`.
  bind_match_type(m);

  // Pattern catalogue: (name, text, flags) rows and the plain pieces.
  def_function<[] {
    py::list rows;
    for (const reg::PatternSource& s : reg::pattern_sources())
      rows.append(py::make_tuple(std::string(s.name), s.text, s.flags));
    return rows;
  }>(m, "pattern_sources");
  def_function<[] {
    py::list rows;
    for (const auto& [name, text] : reg::pattern_pieces())
      rows.append(py::make_tuple(std::string(name), text));
    return rows;
  }>(m, "pattern_pieces");
  def_function<[] {
    py::list rows;
    for (const auto& row : pir::members<pir::LegislationType>())
      rows.append(py::make_tuple(row.name, row.text));
    return rows;
  }>(m, "legislation_types");

  // Document metadata record.
  def_function<[](py::handle meta) {
    // Dates and byte texts are turned into plain text first, since Json has neither; the dates
    // then come back out as Python date objects through date_or_none.
    pir::IDRegulationParserMetadata r =
        pir::IDRegulationParserMetadata::from_element_metadata(metadata_json(meta));
    py::dict out;
    out["title"] = from_json(r.title);
    out["regulation_number"] = from_json(r.regulation_number);
    out["year"] = from_json(r.year);
    out["is_amendment"] = from_json(r.is_amendment);
    out["legislation_type"] = from_json(r.legislation_type);
    out["legislation_sub_type"] = from_json(r.legislation_sub_type);
    out["about"] = from_json(r.about);
    out["date"] = date_or_none(r.date);
    out["enacted_on"] = date_or_none(r.enacted_on);
    out["effective_date"] = date_or_none(r.effective_date);
    out["amends_regulations"] = py::cast(r.amends_regulations);
    out["revokes_regulations"] = py::cast(r.revokes_regulations);
    out["legal_bases"] = py::cast(r.legal_bases);
    out["regulation_id"] = from_json(r.regulation_id);
    out["version_tag"] = from_json(r.version_tag);
    return out;
  }>(m, "read_document_metadata");
  def_function<[](py::handle record) {
    pir::IDRegulationParserMetadata r;
    // Reads an attribute by name, so the record can be any object that has these names; a missing
    // one raises AttributeError.
    auto field = [&record](const char* name) { return to_json(py::object(record.attr(name))); };
    r.title = field("title");
    r.regulation_number = field("regulation_number");
    r.year = field("year");
    r.is_amendment = field("is_amendment");
    // Turned into plain text first, so that an enum value is passed on as its str() form and not
    // as an object to_json would have to interpret.
    r.legislation_type = to_json(py::str(record.attr("legislation_type")));
    r.legislation_sub_type = field("legislation_sub_type");
    r.about = field("about");
    r.date = date_from(record.attr("date"));
    r.enacted_on = date_from(record.attr("enacted_on"));
    r.effective_date = date_from(record.attr("effective_date"));
    // The three lists are cast strictly: None or a single string raises here, so the record must
    // hold real sequences of strings, empty ones included.
    r.amends_regulations = record.attr("amends_regulations").cast<std::vector<std::string>>();
    r.revokes_regulations = record.attr("revokes_regulations").cast<std::vector<std::string>>();
    r.legal_bases = record.attr("legal_bases").cast<std::vector<std::string>>();
    r.regulation_id = field("regulation_id");
    r.version_tag = field("version_tag");
    return from_json(pir::build_document_metadata(r));
  }>(m, "build_document_metadata");
  m.def("parse_iso_date", [](py::handle value) {
    // Wrapped in a one-entry dict because metadata_json converts dates and bytes only as dict
    // values; the entry is then taken out again. Strings, bytes, dates and datetimes thus share
    // one path.
    return date_or_none(pir::parse_iso_date(metadata_json(py::dict(py::arg("v") = value))["v"]));
  });
  def_function<[](Json type, Json sub_type) {
    auto [t, s] = pir::port_legacy_legislation_type(type, sub_type);
    return py::make_tuple(from_json(t), from_json(s));
  }>(m, "port_legacy_legislation_type");
  def_function<[](Json id) { return from_json(pir::port_legacy_regulation_id(id)); }>(
      m, "port_legacy_regulation_id");

  // Page boilerplate, position and running furniture.
  def_text_function<[](std::string_view text) { return pir::is_page_boilerplate(text); }>(
      m, "is_page_boilerplate");
  def_function<[](py::handle element) {
    return pir::is_page_boilerplate_element(slim_element(element, walk_keys()));
  }>(m, "is_page_boilerplate_element");
  // Flags come back in list order, so the caller can pair them with its elements by position.
  def_function<[](py::handle elements) {
    // The whole list in one crossing: one flag per element.
    const Json slim = slim_elements(elements);
    std::vector<bool> flags;
    flags.reserve(slim.size());
    for (const Json& e : slim) flags.push_back(pir::is_page_boilerplate_element(e));
    return flags;
  }>(m, "page_boilerplate_flags");
  // The element crosses whole here, unlike in the test above, because the result is a new element
  // built from it and the slim form would have lost the rest of its metadata.
  def_function<[](Json element, Json document_metadata) {
    return from_json(pir::build_page_boilerplate_element(element, document_metadata));
  }>(m, "build_page_boilerplate_element");
  def_function<[](py::handle match) {
    auto m = unwrap(match);
    // unwrap accepts None for the optional matches elsewhere; here a match is required, so None is
    // refused before the dereference.
    if (!m) throw py::type_error("is_page_foot_catchword() needs a match, not None");
    return pir::is_page_foot_catchword(*m);
  }>(m, "is_page_foot_catchword");
  def_function<[](Json v) { return optional_int(pir::coerce_to_page_number(v)); }>(m,
                                                                                   "coerce_to_page_number");
  def_function<[](Json element) -> py::object {
    auto p = pir::read_element_page_position(element);
    return p ? py::object(py::make_tuple(p->page, p->top, p->bottom)) : py::object(py::none());
  }>(m, "read_element_page_position");
  // Tuples go in and come out as (page, top, index). The index travels along with its occurrence,
  // so the caller can find the element again whichever occurrences are returned and in whatever
  // order.
  def_function<[](const std::vector<std::tuple<long long, double, size_t>>& occurrences, double tolerance) {
    std::vector<pir::Occurrence> in;
    for (const auto& [page, top, index] : occurrences) in.push_back({page, top, index});
    py::list out;
    for (const pir::Occurrence& o : pir::find_densest_page_band(std::move(in), tolerance))
      out.append(py::make_tuple(o.page, o.top, o.index));
    return out;
  }>(m, "find_densest_page_band");
  def_function<[](Json element) { return pir::build_page_furniture_key(element); }>(
      m, "build_page_furniture_key");
  def_function<[](py::list elements) -> py::object { return mark_furniture(elements); }>(
      m, "mark_repeated_page_furniture");

  // Content walk and anchors.
  def_function<[](py::handle elements) { return pir::collect_content_texts(slim_elements(elements)); }>(
      m, "collect_content_texts");
  def_function<[](py::handle elements) { return pir::count_structural_anchors(slim_elements(elements)); }>(
      m, "count_structural_anchors");
  def_function<[](py::handle elements, const std::string& structure) {
    return pir::has_structure(slim_elements(elements), structure);
  }>(m, "has_structure");

  // Pre-splitting: only texts cross; pieces are shallow copies with their own metadata.
  auto presplit = [](std::optional<std::vector<std::string>> (*pieces_of)(std::string_view)) {
    return [pieces_of](py::list elements) {
      std::vector<std::string> texts_in;
      texts_in.reserve(elements.size());
      for (py::handle e : elements) texts_in.push_back(element_text(e));
      // The texts are gathered under the GIL first, then all plans are made in one release of it.
      // plans[i] belongs to elements[i]; nullopt means leave that element alone.
      auto plans = without_gil(
          [](auto pieces_of, const std::vector<std::string>& texts_in) {
            std::vector<std::optional<std::vector<std::string>>> plans(texts_in.size());
            for (size_t i = 0; i < texts_in.size(); ++i) plans[i] = pieces_of(texts_in[i]);
            return plans;
          },
          pieces_of, texts_in);
      const GcPause pause;  // the pieces hold no cycles
      py::list out;
      for (size_t i = 0; i < plans.size(); ++i) {
        // An unsplit element is appended as the same object, not a copy. If the second of three
        // elements splits in two, the result has four entries, and the first and last are the
        // caller's own dicts.
        if (!plans[i]) {
          out.append(elements[i]);
          continue;
        }
        py::object meta = element_metadata(elements[i]);
        for (const std::string& piece : *plans[i]) {
          py::dict copy = copy_dict(elements[i]);
          // Each piece gets its own metadata dict, so a later change to one piece does not show in
          // its siblings or in the original. Values nested inside the metadata are still shared.
          copy["metadata"] = meta.is_none() ? py::dict() : copy_dict(meta);
          copy["text"] = piece;
          out.append(copy);
        }
      }
      return out;
    };
  };
  m.def("presplit_at_article_boundaries", presplit(&pir::article_boundary_pieces));
  m.def("presplit_official_memorandum_inline_sub_points", presplit(&pir::memorandum_sub_point_pieces));
  m.def("presplit_at_annex_headings", presplit([](std::string_view text) {
          auto parts = pir::split_text_at_bare_annex_heading(text);
          // Fewer than two parts means there was nothing to split, and nullopt keeps the original
          // element. Returning the single part would replace it with a needless copy.
          return parts.size() < 2 ? std::nullopt : std::optional<std::vector<std::string>>(std::move(parts));
        }));
  def_function<[](std::string_view text) { return pir::split_text_at_bare_annex_heading(text); }>(
      m, "split_text_at_bare_annex_heading");

  // Annex, article, elucidation and tail matchers.
  bind_match_annex_heading(m);
  // The predicate is a Python callable that native code calls with one text at a time. Its answer
  // is cast to bool: None counts as false, but an object without a truth slot, such as a match
  // object, raises. An exception inside it ends the search and reaches the caller.
  def_function<[](py::handle following, py::function is_body_header) {
    return pir::has_later_body_header(
        texts(following), [&](std::string_view t) { return is_body_header(std::string(t)).cast<bool>(); });
  }>(m, "has_later_body_header");
  // The predicate follows the same rule as in has_later_body_header: it should return a real bool,
  // and what it raises passes through this call.
  def_function<[](bool annex_reached, bool past_body, py::handle following, py::function is_body_header) {
    return pir::should_allow_loose_annex_heading(
        annex_reached, past_body, texts(following),
        [&](std::string_view t) { return is_body_header(std::string(t)).cast<bool>(); });
  }>(m, "should_allow_loose_annex_heading");
  def_text_function<[](std::string_view text) { return wrap(pir::match_article_header(text)); }>(
      m, "match_article_header");
  def_text_function<[](std::string_view text) { return pir::is_regulation_article_header(text); }>(
      m, "is_regulation_article_header");
  def_function<[](std::string_view text) { return pir::match_explanation_article(text); }>(
      m, "match_explanation_article");
  def_function<[](std::string_view text) { return optional_int(pir::match_explanation_angka_number(text)); }>(
      m, "match_explanation_angka_number");
  def_function<[](long long n, py::handle following) {
    return pir::is_explanation_angka_catchword(n, texts(following));
  }>(m, "is_explanation_angka_catchword");
  def_function<[](std::string_view text) { return pir::is_amendment_explanation_item_boundary(text); }>(
      m, "is_amendment_explanation_item_boundary");
  def_function<[](std::string_view text) { return pir::is_explanation_page_chrome(text); }>(
      m, "is_explanation_page_chrome");
  def_text_function<[](std::string_view text) { return pir::is_enactment_tail_start(text); }>(
      m, "is_enactment_tail_start");

  // Amendment directives, containers and group headings.
  def_text_function<[](std::string_view text) { return wrap(pir::match_amendment_directive(text)); }>(
      m, "match_amendment_directive");
  // The operation goes out as its text, the form amendment_operation reads back, so both parts of
  // this result can be passed to extract_amendment_target and read_directive_scope. Either part
  // may be None. The match given in is copied, so the caller's object stays as it was.
  def_function<[](const std::string& text, py::handle verb_match) {
    auto [op, verb] = pir::resolve_amendment_operation(text, unwrap(verb_match));
    return py::make_tuple(op ? py::object(py::str(std::string(reg::to_string(*op)))) : py::object(py::none()),
                          wrap(std::move(verb)));
  }>(m, "resolve_amendment_operation");
  def_function<[](const std::string& text, py::handle op, py::handle verb_match) {
    return pir::extract_amendment_target(text, amendment_operation(op), unwrap(verb_match));
  }>(m, "extract_amendment_target");
  // The articles are returned as a frozenset, so their order is not kept and the caller can hash
  // the result but not change it.
  def_function<[](const std::string& text, py::handle op, py::handle verb_match) {
    auto [articles, group] = pir::read_directive_scope(text, amendment_operation(op), unwrap(verb_match));
    return py::make_tuple(py::frozenset(py::cast(articles)), group);
  }>(m, "read_directive_scope");
  def_function<[](std::string_view text) { return pir::is_tetap_only(text); }>(m, "is_tetap_only");
  def_function<[](std::string_view text) { return pir::match_amendment_container(text); }>(
      m, "match_amendment_container");
  // Without a heading the answer is None, not a tuple of Nones, so callers must test before
  // unpacking. The first item is the level's text form, not an enum member.
  def_function<[](std::string_view text) -> py::object {
    auto h = pir::match_amendment_group_header(text);
    if (!h) return py::none();
    return py::make_tuple(std::string(reg::to_string(std::get<0>(*h))), std::get<1>(*h), std::get<2>(*h));
  }>(m, "match_amendment_group_header");
  def_function<[](std::string_view text) -> py::object {
    auto t = pir::extract_amendment_group_subject(text);
    if (!t) return py::none();
    return py::make_tuple(std::string(reg::to_string(t->level)), t->number, t->parent_chapter_number,
                          t->parent_part_number, t->parent_paragraph_number);
  }>(m, "extract_amendment_group_subject");

  // List markers and runs.
  def_function<[](std::string_view text) { return optional_int(pir::read_point_marker(text)); }>(
      m, "read_point_marker");
  def_function<[](std::string_view text) { return optional_int(pir::read_ordinal_marker(text)); }>(
      m, "read_ordinal_marker");
  def_function<[](const std::string& legislation_type) -> std::optional<std::string> {
    auto kind = pir::preferred_marker_kind(legislation_type);
    return kind ? std::optional<std::string>(std::string(*kind)) : std::nullopt;
  }>(m, "preferred_marker_kind");
  def_function<[](py::handle t) { return pir::find_list_body_end(texts(t)); }>(m, "find_list_body_end");
  def_function<[](py::handle t) { return pir::find_preamble_block_end(texts(t)); }>(
      m, "find_preamble_block_end");
  // `reader` is either a marker kind string or a Python callable, as marker_reader decides. A kind
  // string keeps the search in native code, while a callable costs a trip into Python for each
  // text that is read.
  def_function<[](py::handle t, py::handle reader) {
    return pir::find_longest_marker_run(texts(t), marker_reader(reader));
  }>(m, "find_longest_marker_run");
}

}  // namespace vorn_tessary::py_bind
