#include "vorn_tessary/model/element_metadata.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>

#include "vorn_tessary/model/validation.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::model {
namespace {

constexpr std::string_view kRequired[] = {"source", "source_type", "loaded_datetime"};
// Past this many distinct names a key keeps its own text.
constexpr size_t kMaxInternedKeys = 1 << 14;

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct KeyTable {
  std::shared_mutex mutex;
  std::unordered_set<std::string, NameHash, std::equal_to<>> names;
};

KeyTable& key_table() {
  static KeyTable* table = new KeyTable();  // lives as long as the keys
  return *table;
}

const std::string* intern(std::string_view name) {
  KeyTable& t = key_table();
  {
    std::shared_lock lock(t.mutex);
    auto it = t.names.find(name);
    if (it != t.names.end()) return &*it;
  }
  std::unique_lock lock(t.mutex);
  auto it = t.names.find(name);
  if (it != t.names.end()) return &*it;
  if (t.names.size() >= kMaxInternedKeys) return nullptr;
  return &*t.names.emplace(name).first;
}

void validate(const Json& values) {
  if (!values.is_object()) {
    throw TypeError("ElementMetadata expects a mapping, got " +
                    std::string(values.type_name()));
  }
  std::vector<FieldError> errors;
  for (std::string_view key : kRequired) {
    auto it = values.find(key);
    if (it == values.end()) {
      errors.push_back({std::string(key), FieldError::kMissing, values});
    } else if (!it->is_string()) {
      errors.push_back({std::string(key), FieldError::kNotText, *it});
    }
  }
  if (!errors.empty()) throw_validation_error("ElementMetadata", errors);
}

bool is_required(std::string_view key) {
  for (std::string_view r : kRequired) {
    if (key == r) return true;
  }
  return false;
}

[[noreturn]] void held_value(const MetadataKey& key) {
  throw std::logic_error("metadata value " + key.str() + " was not read into the record");
}

// Entries of validated `values`: the required keys first, then the rest in
// their order; values copied, or moved when `values` may be taken over.
template <class J>
std::vector<ElementMetadata::Entry> entries_of(J&& values) {
  constexpr bool take = !std::is_const_v<std::remove_reference_t<J>>;
  std::vector<ElementMetadata::Entry> entries;
  entries.reserve(values.size());
  for (std::string_view key : kRequired) {
    auto it = values.find(key);
    if constexpr (take) {
      entries.push_back({MetadataKey(key), std::move(*it), nullptr});
    } else {
      entries.push_back({MetadataKey(key), *it, nullptr});
    }
  }
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (is_required(it.key())) continue;
    if constexpr (take) {
      entries.push_back({MetadataKey(it.key()), std::move(it.value()), nullptr});
    } else {
      entries.push_back({MetadataKey(it.key()), it.value(), nullptr});
    }
  }
  return entries;
}

}  // namespace

MetadataKey::MetadataKey(std::string_view name) : interned_(intern(name)) {
  if (!interned_) own_.assign(name);
}

const MetadataKey& MetadataKey::source() {
  static const MetadataKey key(kRequired[0]);
  return key;
}
const MetadataKey& MetadataKey::source_type() {
  static const MetadataKey key(kRequired[1]);
  return key;
}
const MetadataKey& MetadataKey::loaded_datetime() {
  static const MetadataKey key(kRequired[2]);
  return key;
}

ElementMetadata::ElementMetadata(std::string source, std::string source_type,
                                 std::string loaded_datetime) {
  entries_.reserve(8);
  entries_.push_back({MetadataKey::source(), std::move(source), nullptr});
  entries_.push_back({MetadataKey::source_type(), std::move(source_type), nullptr});
  entries_.push_back({MetadataKey::loaded_datetime(), std::move(loaded_datetime), nullptr});
}

ElementMetadata ElementMetadata::from_entries(std::vector<Entry> entries) {
  ElementMetadata md;
  md.entries_ = std::move(entries);
  return md;
}

ElementMetadata ElementMetadata::from_json(const Json& values) {
  validate(values);
  return from_entries(entries_of(values));
}

ElementMetadata ElementMetadata::from_json(Json&& values) {
  validate(values);
  return from_entries(entries_of(values));
}

namespace {

// Sizes and first bytes settle nearly every comparison of two key names.
bool same_name(const std::string& a, std::string_view b) {
  return a.size() == b.size() && (b.empty() || (a[0] == b[0] && a.compare(b) == 0));
}

}  // namespace

ElementMetadata::Entry* ElementMetadata::find_entry(std::string_view key) {
  for (Entry& e : entries_) {
    if (same_name(e.key.str(), key)) return &e;
  }
  return nullptr;
}

const ElementMetadata::Entry* ElementMetadata::find_entry(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (same_name(e.key.str(), key)) return &e;
  }
  return nullptr;
}

const Json* ElementMetadata::find(const MetadataKey& key) const {
  if (!key.interned()) return find(key.str());
  for (const Entry& e : entries_) {
    if (e.key.interned() == key.interned()) {
      if (e.held) held_value(e.key);
      return &e.value;
    }
  }
  return nullptr;
}

const Json* ElementMetadata::find(std::string_view key) const {
  const Entry* e = find_entry(key);
  if (!e) return nullptr;
  if (e->held) held_value(e->key);
  return &e->value;
}

bool ElementMetadata::contains(std::string_view key) const { return find_entry(key) != nullptr; }

const Json& ElementMetadata::get(std::string_view key) const {
  if (const Json* v = find(key)) return *v;
  throw AttributeError("'ElementMetadata' object has no attribute " + repr_str(key));
}

void ElementMetadata::set(std::string_view key, Json value) {
  if (Entry* e = find_entry(key)) {
    e->value = std::move(value);
    e->held = nullptr;
    return;
  }
  entries_.push_back({MetadataKey(key), std::move(value), nullptr});
}

void ElementMetadata::erase(std::string_view key) {
  if (is_required(key)) return;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.erase(it);
      return;
    }
  }
}

Json ElementMetadata::dump() const {
  Json out(Json::value_t::object);
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(entries_.size());
  for (const Entry& e : entries_) {
    if (e.held) held_value(e.key);
    members.push_back({e.key.str(), e.value});
  }
  return out;
}

Json ElementMetadata::release() && {
  Json out(Json::value_t::object);
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(entries_.size());
  for (Entry& e : entries_) {
    if (e.held) held_value(e.key);
    members.push_back({e.key.str(), std::move(e.value)});
  }
  entries_.clear();
  return out;
}

bool ElementMetadata::operator==(const ElementMetadata& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  // Equal as dictionaries: the same keys with equal values, in any order.
  for (const Entry& e : entries_) {
    const Entry* o = other.find_entry(e.key.str());
    if (!o || e.held != o->held || (!e.held && e.value != o->value)) return false;
  }
  return true;
}

}  // namespace vorn_tessary::model
