// Native errors seen from Python: coded errors become their Python classes
// (with code, message, debug info and the cause chained), stand-ins for
// Python built-ins become those built-ins. Errors raised by Python code that
// a native component called are described for the native side.
#include <exception>
#include <optional>

#include "python/bind/binding.h"
#include "vorn_core/exceptions.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::py_bind {
namespace {

py::object exception_object(std::exception_ptr error);

py::object builtin_error(const PyError& e) {
  const std::string type = e.py_type();
  if (type == "ValidationError") {
    return imported("vorn_tessary.exceptions").attr("ValidationError")(e.py_arg());
  }
  if (const auto* u = dynamic_cast<const UnicodeError*>(&e)) {
    // A decode error holds the bytes, an encode error the text.
    py::object object =
        dynamic_cast<const UnicodeDecodeError*>(&e)
            ? py::object(py::bytes(u->object()))
            : py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                  u->object().data(), static_cast<Py_ssize_t>(u->object().size()), "surrogatepass"));
    if (!object) throw py::error_already_set();
    return imported("builtins").attr(e.py_type())(u->encoding(), object, u->start(), u->end(), u->reason());
  }
  if (const auto* group = dynamic_cast<const ExceptionGroup*>(&e)) {
    // BaseExceptionGroup answers an ExceptionGroup when every member is an
    // Exception, as the caught errors of a "try the next one" loop are.
    py::list members;
    for (const std::exception_ptr& member : group->errors()) members.append(exception_object(member));
    return imported("builtins").attr("BaseExceptionGroup")(e.py_arg(), members);
  }
  if (type == "JSONDecodeError") {
    // json.JSONDecodeError wants (msg, doc, pos); ours carries the whole text.
    py::object cls = imported("json").attr("JSONDecodeError");
    py::object inst = cls.attr("__new__")(cls);
    imported("builtins").attr("ValueError").attr("__init__")(inst, e.py_arg());
    return inst;
  }
  if (const char* module = e.py_module()) {
    return imported(module).attr(type.c_str())(e.py_arg());
  }
  const py::object& builtins = imported("builtins");
  if (!py::hasattr(builtins, type.c_str())) {
    return builtins.attr("RuntimeError")(e.py_arg());
  }
  return builtins.attr(type.c_str())(e.py_arg());
}

py::object coded_error(const vorn_core::BaseError& e) {
  const py::object& errors = imported("vorn_tessary._errors");
  const char* module = e.py_module();
  py::object inst =
      errors.attr("from_native")(e.name(), module ? py::object(py::str(module)) : py::object(py::none()),
                                 e.message(), from_json(e.debug_info()), from_json(e.py_attributes()));
  if (e.cause()) {
    py::object cause = exception_object(e.cause());
    PyException_SetCause(inst.ptr(), cause.release().ptr());
  }
  return inst;
}

py::object exception_object(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    return e.value();
  } catch (const vorn_core::BaseError& e) {
    return coded_error(e);
  } catch (const PyError& e) {
    py::object inst = builtin_error(e);
    // Thrown with std::throw_with_nested: the error it was raised from.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    if (nested && nested->nested_ptr()) {
      PyException_SetCause(inst.ptr(), exception_object(nested->nested_ptr()).release().ptr());
    }
    return inst;
  } catch (const Interrupted&) {
    // Ctrl-C seen first by another thread of the operation: on the main
    // thread the signal's own handler gives the error (and is not run a
    // second time later); elsewhere it is KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) return py::error_already_set().value();
    return imported("builtins").attr("KeyboardInterrupt")();
  } catch (const std::bad_alloc&) {
    return imported("builtins").attr("MemoryError")();
  } catch (const std::exception& e) {
    return imported("builtins").attr("RuntimeError")(e.what());
  } catch (...) {
    return imported("builtins").attr("RuntimeError")("unknown error");
  }
}

std::optional<ErrorDescription> describe_python_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    return with_gil([&] {
      py::object value = e.value();
      ErrorDescription d;
      d.type_name = py::type::of(value).attr("__name__").cast<std::string>();
      d.message = py::str(value).cast<std::string>();
      py::object lines = imported("traceback").attr("format_exception")(value);
      d.traceback = py::str("").attr("join")(lines).cast<std::string>();
      py::object base_error = imported("vorn_core.exceptions").attr("BaseError");
      d.is_base_error = py::isinstance(value, base_error);
      d.is_interrupt = !py::isinstance(value, imported("builtins").attr("Exception"));
      return std::optional<ErrorDescription>(std::move(d));
    });
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void raise_native_error(std::exception_ptr error) {
  py::object inst = exception_object(error);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(inst.ptr())), inst.ptr());
}

// The exception object a native error stands for (used for log records).
py::object native_exception_object(std::exception_ptr error) { return exception_object(error); }

void bind_errors(py::module_& native) {
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const vorn_core::BaseError&) {
      raise_native_error(p);
    } catch (const PyError&) {
      raise_native_error(p);
    } catch (const Interrupted&) {
      raise_native_error(p);
    }
  });
  set_foreign_error_describer(&describe_python_error);

  native.def(
      "is_interrupt",
      [](py::handle exc) {
        // The native classifier (exception_utils.h) over the exception as native
        // code would catch it: Python's code asks the same one.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        return is_interrupt(std::make_exception_ptr(py::error_already_set()));
      },
      py::arg("exc"),
      "Whether the exception `exc` interrupts (KeyboardInterrupt, SystemExit) rather than fails.");
  native.def(
      "error_table",
      [] {
        py::list rows;
        for (const ErrorClassInfo& row : error_classes()) {
          rows.append(
              py::make_tuple(row.name, row.parent, row.code, row.builtin, row.module, row.default_message));
        }
        return rows;
      },
      "Rows (class, parent, code, built-in base, module, default message) of the coded errors.");
}

}  // namespace vorn_tessary::py_bind
