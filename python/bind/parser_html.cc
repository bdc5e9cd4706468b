// vorn_tessary.parser.html: the flat and nested HTML structure parsers, and
// the nested parser's tree processor and working record.
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/page_record_codec.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/parser/html/flat/html_flat_parser.h"
#include "vorn_tessary/parser/html/nested/html_json_processor.h"
#include "vorn_tessary/parser/html/nested/html_nested_parser.h"
#include "vorn_tessary/parser/html/nested/nested_element.h"

namespace vorn_tessary::py_bind {
namespace {

// The structure of one element dictionary from its "html_tags", as
// HTMLFlatParser::structure_of_chain decides it, read straight from the
// caller's dicts. Raises TypeError or KeyError for a malformed element.
std::string_view flat_structure(PyObject* element) {
  if (!PyDict_Check(element)) throw TypeError("an element is not a dict");
  static PyObject* const metadata_key = PyUnicode_InternFromString("metadata");
  static PyObject* const tags_key = PyUnicode_InternFromString("html_tags");
  PyObject* metadata = PyDict_GetItemWithError(element, metadata_key);
  if (!metadata) {
    if (PyErr_Occurred()) throw py::error_already_set();
    throw KeyError("metadata");
  }
  if (!PyDict_Check(metadata)) throw TypeError("an element's metadata is not a dict");
  PyObject* chain = PyDict_GetItemWithError(metadata, tags_key);
  if (!chain) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return parser::html::HTMLFlatParser::structure_of_chain(nullptr);
  }
  if (PyUnicode_Check(chain)) return model::PARAGRAPH;
  if (!PyList_Check(chain)) throw TypeError("'html_tags' is not a list of tags");
  thread_local std::vector<std::optional<std::string_view>> tags;
  tags.clear();
  const Py_ssize_t n = PyList_GET_SIZE(chain);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* tag = PyList_GET_ITEM(chain, i);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(tag) ? PyUnicode_AsUTF8AndSize(tag, &size) : nullptr;
    if (!text) PyErr_Clear();
    tags.push_back(text ? std::optional<std::string_view>(std::string_view(text, static_cast<size_t>(size)))
                        : std::nullopt);
  }
  return parser::html::HTMLFlatParser::structure_of_tags(tags);
}

// The Python text of a structure constant, made once.
PyObject* structure_text(std::string_view structure) {
  static std::map<const char*, PyObject*> made;
  PyObject*& text = made[structure.data()];
  if (!text) text = PyUnicode_FromStringAndSize(structure.data(), static_cast<Py_ssize_t>(structure.size()));
  if (!text) throw py::error_already_set();
  return text;
}

// HTMLFlatParser.parse: the caller's dicts changed in place, the same list
// returned. Any failure becomes UnexpectedError, as normalize_errors makes it.
py::object flat_parse(py::handle loaded) {
  return normalize_errors("HTMLFlatParser", [&]() -> py::object {
    if (!PyList_Check(loaded.ptr())) throw TypeError("loaded_elements is not a list");
    static PyObject* const structure_key = PyUnicode_InternFromString("structure");
    for (py::handle element : py::reinterpret_borrow<py::list>(loaded)) {
      if (PyDict_Check(element.ptr()) &&
          PyDict_SetItem(element.ptr(), structure_key, structure_text(model::PARAGRAPH)) < 0) {
        throw py::error_already_set();
      }
      PyObject* value = structure_text(flat_structure(element.ptr()));
      if (PyDict_SetItem(element.ptr(), structure_key, value) < 0) throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(loaded);
  });
}

namespace parser_html_family {
using namespace parser;
using namespace parser::html;
constexpr HandBound by_hand{"parse"};
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  auto params = std::make_shared<DeclaredParams>(component, "parse");
  if (std::string_view(component) == "HTMLNestedParser") {
    // The caller's page record read straight into records, the elements
    // written through the element codec. Options are ignored. A page of
    // the wrong shape fails as any parser's input does: UnexpectedError
    // naming the parser, the reader's error as its cause.
    def_documented(cls, component, "parse", [params](py::object py_self, py::args args, py::kwargs kwargs) {
      auto& self = self_of<HTMLNestedParser>(py_self);
      return normalize_errors(self.component_name(), [&]() -> py::object {
        py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
        std::optional<model::PageRecord> page = read_page_record(params->bind(args, rest)[0]);
        std::optional<std::vector<model::Element>> out = run_native([&] { return self.parse_record(*page); });
        py::object elements = write_elements(*out);
        // Neither holds a Python object: freed without the lock.
        run_native([&] {
          page.reset();
          out.reset();
        });
        return elements;
      });
    });
    return;
  }
  if (std::string_view(component) != "HTMLFlatParser") {
    parse_by_hand::bind_by_hand(cls, component, operation);
    return;
  }
  def_documented(cls, component, "parse", [params](py::object, py::args args, py::kwargs kwargs) {
    py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
    return flat_parse(params->bind(args, rest)[0]);
  });
}
#include "python/bind/declaration_family.inc"
}  // namespace parser_html_family

}  // namespace

void bind_parser_html(py::module_& m) {
  parser_html_family::bind_family<"parser_html">(m);
  using parser::html::HTMLJsonProcessor;
  // Bound by hand: the parser's inner step over one page record, no component contract.
  py::class_<HTMLJsonProcessor>(
      m, "HTMLJsonProcessor",
      "Turns one nested page record into numbered title, text, list, link, media and "
      "table elements.")
      .def(py::init<>())
      .def(
          "process_item",
          [](HTMLJsonProcessor& self, py::handle item) {
            std::optional<model::PageRecord> page = read_page_record(item);
            std::vector<model::Element> out = run_native([&] { return self.process_item(*page); });
            run_native([&] { page.reset(); });
            return out;
          },
          py::arg("item"), "The page's Elements, numbered from 1 in \"element_id\"; [] for a malformed page.")
      .def_property_readonly("processor_result", &HTMLJsonProcessor::processor_result,
                             "The Elements added so far by the walk of the page in progress.")
      .def_property_readonly("logger", &class_logger, "The logger named after the processor's class.");
  publish(m.attr("HTMLJsonProcessor"), "vorn_tessary.parser.html.nested.html_json_processor");
  // NestedElement.to_element: the record (an Element with its element_id)
  // as the plain Element of the processor's result.
  m.def(
      "nested_to_element",
      [](const model::Element& record, int64_t element_id) {
        parser::html::NestedElement nested{
            record.text, record.structure,
            record.metadata ? *record.metadata : model::ElementMetadata("", "", ""), element_id};
        return nested.to_element();
      },
      py::arg("record"), py::arg("element_id"));
}

}  // namespace vorn_tessary::py_bind
