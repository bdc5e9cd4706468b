// Interrupts: long native work stops soon after the host asks it to (Ctrl-C
// in a Python host). Work calls check_interrupt() at least once per page,
// batch or request; it throws the host's own error (KeyboardInterrupt) when
// an interrupt is pending, on the thread that receives them, and on every
// thread that works for the same operation (worker_pool.h) it throws
// Interrupted once that operation has been interrupted.
//   for (int page = 0; page < n; ++page) { check_interrupt(); load(page); }
#pragma once
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace vorn_tessary {

// Thrown on the other threads of an interrupted operation. Never reaches a
// host: the operation rethrows the interrupt itself (`Interruption::error`).
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "operation interrupted"; }
};

// The interrupt state of one operation, shared by the threads working for
// it. Thread-safe.
class Interruption {
 public:
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }
  // Records the first interrupt (the host's error); later ones are dropped.
  void interrupt(std::exception_ptr error);
  // The recorded error, or null.
  std::exception_ptr error() const;
  // Rethrows the recorded error, if any.
  void rethrow_if_interrupted() const;

 private:
  std::atomic<bool> interrupted_{false};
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
// operation), Interrupted elsewhere.
void check_interrupt();

// Installed by the host: throws its interrupt error when one is pending and
// the calling thread is the one that may take it; otherwise returns.
using InterruptHook = void (*)();
void set_interrupt_hook(InterruptHook hook);

}  // namespace vorn_tessary
