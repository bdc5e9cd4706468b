// ElementMetadata: the metadata record of every element. Three required text
// fields (source, source_type, loaded_datetime) come first; every other key
// is kept with its value unchanged, in the order it was added.
//   ElementMetadata md = ElementMetadata::from_json(
//       {{"source", "a.pdf"}, {"source_type", "pdf"},
//        {"loaded_datetime", "2026-01-01 00:00:00"}, {"page_number", 3}});
//   md.set("chunk_id", "c1");
// The three fields are members holding shared values: the elements of one
// document carry the same source, type and load time, made once and shared
// by every record that carries them (with_fields_of, the Python reader).
// Extra keys are a flat list (a record holds a few dozen keys at most),
// their names interned once per process. Not synchronised: a record changed
// by one thread must not be read by another.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::model {

// Source types: the values of `source_type`.
namespace source_type {
inline constexpr std::string_view PDF = "pdf";
inline constexpr std::string_view DOCX = "docx";
inline constexpr std::string_view XLSX = "xlsx";
inline constexpr std::string_view PPTX = "pptx";
inline constexpr std::string_view CSV = "csv";
inline constexpr std::string_view TXT = "txt";
inline constexpr std::string_view HTML = "html";
inline constexpr std::string_view AUDIO = "audio";
inline constexpr std::string_view IMAGE = "image";
inline constexpr std::string_view VIDEO = "video";
inline constexpr std::string_view GOOGLE_DOCS = "google_docs";
inline constexpr std::string_view KELVO_CRAWL = "kelvo_crawl";
inline constexpr std::string_view KELVO_SEARCH = "kelvo_search";
inline constexpr std::string_view kAll[] = {PDF,   DOCX,  XLSX,  PPTX,        CSV,         TXT,         HTML,
                                            AUDIO, IMAGE, VIDEO, GOOGLE_DOCS, KELVO_CRAWL, KELVO_SEARCH};
}  // namespace source_type

// A metadata key name: interned for the life of the process (names form a
// small vocabulary), or held by the key itself past a bound on distinct
// names, so outside input cannot grow the table without limit. Cheap to
// copy; two interned keys are equal when their pointers are.
class MetadataKey {
 public:
  explicit MetadataKey(std::string_view name);
  const std::string& str() const { return *name_; }
  // The interned text, stable for the process; nullptr for a key held alone.
  const std::string* interned() const { return own_ ? nullptr : name_; }
  bool operator==(std::string_view name) const { return str() == name; }
  bool operator==(const MetadataKey& other) const {
    return !own_ && !other.own_ ? name_ == other.name_ : str() == other.str();
  }
  // The keys of the three required fields, made once.
  static const MetadataKey& source();
  static const MetadataKey& source_type();
  static const MetadataKey& loaded_datetime();

 private:
  const std::string* name_;
  std::shared_ptr<const std::string> own_;  // the text of a key held alone
};

class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(Json value);
  const Json& get() const;
  // Identity: two values made apart differ even when equal.
  const void* id() const { return value_.get(); }

 private:
  std::shared_ptr<const Json> value_;
};

class ElementMetadata {
 public:
  // The required fields, in their order.
  static constexpr size_t kFields = 3;
  using Fields = std::array<SharedValue, kFields>;

  // One key and its value. `held` marks a value kept outside, in the
  // caller's own form (the Python edge keeps values no operation reads that
  // way): `value` is then unset and reading it is a programming error.
  struct Entry {
    MetadataKey key;
    Json value;
    const void* held = nullptr;
  };

  ElementMetadata(std::string source, std::string source_type, std::string loaded_datetime);
  explicit ElementMetadata(Fields fields) : fields_(std::move(fields)) {}
  // A record carrying the same three fields as `other` (shared), without
  // its extra keys: what loaders give each element of one document.
  static ElementMetadata with_fields_of(const ElementMetadata& other) {
    return ElementMetadata(other.fields_);
  }

  // Validates a metadata dictionary: the three required keys present and
  // text, everything else kept as extra keys. Raises TypeError when `values`
  // is not an object, ValidationError naming each missing or invalid field.
  static ElementMetadata from_json(const Json& values);
  // The same, taking the values over instead of copying them.
  static ElementMetadata from_json(Json&& values);
  // A record of already checked fields and extra keys (the Python edge
  // builds records this way).
  static ElementMetadata from_entries(Fields fields, std::vector<Entry> extras);

  // The key of required field `i` and its value.
  static const MetadataKey& field_key(size_t i);
  const SharedValue& field(size_t i) const { return fields_[i]; }

  // A field or extra key; raises AttributeError when absent.
  const Json& get(std::string_view key) const;
  // nullptr when absent. Throws std::logic_error for a held value.
  const Json* find(std::string_view key) const;
  // The same by a key made once: compared by identity, for hot paths.
  const Json* find(const MetadataKey& key) const;
  bool contains(std::string_view key) const;

  // Sets a field or key without validation; a new key goes last.
  void set(std::string_view key, Json value);
  // The same by a key made once: compared by identity, for hot paths.
  void set(const MetadataKey& key, Json value);
  // Removes an extra key; the required fields stay.
  void erase(std::string_view key);
  // Room for `n` extra keys in all, for a record about to get its keys.
  void reserve(size_t n) { extras_.reserve(n); }

  // The extra keys in insertion order (the fields are not among them).
  const std::vector<Entry>& extras() const { return extras_; }
  size_t size() const { return kFields + extras_.size(); }
  // The record as a JSON object, required fields first (a new object).
  // Throws std::logic_error when a value is held outside.
  Json dump() const;
  // The values taken over; the record is left empty.
  Json release() &&;

  bool operator==(const ElementMetadata& other) const;

 private:
  Entry* find_entry(std::string_view key);
  const Entry* find_entry(std::string_view key) const;
  Fields fields_;
  std::vector<Entry> extras_;
};

}  // namespace vorn_tessary::model
