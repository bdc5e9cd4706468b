// The one retry policy of calls to outside services: a retry configuration
// read from one form (a mapping of field names to values, each field of a
// kind that fixes what it accepts and what it raises), and the exponential
// wait before each retry. Each retrying component keeps its own record of
// the fields it accepts and names them in a table:
//   const RetryField<MyConfig> kFields[] = {{"max_retries", RetryValue::kRetries, &MyConfig::max_retries}};
//   MyConfig c = read_retry_fields<MyConfig>(json, kFields);  // fields left out keep the defaults
#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary {

// What a retry field accepts. Every field refuses a value of another type
// with TypeError "retry_config field '<name>' must be ..., not <type>" and a
// value out of range with ValueError "retry_config field '<name>' must ...".
enum class RetryValue {
  kRetries,                // an integer from 0 to 100 (a bool is none)
  kWholeRetries,           // a number that is a whole number from 0 to 100
                           // (1.5 and 2.0 are out of range, not of the wrong type)
  kSeconds,                // a finite number of 0 or more seconds
  kPositiveSeconds,        // a finite number above 0 seconds
  kPositiveSecondsOrNone,  // the same, or None (stored as no value)
  kSwitch,                 // a bool
};

// One field a configuration record accepts: its name, what it accepts and
// the member that keeps it (int for kRetries and kWholeRetries, double for kSeconds and
// kPositiveSeconds, std::optional<double> for kPositiveSecondsOrNone, bool
// for kSwitch).
template <class Config>
struct RetryField {
  std::string_view name;
  RetryValue kind;
  std::variant<int Config::*, double Config::*, std::optional<double> Config::*, bool Config::*> member;
};
template <class Config>
using RetryFields = std::span<const RetryField<Config>>;

// A checked value: int (kRetries, kWholeRetries), double (kSeconds, kPositiveSeconds),
// std::optional<double> (kPositiveSecondsOrNone) or bool (kSwitch).
using RetryScalar = std::variant<int, double, std::optional<double>, bool>;

namespace retry_detail {
struct Spec {
  std::string_view name;
  RetryValue kind;
};
// Calls set(row, value) for each entry of `fields` with the row of `specs`
// of its name and its checked value.
void read(const Json& fields, const std::vector<Spec>& specs,
          std::initializer_list<std::string_view> also_accepted,
          const std::function<void(size_t row, RetryScalar value)>& set);
Json write(const std::vector<std::pair<std::string_view, RetryScalar>>& values);
}  // namespace retry_detail

// The record of `Config`'s defaults with each entry of `fields` (a mapping;
// null: none) set, checked as its table row says. TypeError "retry_config
// must be a mapping" for another value; ValueError "retry_config has no
// field '<name>'; use <the names> or <the last>" for an unknown field.
// `also_accepted` names fields the caller reads itself: they are passed
// over here, and named in that error.
template <class Config>
Config read_retry_fields(const Json& fields, RetryFields<Config> table,
                         std::initializer_list<std::string_view> also_accepted = {}) {
  std::vector<retry_detail::Spec> specs;
  for (const RetryField<Config>& f : table) specs.push_back({f.name, f.kind});
  Config config;
  retry_detail::read(fields, specs, also_accepted, [&](size_t row, RetryScalar value) {
    std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(config.*member)>;
          config.*member = std::get<Value>(value);
        },
        table[row].member);
  });
  return config;
}

// The fields of `config` as a mapping, in the table's order (an absent
// optional as null).
template <class Config>
Json retry_fields_json(const Config& config, RetryFields<Config> table) {
  std::vector<std::pair<std::string_view, RetryScalar>> values;
  for (const RetryField<Config>& f : table) {
    values.emplace_back(f.name,
                        std::visit([&](auto member) { return RetryScalar(config.*member); }, f.member));
  }
  return retry_detail::write(values);
}

// The wait before retry number `retry` (1-based): `first` doubled for each
// retry after the first, plus `added` (a jitter), capped at `cap` and never
// below 0. Past the range of a double the cap applies.
double exponential_wait(double first, int retry, double cap, double added = 0);

}  // namespace vorn_tessary
