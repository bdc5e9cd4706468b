// The parse operation of a declared parser, bound from its declaration.
//   auto cls = py::class_<PDFParser, BaseParser, ...>(m, "PDFParser", class_doc("PDFParser").c_str());
//   def_parse(cls, "PDFParser");
#pragma once
#include <memory>
#include <vector>

#include "python/bind/declaration.h"
#include "python/bind/parser_options.h"

namespace vorn_tessary::py_bind {

// Binds `component`'s declared "parse" on `cls`.
template <class Cls>
Cls& def_parse(Cls& cls, const char* component) {
  auto params = std::make_shared<DeclaredParams>(component, "parse");
  return def_documented(cls, component, "parse",
                        [params](py::object py_self, py::args args, py::kwargs kwargs) {
                          parser::BaseParser& self = self_of<parser::BaseParser>(py_self);
                          py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
                          std::vector<py::object> values = params->bind(args, rest);
                          return parse_elements(self, values[0], py::reinterpret_borrow<py::kwargs>(rest));
                        });
}

// The hooks of a family's declared bindings (declaration_family.inc) whose
// classes are parsers: each binds its parse through def_parse.
namespace parse_by_hand {
constexpr HandBound by_hand{"parse"};
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  def_parse(cls, component);
}
}  // namespace parse_by_hand

}  // namespace vorn_tessary::py_bind
