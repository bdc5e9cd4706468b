// _native._testing: hooks for the boundary tests only (throw a native
// error, emit a native log record, run a callable under the native
// error normaliser).
#include "python/bind/common.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/utils/py_errors.h"

namespace vorn_tessary::py_bind {
namespace {

[[noreturn]] void throw_coded(const std::string& code, std::optional<std::string> message) {
#define VT_ERROR(Name, Parent, Code, Builtin, Module, Message) \
  if (code == Code) throw Name(message, "TestComponent");
#include "vorn_tessary/exceptions.inc"
#undef VT_ERROR
  throw ValueError("no coded error " + code);
}

}  // namespace

VT_BINDING(90, testing) {
  auto m = native.def_submodule("_testing", "Hooks for the boundary tests.");
  m.def("throw_coded", &throw_coded, py::arg("code"), py::arg("message") = py::none());
  m.def("throw_wrapped", [](const std::string& type, const std::string& message) {
    // A coded error whose cause is a native stand-in for a Python built-in.
    try {
      if (type == "KeyError") throw KeyError(message);
      if (type == "ValidationError") throw ValidationError(message);
      throw ValueError(message);
    } catch (...) {
      throw InvalidFileError(std::nullopt, "TestComponent", std::current_exception());
    }
  });
  m.def("throw_builtin", [](const std::string& type, const std::string& message) {
    if (type == "KeyError") throw KeyError(message);
    if (type == "TypeError") throw TypeError(message);
    if (type == "ValidationError") throw ValidationError(message);
    if (type == "FileNotFoundError") throw FileNotFoundError(message);
    if (type == "RecursionError") throw RecursionError(message);
    throw ValueError(message);
  });
  m.def("log", [](const std::string& logger, int level, const std::string& format, Json args,
                  Json extra, bool with_error) {
    std::exception_ptr error;
    if (with_error) error = std::make_exception_ptr(InvalidFileError("attached"));
    py::gil_scoped_release nogil;
    vorn_core::LoggerManager().get_logger(logger).log(level, format, args, error, extra);
  }, py::arg("logger"), py::arg("level"), py::arg("format"), py::arg("args") = Json::array(),
     py::arg("extra") = Json::object(), py::arg("with_error") = false);
  m.def("normalized_call", [](const std::string& component, py::function fn) {
    // Runs a Python callable as native code would run a host's component.
    return normalize_errors(component, [&] { return fn(); });
  }, py::arg("component"), py::arg("fn"));
}

}  // namespace vorn_tessary::py_bind
