// The host side of interrupts: native work that checks for them
// (vorn_tessary/base/interrupts.h) runs Python's signal handlers on the
// main thread, so Ctrl-C during a long load raises KeyboardInterrupt (or
// whatever the program's own SIGINT handler raises) within a moment.
#include "python/bind/binding.h"

namespace vorn_tessary::py_bind {
namespace {

unsigned long g_main_thread = 0;

void python_interrupt_hook() {
  if (PyThread_get_thread_ident() != g_main_thread || !Py_IsInitialized()) return;
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

void bind_runtime(py::module_&) {
  g_main_thread = imported("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  set_interrupt_hook(&python_interrupt_hook);
  imported("atexit").attr("register")(py::cpp_function([] { set_interrupt_hook(nullptr); }));
}

}  // namespace vorn_tessary::py_bind
