// vorn_tessary.parser.table: TableCaptionParser, its option names and the
// default caption extractor factories.
#include "python/bind/binding.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/table/table_caption_parser.h"

namespace vorn_tessary::py_bind {
namespace {

namespace tbl = parser::table;

// The extractor a factory makes, as a Python callable: text -> (caption, rest).
py::cpp_function python_extractor(tbl::CaptionExtractor fn, const char* name) {
  return py::cpp_function([fn](const std::string& text) {
    auto [caption, rest] = fn(text);
    return py::make_tuple(caption, rest);
  }, py::name(name), py::arg("text"));
}

namespace parser_table_family {
using namespace parser;
using namespace parser::table;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.parser.table."); }
using parse_by_hand::by_hand;
using parse_by_hand::bind_by_hand;
#include "python/bind/declaration_family.inc"
}  // namespace parser_table_family

}  // namespace

void bind_parser_table(py::module_& m) {
  parser_table_family::bind_family(m);
  m.attr("UPPER_ELEMENT_IS_CAPTION") = std::string(tbl::UPPER_ELEMENT_IS_CAPTION);
  m.attr("LOWER_ELEMENT_IS_CAPTION") = std::string(tbl::LOWER_ELEMENT_IS_CAPTION);
  m.attr("MAX_CAPTION_ELEMENTS") = std::string(tbl::MAX_CAPTION_ELEMENTS);
  m.attr("MAX_CAPTION_LENGTH") = std::string(tbl::MAX_CAPTION_LENGTH);
  m.attr("REMOVE_CAPTION_FROM_ELEMENT") = std::string(tbl::REMOVE_CAPTION_FROM_ELEMENT);
  m.attr("UPPER_CAPTION_EXTRACTOR") = std::string(tbl::UPPER_CAPTION_EXTRACTOR);
  m.attr("LOWER_CAPTION_EXTRACTOR") = std::string(tbl::LOWER_CAPTION_EXTRACTOR);
  py::list structures;
  for (std::string_view s : tbl::TABLE_AND_CAPTION_STRUCTURE) structures.append(std::string(s));
  m.attr("TABLE_AND_CAPTION_STRUCTURE") = structures;
  auto curry = [](py::handle remove, tbl::CaptionExtractor (*factory)(bool), const char* name) {
    return python_extractor(factory(PyObject_IsTrue(remove.ptr()) == 1), name);
  };
  m.def("curry_upper_caption_extractor", [curry](py::handle remove) {
    return curry(remove, &tbl::curry_upper_caption_extractor, "extract_upper_caption");
  }, py::arg("remove_caption_from_element"));
  m.def("curry_lower_caption_extractor", [curry](py::handle remove) {
    return curry(remove, &tbl::curry_lower_caption_extractor, "extract_lower_caption");
  }, py::arg("remove_caption_from_element"));
  publish(m.attr("curry_upper_caption_extractor"), "vorn_tessary.parser.table.table_caption_parser");
  publish(m.attr("curry_lower_caption_extractor"), "vorn_tessary.parser.table.table_caption_parser");
}

}  // namespace vorn_tessary::py_bind
