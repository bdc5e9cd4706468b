// The browser client's errors, which every part of it raises.
#pragma once
#include <stdexcept>

namespace vorn_tessary::browser {

// A failure the browser reports or a broken session; its text carries the
// browser's network error name where there is one ("net::ERR_NAME_NOT_RESOLVED
// at https://...").
class BrowserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wait that ran past its time limit: "Timeout 5000ms exceeded.".
class BrowserTimeoutError : public BrowserError {
 public:
  using BrowserError::BrowserError;
};

}  // namespace vorn_tessary::browser
