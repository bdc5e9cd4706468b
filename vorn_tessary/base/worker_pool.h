// The one shared, bounded pool of worker threads. Work split over threads
// (the pages of a document, batches) goes through run_parallel: however many
// operations run at once, the pool never holds more than max_pool_threads()
// threads; it starts them only when needed and lets them go after a while
// idle. A thread the system refuses means fewer helpers, never a failure or
// an abort: the calling thread always does its share.
//   std::atomic<int> next{0};
//   run_parallel(4, [&](unsigned slot) {
//     for (int i = next++; i < n; i = next++) { check_interrupt(); work(i); }
//   });
#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace vorn_tessary {

// Runs body(0) on the calling thread and body(1) .. body(workers - 1) on
// pool threads, as many as the pool can give now; returns once every call
// that started has returned. A helper may start late or not at all, so
// `body` shares its work through its own counter. Helpers work for the
// calling thread's operation (interrupts.h): when it is interrupted (also
// while the calling thread waits for them), they stop at their next
// check_interrupt() and the interrupt is rethrown here; otherwise the error
// of body(0), else the first helper error, is rethrown.
void run_parallel(unsigned workers, const std::function<void(unsigned slot)>& body);

// Work that takes on helpers while it runs, as it finds use for them (the
// pages left of a document, once other work has left cores idle). Made on
// the calling thread, which does its own share between add() calls; join()
// then behaves as run_parallel's return. `body` must outlive the group.
//   HelperGroup helpers(body);
//   ... if (worth_it) helpers.add(); ... body(0) ...; helpers.join(nullptr);
// Only the calling thread uses the group.
class HelperGroup {
 public:
  explicit HelperGroup(const std::function<void(unsigned slot)>& body);
  HelperGroup(const HelperGroup&) = delete;
  HelperGroup& operator=(const HelperGroup&) = delete;
  // Without join(): waits for the helpers that started, dropping their errors.
  ~HelperGroup();

  // Queues body(next slot) for a pool thread; false when the pool has no
  // thread to give now (none idle and its bound reached, or the system
  // refused one).
  bool add();
  // Helpers added so far.
  unsigned added() const;
  // Drops helpers no thread has taken yet, waits for the others, then
  // rethrows: the operation's interrupt, else `own_error` (the caller's own
  // failure), else the first helper error.
  void join(std::exception_ptr own_error);

 private:
  struct State;
  std::unique_ptr<State> state_;
  const std::function<void(unsigned)>& body_;
};

// Like run_parallel, but a helper is taken on only while a core is free of
// this process's native work (cores_idle()), so work that is split when the
// process is otherwise idle never crowds out other operations' threads.
void run_parallel_on_idle(unsigned workers, const std::function<void(unsigned slot)>& body);

// Hardware threads this process may run on (its CPU affinity), at least 1.
unsigned usable_cores();

// Threads of this process doing native work now: pool tasks queued or
// running, and threads inside a WorkingScope (a host's caller inside a
// native operation).
unsigned working_threads();
// Whether working_threads() leaves one of usable_cores() free.
bool cores_idle();

// Counts the calling thread in working_threads() while it lives.
class WorkingScope {
 public:
  WorkingScope();
  ~WorkingScope();
  WorkingScope(const WorkingScope&) = delete;
  WorkingScope& operator=(const WorkingScope&) = delete;
};

// The pool's bound: usable_cores(), at least 2.
unsigned max_pool_threads();

// What the pool holds now: threads started, and of those, running a task.
struct PoolStats {
  unsigned threads = 0;
  unsigned busy = 0;
};
PoolStats pool_stats();

// Replaces how the pool starts a thread (tests use it to refuse threads, as a
// system out of threads would, by throwing std::system_error); null
// restores std::thread.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
void set_thread_starter(ThreadStarter starter);

}  // namespace vorn_tessary
