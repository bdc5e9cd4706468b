// vorn_tessary.parser.document: the structure parsers of PDF, DOCX, Google
// Docs, PPTX, TXT and XLSX sources, with their module constants. Their
// parse is the one bound on the native BaseParser.
#include "python/bind/common.h"
#include "vorn_tessary/parser/document/pdf_parser.h"

namespace vorn_tessary::py_bind {
namespace {

template <size_t N>
py::dict label_map(const std::pair<std::string_view, std::string_view> (&table)[N]) {
  py::dict out;
  for (const auto& [k, v] : table) out[py::str(std::string(k))] = py::str(std::string(v));
  return out;
}

}  // namespace

VT_BINDING(100, parser_document) {
  namespace doc = parser::document;
  auto m = native.def_submodule("parser_document", "Document structure parsers.");

  auto pdf = py::class_<doc::PDFParser, parser::BaseParser, std::shared_ptr<doc::PDFParser>>(
                 m, "PDFParser", "Titles, headings, headers, footers and footnotes of a PDF.")
                 .def(py::init<>());
  publish(pdf, "vorn_tessary.parser.document.pdf_parser");
  m.attr("HEADER_THRESHOLD_POSITION") = doc::HEADER_THRESHOLD_POSITION;
  m.attr("FOOTER_THRESHOLD_POSITION") = doc::FOOTER_THRESHOLD_POSITION;
  m.attr("FOOTNOTE_POSITION_RATIO") = doc::FOOTNOTE_POSITION_RATIO;
  m.attr("ROLE_TO_STRUCTURE") = label_map(doc::ROLE_TO_STRUCTURE);
  m.attr("CLASS_NAME_TO_STRUCTURE") = label_map(doc::CLASS_NAME_TO_STRUCTURE);
}

}  // namespace vorn_tessary::py_bind
