// vorn_tessary._native.converter: the client of the LibreOffice conversion
// server (the converters themselves are Python classes over it), bound from
// its declaration. Calls run with the GIL released, as one operation that
// Ctrl-C ends. The server's answers arrive as the standard library's
// XML-RPC errors, which the converters map to their own: a fault as
// xmlrpc.client.Fault, an error status as xmlrpc.client.ProtocolError, an
// unreadable answer as xmlrpc.client.ResponseError.
#include "python/bind/declaration.h"
#include "vorn_tessary/converter/uno_client.h"

namespace vorn_tessary::py_bind {
namespace converter_family {

using converter::UnoClient;
#include "python/bind/declaration_family.inc"

void raise(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// The XML-RPC errors only the client raises, as xmlrpc.client's classes.
void translate_xmlrpc_errors(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const converter::XmlRpcFault& e) {
    raise(imported("xmlrpc.client").attr("Fault")(e.code(), e.fault_string()));
  } catch (const converter::XmlRpcProtocolError& e) {
    raise(imported("xmlrpc.client").attr("ProtocolError")(e.url(), e.status(), e.reason(), py::dict()));
  } catch (const converter::XmlRpcResponseError& e) {
    raise(imported("xmlrpc.client").attr("ResponseError")(e.what()));
  }
}

}  // namespace converter_family

void bind_converter(py::module_& m) {
  converter_family::bind_family<"converter">(m);
  py::register_local_exception_translator(&converter_family::translate_xmlrpc_errors);
  // A property: no row says one.
  bound_class<converter::UnoClient>().def_property_readonly("sends_paths",
                                                            &converter::UnoClient::sends_paths);
}

}  // namespace vorn_tessary::py_bind
