// vorn_tessary.chunker.id_regulation (the regulation chunker, its groupers,
// clause and citation extraction). Groups cross as dictionaries whose
// "elements" are indexes into the list given; the Python package turns them
// back into the caller's own element dictionaries.
#include <string>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec_regulation.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/chunker/id_regulation/citation_extractor.h"
#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"
#include "vorn_tessary/chunker/id_regulation/id_regulation_chunker.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {
namespace {

namespace cir = vorn_tessary::chunker::id_regulation;
namespace reg = vorn_tessary::id_regulation;

// Turns Python lists of regulation elements into native records, runs grouping, clause and
// citation extraction or full chunking on them, and builds the results back into Python values.
// The heavy work runs with the interpreter lock released, so native code there reads only native
// data; Python objects are made before or after it. Groups and positions hold references into the
// element records, so those records must outlive every use of them. Chunking takes its own path:
// it skips the JSON tree on the way out and writes dictionaries straight from the records.
Json group_json(const cir::ArticleGroup& group, const cir::RegulationElements& elements) {
  Json indexes = Json::array();
  // The subtraction gives the element's position in the caller's list, so the group's references
  // must point into this same `elements`. It runs only inside the loop, so a group without
  // elements never takes the address of a first element.
  for (cir::ElementRef e : group.elements) indexes.push_back(e - &elements[0]);
  return Json{{"article_number", group.article_number},
              {"chapter_number", group.chapter_number},
              {"chapter_title", group.chapter_title},
              {"part_number", group.part_number},
              {"part_title", group.part_title},
              {"paragraph_number", group.paragraph_number},
              {"paragraph_title", group.paragraph_title},
              {"subparagraph_number", group.subparagraph_number},
              {"subparagraph_title", group.subparagraph_title},
              {"elements", indexes},
              {"amendment_extras", group.amendment_extras},
              {"section_type", group.section_type},
              {"annex_number", group.annex_number}};
}

// Converts the input under the interpreter lock, then groups and builds the JSON with the lock
// released, and takes it again for from_json. `fn` must therefore touch no Python object.
// `elements` stays in this frame because the groups refer into it until group_json has turned the
// references into indexes.
template <class Fn>
py::object groups_of(py::handle parsed_elements, Fn fn) {
  const cir::RegulationElements elements(to_json(parsed_elements));
  return from_json(without_gil(
      [](Fn fn, const cir::RegulationElements& elements) {
        Json out = Json::array();
        for (const cir::ArticleGroup& g : fn(elements.refs())) out.push_back(group_json(g, elements));
        return out;
      },
      fn, elements));
}

// A new str of UTF-8 text (lone surrogates kept as they were read).
PyObject* str_object(PyValueBuilder& builder, const std::string& text) {
  // Texts of up to 64 bytes come from the builder's shared cache, so a clause number repeated over
  // many chunks is usually one str. Longer texts are decoded afresh each time. Either way the
  // caller gets a new reference, or nullptr with a Python error set.
  if (text.size() <= 64) return builder.shared(text);
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
}

// Sets dict[key] = value, dropping `value`; raises the Python error set.
void put(PyObject* dict, PyObject* key, PyObject* value) {
  // A null value means that the call which built it failed and left a Python error, so callers can
  // pass a build result straight in without checking it.
  if (value == nullptr) throw py::error_already_set();
  const int failed = PyDict_SetItem(dict, key, value);
  // PyDict_SetItem takes a reference of its own, so the one handed in is dropped whether or not
  // the insert worked; the result is kept aside and checked afterwards.
  Py_DECREF(value);
  if (failed) throw py::error_already_set();
}

// Interned once, kept for the life of the process.
PyObject* interned(const char* text) {
  PyObject* o = PyUnicode_InternFromString(text);
  if (!o) throw py::error_already_set();
  return o;
}

// A new list of `n` dictionaries, item i made by `item(i)` (a new
// reference, nullptr with a Python error set).
template <class Item>
PyObject* dict_list(size_t n, Item item) {
  // The list starts with n null slots and is owned from here on. If an item fails, the list is
  // released with its tail still null, which CPython allows, and the items already placed go with
  // it.
  py::object list = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) throw py::error_already_set();
  for (size_t i = 0; i < n; ++i) {
    PyObject* d = item(i);
    if (!d) throw py::error_already_set();
    // PyList_SET_ITEM takes over the reference to `d`, so nothing is released here.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), d);
  }
  return list.release().ptr();
}

// A new dict of the `values` under `keys`, in order; each value is a new
// reference or nullptr after a failed build.
template <size_t N>
PyObject* dict_of(PyObject* const (&keys)[N], std::array<PyObject*, N> values) {
  py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(N));
  if (!d) {
    // The values belong to this function from the call on, so they are released when there is no
    // dictionary to put them in.
    for (PyObject* v : values) Py_XDECREF(v);
    throw py::error_already_set();
  }
  for (size_t i = 0; i < N; ++i) {
    if (!values[i]) {
      // Values before i already belong to the dictionary and go with it; only the later ones are
      // still loose. With five values and values[2] null, 0 and 1 are freed through `d`, 3 and 4
      // here.
      for (size_t j = i + 1; j < N; ++j) Py_XDECREF(values[j]);
      throw py::error_already_set();
    }
    put(d.ptr(), keys[i], values[i]);
  }
  return d.release().ptr();
}

// Absent text becomes None, while present but empty text becomes an empty str, so Python can tell
// the two apart.
PyObject* optional_text(PyValueBuilder& builder, const std::optional<std::string>& text) {
  return text ? str_object(builder, *text) : Py_NewRef(Py_None);
}

// "clauses": [{"clause", "text"}], "citations": [{"type", "raw", "article",
// "clause", "source_clause"}], "position": [{"coordinates", "page_number"}].
PyObject* clause_dicts(PyValueBuilder& builder, const std::vector<cir::ClauseData>& clauses) {
  // Made on the first call and reused for every chunk. dict_of pairs keys and values by position,
  // so this order must match the value list below.
  static PyObject* const keys[] = {interned("clause"), interned("text")};
  return dict_list(clauses.size(), [&](size_t i) {
    return dict_of(keys,
                   {str_object(builder, clauses[i].clause_number), str_object(builder, clauses[i].text)});
  });
}

PyObject* citation_dicts(PyValueBuilder& builder, const std::vector<cir::CitationData>& citations) {
  static PyObject* const keys[] = {interned("type"), interned("raw"), interned("article"), interned("clause"),
                                   interned("source_clause")};
  return dict_list(citations.size(), [&](size_t i) {
    const cir::CitationData& c = citations[i];
    // Type and raw text always give a str; article, clause and source clause give None where the
    // citation has none.
    return dict_of(keys, {str_object(builder, c.citation_type), str_object(builder, c.raw),
                          optional_text(builder, c.article), optional_text(builder, c.clause),
                          optional_text(builder, c.source_clause)});
  });
}

// A position holds pointers to its two values, not the values themselves, so both must be set and
// what they point at must still be alive here. Lists and dictionaries in them are built anew on
// each call.
PyObject* position_dicts(PyValueBuilder& builder, const std::vector<cir::PositionRef>& positions) {
  static PyObject* const keys[] = {interned("coordinates"), interned("page_number")};
  return dict_list(positions.size(), [&](size_t i) {
    return dict_of(
        keys, {builder.build_raw(*positions[i].coordinates), builder.build_raw(*positions[i].page_number)});
  });
}

// The chunks as element dictionaries, built from the records without a
// native tree in between. The document's metadata is converted once; each
// chunk's metadata starts as a copy of it (texts and numbers shared, as
// Python shares them; lists and dictionaries made afresh for every chunk,
// so no two chunks share a mutable value) and gains the chunk's own keys.
py::list chunk_dicts(cir::ChunkedDocument& doc) {
  struct Keys {
    // Entry k names the value at chunk.values[k], so the two must keep the same order and `values`
    // may not be the longer.
    std::vector<PyObject*> chunk;  // as CHUNK_METADATA_KEYS
    PyObject* text = PyUnicode_InternFromString("text");
    PyObject* structure = PyUnicode_InternFromString("structure");
    PyObject* metadata = PyUnicode_InternFromString("metadata");
    PyObject* chunk_id = PyUnicode_InternFromString("chunk_id");
    PyObject* amends_regulation = PyUnicode_InternFromString("amends_regulation");
    // This is a value, not a key: the one str that every chunk gets as its structure. The
    // std::string copy supplies the terminating zero that a string_view does not promise.
    PyObject* paragraph = PyUnicode_InternFromString(std::string(model::PARAGRAPH).c_str());
    Keys() {
      for (std::string_view key : cir::CHUNK_METADATA_KEYS)
        chunk.push_back(PyUnicode_InternFromString(std::string(key).c_str()));
    }
  };
  static const Keys keys;
  py::list out(doc.chunks.size());
  // Without chunks the metadata is never read; below, get_ref requires it to be a JSON object.
  if (doc.chunks.empty()) return out;
  // The loop makes many dictionaries that live on, which would otherwise set off one collection
  // after another.
  GcPause pause;
  PyValueBuilder builder;
  py::object document = builder.build(doc.document_metadata);
  // The metadata entries that hold a list or dictionary, each with its key as a str and a pointer
  // to its native value. The pointers stay good because document_metadata is not changed while the
  // chunks are built.
  std::vector<std::pair<py::object, const Json*>> fresh;
  for (const auto& [key, value] : doc.document_metadata.get_ref<const Json::object_t&>()) {
    if (value.is_structured())
      fresh.emplace_back(py::reinterpret_steal<py::object>(str_object(builder, key)), &value);
  }
  for (size_t i = 0; i < doc.chunks.size(); ++i) {
    cir::ChunkRecord& chunk = doc.chunks[i];
    // The copy is shallow: its lists and dictionaries are still those of `document` until the next
    // loop replaces them.
    py::object meta = py::reinterpret_steal<py::object>(PyDict_Copy(document.ptr()));
    if (!meta) throw py::error_already_set();
    // For metadata such as {"title": "A", "tags": ["x"]}, the title stays shared and "tags" gets a
    // new list, so a caller who appends to one chunk's tags leaves the others as they were.
    for (const auto& [key, value] : fresh) put(meta.ptr(), key.ptr(), builder.build_raw(*value));
    // The chunk's own keys go in after the document's, so on an equal name the chunk's value wins,
    // though the key keeps its earlier place in the dictionary.
    put(meta.ptr(), keys.chunk_id, str_object(builder, chunk.chunk_id));
    put(meta.ptr(), keys.amends_regulation, builder.build_raw(chunk.amends_regulation));
    for (size_t k = 0; k < chunk.values.size(); ++k) {
      // Clauses, citations and positions come from their typed records; at these three indexes
      // chunk.values is not read. Any other index is converted from its JSON value.
      PyObject* value = k == cir::CLAUSES_INDEX     ? clause_dicts(builder, chunk.clauses)
                        : k == cir::CITATIONS_INDEX ? citation_dicts(builder, chunk.citations)
                        : k == cir::POSITION_INDEX  ? position_dicts(builder, chunk.position)
                                                    : builder.build_raw(chunk.values[k]);
      put(meta.ptr(), keys.chunk[k], value);
    }
    py::object element = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
    if (!element) throw py::error_already_set();
    put(element.ptr(), keys.text, str_object(builder, chunk.text));
    // put drops the reference it is given, so one is added first; otherwise each chunk would use
    // up a reference that `keys` holds for good.
    Py_INCREF(keys.paragraph);
    put(element.ptr(), keys.structure, keys.paragraph);
    put(element.ptr(), keys.metadata, meta.release().ptr());
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), element.release().ptr());
  }
  return out;
}

// Gives [number, text] pairs, not the dictionaries of clause_dicts. extract_citations takes its
// clauses in this same pair shape, so the result can be passed on to it.
Json clauses_json(const std::vector<cir::ClauseData>& clauses) {
  Json out = Json::array();
  for (const cir::ClauseData& c : clauses) out.push_back(Json::array({c.clause_number, c.text}));
  return out;
}

// The chunk operation binds by hand: the caller's error collector stays
// its own list, and the document is read without copying its texts.
namespace chunker_id_regulation_family {
using namespace chunker;
using namespace chunker::id_regulation;
constexpr HandBound by_hand{"chunk"};
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view) {
  // Made once when the class is bound and shared with the lambda, so calls do not set it up again.
  auto params = std::make_shared<DeclaredParams>("IDRegulationChunker", "chunk");
  def_documented(
      cls, "IDRegulationChunker", "chunk", [params](py::object py_self, py::args args, py::kwargs kwargs) {
        auto& self = self_of<cir::IDRegulationChunker>(py_self);
        py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
        std::vector<py::object> values = params->bind(args, rest);
        // A borrowed handle: `values` holds the reference and stays in scope for the whole call.
        py::handle elements = values[0];
        // The collector stays the caller's own list.
        py::object collector = py::none();
        // The collector is taken out before options_json sees the rest, since that would convert
        // the list into a native copy and the errors would never reach the caller's own. A missing
        // collector and None both mean that errors are not collected.
        if (rest.contains("chunking_errors")) {
          collector = rest["chunking_errors"];
          PyDict_DelItemString(rest.ptr(), "chunking_errors");
        }
        // Declared before `document` so that it is destroyed after it: the texts must outlive the
        // views into them.
        std::vector<py::object> held;  // the texts the document views
        std::optional<cir::RegulationDocument> document = codec::read_regulation_document(elements, held);
        // The full conversion runs only when the direct reader gives no document, so just one of
        // `document` and `in` carries the elements.
        Json in = document ? Json() : to_json(elements);
        // Unlike to_json, options_json also accepts path objects and turns them into text.
        const Json opts = options_json(rest);
        cir::ChunkedDocument out;
        Json errors = Json::array();
        const bool collect = !collector.is_none();
        // Calls the collector's own `append`, which may run Python code, so it is used only where
        // the interpreter lock is held.
        auto deliver = [&] {
          for (const Json& e : errors) collector.attr("append")(from_json(e));
        };
        try {
          out = without_gil(
              [](auto& self, auto& document, Json& in, const Json& opts, Json* errors) {
                auto out = document ? self.chunk_records(*document, opts, errors)
                                    : self.chunk_records(in, opts, errors);
                in = Json();  // freed while other threads may run
                return out;
              },
              self, document, in, opts, collect ? &errors : nullptr);
        } catch (...) {
          // Errors gathered before the failure still reach the caller, and then the failure goes
          // on. Should `append` itself raise, that exception takes its place.
          if (collect) deliver();
          throw;
        }
        if (collect) deliver();
        // The records are still needed here, and positions may point into the document, so both
        // are freed only after the Python list is complete.
        py::list result = chunk_dicts(out);
        // The records, then the elements they point into, freed while
        // other threads may run.
        free_without_gil(out, document);
        return result;
      });
}
#include "python/bind/declaration_family.inc"
}  // namespace chunker_id_regulation_family

}  // namespace

void bind_chunker_id_regulation(py::module_& m) {
  def_constant(m, "DEFAULT_MAX_CHUNK_CHARS", py::cast(cir::DEFAULT_MAX_CHUNK_CHARS));
  m.attr("ELEMENT_JOIN_SEPARATOR") = std::string(cir::ELEMENT_JOIN_SEPARATOR);
  py::list stop_tags;
  // The length is passed along because a string_view need not end in a zero byte.
  for (std::string_view tag : cir::stop_tags()) stop_tags.append(py::str(tag.data(), tag.size()));
  m.attr("STOP_TAGS") = stop_tags;
  // The tag sets as texts; the Python modules hold them as structure tags.
  m.attr("ANNEX_TAGS") = py::cast(cir::tag_texts(cir::ANNEX_TAGS));
  m.attr("EXPLANATION_HEADER_TAGS") = py::cast(cir::tag_texts(cir::EXPLANATION_HEADER_TAGS));
  m.attr("EXPLANATION_TAGS") = py::cast(cir::tag_texts(cir::EXPLANATION_TAGS));
  m.attr("OMNIBUS_AMENDMENT_TAGS") = py::cast(cir::tag_texts(cir::OMNIBUS_AMENDMENT_TAGS));
  m.attr("STRUCTURAL_HEADER_TAGS") = py::cast(cir::tag_texts(cir::STRUCTURAL_HEADER_TAGS));
  m.attr("SECTION_TYPES_WITHOUT_OWN_STRUCTURE") =
      py::cast(cir::tag_texts(cir::SECTION_TYPES_WITHOUT_OWN_STRUCTURE));
  m.attr("SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE") =
      py::cast(cir::tag_texts(cir::SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE));
  m.attr("ROMAN_RE") = python_pattern(cir::roman_article_number_re());
  {
    py::set blanks;
    // Each code point becomes a str of one character. They are gathered in a mutable set first, as
    // a frozenset cannot be added to.
    for (char32_t c : cir::STUB_WHITESPACE) blanks.add(py::str(encode_utf8(std::u32string(1, c))));
    m.attr("STUB_WHITESPACE") = py::frozenset(blanks);
  }
  m.attr("MIN_DOTS_FOR_ELLIPSIS_MARKER") = py::int_(cir::MIN_DOTS_FOR_ELLIPSIS_MARKER);
  m.attr("MIN_LEN_FOR_SPACED_PERIOD_MARKER") = py::int_(cir::MIN_LEN_FOR_SPACED_PERIOD_MARKER);
  def_constant(m, "_OVERSIZE_CHUNK_OVERLAP", py::int_(cir::OVERSIZE_CHUNK_OVERLAP));
  def_constant(m, "_OVERSIZE_SPLIT_SEPARATORS", py::list(text_tuple(cir::OVERSIZE_SPLIT_SEPARATORS)));
  def_constant(m, "_REQUIRED_BASE_METADATA_FIELDS", text_tuple(cir::REQUIRED_BASE_METADATA_FIELDS));

  chunker_id_regulation_family::bind_family<"chunker_id_regulation">(m);
  auto cls = bound_class<cir::IDRegulationChunker>();
  cls.def_property_readonly("_max_chunk_chars", &cir::IDRegulationChunker::max_chunk_chars);

  // The flag is captured as a plain bool, so the grouping can read it while the interpreter lock
  // is released. The other group functions below follow the same pattern through groups_of.
  m.def(
      "group_by_article",
      [](py::handle elements, bool aware) {
        return groups_of(elements,
                         [aware](const cir::ElementList& e) { return cir::group_by_article(e, aware); });
      },
      py::arg("parsed_elements"), py::arg("is_amendment_aware_explanation") = false);
  m.def(
      "group_by_article_amendment",
      [](py::handle elements) {
        return groups_of(elements,
                         [](const cir::ElementList& e) { return cir::group_by_article_amendment(e); });
      },
      py::arg("parsed_elements"));
  m.def(
      "group_by_article_omnibus",
      [](py::handle elements) {
        return groups_of(elements,
                         [](const cir::ElementList& e) { return cir::group_by_article_omnibus(e); });
      },
      py::arg("parsed_elements"));
  m.def(
      "group_explanation",
      [](py::handle elements, bool is_amendment) {
        return groups_of(elements, [is_amendment](const cir::ElementList& e) {
          return cir::group_explanation(e, is_amendment);
        });
      },
      py::arg("parsed_elements"), py::arg("is_amendment") = false);
  m.def(
      "group_annex",
      [](py::handle elements) {
        return groups_of(elements, [](const cir::ElementList& e) { return cir::group_annex(e); });
      },
      py::arg("parsed_elements"));
  // Unlike the group functions, this one and the element helpers below keep the interpreter lock
  // throughout. Each names its converted elements as a local because refs() points into them.
  m.def(
      "is_omnibus",
      [](py::handle elements) {
        const cir::RegulationElements in(to_json(elements));
        return cir::is_omnibus(in.refs());
      },
      py::arg("parsed_elements"));
  m.def(
      "join_text",
      [](py::handle elements) {
        const cir::RegulationElements in(to_json(elements));
        return cir::join_text(in.refs());
      },
      py::arg("elements"));
  m.def(
      "page_of",
      [](py::handle elements) {
        const cir::RegulationElements in(to_json(elements));
        return from_json(cir::page_of(in.refs()));
      },
      py::arg("elements"));
  // The result is converted while `in` is still alive, and the Python value shares nothing with
  // it.
  m.def(
      "positions_of",
      [](py::handle elements) {
        const cir::RegulationElements in(to_json(elements));
        return from_json(cir::positions_of(in.refs()));
      },
      py::arg("elements"));
  m.def("detect_article_section_type", &cir::detect_article_section_type, py::arg("article_text"));
  m.def(
      "extract_clauses",
      [](const std::string& text) { return from_json(clauses_json(cir::extract_clauses(text))); },
      py::arg("article_text"));
  // Each citation comes back as [raw, article, clause, source_clause], without the type that
  // citation_dicts includes. The clauses are given as (number, text) pairs and keep their order.
  m.def(
      "extract_citations",
      [](const std::string& text, const std::vector<std::pair<std::string, std::string>>& clauses) {
        std::vector<cir::ClauseData> in;
        for (const auto& [number, body] : clauses) in.push_back({number, body});
        Json out = Json::array();
        // Absent becomes null and so None in Python; empty text stays an empty str, as in
        // optional_text.
        auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
        for (const cir::CitationData& c : cir::extract_citations(text, in)) {
          out.push_back(Json::array({c.raw, opt(c.article), opt(c.clause), opt(c.source_clause)}));
        }
        return from_json(out);
      },
      py::arg("text"), py::arg("clauses"));
}

}  // namespace vorn_tessary::py_bind
