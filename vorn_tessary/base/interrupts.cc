#include "vorn_tessary/base/interrupts.h"

#include <utility>

namespace vorn_tessary {
namespace {

thread_local std::shared_ptr<Interruption> t_current;
std::atomic<InterruptHook> g_hook{nullptr};

}  // namespace

void Interruption::interrupt(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_) error_ = std::move(error);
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

std::shared_ptr<Interruption> current_interruption() { return t_current; }

InterruptionScope::InterruptionScope(std::shared_ptr<Interruption> interruption)
    : previous_(std::exchange(t_current, std::move(interruption))) {}

InterruptionScope::~InterruptionScope() { t_current = std::move(previous_); }

void check_interrupt() {
  Interruption* op = t_current.get();
  if (op && op->interrupted()) throw Interrupted();
  InterruptHook hook = g_hook.load(std::memory_order_acquire);
  if (!hook) return;
  try {
    hook();
  } catch (...) {
    if (op) op->interrupt(std::current_exception());
    throw;
  }
}

void set_interrupt_hook(InterruptHook hook) { g_hook.store(hook, std::memory_order_release); }

}  // namespace vorn_tessary
