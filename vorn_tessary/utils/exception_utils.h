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
[[noreturn]] void rethrow_normalized(std::string_view component,
                                     std::exception_ptr error);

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
