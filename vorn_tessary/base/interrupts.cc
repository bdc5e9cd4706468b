/*
 * Stops running work from within: check_interrupt() looks in turn at the calling thread's
 * operation, its deadline, the host's hook and the count of host interrupts, and throws at the
 * first that says stop. Threads that enter the same Interruption through an InterruptionScope
 * share its state, so an error recorded by one ends the others at their next check. Process-wide
 * state is kept in atomics, while the barred depth and its deferred calls belong to one thread and
 * need no lock.
 */
#include "vorn_tessary/base/interrupts.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

thread_local std::shared_ptr<Interruption> t_current;
std::atomic<InterruptHook> g_hook{nullptr};
std::atomic<StopsEveryThread> g_stops_every_thread{nullptr};
std::atomic<uint64_t> g_host_interrupts{0};
std::atomic<uint64_t> g_acknowledged{0};
// stops_every_thread's answer for one interrupt count: (count << 1) | yes.
std::atomic<uint64_t> g_verdict{~uint64_t{0}};
static_assert(std::atomic<uint64_t>::is_always_lock_free);  // safe in a signal handler

// Depth of nested stretches on this thread. The list below exists only while calls are queued, and
// the outermost end takes ownership of it.
thread_local int t_barred = 0;
thread_local std::vector<std::function<void()>>* t_deferred = nullptr;

}  // namespace

void begin_host_waits_barred() { ++t_barred; }

void end_host_waits_barred() {
  if (--t_barred > 0 || !t_deferred) return;
  // Detaching the list first lets a callback open a stretch of its own: what it queues goes to a
  // new list, drained when that stretch ends.
  std::unique_ptr<std::vector<std::function<void()>>> due(std::exchange(t_deferred, nullptr));
  for (auto& fn : *due) {
    try {
      fn();
    } catch (...) {
    }
  }
}

bool host_waits_barred() { return t_barred > 0; }

void when_host_waits_allowed(std::function<void()> fn) {
  if (t_barred == 0) {
    try {
      fn();
    } catch (...) {
    }
    return;
  }
  if (!t_deferred) t_deferred = new std::vector<std::function<void()>>();
  t_deferred->push_back(std::move(fn));
}

HostWaitsBarred::HostWaitsBarred() { begin_host_waits_barred(); }
HostWaitsBarred::~HostWaitsBarred() { end_host_waits_barred(); }

void Interruption::interrupt(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_) error_ = std::move(error);
  // Raised with the mutex still held, so a thread that sees the flag and then calls error() finds
  // the error in place. A null error leaves the slot free, and rethrow_if_interrupted() then
  // throws Interrupted.
  interrupted_.store(true, std::memory_order_relaxed);
}

std::exception_ptr Interruption::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void Interruption::rethrow_if_interrupted() const {
  if (!interrupted()) return;
  if (std::exception_ptr e = error()) std::rethrow_exception(e);
  throw Interrupted();
}

void Interruption::set_deadline(Clock::time_point when) {
  deadline_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
}

double Interruption::seconds_left() const {
  const Clock::time_point when{Clock::duration{deadline_.load(std::memory_order_relaxed)}};
  if (when == Clock::time_point::max()) return 1e9;
  return std::chrono::duration<double>(when - Clock::now()).count();
}

std::shared_ptr<Interruption> current_interruption() { return t_current; }

InterruptionScope::InterruptionScope(std::shared_ptr<Interruption> interruption)
    : previous_(std::exchange(t_current, std::move(interruption))) {}

InterruptionScope::~InterruptionScope() { t_current = std::move(previous_); }

void check_interrupt() {
  Interruption* op = t_current.get();
  if (op && op->interrupted()) throw Interrupted();
  if (op && op->seconds_left() <= 0) {
    // interrupt() keeps the first error, so if another thread has just recorded one, the next line
    // throws that instead of the time-out.
    op->interrupt(std::make_exception_ptr(TimeoutError("the operation ran past its deadline")));
    op->rethrow_if_interrupted();
  }
  // Both the host's hook and its verdict below may wait for the host.
  if (t_barred > 0) return;
  InterruptHook hook = g_hook.load(std::memory_order_acquire);
  if (hook) {
    try {
      hook();
    } catch (...) {
      if (op) op->interrupt(std::current_exception());
      throw;
    }
  }
  // A host interrupt not yet acknowledged: it ends the work on this thread
  // too, when the host says so (asked once per interrupt).
  const uint64_t count = g_host_interrupts.load(std::memory_order_relaxed);
  uint64_t handled = g_acknowledged.load(std::memory_order_relaxed);
  if (op) handled = std::max(handled, op->outlasted_host_interrupts());
  if (count <= handled) return;
  uint64_t verdict = g_verdict.load(std::memory_order_relaxed);
  // The starting value of all ones holds a count no real interrupt reaches, so the first one asks
  // the host. Count 3 with a yes is stored as 7: 7 >> 1 is 3 again, and the low bit is the answer.
  if ((verdict >> 1) != count) {
    StopsEveryThread stops = g_stops_every_thread.load(std::memory_order_acquire);
    verdict = (count << 1) | (stops && stops() ? 1 : 0);
    g_verdict.store(verdict, std::memory_order_relaxed);
  }
  if (!(verdict & 1)) return;
  if (op) op->interrupt(std::make_exception_ptr(Interrupted()));
  throw Interrupted();
}

uint64_t host_interrupts() { return g_host_interrupts.load(std::memory_order_relaxed); }

void acknowledge_host_interrupts(uint64_t count) {
  // The mark only rises: a failed exchange reloads seen, so a late call with 2 after 5 changes
  // nothing.
  uint64_t seen = g_acknowledged.load(std::memory_order_relaxed);
  while (seen < count && !g_acknowledged.compare_exchange_weak(seen, count)) {
  }
}

void note_host_interrupt() { g_host_interrupts.fetch_add(1, std::memory_order_relaxed); }

void set_stops_every_thread(StopsEveryThread stops_every_thread) {
  g_stops_every_thread.store(stops_every_thread, std::memory_order_release);
}

void sleep_observing(double seconds) {
  const auto until = Interruption::Clock::now() + std::chrono::duration_cast<Interruption::Clock::duration>(
                                                      std::chrono::duration<double>(std::max(seconds, 0.0)));
  for (;;) {
    // Checked before the time left, so even a zero or negative wait throws on a pending interrupt.
    // A wait of 0.12 s sleeps about 0.05, 0.05 and 0.02.
    check_interrupt();
    const double left = std::chrono::duration<double>(until - Interruption::Clock::now()).count();
    if (left <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, kInterruptPollSeconds)));
  }
}

void set_interrupt_hook(InterruptHook hook) { g_hook.store(hook, std::memory_order_release); }

}  // namespace vorn_tessary
