// vorn_tessary.parser.document: the structure parsers of PDF, DOCX, Google
// Docs, PPTX, TXT and XLSX sources, with their module constants.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/document/docx_parser.h"
#include "vorn_tessary/parser/document/google_docs_json_parser.h"
#include "vorn_tessary/parser/document/pdf_parser.h"
#include "vorn_tessary/parser/document/pptx_parser.h"
#include "vorn_tessary/parser/document/txt_parser.h"
#include "vorn_tessary/parser/document/xlsx_parser.h"

namespace vorn_tessary::py_bind {
namespace {

// N is deduced from the array, so a table can grow without a change here. The entries keep the
// table's order, and if a key stood twice the later value would win. The dict is a copy: editing
// it in Python does not change the native table.
template <size_t N>
py::dict label_map(const std::pair<std::string_view, std::string_view> (&table)[N]) {
  py::dict out;
  for (const auto& [k, v] : table) out[py::str(std::string(k))] = py::str(std::string(v));
  return out;
}

namespace parser_document_family {
using namespace parser;
using namespace parser::document;
using parse_by_hand::bind_by_hand;
using parse_by_hand::by_hand;
#include "python/bind/declaration_family.inc"
}  // namespace parser_document_family

}  // namespace

void bind_parser_document(py::module_& m) {
  namespace doc = parser::document;
  // Must run before the bound_class call below, which needs PPTXParser to be registered.
  parser_document_family::bind_family<"parser_document">(m);
  def_constant(m, "HEADER_THRESHOLD_POSITION", py::cast(doc::HEADER_THRESHOLD_POSITION));
  def_constant(m, "FOOTER_THRESHOLD_POSITION", py::cast(doc::FOOTER_THRESHOLD_POSITION));
  def_constant(m, "FOOTNOTE_POSITION_RATIO", py::cast(doc::FOOTNOTE_POSITION_RATIO));
  def_constant(m, "ROLE_TO_STRUCTURE", label_map(doc::ROLE_TO_STRUCTURE));
  def_constant(m, "CLASS_NAME_TO_STRUCTURE", label_map(doc::CLASS_NAME_TO_STRUCTURE));
  // Set on the class and not on the module, so Python code reads it as
  // PPTXParser.placeholder_to_structure and all instances share the one dict.
  bound_class<doc::PPTXParser>().attr("placeholder_to_structure") = label_map(doc::PLACEHOLDER_TO_STRUCTURE);
  def_constant(m, "_NAMED_STYLE_TO_STRUCTURE", label_map(doc::NAMED_STYLE_TO_STRUCTURE));
  // Given as plain text, so a caller who wants to match with it compiles it first.
  def_constant(m, "DEFAULT_SHEET_NAME_PATTERN", py::str(std::string(doc::DEFAULT_SHEET_NAME_PATTERN)));
}

}  // namespace vorn_tessary::py_bind
