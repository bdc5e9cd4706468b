// Interrupts: long native work stops soon after the host asks it to (Ctrl-C
// in a Python host) or its deadline passes. Work calls check_interrupt() at least once per page,
// batch or request; it throws the host's own error (KeyboardInterrupt) when
// an interrupt is pending, on the thread that receives them, and on every
// thread that works for the same operation (worker_pool.h) it throws
// Interrupted once that operation has been interrupted.
//   for (int page = 0; page < n; ++page) { check_interrupt(); load(page); }
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn_tessary {

// Thrown on the other threads of an interrupted operation. Never reaches a
// host: the operation rethrows the interrupt itself (`Interruption::error`).
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "operation interrupted"; }
};

// The context of one operation, shared by the threads working for it: its
// interrupt state and an optional deadline. Every wait of the operation
// (HTTP transfers, back-off sleeps, store busy waits, pool joins) observes
// it through check_interrupt(). Thread-safe.
class Interruption {
 public:
  using Clock = std::chrono::steady_clock;

  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }
  // Records the first interrupt (the host's error); later ones are dropped.
  void interrupt(std::exception_ptr error);
  // The recorded error, or null.
  std::exception_ptr error() const;
  // Rethrows the recorded error, if any.
  void rethrow_if_interrupted() const;

  // Past `when`, check_interrupt() raises TimeoutError in the operation.
  void set_deadline(Clock::time_point when);
  // Seconds left before the deadline; a large number without one.
  double seconds_left() const;

  // Host interrupts up to `count` do not stop this operation: it is the
  // clean-up after them, on whichever thread the interrupted work ran. A
  // later one (a second Ctrl-C) does.
  void outlast_host_interrupts(uint64_t count) { outlasted_.store(count, std::memory_order_relaxed); }
  uint64_t outlasted_host_interrupts() const { return outlasted_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> interrupted_{false};
  std::atomic<Clock::rep> deadline_{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<uint64_t> outlasted_{0};
  mutable std::mutex mutex_;
  std::exception_ptr error_;
};

// The operation the calling thread works for (null outside one).
std::shared_ptr<Interruption> current_interruption();

// Makes `interruption` the calling thread's operation for its lifetime;
// restores the previous one after.
class InterruptionScope {
 public:
  explicit InterruptionScope(std::shared_ptr<Interruption> interruption);
  InterruptionScope(const InterruptionScope&) = delete;
  InterruptionScope& operator=(const InterruptionScope&) = delete;
  ~InterruptionScope();

 private:
  std::shared_ptr<Interruption> previous_;
};

// Throws when the operation is interrupted or the host has an interrupt
// pending: the host's error on its signal thread (also recorded in the
// operation), Interrupted elsewhere; TimeoutError once the operation's
// deadline has passed.
void check_interrupt();

// Sleeps `seconds` (a back-off, a store's busy wait), waking at least every
// 50 ms to check_interrupt(), so an interrupt ends the wait within that.
void sleep_observing(double seconds);

// How long one step of a wait may last before it looks for an interrupt.
inline constexpr double kInterruptPollSeconds = 0.05;

// Installed by the host: throws its interrupt error when one is pending and
// the calling thread is the one that may take it; otherwise returns.
using InterruptHook = void (*)();
void set_interrupt_hook(InterruptHook hook);

// Counts an interrupt of the host as it arrives (Ctrl-C); a signal handler
// may call it. From then on, work on the other threads stops too (its
// check_interrupt() throws Interrupted), when the host says that its
// interrupts stop all work (`stops_every_thread`, installed by the host,
// returns true), until the host's own thread acknowledges the interrupt by
// going on with native work. Without the hook only the host's thread stops.
void note_host_interrupt();
uint64_t host_interrupts();
// Called by the host on its signal thread once interrupts up to `count`
// have been handled there (no error pending) and native work goes on.
void acknowledge_host_interrupts(uint64_t count);
using StopsEveryThread = bool (*)();
void set_stops_every_thread(StopsEveryThread stops_every_thread);

// A stretch of the calling thread in which it holds a lock that a fork of
// the process waits for (an embedded store's connection): it must not wait
// for the host meanwhile (a Python host's interpreter lock, which the
// forking thread holds). check_interrupt() then leaves the host's hook and
// its verdict alone (a host interrupt is seen at the first check after the
// stretch), and log records wait for its end. Stretches nest.
//   HostWaitsBarred barred;  // ... the connection's statements ...
class HostWaitsBarred {
 public:
  HostWaitsBarred();
  ~HostWaitsBarred();
  HostWaitsBarred(const HostWaitsBarred&) = delete;
  HostWaitsBarred& operator=(const HostWaitsBarred&) = delete;
};
// The same as begin/end calls, for a lock's own lock() and unlock().
void begin_host_waits_barred();
void end_host_waits_barred();
bool host_waits_barred();
// Runs `fn` when the calling thread's stretch ends (at once outside one),
// in the order given. What `fn` throws is dropped.
void when_host_waits_allowed(std::function<void()> fn);

}  // namespace vorn_tessary
