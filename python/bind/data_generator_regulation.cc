// vorn_tessary.data_generator.regulation: the regulation graph data
// generator.
#include <string>

#include "python/bind/common.h"
#include "vorn_tessary/data_generator/regulation/id_regulation_graph_data_generator.h"

namespace vorn_tessary::py_bind {

VT_BINDING(120, data_generator_regulation) {
  namespace dr = vorn_tessary::data_generator::regulation;
  auto m = native.def_submodule("data_generator_regulation", "Data generators for Indonesian regulation documents.");
  auto cls = py::class_<dr::IDRegulationGraphDataGenerator, data_generator::BaseDataGenerator,
                        std::shared_ptr<dr::IDRegulationGraphDataGenerator>>(m, "IDRegulationGraphDataGenerator")
      .def(py::init<>())
      .def("generate", [](dr::IDRegulationGraphDataGenerator& self, py::handle elements, py::kwargs kwargs) {
        Json in = to_json(elements), opts = to_json(kwargs), out;
        {
          py::gil_scoped_release nogil;
          out = self.generate(in, opts);
        }
        return from_json(out);
      }, py::arg("elements"));
  publish(cls, "vorn_tessary.data_generator.regulation.id_regulation_graph_data_generator");
}

}  // namespace vorn_tessary::py_bind
