/*
 * Turns Json values into text and back. dumps() and dump_append() hand the value to a Writer,
 * which walks it recursively and appends to one string under the caller's options for indentation,
 * separators, key order and escaping. dump_compact() takes no options and uses the library's
 * writer unless a binary value calls for its own walk, as big integers are held in binary values
 * and must come out as digits. loads() goes the other way, with JsonReader parsing and JsonBuilder
 * making the values.
 */
#include "vorn_tessary/base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "vorn_tessary/base/json_reader.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary {
namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(unsigned unit, std::string& out) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

}  // namespace

void append_json_escape(char32_t cp, std::string& out) {
  switch (cp) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (cp >= 0x10000) {
        // Code points past the 16-bit range take two escapes, a surrogate pair: U+1F600 leaves v =
        // 0xF600, whose upper bits give D83D and low ten bits DE00.
        unsigned v = cp - 0x10000;
        append_u_escape(0xD800 | (v >> 10), out);
        append_u_escape(0xDC00 | (v & 0x3FF), out);
      } else {
        append_u_escape(cp, out);
      }
  }
}

namespace {

void write_string(std::string_view s, bool ensure_ascii, std::string& out) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy runs of plain ASCII at once.
    size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      // Bytes from 0x7F up also end a run, since whether they are escaped depends on ensure_ascii.
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x7F && !ensure_ascii) {
      out += '\x7f';
      ++i;
      continue;
    }
    if (c >= 0x80 && !ensure_ascii) {
      size_t start = i;
      next_code_point(s, i);
      out.append(s.data() + start, i - start);
      continue;
    }
    // Reached by control characters, quotes and backslashes in both modes, and by 0x7F and up only
    // with ensure_ascii. next_code_point moves i past what it reads, which keeps the loop going.
    append_json_escape(next_code_point(s, i), out);
  }
  out += '"';
}

// One dump in progress. The level passed down is the nesting depth and serves both the indentation
// and the depth limit; opt is a reference, so the options must outlive the writer.
struct Writer {
  const DumpOptions& opt;
  std::string item_sep;
  std::string key_sep;
  std::string out;

  // Needs opt.indent to be set. Indent 2 at level 3 gives 6 spaces; indent 0 still breaks the
  // line.
  void newline(int level) {
    out += '\n';
    out.append(static_cast<size_t>(*opt.indent) * level, ' ');
  }

  void write_float(double v) {
    if (std::isnan(v) || std::isinf(v)) {
      if (!opt.allow_nan) {
        throw ValueError("Out of range float values are not JSON compliant");
      }
      out += std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity");
      return;
    }
    out += float_repr(v);
  }

  void write(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
        out += "null";
        break;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        out += std::to_string(v.get<int64_t>());
        break;
      case Json::value_t::number_unsigned:
        out += std::to_string(v.get<uint64_t>());
        break;
      case Json::value_t::number_float:
        write_float(v.get<double>());
        break;
      case Json::value_t::string:
        write_string(v.get_ref<const std::string&>(), opt.ensure_ascii, out);
        break;
      case Json::value_t::array:
        write_array(v, level);
        break;
      case Json::value_t::object:
        write_object(v, level);
        break;
      case Json::value_t::binary:
        // A big integer is written as bare digits, without quotes; other binary values fall
        // through to null.
        if (is_big_integer(v)) {
          out += big_integer_digits(v);
          break;
        }
        [[fallthrough]];
      default:
        out += "null";
    }
  }

  void check_depth(int level) {
    if (level >= kMaxJsonDepth) {
      throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
    }
  }

  void write_array(const Json& v, int level) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    // Comes after the empty case, so an empty array at the limit is still written and only one
    // with items throws.
    check_depth(level);
    out += '[';
    bool first = true;
    for (const Json& item : v) {
      if (!first) out += item_sep;
      first = false;
      if (opt.indent) newline(level + 1);
      write(item, level + 1);
    }
    if (opt.indent) newline(level);
    out += ']';
  }

  void write_object(const Json& v, int level) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    check_depth(level);
    out += '{';
    // Iterators are sorted rather than the members themselves, so the value stays untouched and
    // nothing is copied.
    std::vector<Json::const_iterator> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
    if (opt.sort_keys) {
      // UTF-8 byte order is code point order, as Python sorts str keys.
      std::stable_sort(members.begin(), members.end(), [](auto a, auto b) { return a.key() < b.key(); });
    }
    bool first = true;
    for (auto it : members) {
      if (!first) out += item_sep;
      first = false;
      if (opt.indent) newline(level + 1);
      write_string(it.key(), opt.ensure_ascii, out);
      out += key_sep;
      write(it.value(), level + 1);
    }
    if (opt.indent) newline(level);
    out += '}';
  }
};

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
  std::string out;
  dump_append(value, options, 0, out);
  return out;
}

// The level lets the text sit inside a larger document: with indent 2 and level 2, items get 6
// spaces and the closing bracket 4. With an indent, even 0, the default item separator has no
// space, as a newline follows it. Moving out into the writer and back keeps the text already there
// without a copy.
void dump_append(const Json& value, const DumpOptions& options, int level, std::string& out) {
  Writer w{options, options.item_separator.value_or(options.indent ? "," : ", "),
           options.key_separator.value_or(": "), std::move(out)};
  w.write(value, level);
  out = std::move(w.out);
}

void append_json_string(std::string_view text, bool ensure_ascii, std::string& out) {
  write_string(text, ensure_ascii, out);
}

namespace {

// True for a binary value even if it is no big integer; compact_append() tells them apart, so the
// broader test costs only the slower path.
bool holds_big_integer(const Json& v) {
  if (v.is_binary()) return true;
  if (v.is_object()) {
    for (const auto& [k, item] : v.items()) {
      if (holds_big_integer(item)) return true;
    }
  } else if (v.is_array()) {
    for (const Json& item : v) {
      if (holds_big_integer(item)) return true;
    }
  }
  return false;
}

void compact_append(const Json& v, std::string& out) {
  if (is_big_integer(v)) {
    out += big_integer_digits(v);
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v.items()) {
      if (!first) out += ',';
      first = false;
      // The key goes through the library's own writer, so its quoting and escaping match what
      // value.dump() gives.
      out += Json(k).dump();
      out += ':';
      compact_append(item, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : v) {
      if (!first) out += ',';
      first = false;
      compact_append(item, out);
    }
    out += ']';
  } else {
    out += v.dump();
  }
}

}  // namespace

std::string dump_compact(const Json& value) {
  // The common case, no big integer anywhere, is nlohmann's own writer.
  if (!holds_big_integer(value)) return value.dump();
  std::string out;
  compact_append(value, out);
  return out;
}

namespace {

// Builds Json values.
struct JsonBuilder {
  using Value = Json;
  Json null() { return Json(nullptr); }
  Json boolean(bool v) { return Json(v); }
  Json integer(int64_t v) { return Json(v); }
  Json unsigned_integer(uint64_t v) { return Json(v); }
  // The qualified name is needed: a bare big_integer would find this member and call itself.
  Json big_integer(std::string_view digits) { return vorn_tessary::big_integer(digits); }
  Json floating(double v) { return Json(v); }
  Json string(std::string_view v) { return Json(std::string(v)); }
  Json array() { return Json::array(); }
  void push(Json& array, Json&& v) { array.push_back(std::move(v)); }
  Json object() { return Json::object(); }
  // Setting a key again replaces its value, so 1 and then 2 under the same key leaves 2.
  void set(Json& object, std::string&& key, Json&& v) { object[std::move(key)] = std::move(v); }
};

}  // namespace

Json loads(std::string_view text) {
  JsonBuilder builder;
  return JsonReader<JsonBuilder>(text, builder).parse_document();
}

}  // namespace vorn_tessary
