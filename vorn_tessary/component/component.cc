/*
 * Implements the name a component reports and the reading of its keyword options. A host's
 * subclass name reaches a component either through a thread-local pointer that the next
 * construction consumes, or through a later call; once stored, it wins over the native class name.
 * Option reads go through two lookups, one that treats None as absent and one that keeps it, and
 * the choice between them decides what None means for a given read. Values of the wrong type end
 * in one of two throwing helpers, one for configuration errors and one for Python-style type
 * errors.
 */
#include "vorn_tessary/component/component.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {

namespace {
// The name the next component constructed on this thread takes.
thread_local const std::string* t_constructing_as = nullptr;
}  // namespace

// Clears the pointer when taking the name, so components built later in the same scope, such as
// members of the outer one, keep their own names.
Component::Component() {
  if (const std::string* name = t_constructing_as) {
    t_constructing_as = nullptr;
    set_host_class_name(*name);
  }
}

// Stores the pointer and not the string, so the caller must keep the string alive until a
// component has taken it. A null pointer hides an outer scope's name for as long as this scope
// lasts.
Component::ConstructingAs::ConstructingAs(const std::string* host_class_name) : outer_(t_constructing_as) {
  t_constructing_as = host_class_name;
}

// Restores the outer state whether the name was taken or the construction threw first, so no name
// leaks into a later, unrelated construction.
Component::ConstructingAs::~ConstructingAs() { t_constructing_as = outer_; }

// Does not consume a pending ConstructingAs name; a copy takes its name from `other`.
Component::Component(const Component& other) { *this = other; }

Component& Component::operator=(const Component& other) {
  if (this == &other) return *this;
  const std::string* name = other.host_name_.load(std::memory_order_acquire);
  // The copy is allocated before the exchange, so a failed allocation leaves the old name in
  // place. Assigning from an unnamed component clears the name. The old string is freed at once,
  // so no other thread may be using this component's name during an assignment.
  delete host_name_.exchange(name ? new std::string(*name) : nullptr);
  return *this;
}

Component::~Component() { delete host_name_.load(); }

std::string Component::component_name() const {
  // Acquire pairs with the exchange that published the pointer, so the string's contents are
  // visible too.
  const std::string* name = host_name_.load(std::memory_order_acquire);
  return name ? *name : class_name();
}

void Component::set_host_class_name(const std::string& name) {
  // Spares the allocation when a name is already set; the compare-exchange below decides between
  // threads that both get past this check.
  if (host_name_.load(std::memory_order_acquire)) return;
  auto* fresh = new std::string(name);
  const std::string* expected = nullptr;
  // The thread that loses the race frees its own string, and the winner's stays until assignment
  // or destruction.
  if (!host_name_.compare_exchange_strong(expected, fresh)) delete fresh;
}

Json Component::stable_attributes() const { return Json::object(); }

Options::Options(const Json& options, std::string component)
    : options_(options), component_(std::move(component)) {}

// Absent and None both give null here, which is why the typed reads return "not given" for either.
const Json* Options::raw(std::string_view name) const {
  if (!options_.is_object()) return nullptr;
  auto it = options_.find(name);
  return it == options_.end() || it->is_null() ? nullptr : &*it;
}

const Json* Options::value(std::string_view name) const {
  if (!options_.is_object()) return nullptr;
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &*it;
}

bool Options::given(std::string_view name) const { return raw(name) != nullptr; }

bool Options::present(std::string_view name) const { return value(name) != nullptr; }

Json Options::value_or(std::string_view name, Json fallback) const {
  const Json* v = value(name);
  return v ? *v : fallback;
}

const Json& Options::required(std::string_view name) const {
  const Json* v = value(name);
  if (!v) throw KeyError(std::string(name));
  return *v;
}

// The pattern may use any of the four arguments. "option '{0}' must be a number, not {3}" with the
// name "n" and the value "w" gives "option 'n' must be a number, not str".
void Options::type_error(std::string_view message, std::string_view name, const Json& value) {
  throw TypeError(fmt::format(fmt::runtime(message), name, repr(value), value.dump(), py_type_name(value)));
}

// Does not return, so the callers can use the value right after their type check without an else
// branch.
void Options::wrong_type(std::string_view name, const Json& value, std::string_view expected) const {
  throw InvalidConfigError("The option '" + std::string(name) + "' must be " + std::string(expected) +
                               ", got " + repr(value) + ".",
                           component_);
}

std::optional<std::string> Options::text(std::string_view name) const {
  const Json* v = raw(name);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong_type(name, *v, "a string");
  return v->get<std::string>();
}

std::optional<int64_t> Options::integer(std::string_view name) const {
  const Json* v = raw(name);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  wrong_type(name, *v, "an integer");
}

std::optional<double> Options::number(std::string_view name) const {
  const Json* v = raw(name);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrong_type(name, *v, "a number");
  return v->get<double>();
}

std::optional<bool> Options::boolean(std::string_view name) const {
  const Json* v = raw(name);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrong_type(name, *v, "a boolean");
  return v->get<bool>();
}

// An empty list gives an empty vector, which is different from not given. One bad item refuses the
// list, and the error shows the entire list, not the item.
std::optional<std::vector<std::string>> Options::texts(std::string_view name) const {
  const Json* v = raw(name);
  if (!v) return std::nullopt;
  if (!v->is_array()) wrong_type(name, *v, "a list of strings");
  std::vector<std::string> out;
  for (const Json& item : *v) {
    if (!item.is_string()) wrong_type(name, *v, "a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Returns a pointer into the caller's JSON, valid only while that JSON lives unchanged.
const Json* Options::mapping(std::string_view name) const {
  const Json* v = raw(name);
  if (v && !v->is_object()) wrong_type(name, *v, "a dict");
  return v;
}

const Json* Options::list(std::string_view name) const {
  const Json* v = raw(name);
  if (v && !v->is_array()) wrong_type(name, *v, "a list");
  return v;
}

// Looks the option up with value(), not raw(), so a present None counts as false instead of giving
// the fallback.
bool Options::truthy(std::string_view name, bool fallback) const {
  const Json* v = value(name);
  return v ? py_truthy(*v) : fallback;
}

std::optional<std::string> Options::truthy_text(std::string_view name, std::string_view message) const {
  const Json* v = value(name);
  // The truth test comes before the type test: 0 reads as not given, while 1 raises TypeError.
  if (!v || !py_truthy(*v)) return std::nullopt;
  if (!v->is_string()) type_error(message, name, *v);
  return v->get<std::string>();
}

std::optional<double> Options::number_if_number(std::string_view name) const {
  const Json* v = value(name);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<int64_t> Options::integer_if_integer(std::string_view name) const {
  const Json* v = value(name);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

std::optional<double> Options::number_or_none(std::string_view name, std::string_view message) const {
  const Json* v = raw(name);
  if (!v) return std::nullopt;
  if (!v->is_number()) type_error(message, name, *v);
  return v->get<double>();
}

int64_t Options::integer_or_bool(std::string_view name, int64_t fallback, std::string_view message) const {
  const Json* v = value(name);
  if (!v) return fallback;
  // JSON booleans are not integers to the library, so without this branch true would be refused.
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (!v->is_number_integer()) type_error(message, name, *v);
  return v->get<int64_t>();
}

double Options::number_or_bool(const Json& value, std::string_view name, std::string_view message) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  type_error(message, name, value);
}

}  // namespace vorn_tessary
