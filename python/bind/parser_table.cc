// vorn_tessary.parser.table: TableCaptionParser, its option names and the
// default caption extractor factories.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/table/table_caption_parser.h"

namespace vorn_tessary::py_bind {
namespace {

namespace tbl = parser::table;

// The extractor a factory makes, as a Python callable: text -> (caption, rest).
py::cpp_function python_extractor(tbl::CaptionExtractor fn, const char* name) {
  // The lambda holds its own copy of fn, so the callable stays usable after the factory call that
  // made it has returned.
  return py::cpp_function(
      [fn](const std::string& text) {
        auto [caption, rest] = fn(text);
        return py::make_tuple(caption, rest);
      },
      py::name(name), py::arg("text"));
}

namespace parser_table_family {
using namespace parser;
using namespace parser::table;
using parse_by_hand::bind_by_hand;
using parse_by_hand::by_hand;
#include "python/bind/declaration_family.inc"
}  // namespace parser_table_family

}  // namespace

// The order matters at the end: publish reads both factories back as attributes of m, so they must
// already be defined on it.
void bind_parser_table(py::module_& m) {
  parser_table_family::bind_family<"parser_table">(m);
  def_constant(m, "UPPER_ELEMENT_IS_CAPTION", py::str(std::string(tbl::UPPER_ELEMENT_IS_CAPTION)));
  def_constant(m, "LOWER_ELEMENT_IS_CAPTION", py::str(std::string(tbl::LOWER_ELEMENT_IS_CAPTION)));
  def_constant(m, "MAX_CAPTION_ELEMENTS", py::str(std::string(tbl::MAX_CAPTION_ELEMENTS)));
  def_constant(m, "MAX_CAPTION_LENGTH", py::str(std::string(tbl::MAX_CAPTION_LENGTH)));
  def_constant(m, "REMOVE_CAPTION_FROM_ELEMENT", py::str(std::string(tbl::REMOVE_CAPTION_FROM_ELEMENT)));
  def_constant(m, "UPPER_CAPTION_EXTRACTOR", py::str(std::string(tbl::UPPER_CAPTION_EXTRACTOR)));
  def_constant(m, "LOWER_CAPTION_EXTRACTOR", py::str(std::string(tbl::LOWER_CAPTION_EXTRACTOR)));
  // The list holds Python copies of the native names in their native order, so a caller that
  // changes it does not alter the native constant.
  py::list structures;
  for (std::string_view s : tbl::TABLE_AND_CAPTION_STRUCTURE) structures.append(std::string(s));
  def_constant(m, "TABLE_AND_CAPTION_STRUCTURE", structures);
  // Any Python object is accepted and judged by its truth value: True, 1 or a non-empty string
  // turn removal on, while False, 0, None or an empty string leave it off. It is read once, when
  // the factory is called, and then stays fixed for every text given to the extractor.
  def_function<[](py::handle remove) {
    return python_extractor(tbl::curry_upper_caption_extractor(PyObject_IsTrue(remove.ptr()) == 1),
                            "extract_upper_caption");
  }>(m, "curry_upper_caption_extractor");
  // Reads its argument as the upper factory does; the two differ in the native factory called and
  // in the name the callable carries.
  def_function<[](py::handle remove) {
    return python_extractor(tbl::curry_lower_caption_extractor(PyObject_IsTrue(remove.ptr()) == 1),
                            "extract_lower_caption");
  }>(m, "curry_lower_caption_extractor");
  publish(m.attr("curry_upper_caption_extractor"), "vorn_tessary.parser.table.table_caption_parser");
  publish(m.attr("curry_lower_caption_extractor"), "vorn_tessary.parser.table.table_caption_parser");
}

}  // namespace vorn_tessary::py_bind
