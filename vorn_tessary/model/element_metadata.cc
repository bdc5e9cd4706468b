/*
 * Stores a metadata record as three required fields in fixed slots and the other keys as a list of
 * extras in insertion order. Key names are interned in one process-wide table guarded by a mutex,
 * so a lookup by MetadataKey compares pointers, while one by text compares characters. from_json
 * validates a mapping and then splits it into fields and extras; dump and release join them again,
 * fields first. An extra marked `held` has no readable value in the record: reading it throws
 * until set gives it one.
 */
#include "vorn_tessary/model/element_metadata.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/validation.h"

namespace vorn_tessary::model {
namespace {

// This order is the slot order of `fields_`, and field_index, field_key and field_names follow it,
// so they must change together.
constexpr std::string_view kRequired[] = {"source", "source_type", "loaded_datetime"};
// Past this many distinct names a key keeps its own text.
constexpr size_t kMaxInternedKeys = 1 << 14;

// The transparent hash, with equal_to<>, lets the table be searched by string_view without
// building a string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Keys hold pointers to the strings in `names`. An unordered_set keeps its elements in place when
// it grows, so the pointers last as long as no name is erased.
struct KeyTable {
  std::shared_mutex mutex;
  std::unordered_set<std::string, NameHash, std::equal_to<>> names;
};

KeyTable& key_table() {
  static KeyTable* table = [] {
    auto* made = new KeyTable();    // lives as long as the keys
    hold_across_fork(made->mutex);  // fork_guard.h: a child interns keys too
    return made;
  }();
  return *table;
}

// Finds or adds a name. The common case, a known name, needs the shared lock alone, so readers do
// not block each other. Returns null for a new name once the table is full.
const std::string* intern(std::string_view name) {
  KeyTable& t = key_table();
  {
    std::shared_lock lock(t.mutex);
    auto it = t.names.find(name);
    if (it != t.names.end()) return &*it;
  }
  std::unique_lock lock(t.mutex);
  // Searched again because another thread may have added the name between the two locks.
  auto it = t.names.find(name);
  if (it != t.names.end()) return &*it;
  // 1 << 14 is 16384 names. The table never shrinks, so a name refused here is refused from then
  // on; one name therefore cannot be interned in one key and not in another, which the pointer
  // lookups rely on.
  if (t.names.size() >= kMaxInternedKeys) return nullptr;
  return &*t.names.emplace(name).first;
}

// Must run before entries_of, which reads the three fields without checking that they were found.
// The faults are collected, so one error names every bad field.
void validate(const Json& values) {
  if (!values.is_object()) {
    throw TypeError("ElementMetadata expects a mapping, got " + std::string(values.type_name()));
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

// The field a key names: its index, or -1 for an extra key.
int field_index(std::string_view key) {
  // The three names have the lengths 6, 11 and 15, so the length picks the one candidate and at
  // most one comparison is made.
  switch (key.size()) {
    case 6:
      return key == kRequired[0] ? 0 : -1;
    case 11:
      return key == kRequired[1] ? 1 : -1;
    case 15:
      return key == kRequired[2] ? 2 : -1;
    default:
      return -1;
  }
}

// Throws so that an entry still held is not mistaken for one whose value is null.
[[noreturn]] void held_value(const MetadataKey& key) {
  throw std::logic_error("metadata value " + key.str() + " was not read into the record");
}

// The fields of validated `values` and the rest of its keys as extras, in
// their order; values copied, or moved when `values` may be taken over.
template <class J>
ElementMetadata entries_of(J&& values) {
  // True when J is not const. Both from_json overloads pass a named variable, so J is deduced as
  // `const Json&` (copy) or `Json&` (move), and no std::move is needed at the call.
  constexpr bool take = !std::is_const_v<std::remove_reference_t<J>>;
  ElementMetadata::Fields fields;
  for (size_t i = 0; i < ElementMetadata::kFields; ++i) {
    auto it = values.find(kRequired[i]);
    if constexpr (take) {
      fields[i] = SharedValue(std::move(*it));
    } else {
      fields[i] = SharedValue(*it);
    }
  }
  std::vector<ElementMetadata::Entry> extras;
  // Cannot wrap below zero, since validate has found all the required keys.
  extras.reserve(values.size() - ElementMetadata::kFields);
  for (auto it = values.begin(); it != values.end(); ++it) {
    // Skips the fields stored above, whose values may already have been moved from.
    if (field_index(it.key()) >= 0) continue;
    if constexpr (take) {
      extras.push_back({MetadataKey(it.key()), std::move(it.value()), nullptr});
    } else {
      extras.push_back({MetadataKey(it.key()), it.value(), nullptr});
    }
  }
  return ElementMetadata::from_entries(std::move(fields), std::move(extras));
}

}  // namespace

// name_ points at the table's string, or at an own copy when the table is full. own_ is a shared
// pointer, so copies of the key keep that string alive and name_ stays valid.
MetadataKey::MetadataKey(std::string_view name) : name_(intern(name)) {
  if (!name_) {
    own_ = std::make_shared<const std::string>(name);
    name_ = own_.get();
  }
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

// The value is held as const behind a shared pointer, so a change replaces the whole SharedValue
// and leaves other holders of the old value as they were.
SharedValue::SharedValue(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}

const Json& SharedValue::get() const {
  // An empty SharedValue reads as null; the static object lets the result be a reference that
  // outlives the call.
  static const Json kNone;
  return value_ ? *value_ : kNone;
}

const MetadataKey& ElementMetadata::field_key(size_t i) {
  static const MetadataKey* keys[] = {&MetadataKey::source(), &MetadataKey::source_type(),
                                      &MetadataKey::loaded_datetime()};
  // `i` is not checked and must be below kFields.
  return *keys[i];
}

ElementMetadata::ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime)
    : fields_{SharedValue(std::move(source)), SharedValue(std::move(source_type)),
              SharedValue(std::move(loaded_datetime))} {}

// Takes the parts as given. The caller must make sure that the extras repeat neither a field's
// name nor each other's, since dump does not look for duplicates.
ElementMetadata ElementMetadata::from_entries(Fields fields, std::vector<Entry> extras) {
  ElementMetadata md(std::move(fields));
  md.extras_ = std::move(extras);
  return md;
}

ElementMetadata ElementMetadata::from_json(const Json& values) {
  validate(values);
  return entries_of(values);
}

ElementMetadata ElementMetadata::from_json(Json&& values) {
  validate(values);
  return entries_of(values);
}

namespace {

// Sizes and first bytes settle nearly every comparison of two key names.
bool same_name(const std::string& a, std::string_view b) {
  return a.size() == b.size() && (b.empty() || (a[0] == b[0] && a.compare(b) == 0));
}

}  // namespace

ElementMetadata::Entry* ElementMetadata::find_entry(std::string_view key) {
  // The pointer returned from this scan is valid until an extra is added or erased, as either may
  // move the entries.
  for (Entry& e : extras_) {
    if (same_name(e.key.str(), key)) return &e;
  }
  return nullptr;
}

const ElementMetadata::Entry* ElementMetadata::find_entry(std::string_view key) const {
  for (const Entry& e : extras_) {
    if (same_name(e.key.str(), key)) return &e;
  }
  return nullptr;
}

namespace {

// The interned names of the required fields, in their order.
const std::array<const std::string*, ElementMetadata::kFields>& field_names() {
  static const std::array<const std::string*, ElementMetadata::kFields> names = {
      MetadataKey::source().interned(), MetadataKey::source_type().interned(),
      MetadataKey::loaded_datetime().interned()};
  return names;
}

}  // namespace

const Json* ElementMetadata::find(const MetadataKey& key) const {
  // A key outside the table has no pointer to compare, so it is looked up by its text.
  if (!key.interned()) return find(key.str());
  const auto& fields = field_names();
  for (size_t i = 0; i < kFields; ++i) {
    if (fields[i] == key.interned()) return &fields_[i].get();
  }
  for (const Entry& e : extras_) {
    // An extra whose own key is not interned has a null here and cannot match, which is right
    // because `key` is interned.
    if (e.key.interned() == key.interned()) {
      if (e.held) held_value(e.key);
      return &e.value;
    }
  }
  return nullptr;
}

const Json* ElementMetadata::find(std::string_view key) const {
  // A required field is found whatever its value, so the result is null only for an extra that is
  // absent.
  if (int f = field_index(key); f >= 0) return &fields_[f].get();
  const Entry* e = find_entry(key);
  if (!e) return nullptr;
  if (e->held) held_value(e->key);
  return &e->value;
}

bool ElementMetadata::contains(std::string_view key) const {
  // Tells whether the key is present without reading its value, so a held entry counts and does
  // not throw.
  return field_index(key) >= 0 || find_entry(key) != nullptr;
}

const Json& ElementMetadata::get(std::string_view key) const {
  if (const Json* v = find(key)) return *v;
  throw AttributeError("'ElementMetadata' object has no attribute " + repr_str(key));
}

void ElementMetadata::set(std::string_view key, Json value) {
  if (int f = field_index(key); f >= 0) {
    fields_[f] = SharedValue(std::move(value));
    return;
  }
  if (Entry* e = find_entry(key)) {
    // The entry keeps its place in the order. Clearing `held` is what makes the new value
    // readable.
    e->value = std::move(value);
    e->held = nullptr;
    return;
  }
  extras_.push_back({MetadataKey(key), std::move(value), nullptr});
}

void ElementMetadata::set(const MetadataKey& key, Json value) {
  if (!key.interned()) return set(key.str(), std::move(value));
  const auto& fields = field_names();
  for (size_t i = 0; i < kFields; ++i) {
    if (fields[i] == key.interned()) {
      fields_[i] = SharedValue(std::move(value));
      return;
    }
  }
  // The same replace-or-append as in the text overload, but by pointer. A new entry reuses `key`,
  // so the name is not looked up in the table again.
  for (Entry& e : extras_) {
    if (e.key.interned() == key.interned()) {
      e.value = std::move(value);
      e.held = nullptr;
      return;
    }
  }
  extras_.push_back({key, std::move(value), nullptr});
}

void ElementMetadata::erase(std::string_view key) {
  // Searches the extras alone, so erasing "source" or another required field does nothing and a
  // record always has its three fields.
  for (auto it = extras_.begin(); it != extras_.end(); ++it) {
    if (it->key == key) {
      extras_.erase(it);
      return;
    }
  }
}

Json ElementMetadata::dump() const {
  Json out(Json::value_t::object);
  // Members are appended directly, without the search for an existing key that operator[] makes.
  // That is correct as long as the extras hold no duplicate and no field name.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(size());
  for (size_t i = 0; i < kFields; ++i) members.push_back({field_key(i).str(), fields_[i].get()});
  for (const Entry& e : extras_) {
    if (e.held) held_value(e.key);
    members.push_back({e.key.str(), e.value});
  }
  return out;
}

Json ElementMetadata::release() && {
  Json out(Json::value_t::object);
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(size());
  // Fields are copied even here, because other records may share their values; the extras belong
  // to this record and are moved.
  for (size_t i = 0; i < kFields; ++i) members.push_back({field_key(i).str(), fields_[i].get()});
  for (Entry& e : extras_) {
    if (e.held) held_value(e.key);
    members.push_back({e.key.str(), std::move(e.value)});
  }
  // The entries have given up their values, so they are dropped.
  extras_.clear();
  return out;
}

bool ElementMetadata::operator==(const ElementMetadata& other) const {
  // With equal counts and unique keys, finding each extra of this record in the other is enough;
  // no second pass the other way is needed.
  if (extras_.size() != other.extras_.size()) return false;
  for (size_t i = 0; i < kFields; ++i) {
    // Fields that share one stored value are equal by identity, which spares the comparison of
    // their contents.
    if (fields_[i].id() != other.fields_[i].id() && fields_[i].get() != other.fields_[i].get()) {
      return false;
    }
  }
  // Equal as dictionaries: the same keys with equal values, in any order.
  for (const Entry& e : extras_) {
    const Entry* o = other.find_entry(e.key.str());
    // Held entries are compared by `held` alone, since their values are not in the record; a held
    // entry never equals one that has its value.
    if (!o || e.held != o->held || (!e.held && e.value != o->value)) return false;
  }
  return true;
}

}  // namespace vorn_tessary::model
