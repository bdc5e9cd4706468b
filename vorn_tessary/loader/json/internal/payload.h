// What the JSON loaders share: reading a JSON file under a size cap, and
// the rendering of one service-payload row as "name: value" lines with the
// names and values as a two-row raw table.
//   Json payload = read_json_source(source, max_bytes);
//   model::Element e = table_element(RowRenderer(columns).render(row), metadata);
// Pure functions; safe on any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::json {

// The size cap of a file these loaders read unless told otherwise: 2 GiB.
inline constexpr int64_t kDefaultMaxFileSize = int64_t{1} << 31;

// Raises ValueError when the file at `path` holds more than `max_bytes`
// bytes; anything else (a missing file) is left to the reading.
void check_source_size(const std::string& path, int64_t max_bytes);

// The one JSON value of the file at `path`, read by Python's json rules.
// Raises ValueError when the file holds more than `max_bytes` bytes (before
// reading it), OSError subclasses when it cannot be read,
// UnicodeDecodeError for bytes that are not UTF-8, JSONDecodeError for bad
// JSON or a byte-order mark, RecursionError past 1,000 levels.
Json read_json_source(const std::string& path, int64_t max_bytes);

// read_json_source of a service payload, which must be an object: raises
// AttributeError for any other top-level value, as reading a member of it
// would.
Json read_payload_object(const std::string& path, int64_t max_bytes);

// A field value as its line shows it: "" for none (null or absent), a text
// as itself, an array or object as one-line JSON without ASCII escaping,
// anything else as Python's str() ("True", "12", "1e+16").
std::string normalize_value(const Json* value);

// One row rendered over a list of columns (RowRenderer): the "name: value"
// lines joined by line feeds, and the raw table [names, values].
struct PayloadRow {
  std::string text;
  Json raw_table;
};

// The TABLE element of a rendered row under `metadata`, which gets the
// row's raw_table as its last key.
model::Element table_element(PayloadRow&& row, std::shared_ptr<model::ElementMetadata> metadata);

// An ISO-8601 date or date and time, as "%Y-%m-%d %H:%M:%S": the date and
// time of day as written (a fraction dropped, an offset ignored, a date
// alone at 00:00:00). Accepts YYYY-MM-DD, then optionally "T" or " " and
// HH[:MM[:SS[.fraction]]], then optionally "Z" or +HH:MM / -HH:MM. Raises
// TypeError for a value that is not text, ValueError for any other form or
// an impossible date or time.
std::string format_fetched_at(const Json& value);

}  // namespace vorn_tessary::loader::json
