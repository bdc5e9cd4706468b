#include "vorn_tessary/downloader/retryable_downloader.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/py_str_repr.h"

namespace vorn_tessary::downloader {

namespace {

double seconds_field(const std::string& name, const Json& v) {
  if (v.is_boolean() || !v.is_number()) {
    throw TypeError("retry_config field '" + name + "' must be a number, not " + std::string(py_type_name(v)));
  }
  const double d = v.get<double>();
  if (!(d >= 0) || std::isinf(d)) {
    throw ValueError("retry_config field '" + name + "' must be a finite number of 0 or more seconds");
  }
  return d;
}

double default_random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

RetryConfig RetryConfig::from_json(const Json& fields) {
  RetryConfig c;
  if (fields.is_null()) return c;
  if (!fields.is_object()) throw TypeError("retry_config must be a mapping");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "max_retries") {
      if (v.is_boolean() || !v.is_number_integer()) {
        throw TypeError("retry_config field 'max_retries' must be an integer, not " + std::string(py_type_name(v)));
      }
      const auto n = v.get<long long>();
      if (n < 0 || n > 100) throw ValueError("retry_config field 'max_retries' must be from 0 to 100");
      c.max_retries = static_cast<int>(n);
    } else if (key == "base_delay") {
      c.base_delay = seconds_field(key, v);
    } else if (key == "max_delay") {
      c.max_delay = seconds_field(key, v);
    } else if (key == "jitter") {
      if (!v.is_boolean()) throw TypeError("retry_config field 'jitter' must be a bool, not " + std::string(py_type_name(v)));
      c.jitter = v.get<bool>();
    } else if (key == "timeout") {
      if (v.is_null()) {
        c.timeout.reset();
      } else {
        const double t = seconds_field(key, v);
        if (!(t > 0)) throw ValueError("retry_config field 'timeout' must be above 0 seconds or None");
        c.timeout = t;
      }
    } else {
      throw ValueError("retry_config has no field " + repr_str(key) +
                       "; use max_retries, base_delay, max_delay, jitter, timeout or retry_on_exceptions");
    }
  }
  return c;
}

Json RetryConfig::to_json() const {
  Json j = Json::object();
  j["max_retries"] = max_retries;
  j["base_delay"] = base_delay;
  j["max_delay"] = max_delay;
  j["jitter"] = jitter;
  j["timeout"] = timeout ? Json(*timeout) : Json(nullptr);
  return j;
}

double retry_wait(const RetryConfig& config, int attempt, double uniform) {
  // 2^(attempt-1) overflows a double past attempt 1024; the cap then applies,
  // as it does where Python's float conversion overflows.
  const double grown = std::ldexp(config.base_delay, attempt - 1);
  const double result = config.jitter ? grown + uniform : grown;
  if (std::isnan(result)) return config.max_delay;
  return std::max(0.0, std::min(result, config.max_delay));
}

RetryExecutor::RetryExecutor(const RetryConfig& config, Sleep sleep, Random random)
    : config_(config), sleep_(std::move(sleep)), random_(std::move(random)) {
  if (!sleep_) sleep_ = sleep_observing;
  if (!random_) random_ = default_random;
}

void RetryExecutor::set_sleep(Sleep sleep) { sleep_ = sleep ? std::move(sleep) : Sleep(sleep_observing); }

void RetryExecutor::set_random(Random random) { random_ = random ? std::move(random) : Random(default_random); }

void RetryExecutor::wait_after(int attempt, const std::exception_ptr& error, const BeforeSleep& before_sleep) {
  const double wait = retry_wait(config_, attempt, config_.jitter ? random_() : 0.0);
  if (before_sleep) before_sleep(attempt, attempts(), wait, error);
  sleep_(wait);
}

}  // namespace vorn_tessary::downloader
