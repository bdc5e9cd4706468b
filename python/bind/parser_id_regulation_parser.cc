// vorn_tessary.parser.id_regulation.id_regulation_parser and .document_tagger:
// the regulation structure parser and its family walks. A walk takes the
// document metadata as its fifteen document-level entries.
#include <array>
#include <optional>
#include <string_view>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/id_regulation/document_tagger.h"
#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"

namespace vorn_tessary::py_bind {
namespace {

namespace pir = vorn_tessary::parser::id_regulation;

using Walk = Json (*)(const Json&, const pir::IDRegulationParserMetadata&, std::optional<size_t>);

py::object run_walk(Walk walk, py::handle elements, py::handle document_metadata,
                    std::optional<size_t> opens_at) {
  const Json in = to_json(elements);
  const auto md = pir::IDRegulationParserMetadata::from_element_metadata(to_json(document_metadata));
  return from_json(without_gil(walk, in, md, opens_at));
}

// Whether every element is a dict of exactly "text", "structure" and
// "metadata", in this order, whose metadata starts with the three required
// fields in their order: the shape element records write back unchanged.
// Any other shape is parsed as element maps, which keep it.
bool record_shaped(py::handle elements) {
  if (!PyList_CheckExact(elements.ptr())) return false;
  // Interned once for the process; a dict's keys nearly always are the same
  // objects, so most compare by identity.
  static const codec::ElementKeys& k = codec::element_keys();
  static const std::array<PyObject*, 3> element_keys = {k.text, k.structure, k.metadata};
  static const auto fields = [] {
    std::array<PyObject*, model::ElementMetadata::kFields> out{};
    for (size_t f = 0; f < out.size(); ++f) {
      out[f] = codec::interned(model::ElementMetadata::field_key(f).str().c_str());
    }
    return out;
  }();
  auto starts_with = [](PyObject* dict, const auto& names) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (PyObject* name : names) {
      if (!PyDict_Next(dict, &pos, &key, &value) || !PyUnicode_CheckExact(key)) return false;
      if (key != name && PyUnicode_Compare(key, name) != 0) return false;
    }
    return true;
  };
  for (py::handle e : elements) {
    if (!PyDict_CheckExact(e.ptr()) || PyDict_GET_SIZE(e.ptr()) != 3 || !starts_with(e.ptr(), element_keys))
      return false;
    PyObject* md = PyDict_GetItemWithError(e.ptr(), k.metadata);
    if (!md && PyErr_Occurred()) throw py::error_already_set();
    if (!md || !PyDict_CheckExact(md) || !starts_with(md, fields)) return false;
  }
  return true;
}

// The parse operation binds by hand: record-shaped elements cross through
// the parser codec, anything else as a JSON tree.
namespace parser_id_regulation_family {
using namespace parser;
using namespace parser::id_regulation;
constexpr HandBound by_hand{"parse"};
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view) {
  auto params = std::make_shared<DeclaredParams>("IDRegulationParser", "parse");
  def_documented(
      cls, "IDRegulationParser", "parse", [params](py::object py_self, py::args args, py::kwargs kwargs) {
        parser::BaseParser& self = self_of<parser::BaseParser>(py_self);
        py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
        std::vector<py::object> values = params->bind(args, rest);
        const auto options = py::reinterpret_borrow<py::kwargs>(rest);
        if (record_shaped(values[0])) return parse_elements(self, values[0], options);
        Json in = to_json(values[0]);
        auto [opts, functions] = split_parse_options(options);
        return from_json(run_native([&] { return self.parse_with(std::move(in), opts, functions); }));
      });
}
#include "python/bind/declaration_family.inc"
}  // namespace parser_id_regulation_family

}  // namespace

void bind_parser_id_regulation_parser(py::module_& m) {
  parser_id_regulation_family::bind_family<"parser_id_regulation">(m);
  def_constant(m, "FILE_METADATA", py::cast(std::string(pir::FILE_METADATA)));

  auto walk = [&m](const char* name, Walk fn) {
    m.def(
        name,
        [fn](py::handle elements, py::handle document_metadata, std::optional<size_t> opens_at) {
          return run_walk(fn, elements, document_metadata, opens_at);
        },
        py::arg("elements"), py::arg("document_metadata"), py::arg("opens_at") = py::none());
  };
  walk("tag_official_memorandum_elements", &pir::tag_official_memorandum_elements);
  walk("tag_decision_elements", &pir::tag_decision_elements);
  walk("tag_instruction_elements", &pir::tag_instruction_elements);
  walk("tag_elements", [](const Json& e, const pir::IDRegulationParserMetadata& md, std::optional<size_t>) {
    return pir::tag_elements(e, md);
  });
  walk("tag_by_legislation_type", [](const Json& e, const pir::IDRegulationParserMetadata& md,
                                     std::optional<size_t>) { return pir::tag_by_legislation_type(e, md); });
  m.def("retag_without_declaration",
        [](py::handle elements, py::handle document_metadata, py::handle tagged) {
          const Json in = to_json(elements), first = to_json(tagged);
          const auto md = pir::IDRegulationParserMetadata::from_element_metadata(to_json(document_metadata));
          return from_json(
              without_gil([](const Json& in, const pir::IDRegulationParserMetadata& md,
                             const Json& first) { return pir::retag_without_declaration(in, md, first); },
                          in, md, first));
        });
}

}  // namespace vorn_tessary::py_bind
