// Python-compatible JSON: `dumps` writes what Python's json.dumps writes
// (indent, separators, ensure_ascii, NaN/Infinity, float repr); `loads`
// reads by Python's json.loads rules (ints stay ints, NaN/Infinity accepted,
// a byte-order mark refused, RecursionError past 1,000 levels).
//   std::string text = dumps(value, {.indent = 4});
//   Json value = loads(text);
// Pure functions; thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary {

struct DumpOptions {
  std::optional<int> indent;  // none: one line
  // Separators; unset means Python's defaults: (", ", ": ") on one line,
  // ("," , ": ") with an indent.
  std::optional<std::string> item_separator;
  std::optional<std::string> key_separator;
  bool ensure_ascii = true;
  bool allow_nan = true;  // false: NaN and infinities raise ValueError
  bool sort_keys = false;
};

// Raises ValueError for NaN/infinity when !allow_nan, RecursionError when
// nesting exceeds kMaxJsonDepth.
std::string dumps(const Json& value, const DumpOptions& options = {});
// Appends `value` to `out` as dumps writes it when nested `level` deep.
void dump_append(const Json& value, const DumpOptions& options, int level, std::string& out);
// Appends UTF-8 `text` as a JSON string, as dumps writes strings.
void append_json_string(std::string_view text, bool ensure_ascii, std::string& out);
// Appends the escape json.dumps writes for one code point (quote, backslash,
// control or, with ensure_ascii, non-ASCII character).
void append_json_escape(char32_t cp, std::string& out);

// The compact text Json::dump() writes (no spaces, non-ASCII kept), except
// that big integers are written as their digits rather than as nlohmann's
// binary record. For values stored as JSON text and read back with loads.
std::string dump_compact(const Json& value);

// Raises JSONDecodeError (a ValueError) with Python's message and position,
// RecursionError past kMaxJsonDepth levels. Integers beyond 64 bits keep
// their exact value (see big_integer).
Json loads(std::string_view text);

// An integer beyond 64 bits, as Python holds it: its decimal text ("-" and
// digits) kept in a binary value of a private subtype, so it passes through
// records unchanged and comes back out exactly (JSON text, Python int, CSV
// cell, repr). It is not a number to is_number(); code that needs its value
// reads the digits.
inline constexpr std::uint64_t kBigIntegerSubtype = 0x696E74;  // "int"
inline Json big_integer(std::string_view digits) {
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
}
inline bool is_big_integer(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kBigIntegerSubtype;
}
// The decimal text of a big integer; "" for any other value.
inline std::string_view big_integer_digits(const Json& v) {
  if (!is_big_integer(v)) return {};
  const auto& bytes = v.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace vorn_tessary
