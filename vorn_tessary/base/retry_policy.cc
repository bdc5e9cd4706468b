/*
 * Checks retry settings given as JSON, writes them back as JSON and computes the wait before a
 * retry. read() matches each key to a row of the specs, has checked() turn the value into the
 * RetryScalar alternative its kind calls for, and hands both to `set`; write() goes the other way.
 * The alternative must fit the member that receives it, as read_retry_fields takes it out with
 * std::get, which throws on a mismatch.
 */
#include "vorn_tessary/base/retry_policy.h"

#include <algorithm>
#include <cmath>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/py_str_repr.h"

namespace vorn_tessary::retry_detail {

namespace {

std::string field(std::string_view name) { return "retry_config field '" + std::string(name) + "'"; }

void require_number(std::string_view name, const Json& v) {
  if (v.is_boolean() || !v.is_number()) {
    throw TypeError(field(name) + " must be a number, not " + py_type_name(v));
  }
}

double seconds(std::string_view name, const Json& v) {
  require_number(name, v);
  const double d = v.get<double>();
  // Written as a negation so that NaN, which fails the comparison, is refused too.
  if (!(d >= 0) || std::isinf(d)) {
    throw ValueError(field(name) + " must be a finite number of 0 or more seconds");
  }
  return d;
}

RetryScalar checked(std::string_view name, RetryValue kind, const Json& v) {
  switch (kind) {
    case RetryValue::kRetries: {
      if (v.is_boolean() || !v.is_number_integer()) {
        throw TypeError(field(name) + " must be an integer, not " + py_type_name(v));
      }
      // An unsigned value too large for long long turns negative here and so fails the range
      // check.
      const auto n = v.get<long long>();
      if (n < 0 || n > 100) throw ValueError(field(name) + " must be from 0 to 100");
      // The cast selects the int alternative of RetryScalar; the range check has made it lossless.
      return static_cast<int>(n);
    }
    case RetryValue::kWholeRetries: {
      require_number(name, v);
      // The type test comes first: get<long long>() would cut 1.5 down to 1 and accept it.
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 100) {
        throw ValueError(field(name) + " must be a whole number from 0 to 100");
      }
      return static_cast<int>(v.get<long long>());
    }
    case RetryValue::kSeconds:
      return seconds(name, v);
    case RetryValue::kPositiveSeconds:
    case RetryValue::kPositiveSecondsOrNone: {
      const bool none_too = kind == RetryValue::kPositiveSecondsOrNone;
      if (none_too && v.is_null()) return std::optional<double>();
      const double t = seconds(name, v);
      if (!(t > 0)) throw ValueError(field(name) + " must be above 0 seconds" + (none_too ? " or None" : ""));
      // Wrapped again so that the variant holds the optional alternative, not the double one.
      if (none_too) return std::optional<double>(t);
      return t;
    }
    case RetryValue::kSwitch:
      if (!v.is_boolean()) throw TypeError(field(name) + " must be a bool, not " + py_type_name(v));
      return v.get<bool>();
  }
  return {};
}

}  // namespace

// Entries are handled one by one, so those before a bad one have already reached `set` when the
// error is thrown.
void read(const Json& fields, const std::vector<Spec>& specs,
          std::initializer_list<std::string_view> also_accepted,
          const std::function<void(size_t row, RetryScalar value)>& set) {
  if (fields.is_null()) return;
  if (!fields.is_object()) throw TypeError("retry_config must be a mapping");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    auto row = std::find_if(specs.begin(), specs.end(), [&](const Spec& s) { return s.name == key; });
    if (row != specs.end()) {
      set(static_cast<size_t>(row - specs.begin()), checked(key, row->kind, it.value()));
      continue;
    }
    if (std::find(also_accepted.begin(), also_accepted.end(), key) != also_accepted.end()) continue;
    std::vector<std::string_view> names;
    for (const Spec& s : specs) names.push_back(s.name);
    names.insert(names.end(), also_accepted.begin(), also_accepted.end());
    std::string use;
    for (size_t i = 0; i < names.size(); ++i) {
      // Joins the names a, b and c as "a, b or c".
      if (i > 0) use += i + 1 == names.size() ? " or " : ", ";
      use += names[i];
    }
    throw ValueError("retry_config has no field " + repr_str(key) + "; use " + use);
  }
}

Json write(const std::vector<std::pair<std::string_view, RetryScalar>>& values) {
  Json out = Json::object();
  for (const auto& [name, value] : values) {
    Json& slot = out[std::string(name)];
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // The branch is chosen at compile time because the lambda is instantiated for each
          // alternative, and *v does not compile for an int.
          if constexpr (std::is_same_v<V, std::optional<double>>) {
            slot = v ? Json(*v) : Json(nullptr);
          } else {
            slot = v;
          }
        },
        value);
  }
  return out;
}

}  // namespace vorn_tessary::retry_detail

namespace vorn_tessary {

// With first 1 and cap 10, retry 4 gives 1 * 2^3 = 8, and retry 5 gives 16, cut to 10. `added`
// joins before the cap, so a jitter cannot push the wait past it.
double exponential_wait(double first, int retry, double cap, double added) {
  // 2^(retry-1) overflows a double past retry 1024; the cap then applies,
  // as it does where Python's float conversion overflows.
  const double result = std::ldexp(first, retry - 1) + added;
  // Without this test a NaN would pass through min and max and come out as a wait of 0.
  if (std::isnan(result)) return cap;
  return std::max(0.0, std::min(result, cap));
}

}  // namespace vorn_tessary
