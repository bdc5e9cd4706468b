// vorn_tessary._native.converter: the client of the LibreOffice conversion
// server (the converters themselves are Python classes over it). Calls run
// with the GIL released, as one operation that Ctrl-C ends. The server's answers arrive as the standard
// library's XML-RPC errors, which the converters map to their own: a fault
// as xmlrpc.client.Fault, an error status as xmlrpc.client.ProtocolError,
// an unreadable answer as xmlrpc.client.ResponseError.
#include "python/bind/binding.h"
#include "vorn_tessary/converter/uno_client.h"

namespace vorn_tessary::py_bind {
namespace converter_binding {

using converter::UnoClient;

[[noreturn]] void raise(py::object error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void convert(const UnoClient& self, const std::string& inpath, const std::string& outpath,
             const std::string& convert_to) {
  const py::object& xmlrpc = imported("xmlrpc.client");
  try {
    run_native([&] { self.convert(inpath, outpath, convert_to); });
  } catch (const converter::XmlRpcFault& e) {
    raise(xmlrpc.attr("Fault")(e.code(), e.fault_string()));
  } catch (const converter::XmlRpcProtocolError& e) {
    raise(xmlrpc.attr("ProtocolError")(e.url(), e.status(), e.reason(), py::dict()));
  } catch (const converter::XmlRpcResponseError& e) {
    raise(xmlrpc.attr("ResponseError")(e.what()));
  }
}

}  // namespace converter_binding

void bind_converter(py::module_& m) {
  using converter::UnoClient;
  using converter::XmlRpcClient;
  // Bound by hand: convert takes its parameters by keyword only and raises xmlrpc.client's errors.
  py::class_<UnoClient, std::shared_ptr<UnoClient>>(
      m, "UnoClient", "A client of a LibreOffice conversion server (XML-RPC API \"3\").")
      .def(py::init<std::string, std::string, std::string, double, size_t>(), py::arg("server"),
           py::arg("port"), py::arg("host_location"), py::arg("timeout") = 600.0,
           py::arg("max_answer_bytes") = XmlRpcClient::kDefaultMaxAnswerBytes,
           "`host_location` is \"auto\", \"remote\" or \"local\"; `timeout` (seconds) bounds "
           "each call and `max_answer_bytes` each answer.")
      .def_property_readonly("sends_paths", &UnoClient::sends_paths)
      .def("convert", &converter_binding::convert, py::kw_only(), py::arg("inpath"),
           py::arg("outpath"), py::arg("convert_to"),
           "Converts `inpath` into the format of `convert_to`, leaving the result at `outpath`.");
}

}  // namespace vorn_tessary::py_bind
