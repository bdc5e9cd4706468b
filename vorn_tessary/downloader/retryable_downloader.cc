/*
 * Holds the retry settings' JSON form and the wait between attempts. One field table drives both
 * reading and writing, so the two directions share their names and value kinds. RetryExecutor
 * keeps a sleep and a random source that can be replaced, and wait_after() uses them to compute a
 * wait, announce it and then sleep.
 */
#include "vorn_tessary/downloader/retryable_downloader.h"

#include <random>
#include <string>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/retry_policy.h"

namespace vorn_tessary::downloader {

namespace {

using RetryValue = vorn_tessary::RetryValue;

const RetryField<RetryConfig> kFields[] = {
    {"max_retries", RetryValue::kRetries, &RetryConfig::max_retries},
    {"base_delay", RetryValue::kSeconds, &RetryConfig::base_delay},
    {"max_delay", RetryValue::kSeconds, &RetryConfig::max_delay},
    {"jitter", RetryValue::kSwitch, &RetryConfig::jitter},
    {"timeout", RetryValue::kPositiveSecondsOrNone, &RetryConfig::timeout},
};

double default_random() {
  // Each thread seeds and owns its engine, so drawing a number needs no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

RetryConfig RetryConfig::from_json(const Json& fields) {
  // retry_on_exceptions holds Python classes: the binding reads it.
  return read_retry_fields<RetryConfig>(fields, kFields, {"retry_on_exceptions"});
}

Json RetryConfig::to_json() const { return retry_fields_json<RetryConfig>(*this, kFields); }

double retry_wait(const RetryConfig& config, int attempt, double uniform) {
  return exponential_wait(config.base_delay, attempt, config.max_delay, config.jitter ? uniform : 0.0);
}

RetryExecutor::RetryExecutor(const RetryConfig& config, Sleep sleep, Random random)
    : config_(config), sleep_(std::move(sleep)), random_(std::move(random)) {
  // An empty function means the default here and in the setters, so wait_after() can call both
  // members without checking them.
  if (!sleep_) sleep_ = sleep_observing;
  if (!random_) random_ = default_random;
}

void RetryExecutor::set_sleep(Sleep sleep) { sleep_ = sleep ? std::move(sleep) : Sleep(sleep_observing); }

void RetryExecutor::set_random(Random random) {
  random_ = random ? std::move(random) : Random(default_random);
}

void RetryExecutor::wait_after(int attempt, const std::exception_ptr& error,
                               const BeforeSleep& before_sleep) {
  // With jitter off no random number is drawn, and a replaced source is left untouched.
  const double wait = retry_wait(config_, attempt, config_.jitter ? random_() : 0.0);
  // The hook hears the exact wait before it begins; if it throws, the sleep is skipped.
  if (before_sleep) before_sleep(attempt, attempts(), wait, error);
  sleep_(wait);
}

}  // namespace vorn_tessary::downloader
