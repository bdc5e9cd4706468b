// vorn_tessary.parser.id_regulation.id_regulation_parser and .document_tagger:
// the regulation structure parser and its family walks. A walk takes the
// document metadata as its fifteen document-level entries.
#include <optional>

#include "python/bind/binding.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/id_regulation/document_tagger.h"
#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"

namespace vorn_tessary::py_bind {
namespace {

namespace pir = vorn_tessary::parser::id_regulation;

using Walk = Json (*)(const Json&, const pir::IDRegulationParserMetadata&, std::optional<size_t>);

py::object run_walk(Walk walk, py::handle elements, py::handle document_metadata, std::optional<size_t> opens_at) {
  const Json in = to_json(elements);
  const auto md = pir::IDRegulationParserMetadata::from_element_metadata(to_json(document_metadata));
  Json out;
  {
    py::gil_scoped_release nogil;
    out = walk(in, md, opens_at);
  }
  return from_json(out);
}

}  // namespace

void bind_parser_id_regulation_parser(py::module_& m) {
  auto cls = py::class_<pir::IDRegulationParser, parser::BaseParser, std::shared_ptr<pir::IDRegulationParser>>(
      m, "IDRegulationParser", class_doc("IDRegulationParser").c_str());
  def_init(cls, "IDRegulationParser", py::init<>());
  def_parse(cls, "IDRegulationParser");
  publish(cls, "vorn_tessary.parser.id_regulation.id_regulation_parser");
  m.attr("FILE_METADATA") = std::string(pir::FILE_METADATA);

  auto walk = [&m](const char* name, Walk fn) {
    m.def(name, [fn](py::handle elements, py::handle document_metadata, std::optional<size_t> opens_at) {
      return run_walk(fn, elements, document_metadata, opens_at);
    }, py::arg("elements"), py::arg("document_metadata"), py::arg("opens_at") = py::none());
  };
  walk("tag_official_memorandum_elements", &pir::tag_official_memorandum_elements);
  walk("tag_decision_elements", &pir::tag_decision_elements);
  walk("tag_instruction_elements", &pir::tag_instruction_elements);
  walk("tag_elements", [](const Json& e, const pir::IDRegulationParserMetadata& md, std::optional<size_t>) {
    return pir::tag_elements(e, md);
  });
  walk("tag_by_legislation_type", [](const Json& e, const pir::IDRegulationParserMetadata& md, std::optional<size_t>) {
    return pir::tag_by_legislation_type(e, md);
  });
  m.def("retag_without_declaration", [](py::handle elements, py::handle document_metadata, py::handle tagged) {
    const Json in = to_json(elements), first = to_json(tagged);
    const auto md = pir::IDRegulationParserMetadata::from_element_metadata(to_json(document_metadata));
    Json out;
    {
      py::gil_scoped_release nogil;
      out = pir::retag_without_declaration(in, md, first);
    }
    return from_json(out);
  });
}

}  // namespace vorn_tessary::py_bind
