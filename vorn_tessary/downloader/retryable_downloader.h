// The retrying base of the downloaders that reach a remote service: their
// retry settings, the exponential waits between attempts (the same numbers
// as tenacity's wait_exponential and wait_exponential_jitter) and the
// executor that runs one network attempt under them.
//   RetryExecutor retry(RetryConfig::from_json({{"max_retries", 2}}));
//   auto body = retry.run([&] { return fetch(url); }, is_transient, log_retry);
#pragma once
#include <exception>
#include <functional>
#include <optional>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::downloader {

inline constexpr int kDefaultMaxRetries = 3;

// Fields: "max_retries" (retries after the first attempt, 0 to 100),
// "base_delay" (seconds: the first wait with jitter, the multiplier of the
// waits without), "max_delay" (seconds: cap on each wait), "jitter" (a
// uniform draw from [0, 1) seconds added to each wait) and "timeout"
// (seconds per request above 0, or null for none). A plain value: threads may
// share one.
struct RetryConfig {
  int max_retries = kDefaultMaxRetries;
  double base_delay = 1.0;
  double max_delay = 10.0;
  bool jitter = true;
  std::optional<double> timeout;

  // From a mapping of field names to values; fields left out keep the
  // defaults above. ValueError names an unknown field or a value out of
  // range, TypeError a value of the wrong type.
  static RetryConfig from_json(const Json& fields);
  // The fields in declaration order.
  Json to_json() const;

  bool operator==(const RetryConfig&) const = default;
};

// The wait after failed attempt `attempt` (1-based): base * 2^(attempt-1),
// plus `uniform` (a draw from [0, 1)) when `jitter`, capped at `max_delay`
// and never below 0.
double retry_wait(const RetryConfig& config, int attempt, double uniform);

// Runs an attempt up to max_retries + 1 times. The waits block the calling
// thread through `sleep` (default: a sleep that observes interrupts) and take
// their jitter from `random` (default: a per-thread generator); both are
// replaceable so tests can pin them. Threads may share an executor when its
// sleep and random source may be called from several threads (the defaults
// may).
class RetryExecutor {
 public:
  using Sleep = std::function<void(double seconds)>;
  using Random = std::function<double()>;
  using ShouldRetry = std::function<bool(const std::exception_ptr& error)>;
  // Called before each wait with the attempt that failed, the total number of
  // attempts, the coming wait and the attempt's error.
  using BeforeSleep =
      std::function<void(int attempt, int attempts, double wait, const std::exception_ptr& error)>;

  explicit RetryExecutor(const RetryConfig& config, Sleep sleep = {}, Random random = {});

  int attempts() const { return config_.max_retries + 1; }
  const RetryConfig& config() const { return config_; }
  void set_sleep(Sleep sleep);
  void set_random(Random random);

  // The attempt's result. An error `should_retry` refuses, or the error of the
  // last attempt, propagates unchanged; before each retry `before_sleep` (if
  // set) runs, then the wait.
  template <class Attempt>
  auto run(Attempt&& attempt, const ShouldRetry& should_retry, const BeforeSleep& before_sleep = {})
      -> decltype(attempt()) {
    for (int n = 1;; ++n) {
      try {
        return attempt();
      } catch (...) {
        std::exception_ptr error = std::current_exception();
        if (n >= attempts() || !should_retry(error)) throw;
        wait_after(n, error, before_sleep);
      }
    }
  }

 private:
  void wait_after(int attempt, const std::exception_ptr& error, const BeforeSleep& before_sleep);

  RetryConfig config_;
  Sleep sleep_;
  Random random_;
};

}  // namespace vorn_tessary::downloader
