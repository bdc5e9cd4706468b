// Test helpers of the chunker tests.
#pragma once
#include <functional>
#include <string>

namespace vorn_tessary::chunker {

// The message of the `Error` that `f` raises; "no error" when it raises none.
template <class Error>
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace vorn_tessary::chunker
