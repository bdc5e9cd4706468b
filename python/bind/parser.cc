// vorn_tessary.parser: PipelineParser. Its `parsers` list is the Python
// list the caller sees and may edit; each parse runs what it holds then, a
// caller's Python parser through the adapter.
#include "python/bind/binding.h"
#include "python/bind/parser_options.h"
#include "vorn_tessary/parser/pipeline_parser.h"

namespace vorn_tessary::py_bind {
namespace {

using parser::PipelineParser;

py::list parsers_of(py::handle self) {
  py::object d = self.attr("__dict__");
  if (!d.contains("parsers")) d["parsers"] = py::list();
  return d["parsers"];
}

}  // namespace

void bind_parser(py::module_& m) {
  auto cls = py::class_<PipelineParser, std::shared_ptr<PipelineParser>>(
                 m, "PipelineParser", "Runs parsers in order over one element list.",
                 py::dynamic_attr())
                 .def(py::init([]() { return std::make_shared<PipelineParser>(); }))
                 .def("add_parser", [](py::object self, py::object parser) {
                   parsers_of(self).append(parser);
                 }, py::arg("parser"))
                 .def("parse", [](py::object self, py::object elements, py::kwargs kwargs) -> py::object {
                   py::list listed = parsers_of(self);
                   if (listed.empty()) return elements;
                   parser::Parsers parsers;
                   for (py::handle p : listed) parsers.push_back(as_parser(p));
                   Json in = to_json(elements), out;
                   auto [opts, functions] = split_parse_options(kwargs);
                   {
                     py::gil_scoped_release nogil;
                     out = PipelineParser::run(parsers, std::move(in), opts, functions);
                   }
                   return from_json(out);
                 }, py::arg("elements"));
  cls.def_property(
      "parsers", [](py::object self) { return parsers_of(self); },
      [](py::object self, py::object value) { self.attr("__dict__")["parsers"] = value; });
  publish(cls, "vorn_tessary.parser.pipeline_parser");
}

}  // namespace vorn_tessary::py_bind
