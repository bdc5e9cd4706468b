// vorn_tessary.parser.html: the flat and nested HTML structure parsers.
#include "python/bind/binding.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/html/flat/html_flat_parser.h"
#include "vorn_tessary/parser/html/nested/html_nested_parser.h"

namespace vorn_tessary::py_bind {
namespace {

namespace parser_html_family {
using namespace parser;
using namespace parser::html;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.parser.html."); }
using parse_by_hand::by_hand;
using parse_by_hand::bind_by_hand;
#include "python/bind/declaration_family.inc"
}  // namespace parser_html_family

}  // namespace

void bind_parser_html(py::module_& m) { parser_html_family::bind_family(m); }

}  // namespace vorn_tessary::py_bind
