// Process-wide locks through fork(): a host forks (multiprocessing's fork
// start method, pre-forking servers) while its other threads are inside our
// calls. A lock one of them holds at that moment stays held in the child
// for good, by a thread the child does not have, and what it guards may be
// half changed.
//
// A lock enrolled here is taken by the forking thread just before the fork
// and let go just after it, in the parent and in the child, so that no
// thread is inside it at the fork; in the child `in_child` first sets what
// it guards as the child needs it (without the parent's other threads:
// their counts and waits), then the lock is made anew.
//   static std::mutex m;
//   static const bool guarded = (hold_across_fork(m), true);
//
// Enrolled locks are leaves: a thread holding one takes no other lock,
// waits for nothing (the host's interpreter lock included: the forking
// thread holds it) and enrols nothing. Before the fork they are taken last,
// in the order enrolled, after the embedded stores' connections and the
// shared pool's lock, whose holders may take them: the pool installs these
// handlers before its own (handlers installed earlier prepare later).
#pragma once
#include <ctime>
#include <functional>
#include <new>

namespace vorn_tessary {

// Installs the fork handlers of the enrolled locks, once; thread-safe.
void install_fork_guards();

// Enrols a lock by its three steps, until end_hold_across_fork(the number
// returned); thread-safe.
unsigned long hold_across_fork(std::function<void()> lock, std::function<void()> unlock,
                               std::function<void()> remake_in_child);
void end_hold_across_fork(unsigned long enrolment);

template <class Mutex>
unsigned long hold_across_fork(Mutex& mu, std::function<void()> in_child = {}) {
  return hold_across_fork([&mu] { mu.lock(); }, [&mu] { mu.unlock(); },
                          [&mu, in_child = std::move(in_child)] {
                            if (in_child) in_child();
                            // Held by the parent's forking thread, which the
                            // child's thread is not for every kind of mutex.
                            new (&mu) Mutex();
                          });
}

// The lock of an object that threads share, enrolled for the object's life
// (declared after the lock):
//   std::mutex mu_;
//   ForkGuard mu_guard_{mu_};
class ForkGuard {
 public:
  template <class Mutex>
  explicit ForkGuard(Mutex& mu) : enrolment_(hold_across_fork(mu)) {}
  ~ForkGuard() { end_hold_across_fork(enrolment_); }
  ForkGuard(const ForkGuard&) = delete;
  ForkGuard& operator=(const ForkGuard&) = delete;

 private:
  unsigned long enrolment_;
};

// localtime_r and gmtime_r. The C library converts under a time-zone lock
// of its own that a child never gets back: a thread converting a time at
// the fork left every conversion in the child waiting. Ours convert under
// an enrolled lock, so none of our threads is converting at a fork; the
// host's own conversions run holding its interpreter lock, which the
// forking thread holds. Thread-safe.
std::tm local_time(std::time_t when);
std::tm utc_time(std::time_t when);

}  // namespace vorn_tessary
