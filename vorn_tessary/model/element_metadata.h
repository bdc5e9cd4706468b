// ElementMetadata: the metadata record of every element. Three required text
// fields (source, source_type, loaded_datetime) come first; every other key
// is kept with its value unchanged, in the order it was added.
//   ElementMetadata md = ElementMetadata::from_json(
//       {{"source", "a.pdf"}, {"source_type", "pdf"},
//        {"loaded_datetime", "2026-01-01 00:00:00"}, {"page_number", 3}});
//   md.set("chunk_id", "c1");
// Not synchronised: a record changed by one thread must not be read by another.
#pragma once
#include <string>
#include <string_view>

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
inline constexpr std::string_view kAll[] = {
    PDF, DOCX, XLSX, PPTX, CSV, TXT, HTML, AUDIO, IMAGE, VIDEO, GOOGLE_DOCS,
    KELVO_CRAWL, KELVO_SEARCH};
}  // namespace source_type

class ElementMetadata {
 public:
  ElementMetadata(std::string source, std::string source_type,
                  std::string loaded_datetime);

  // Validates a metadata dictionary: the three required keys present and
  // text, everything else kept as extra keys. Raises TypeError when `values`
  // is not an object, ValidationError naming each missing or invalid field.
  static ElementMetadata from_json(const Json& values);
  // The same, taking the values over instead of copying them.
  static ElementMetadata from_json(Json&& values);

  // A field or extra key; raises AttributeError when absent.
  const Json& get(std::string_view key) const;
  // nullptr when absent.
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Sets a field or key without validation; a new key goes last.
  void set(const std::string& key, Json value);
  // Removes an extra key; the required fields stay.
  void erase(const std::string& key);

  // Required fields first, then extra keys in insertion order.
  const Json& dump_ref() const { return values_; }
  Json dump() const { return values_; }
  // The values taken over; the record is left empty.
  Json release() && { return std::move(values_); }

  bool operator==(const ElementMetadata& other) const { return values_ == other.values_; }

 private:
  ElementMetadata() = default;
  Json values_;
};

}  // namespace vorn_tessary::model
