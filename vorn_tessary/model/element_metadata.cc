#include "vorn_tessary/model/element_metadata.h"

#include <vector>

#include "vorn_tessary/model/validation.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::model {
namespace {
constexpr const char* kRequired[] = {"source", "source_type", "loaded_datetime"};
}

ElementMetadata::ElementMetadata(std::string source, std::string source_type,
                                 std::string loaded_datetime)
    : values_(Json::object()) {
  values_["source"] = std::move(source);
  values_["source_type"] = std::move(source_type);
  values_["loaded_datetime"] = std::move(loaded_datetime);
}

namespace {

void validate(const Json& values) {
  if (!values.is_object()) {
    throw TypeError("ElementMetadata expects a mapping, got " +
                    std::string(values.type_name()));
  }
  std::vector<FieldError> errors;
  for (const char* key : kRequired) {
    auto it = values.find(key);
    if (it == values.end()) {
      errors.push_back({key, FieldError::kMissing, values});
    } else if (!it->is_string()) {
      errors.push_back({key, FieldError::kNotText, *it});
    }
  }
  if (!errors.empty()) throw_validation_error("ElementMetadata", errors);
}

// True when the required keys already lead, in their order.
bool required_first(const Json& values) {
  auto it = values.begin();
  for (const char* key : kRequired) {
    if (it == values.end() || it.key() != key) return false;
    ++it;
  }
  return true;
}

}  // namespace

ElementMetadata ElementMetadata::from_json(const Json& values) {
  validate(values);
  ElementMetadata md;
  if (required_first(values)) {
    md.values_ = values;
    return md;
  }
  md.values_ = Json::object();
  auto& out = md.values_.get_ref<Json::object_t&>();
  out.reserve(values.size());
  for (const char* key : kRequired) out.push_back({key, values.at(key)});
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!out.contains(it.key())) out.push_back({it.key(), it.value()});
  }
  return md;
}

ElementMetadata ElementMetadata::from_json(Json&& values) {
  validate(values);
  ElementMetadata md;
  if (required_first(values)) {
    md.values_ = std::move(values);
    return md;
  }
  auto& in = values.get_ref<Json::object_t&>();
  md.values_ = Json::object();
  auto& out = md.values_.get_ref<Json::object_t&>();
  out.reserve(in.size());
  for (const char* key : kRequired) out.push_back({key, std::move(in.find(key)->second)});
  for (auto& [key, value] : in) {
    if (!out.contains(key)) out.push_back({std::move(key), std::move(value)});
  }
  return md;
}

const Json* ElementMetadata::find(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : &*it;
}

const Json& ElementMetadata::get(std::string_view key) const {
  if (const Json* v = find(key)) return *v;
  throw AttributeError("'ElementMetadata' object has no attribute " +
                       repr_str(key));
}

void ElementMetadata::set(const std::string& key, Json value) {
  values_[key] = std::move(value);
}

void ElementMetadata::erase(const std::string& key) {
  for (const char* required : kRequired) {
    if (key == required) return;
  }
  values_.erase(key);
}

}  // namespace vorn_tessary::model
