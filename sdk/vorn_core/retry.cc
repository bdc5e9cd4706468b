#include "vorn_core/retry.h"

#include <algorithm>
#include <string>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_core {

using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

namespace {

double number_field(const std::string& name, const Json& v) {
  if (v.is_boolean() || !v.is_number()) {
    throw TypeError("retry_config field '" + name + "' must be a number, not " +
                    vorn_tessary::py_type_name(v));
  }
  return v.get<double>();
}

}  // namespace

RetryConfig RetryConfig::from_json(const Json& fields) {
  RetryConfig c;
  if (fields.is_null()) return c;
  if (!fields.is_object()) throw TypeError("retry_config must be a mapping");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    const double v = number_field(key, it.value());
    if (key == "max_retries") {
      if (!it.value().is_number_integer() || v < 0 || v > 100) {
        throw ValueError("retry_config field 'max_retries' must be a whole number from 0 to 100");
      }
      c.max_retries = static_cast<int>(v);
    } else if (key == "timeout") {
      if (!(v > 0)) throw ValueError("retry_config field 'timeout' must be above 0 seconds");
      c.timeout = v;
    } else if (key == "initial_delay") {
      if (!(v >= 0)) throw ValueError("retry_config field 'initial_delay' must be 0 or more seconds");
      c.initial_delay = v;
    } else if (key == "max_delay") {
      if (!(v >= 0)) throw ValueError("retry_config field 'max_delay' must be 0 or more seconds");
      c.max_delay = v;
    } else {
      throw ValueError("retry_config has no field " + vorn_tessary::repr_str(key) +
                       "; use max_retries, timeout, initial_delay or max_delay");
    }
  }
  return c;
}

Json RetryConfig::to_json() const {
  return {{"max_retries", max_retries}, {"timeout", timeout}, {"initial_delay", initial_delay},
          {"max_delay", max_delay}};
}

double RetryConfig::delay_before(int retry) const {
  double d = initial_delay;
  for (int i = 1; i < retry && d < max_delay; ++i) d *= 2;
  return std::min(d, max_delay);
}

}  // namespace vorn_core
