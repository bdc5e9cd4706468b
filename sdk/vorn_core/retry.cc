/*
 * Ties the fields of RetryConfig to their JSON names and value rules in one table. Reading and
 * writing both go through it, so a new field needs an entry there to appear in either direction.
 */
#include "vorn_core/retry.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/retry_policy.h"

namespace vorn_core {

namespace {

using vorn_tessary::RetryValue;

const vorn_tessary::RetryField<RetryConfig> kFields[] = {
    {"max_retries", RetryValue::kWholeRetries, &RetryConfig::max_retries},
    {"timeout", RetryValue::kPositiveSeconds, &RetryConfig::timeout},
    {"initial_delay", RetryValue::kSeconds, &RetryConfig::initial_delay},
    {"max_delay", RetryValue::kSeconds, &RetryConfig::max_delay},
};

}  // namespace

RetryConfig RetryConfig::from_json(const Json& fields) {
  return vorn_tessary::read_retry_fields<RetryConfig>(fields, kFields);
}

Json RetryConfig::to_json() const { return vorn_tessary::retry_fields_json<RetryConfig>(*this, kFields); }

// By the field rules in the header, the defaults give 1, 2, 4, 8 and then 10 seconds, before any
// random shortening.
double RetryConfig::delay_before(int retry) const {
  return vorn_tessary::exponential_wait(initial_delay, retry, max_delay);
}

}  // namespace vorn_core
