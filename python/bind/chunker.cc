// vorn_tessary.chunker.utils, .table, .structured_element: the chunker
// helpers, TableChunker and StructuredElementChunker, with adapters so that
// a caller's Python splitter, table chunker or enricher stands where a
// native one would.
#include <algorithm>
#include <array>
#include <span>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec.h"
#include "vorn_tessary/chunker/structured_element/structured_element_chunker.h"
#include "vorn_tessary/chunker/table/table_chunker.h"
#include "vorn_tessary/chunker/utils.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::py_bind {
namespace {

using chunker::BaseChunker;
using chunker::ChunkEnricher;
using chunker::ChunkSources;
using chunker::RecursiveCharacterTextSplitter;
using chunker::StructuredElementChunker;
using chunker::TableChunker;
using chunker::TableChunkerSettings;
using chunker::TextSplitter;
using model::Element;
using model::ElementMetadata;

// A Python object with split_text and, when it has them, the _separators,
// _chunk_size and _chunk_overlap settings.
class PyTextSplitter : public PyAdapter<TextSplitter> {
 public:
  using PyAdapter::PyAdapter;
  std::vector<std::string> split_text(const std::string& text) const override {
    return with_object([&](const py::object& splitter) {
      std::vector<std::string> out;
      for (py::handle chunk : splitter.attr("split_text")(text)) out.push_back(chunk.cast<std::string>());
      return out;
    });
  }
  std::optional<std::vector<std::string>> separators() const override {
    return with_object([](const py::object& splitter) -> std::optional<std::vector<std::string>> {
      if (!py::hasattr(splitter, "_separators")) return std::nullopt;
      return splitter.attr("_separators").cast<std::vector<std::string>>();
    });
  }
  std::optional<int64_t> chunk_size() const override { return integer("_chunk_size"); }
  std::optional<int64_t> chunk_overlap() const override { return integer("_chunk_overlap"); }

 private:
  std::optional<int64_t> integer(const char* name) const {
    return with_object([name](const py::object& splitter) -> std::optional<int64_t> {
      if (!py::hasattr(splitter, name)) return std::nullopt;
      return splitter.attr(name).cast<int64_t>();
    });
  }
};

// A caller's Python table chunker: its chunk operation and, when it has
// them, its chunk_size, chunk_overlap and table_format attributes.
class PyTableChunker : public PyAdapter<BaseChunker>, public TableChunkerSettings {
 public:
  explicit PyTableChunker(py::handle obj) : PyAdapter(obj), chunker_(as_chunker(obj)) {}
  Json chunk(const Json& elements, const Json& options) override {
    return chunker_->chunk(elements, options);
  }
  std::optional<Json> table_setting(std::string_view name) const override {
    return with_object([attr = std::string(name)](const py::object& chunker) -> std::optional<Json> {
      if (!py::hasattr(chunker, attr.c_str())) return std::nullopt;
      return to_json(py::object(chunker.attr(attr.c_str())));
    });
  }

 private:
  std::shared_ptr<BaseChunker> chunker_;
};

// A caller's enricher: checked against the enricher contract through its
// declared signature, then called with the chunk and its sources.
class PyEnricher : public PyAdapter<ChunkEnricher> {
 public:
  using PyAdapter::PyAdapter;

  void validate(std::string_view component) const override {
    with_object([component](const py::object& fn) { check_contract(fn, component); });
  }

  Element enrich(Element chunk, ChunkSources sources) const override {
    return with_object([&](const py::object& fn) {
      py::list py_sources;
      for (const Element& e : sources) py_sources.append(std::make_shared<Element>(e));
      py::object out = fn(std::make_shared<Element>(std::move(chunk)), py_sources);
      return out.cast<Element>();
    });
  }

 private:
  static void check_contract(const py::object& fn, std::string_view component) {
    auto fail = [&](const std::string& message) {
      throw InvalidConfigError(message, std::string(component));
    };
    if (!PyCallable_Check(fn.ptr())) {
      fail("The chunk enricher must be callable, got " +
           py::type::of(fn).attr("__name__").cast<std::string>() +
           ". Please pass a function as 'enrich_chunk'.");
    }
    const py::object& inspect = imported("inspect");
    const py::object& typing = imported("typing");
    py::object element = imported("vorn_tessary._native").attr("model").attr("Element");
    py::list params(inspect.attr("signature")(fn).attr("parameters").attr("values")());
    if (params.size() != 2) {
      fail("The chunk enricher must take 2 parameters (chunk, elements), got " +
           std::to_string(params.size()) + ". Please fix the 'enrich_chunk' function.");
    }
    py::dict hints = typing.attr("get_type_hints")(fn);
    auto hint = [&](py::handle name) -> py::object {
      return hints.contains(name) ? py::object(hints[name]) : py::object();
    };
    py::object first = hint(params[0].attr("name"));
    if (!first || !first.is(element)) {
      fail(
          "The first parameter of the chunk enricher must be typed as Element. "
          "Please fix the 'enrich_chunk' function.");
    }
    py::object second = hint(params[1].attr("name"));
    bool list_of_element = false;
    if (second) {
      py::tuple args = typing.attr("get_args")(second);
      list_of_element = typing.attr("get_origin")(second).is(imported("builtins").attr("list")) &&
                        args.size() == 1 && py::object(args[0]).is(element);
    }
    if (!list_of_element) {
      fail(
          "The second parameter of the chunk enricher must be typed as list[Element]. "
          "Please fix the 'enrich_chunk' function.");
    }
    py::object result = hint(py::str("return"));
    if (!result || !result.is(element)) {
      fail("The chunk enricher must return Element. Please fix the 'enrich_chunk' function.");
    }
  }
};

// The default enricher with each PDF chunk's positions left to the writer:
// the chunk gets "position" (null) in its place, and the caller's
// coordinates and page number objects of each source that holds both are
// noted (the reader holds them for every element, ElementReader::hold_keys);
// the writer makes the position dicts straight from those objects, as the
// dump of the values enrich_pdf_chunk copies.
class PositionsLater final : public ChunkEnricher, public LaterValues {
 public:
  Element enrich(Element chunk, ChunkSources sources) const override {
    return chunker::enrich_chunk(std::move(chunk), sources, &PositionsLater::pdf_step, this);
  }

  std::optional<PyObject*> value(const ElementMetadata& metadata,
                                 const ElementMetadata::Entry& e) const override {
    // Noted positions stand as null; others were made natively.
    if (!(e.key == position_key()) || !e.value.is_null()) return std::nullopt;
    const Note* note = note_of(metadata);
    if (!note) return std::nullopt;
    static PyObject* const keys[] = {codec::interned(chunker::POSITION_SOURCE_KEYS[0].data()),
                                     codec::interned(chunker::POSITION_SOURCE_KEYS[1].data())};
    const std::span<const std::array<PyObject*, 2>> sources(sources_.data() + note->begin,
                                                            note->end - note->begin);
    // The sources' objects were made long before and lie apart: their
    // memory is asked for all at once, then their items', before the copies
    // read them one by one.
    for (const std::array<PyObject*, 2>& values : sources) {
      for (PyObject* v : values) __builtin_prefetch(v);
    }
    for (const std::array<PyObject*, 2>& values : sources) {
      for (PyObject* v : values) {
        if (!PyList_CheckExact(v)) continue;
        for (Py_ssize_t i = 0, size = PyList_GET_SIZE(v); i < size; ++i)
          __builtin_prefetch(PyList_GET_ITEM(v, i));
      }
    }
    const auto n = static_cast<Py_ssize_t>(sources.size());
    PyObject* out = PyList_New(n);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* position = _PyDict_NewPresized(2);
      if (!position) {
        Py_DECREF(out);
        return nullptr;
      }
      PyList_SET_ITEM(out, i, position);
      const std::array<PyObject*, 2>& values = sources[static_cast<size_t>(i)];
      for (size_t k = 0; k < 2; ++k) {
        PyObject* copy = copied(values[k]);
        const bool ok = copy && PyDict_SetItem(position, keys[k], copy) == 0;
        Py_XDECREF(copy);
        if (!ok) {
          Py_DECREF(out);
          return nullptr;
        }
      }
    }
    return out;
  }

 private:
  // The value a position holds for a source's value, as plain_value copies
  // it. A new reference; nullptr with a Python error set.
  static PyObject* copied(PyObject* value) {
    try {
      return plain_value(value, 2).release().ptr();
    } catch (py::error_already_set& error) {
      error.restore();
      return nullptr;
    }
  }

  static const model::MetadataKey& position_key() {
    static const model::MetadataKey key("position");
    return key;
  }

  // A chunk's sources' objects: sources_[begin, end).
  struct Note {
    const ElementMetadata* metadata;
    size_t begin, end;
  };

  // The note of a chunk's record: the writer asks in the order the chunks
  // were made, so mostly the one after the last found.
  const Note* note_of(const ElementMetadata& metadata) const {
    if (next_ >= notes_.size() || notes_[next_].metadata != &metadata) {
      auto it =
          std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.metadata == &metadata; });
      if (it == notes_.end()) return nullptr;
      next_ = static_cast<size_t>(it - notes_.begin());
    }
    return &notes_[next_++];
  }

  static Element pdf_step(Element chunk, ChunkSources sources, const void* context) {
    static const model::MetadataKey keys[] = {model::MetadataKey(chunker::POSITION_SOURCE_KEYS[0]),
                                              model::MetadataKey(chunker::POSITION_SOURCE_KEYS[1])};
    const auto* self = static_cast<const PositionsLater*>(context);
    std::vector<std::array<PyObject*, 2>>& held = self->sources_;
    const size_t begin = held.size();
    for (const Element& source : sources) {
      std::array<const ElementMetadata::Entry*, 2> found{};
      for (const ElementMetadata::Entry& e : source.metadata->extras()) {
        for (size_t k = 0; k < 2; ++k) {
          if (!found[k] && e.key == keys[k]) found[k] = &e;
        }
      }
      if (!found[0] || !found[1]) continue;
      // Values read into the record (none are, through this reader) take
      // the native step.
      if (!found[0]->held || !found[1]->held) {
        held.resize(begin);
        return chunker::enrich_pdf_chunk(std::move(chunk), sources);
      }
      held.push_back({static_cast<PyObject*>(const_cast<void*>(found[0]->held)),
                      static_cast<PyObject*>(const_cast<void*>(found[1]->held))});
    }
    if (held.size() == begin) return chunk;
    chunk.metadata->set(position_key(), Json());
    self->notes_.push_back({chunk.metadata.get(), begin, held.size()});
    return chunk;
  }

  // Each chunk's record with its sources' objects, in the order the chunks
  // were made; the objects are held by the reader.
  mutable std::vector<Note> notes_;
  mutable std::vector<std::array<PyObject*, 2>> sources_;
  mutable size_t next_ = 0;  // the note after the one the writer last found
};

std::shared_ptr<const TextSplitter> text_splitter_from(py::handle obj) {
  if (obj.is_none()) return nullptr;
  if (py::isinstance<RecursiveCharacterTextSplitter>(obj) &&
      py::type::of(obj).is(py::type::of<RecursiveCharacterTextSplitter>())) {
    return obj.cast<std::shared_ptr<RecursiveCharacterTextSplitter>>();
  }
  return std::make_shared<PyTextSplitter>(obj);
}

std::shared_ptr<BaseChunker> table_chunker_from(py::handle obj) {
  if (obj.is_none()) return nullptr;
  if (py::type::of(obj).is(py::type::of<TableChunker>())) return obj.cast<std::shared_ptr<TableChunker>>();
  return std::make_shared<PyTableChunker>(obj);
}

// Binds `component`'s declared "chunk" operation: the element list and the
// keyword options bound as declared, `prepare` taking what stays a Python
// object out of the options. Plain element dicts cross as records through
// `records`; anything else goes as a JSON tree through `exact`, which
// answers a malformed list with the errors a record list would raise.
// `keys` answers the metadata keys the call reads (nullopt: all of them);
// the other values stay the caller's Python objects.
// `later`, given the reader of a call that reads only some keys, may set it
// up and answer what the writer takes from elsewhere (or nullptr).
template <class Self, class Cls, class Prepare, class Keys, class Later, class Records, class Exact>
void def_chunk(Cls& cls, const char* component, Prepare prepare, Keys keys, Later later, Records records,
               Exact exact) {
  auto params = std::make_shared<DeclaredParams>(component, "chunk");
  def_documented(cls, component, "chunk",
                 [params, prepare, keys, later, records, exact](py::object py_self, py::args args,
                                                                py::kwargs kwargs) -> py::object {
                   Self& self = self_of<Self>(py_self);
                   py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
                   std::vector<py::object> values = params->bind(args, rest);
                   auto extra = prepare(rest);
                   const Json options = options_json(rest);
                   std::optional<std::vector<std::string_view>> read_keys = keys(self, extra);
                   ElementReader reader(
                       read_keys ? KeySet{.declared = true, .every_key = false, .keys = std::move(*read_keys)}
                                 : KeySet{});
                   reader.texts_not_reused();  // the chunks are written with no origin
                   std::shared_ptr<const LaterValues> written_later;
                   if (read_keys) {
                     // Only elements that are no text pass through into the chunks whole.
                     reader.written_whole_only(chunker::NON_TEXT_STRUCTURE);
                     // The native enricher and table chunker keep no record past the
                     // call, and the chunk records go before the reader.
                     reader.metadata_in_arena();
                     written_later = later(extra, reader);
                   }
                   if (auto in = reader.read(values[0])) {
                     std::vector<Element> out =
                         run_native([&] { return records(self, std::move(*in), options, extra); });
                     py::object result = write_elements(out, nullptr, written_later.get());
                     run_native([&] { out = {}; });
                     return result;
                   }
                   Json in = to_json(values[0]);
                   Json out = run_native([&] { return exact(self, std::move(in), options, extra); });
                   return from_json(out);
                 });
}

// Both chunkers bind their chunk through def_chunk; the structured
// chunker's constructor takes a caller's splitter and table chunker.
namespace chunker_family {
using namespace chunker;
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "chunk" || (component == "StructuredElementChunker" && operation == "__init__");
}
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view operation) {
  if constexpr (std::is_same_v<typename Cls::type, TableChunker>) {
    def_chunk<TableChunker>(
        cls, "TableChunker", [](py::dict&) { return 0; },
        [](TableChunker&, int) { return std::optional<std::vector<std::string_view>>(); },
        [](int, ElementReader&) { return std::shared_ptr<const LaterValues>(); },
        [](TableChunker& self, std::vector<Element> in, const Json& options, int) {
          return self.chunk_records(std::move(in), options);
        },
        [](TableChunker& self, Json in, const Json& options, int) { return self.chunk(in, options); });
  } else if (operation == "__init__") {
    def_init(cls, "StructuredElementChunker",
             py::init([](py::handle text_splitter, py::handle table_chunker, bool include_parent, bool bypass,
                         int64_t small, int64_t medium) {
               return std::make_shared<StructuredElementChunker>(text_splitter_from(text_splitter),
                                                                 table_chunker_from(table_chunker),
                                                                 include_parent, bypass, small, medium);
             }),
             py::arg("text_splitter") = py::none(), py::arg("table_chunker") = py::none(),
             py::arg("is_parent_structure_info_included") = true, py::arg("enable_smart_bypass") = false,
             py::arg("small_document_threshold_chars") = 5000,
             py::arg("medium_document_threshold_chars") = 25000);
  } else {
    using Enricher = std::shared_ptr<const ChunkEnricher>;
    def_chunk<StructuredElementChunker>(
        cls, "StructuredElementChunker",
        [](py::dict& options) -> Enricher {
          // A caller's callable: it stays a Python object.
          if (!options.contains("enrich_chunk")) return nullptr;
          py::object fn = options["enrich_chunk"];
          PyDict_DelItemString(options.ptr(), "enrich_chunk");
          return std::make_shared<PyEnricher>(fn);
        },
        [](StructuredElementChunker& self, const Enricher& enricher) {
          return self.metadata_keys_read(enricher == nullptr);
        },
        [](Enricher& enricher, ElementReader& reader) -> std::shared_ptr<const LaterValues> {
          // The default enricher: positions written from the caller's values.
          if (enricher) return nullptr;
          auto positions = std::make_shared<PositionsLater>();
          reader.hold_keys(chunker::POSITION_SOURCE_KEYS);
          enricher = positions;
          return positions;
        },
        [](StructuredElementChunker& self, std::vector<Element> in, const Json& options, Enricher enricher) {
          return self.chunk_records(std::move(in), options, std::move(enricher));
        },
        [](StructuredElementChunker& self, Json in, const Json& options, Enricher enricher) {
          return self.chunk(std::move(in), options, std::move(enricher));
        });
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace chunker_family

std::vector<Element> elements_of(py::handle seq) {
  std::vector<Element> out;
  for (py::handle item : seq) out.push_back(item.cast<Element>());
  return out;
}

}  // namespace

void bind_chunker(py::module_& m) {
  // The splitters and the chunkers first: the functions below answer them.
  chunker_family::bind_family<"chunker">(m);
  // The settings a chunker reads back from a splitter.
  bound_class<RecursiveCharacterTextSplitter>()
      .def_property_readonly("_separators",
                             [](const RecursiveCharacterTextSplitter& s) { return *s.separators(); })
      .def_property_readonly("_chunk_size",
                             [](const RecursiveCharacterTextSplitter& s) { return *s.chunk_size(); })
      .def_property_readonly("_chunk_overlap",
                             [](const RecursiveCharacterTextSplitter& s) { return *s.chunk_overlap(); });
  def_constant(m, "ORIGINAL_FILE_METADATA", py::str(std::string(chunker::ORIGINAL_FILE_METADATA)));
  def_function<[](const ElementMetadata& metadata) {
    return std::make_shared<ElementMetadata>(chunker::create_base_chunk_metadata(metadata));
  }>(m, "create_base_chunk_metadata");
  def_function<&chunker::build_text_splitter>(m, "build_text_splitter");

  def_constant(m, "MARKDOWN", py::cast(std::string(chunker::MARKDOWN)));
  def_constant(m, "CSV", py::cast(std::string(chunker::CSV)));
  def_constant(m, "HTML", py::cast(std::string(chunker::HTML)));
  def_constant(m, "YAML", py::cast(std::string(chunker::YAML)));
  // Its constructor's errors name a host subclass (the splitter check).
  name_subclasses_while_constructing(bound_class<chunker::TableChunker>(), "TableChunker");
  auto table = bound_class<TableChunker>();
  table.def_property("chunk_size", &TableChunker::chunk_size, nullptr)
      .def_property("chunk_overlap", &TableChunker::chunk_overlap, nullptr)
      .def_property("table_format", &TableChunker::table_format, &TableChunker::set_table_format);

  auto structured = bound_class<StructuredElementChunker>();
  structured
      .def_property_readonly(
          "text_splitter",
          [](const StructuredElementChunker& s) -> py::object {
            if (auto* adapter = dynamic_cast<const PyTextSplitter*>(s.text_splitter().get())) {
              return adapter->object();
            }
            return py::cast(std::const_pointer_cast<TextSplitter>(s.text_splitter()));
          })
      .def_property_readonly(
          "table_chunker",
          [](const StructuredElementChunker& s) -> py::object {
            if (auto* adapter = dynamic_cast<const PyTableChunker*>(s.table_chunker().get())) {
              return adapter->object();
            }
            return py::cast(s.table_chunker());
          })
      .def_property_readonly("is_parent_structure_info_included",
                             &StructuredElementChunker::is_parent_structure_info_included)
      .def_property_readonly("enable_smart_bypass", &StructuredElementChunker::enable_smart_bypass)
      .def_property_readonly("small_document_threshold_chars",
                             &StructuredElementChunker::small_document_threshold_chars)
      .def_property_readonly("medium_document_threshold_chars",
                             &StructuredElementChunker::medium_document_threshold_chars);
  structured.attr("default_text_splitter") =
      std::const_pointer_cast<TextSplitter>(StructuredElementChunker::shared_default_text_splitter());
  structured.attr("default_table_chunker") = StructuredElementChunker::shared_default_table_chunker();

  m.def("default_text_splitter", &chunker::default_text_splitter);
  auto strings = [](const auto& set) {
    py::set out;
    for (std::string_view s : set) out.add(std::string(s));
    return out;
  };
  m.attr("NON_TEXT_STRUCTURE") = strings(chunker::NON_TEXT_STRUCTURE);
  m.attr("BOUNDARY_STRUCTURES") = strings(chunker::BOUNDARY_STRUCTURES);

  // The default enrichers change the given chunk and return it.
  auto enricher = [&](const char* name, Element (*fn)(Element, ChunkSources)) {
    m.def(
        name,
        [fn](py::object chunk, py::handle elements) {
          Element native = native_element(chunk);
          std::vector<Element> sources = elements_of(elements);
          assign_element(chunk, fn(std::move(native), sources));
          return chunk;
        },
        py::arg("chunk"), py::arg("elements"));
  };
  enricher("enrich_chunk", &chunker::enrich_chunk);
  enricher("enrich_pdf_chunk", &chunker::enrich_pdf_chunk);
  enricher("enrich_audio_chunk", &chunker::enrich_audio_chunk);
}

}  // namespace vorn_tessary::py_bind
