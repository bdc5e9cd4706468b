/*
 * Keeps an optional host-given name on each component and reads typed values out of a JSON options
 * object. The name sits behind an atomic pointer that is null until a name is set;
 * component_name() falls back to class_name() while it is. Each typed reader of Options asks raw()
 * for the value, returns nullopt when there is none, checks the type, and hands a mismatch to
 * wrong_type(), which throws with the component name given at construction.
 */
#include "vorn_tessary/utils/component.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/py_repr.h"

namespace vorn_tessary {

Component::Component(const Component& other) { *this = other; }

Component& Component::operator=(const Component& other) {
  if (this == &other) return *this;
  const std::string* name = other.host_name_.load(std::memory_order_acquire);
  // Copies the string, not the pointer, because each object deletes its own name in the
  // destructor. The copy is built before the exchange, so a failed allocation leaves the old name
  // in place; a source without a name clears this one.
  delete host_name_.exchange(name ? new std::string(*name) : nullptr);
  return *this;
}

Component::~Component() { delete host_name_.load(); }

std::string Component::component_name() const {
  const std::string* name = host_name_.load(std::memory_order_acquire);
  return name ? *name : class_name();
}

void Component::set_host_class_name(const std::string& name) {
  if (host_name_.load(std::memory_order_acquire)) return;
  auto* fresh = new std::string(name);
  const std::string* expected = nullptr;
  // Two threads can both pass the null check above; the exchange lets one pointer in, and the
  // loser frees its own string.
  if (!host_name_.compare_exchange_strong(expected, fresh)) delete fresh;
}

Json Component::stable_attributes() const { return Json::object(); }

// Holds a reference to the JSON, not a copy, so the JSON must outlive this object and any pointer
// that raw() returned.
Options::Options(const Json& options, std::string component)
    : options_(options), component_(std::move(component)) {}

const Json* Options::raw(std::string_view name) const {
  if (!options_.is_object()) return nullptr;
  auto it = options_.find(name);
  return it == options_.end() || it->is_null() ? nullptr : &*it;
}

bool Options::given(std::string_view name) const { return raw(name) != nullptr; }

void Options::wrong_type(std::string_view name, const Json& value,
                         std::string_view expected) const {
  throw InvalidConfigError("The option '" + std::string(name) + "' must be " +
                               std::string(expected) + ", got " + repr(value) + ".",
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
  // Floats and booleans end here, even 100.0; wrong_type() never returns, so no return value is
  // needed.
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

std::optional<std::vector<std::string>> Options::texts(std::string_view name) const {
  const Json* v = raw(name);
  if (!v) return std::nullopt;
  if (!v->is_array()) wrong_type(name, *v, "a list of strings");
  std::vector<std::string> out;
  for (const Json& item : *v) {
    // One bad item refuses the whole list, and the error shows the list rather than the item. An
    // empty list passes and gives an empty vector, which differs from nullopt.
    if (!item.is_string()) wrong_type(name, *v, "a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace vorn_tessary
