// Native log records land in Python's logging module: the named logger,
// level, %-format with its arguments, the error's traceback as exc_info and
// extra attributes.
#include "vorn_core/logging.h"

#include "python/bind/binding.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::py_bind {

py::object native_exception_object(std::exception_ptr error);

namespace {

const py::object& logging_module() { return imported("logging"); }

// Python runs a pending Ctrl-C in whatever bytecode the main thread executes
// next, a log handler's included. A record is never worth an interrupt: the
// interrupt is set pending again, and the next interrupt check of the native
// work raises it.
bool keep_interrupt(py::error_already_set& e) {
  if (!e.matches(PyExc_KeyboardInterrupt)) return false;
  PyErr_SetInterrupt();
  return true;
}

bool enabled(const std::string& name, int level) {
  if (!Py_IsInitialized()) return false;
  return with_gil([&] {
    try {
      return logging_module().attr("getLogger")(name).attr("isEnabledFor")(level).cast<bool>();
    } catch (py::error_already_set& e) {
      keep_interrupt(e);
      return false;
    }
  });
}

void emit(const vorn_core::LogRecord& r) {
  if (!Py_IsInitialized()) return;
  with_gil([&] {
    try {
      py::object logger = logging_module().attr("getLogger")(r.logger);
      // Checked here, under the one GIL hold, before the record is built.
      if (!logger.attr("isEnabledFor")(r.level).cast<bool>()) return;
      py::list args;
      args.append(r.level);
      args.append(r.format);
      for (const Json& a : r.args) args.append(from_json(a));
      py::dict kw;
      if (r.exc) {
        py::object exc = native_exception_object(r.exc);
        kw["exc_info"] = py::make_tuple(py::type::of(exc), exc, exc.attr("__traceback__"));
      }
      if (!r.extra.empty()) kw["extra"] = from_json(r.extra);
      logger.attr("log")(*py::tuple(args), **kw);
    } catch (py::error_already_set& e) {
      if (!keep_interrupt(e)) e.discard_as_unraisable("vorn_tessary log record");
    }
  });
}

}  // namespace

void bind_logging(py::module_&) {
  vorn_core::LoggerManager::set_sink({&enabled, &emit});
  imported("atexit").attr("register")(py::cpp_function([] {
    vorn_core::LoggerManager::set_sink({});
    set_foreign_error_describer(nullptr);
  }));
}

}  // namespace vorn_tessary::py_bind
