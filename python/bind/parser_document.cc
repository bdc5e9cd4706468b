// vorn_tessary.parser.document: the structure parsers of PDF, DOCX, Google
// Docs, PPTX, TXT and XLSX sources, with their module constants.
#include <type_traits>

#include "python/bind/binding.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/document/docx_parser.h"
#include "vorn_tessary/parser/document/google_docs_json_parser.h"
#include "vorn_tessary/parser/document/pdf_parser.h"
#include "vorn_tessary/parser/document/pptx_parser.h"
#include "vorn_tessary/parser/document/txt_parser.h"
#include "vorn_tessary/parser/document/xlsx_parser.h"

namespace vorn_tessary::py_bind {
namespace {

template <size_t N>
py::dict label_map(const std::pair<std::string_view, std::string_view> (&table)[N]) {
  py::dict out;
  for (const auto& [k, v] : table) out[py::str(std::string(k))] = py::str(std::string(v));
  return out;
}

}  // namespace

void bind_parser_document(py::module_& m) {
  namespace doc = parser::document;

  auto pdf = py::class_<doc::PDFParser, parser::BaseParser, std::shared_ptr<doc::PDFParser>>(
      m, "PDFParser", class_doc("PDFParser").c_str());
  def_init(pdf, "PDFParser", py::init<>());
  def_parse(pdf, "PDFParser");
  publish(pdf, "vorn_tessary.parser.document.pdf_parser");
  m.attr("HEADER_THRESHOLD_POSITION") = doc::HEADER_THRESHOLD_POSITION;
  m.attr("FOOTER_THRESHOLD_POSITION") = doc::FOOTER_THRESHOLD_POSITION;
  m.attr("FOOTNOTE_POSITION_RATIO") = doc::FOOTNOTE_POSITION_RATIO;
  m.attr("ROLE_TO_STRUCTURE") = label_map(doc::ROLE_TO_STRUCTURE);
  m.attr("CLASS_NAME_TO_STRUCTURE") = label_map(doc::CLASS_NAME_TO_STRUCTURE);

  auto bind = [&](auto tag, const char* name) {
    using T = typename decltype(tag)::type;
    auto cls = py::class_<T, parser::BaseParser, std::shared_ptr<T>>(m, name, class_doc(name).c_str());
    def_init(cls, name, py::init<>());
    def_parse(cls, name);
    publish(cls, component_row(name).module);
    return cls;
  };
  bind(std::type_identity<doc::DOCXParser>(), "DOCXParser");
  bind(std::type_identity<doc::GoogleDocsJSONParser>(), "GoogleDocsJSONParser");
  auto pptx = bind(std::type_identity<doc::PPTXParser>(), "PPTXParser");
  pptx.attr("placeholder_to_structure") = label_map(doc::PLACEHOLDER_TO_STRUCTURE);
  bind(std::type_identity<doc::TXTParser>(), "TXTParser");
  bind(std::type_identity<doc::XLSXParser>(), "XLSXParser");
  m.attr("NAMED_STYLE_TO_STRUCTURE") = label_map(doc::NAMED_STYLE_TO_STRUCTURE);
  m.attr("DEFAULT_SHEET_NAME_PATTERN") = std::string(doc::DEFAULT_SHEET_NAME_PATTERN);
}

}  // namespace vorn_tessary::py_bind
