// vorn_core::RetryConfig: how a call to an outside service is retried and
// timed. The language-model invokers take one; Python builds it from
// keyword arguments (vorn_core.utils.retry.RetryConfig).
//   RetryConfig r = RetryConfig::from_json({{"max_retries", 5}, {"timeout", 30}});
#pragma once
#include "vorn_core/json_fwd.h"

namespace vorn_core {

// Fields: "max_retries" (retries after the first attempt, 0 to 100; default
// 3), "timeout" (seconds per attempt, above 0; default 60), "initial_delay"
// and "max_delay" (the wait before the first retry, doubled for each further
// one up to max_delay; default 1 and 10 seconds, shortened by up to a
// quarter at random; a server's Retry-After of up to 60 seconds replaces
// it). Only rate limits, time-outs, connection failures and server errors
// (5xx) are retried. A plain value: threads may share one.
struct RetryConfig {
  int max_retries = 3;
  double timeout = 60;
  double initial_delay = 1;
  double max_delay = 10;

  // From a mapping of field names to values (null: the defaults);
  // ValueError names an unknown field or a value out of range, TypeError a
  // value of the wrong type.
  static RetryConfig from_json(const Json& fields);
  Json to_json() const;
  // The wait before retry number `retry` (1-based).
  double delay_before(int retry) const;

  bool operator==(const RetryConfig&) const = default;
};

}  // namespace vorn_core
