// The host side of interrupts: native work that checks for them
// (vorn_tessary/base/interrupts.h) runs Python's signal handlers on the
// main thread, so Ctrl-C during a long load raises KeyboardInterrupt (or
// whatever the program's own SIGINT handler raises) within a moment. Work
// running on other threads (a host's thread pool) stops too, with
// KeyboardInterrupt, when SIGINT has Python's default handler: every SIGINT
// is counted by a handler of ours placed in front of Python's, and native
// work on other threads fails until the main thread goes on with native
// work of its own.
#include <atomic>
#include <chrono>

#include <signal.h>

#include "python/bind/binding.h"

namespace vorn_tessary::py_bind {
namespace {

unsigned long g_main_thread = 0;

// The SIGINT action ours passes each signal on to (Python's), in one of two
// slots so that a signal never reads a half-written one.
struct sigaction g_next_action[2];
std::atomic<int> g_next_slot{0};

void count_sigint(int signo, siginfo_t* info, void* context) {
  // Python's handler first: once another thread of the operation sees the
  // count and stops, the main thread takes the error from Python's pending
  // signal. Counted first, a signal handled on another thread left a moment
  // in which the main thread raised a KeyboardInterrupt of its own and then
  // Python's signal raised a second one.
  const struct sigaction& next = g_next_action[g_next_slot.load()];
  if (next.sa_flags & SA_SIGINFO) {
    if (next.sa_sigaction) next.sa_sigaction(signo, info, context);
  } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler) {
    next.sa_handler(signo);
  }
  note_host_interrupt();
}

// Puts our counter in front of the SIGINT handler Python installed (again
// after a host's signal.signal() replaced it). Nothing to do while SIGINT
// is ignored or has the system's default action: Python does not see it.
void count_sigints() {
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == count_sigint) return;
  if (!(current.sa_flags & SA_SIGINFO) && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
    return;
  }
  const int slot = 1 - g_next_slot.load();
  g_next_action[slot] = current;
  g_next_slot.store(slot);
  struct sigaction ours = current;
  ours.sa_flags |= SA_SIGINFO;
  ours.sa_sigaction = count_sigint;
  sigaction(SIGINT, &ours, nullptr);
}

void python_interrupt_hook() {
  // A host that replaced Python's SIGINT handler is noticed within a moment.
  static std::atomic<int64_t> next_look{0};
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  if (now >= next_look.load(std::memory_order_relaxed)) {
    next_look.store(
        now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100))
                  .count(),
        std::memory_order_relaxed);
    count_sigints();
  }
  if (PyThread_get_thread_ident() != g_main_thread || !Py_IsInitialized()) return;
  const uint64_t counted = host_interrupts();
  with_gil([] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  });
  // The main thread goes on with native work: the interrupts counted so far
  // were handled (or ignored by the host's own handler).
  acknowledge_host_interrupts(counted);
}

// Whether Ctrl-C means KeyboardInterrupt in this program (SIGINT has
// Python's default handler), so that work on every thread stops.
bool sigint_stops_every_thread() {
  if (!Py_IsInitialized() || _Py_IsFinalizing()) return false;
  return with_gil([] {
    try {
      const py::object& signal = imported("signal");
      return signal.attr("getsignal")(signal.attr("SIGINT")).is(signal.attr("default_int_handler"));
    } catch (py::error_already_set&) {
      return false;
    }
  });
}

}  // namespace

void bind_runtime(py::module_&) {
  g_main_thread = imported("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  set_interrupt_hook(&python_interrupt_hook);
  set_stops_every_thread(&sigint_stops_every_thread);
  count_sigints();
  imported("atexit").attr("register")(py::cpp_function([] {
    set_interrupt_hook(nullptr);
    set_stops_every_thread(nullptr);
  }));
}

}  // namespace vorn_tessary::py_bind
