// _native._testing.ScriptedLMServer: the scripted chat-completions server of
// the C++ tests (sdk/testing/scripted_lm_server.h) for the boundary tests
// and the benchmarks. Its threads never take the GIL.
#include "python/bind/binding.h"
#include "testing/scripted_lm_server.h"

namespace vorn_tessary::py_bind {

// Binds the server so that Python scripts it with a default reply and rules, and reads back what
// it received. stop and __exit__ both drop the GIL around the native stop, so other Python threads
// keep running for as long as it takes. __enter__ hands back the server by reference, not a copy,
// so the with block and __exit__ work on one server.
void bind_testing_lm_server(py::module_& m) {
  using S = vorn_testing::ScriptedLMServer;
  // Bound by hand: a test-only server, no component contract.
  py::class_<S>(m, "ScriptedLMServer")
      .def(py::init<>())
      .def_property_readonly("url", &S::url)
      .def_static("completion", &S::completion, py::arg("content"))
      .def(
          "set_default",
          [](S& s, int status, std::string body, double delay, bool hang_up) {
            // The braces fill the reply by position: status, body, delay, hang_up. Reordering the
            // fields of the struct would silently change what these arguments mean.
            s.set_default({status, std::move(body), delay, hang_up});
          },
          py::arg("status"), py::arg("body"), py::arg("delay") = 0.0, py::arg("hang_up") = false)
      .def(
          "add_rule",
          [](S& s, std::string match, int status, std::string body, double delay, int uses) {
            // No hang_up is given here, so Python can ask for one in the default reply but not in
            // a rule.
            s.add_rule(std::move(match), {status, std::move(body), delay}, uses);
          },
          py::arg("match"), py::arg("status"), py::arg("body"), py::arg("delay") = 0.0, py::arg("uses") = -1)
      .def("clear_rules", &S::clear_rules)
      .def("requests",
           [](S& s) {
             py::list out;
             // Builds a new list of (head, body) tuples per call, so a list already returned does
             // not grow with later requests.
             for (const auto& r : s.requests()) out.append(py::make_tuple(r.head, r.body));
             return out;
           })
      .def_property_readonly("request_count", &S::request_count)
      .def_property_readonly("in_flight", &S::in_flight)
      .def_property_readonly("max_in_flight", &S::max_in_flight)
      .def("reset_counts", &S::reset_counts)
      .def("set_recording", &S::set_recording)
      .def("stop", [](S& s) { without_gil([](S& s) { s.stop(); }, s); })
      .def(
          "__enter__", [](S& s) -> S& { return s; }, py::return_value_policy::reference)
      .def("__exit__", [](S& s, py::args) { without_gil([](S& s) { s.stop(); }, s); });
}

}  // namespace vorn_tessary::py_bind
