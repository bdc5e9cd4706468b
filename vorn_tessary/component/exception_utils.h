// normalize_errors: runs a component's operation so that every ordinary
// failure leaving it follows the core SDK's error convention. Errors of that
// convention (the coded family, the regulation errors, a host's own) and
// interrupts pass unchanged; anything else is logged once at warning level
// with its traceback and replaced by UnexpectedError naming the component,
// with the caught error as its cause.
//   Json load(...) const override {
//     return normalize_errors("MuPDFLoader", [&] { return load_impl(...); });
//   }
#pragma once
#include <exception>
#include <string_view>
#include <utility>

#include "vorn_core/exceptions.h"

namespace vorn_tessary {

// Rethrows `error` unchanged when it follows the convention or interrupts,
// otherwise logs it and throws UnexpectedError for `component`.
[[noreturn]] void rethrow_normalized(std::string_view component, std::exception_ptr error);

// Whether `error` is an interrupt rather than a failure: Interrupted (from
// interrupts.h), the error an interrupted operation recorded, or what the
// host calls one (KeyboardInterrupt, SystemExit).
bool is_interrupt(std::exception_ptr error);

// Rethrows `error` when it is an interrupt. Every site where a failure
// becomes a result (a result dictionary, a logged warning, another error)
// calls it first, so that Ctrl-C is never turned into a failure.
//   catch (const std::exception&) {
//     rethrow_if_interrupt(std::current_exception());
//     return failure_result(...);
//   }
inline void rethrow_if_interrupt(std::exception_ptr error) {
  if (is_interrupt(error)) std::rethrow_exception(error);
}

// The one form of "a failure becomes a result": answers what `work` returns;
// an error is handed to `on_failure`, whose answer (a result dictionary) is
// returned instead, or which throws another error; an interrupt always
// propagates and never reaches `on_failure`.
//   return failure_as_result([&] { return write(chunks); },
//                            [&](std::exception_ptr e) { return failed(e); });
template <class Work, class OnFailure>
auto failure_as_result(Work&& work, OnFailure&& on_failure) -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    rethrow_if_interrupt(error);
    return std::forward<OnFailure>(on_failure)(error);
  }
}

// "Log and go on": runs `work` and returns true; an error is handed to
// `on_error` (which logs it) and false is returned, except an interrupt,
// which always propagates.
//   log_and_go_on([&] { cache->store(key, value); },
//                 [&](std::exception_ptr e) { log.info(...); });
template <class Work, class OnError>
bool log_and_go_on(Work&& work, OnError&& on_error) {
  return failure_as_result(
      [&] {
        std::forward<Work>(work)();
        return true;
      },
      [&](std::exception_ptr error) {
        std::forward<OnError>(on_error)(error);
        return false;
      });
}

template <class F>
decltype(auto) normalize_errors(std::string_view component, F&& operation) {
  try {
    return std::forward<F>(operation)();
  } catch (const vorn_core::BaseError&) {
    throw;
  } catch (...) {
    rethrow_normalized(component, std::current_exception());
  }
}

}  // namespace vorn_tessary
