// Two read-only views of a parsed payload that the payload loaders are
// written over once: JsonView (our exact reader's tree) and SimdView (the
// fast parser's document, which needs no tree of its own). A payload is
// read by the fast parser when it can; what only the exact reader answers
// (a byte-order mark, NaN and Infinity, integers beyond 64 bits, lone
// surrogates, nesting near the depth limit, bytes that are not UTF-8, bad
// JSON and its error) goes the exact way.
//   with_payload(path, max_bytes, [&](auto payload) { ... payload.member("data") ... });
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/loader/json/internal/payload.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::json {

class JsonView {
 public:
  explicit JsonView(const Json& j) : j_(&j) {}
  bool is_object() const;
  bool is_array() const;
  bool is_null() const;
  bool is_string() const;
  bool is_scalar() const;  // a number or a boolean
  const char* type_name() const;
  size_t size() const;
  std::optional<JsonView> member(std::string_view name) const;
  template <class F>
  void for_each_item(F&& f) const {
    for (const Json& item : *j_) f(JsonView(item));
  }
  template <class F>
  void for_each_member(F&& f) const {
    for (const auto& [name, value] : j_->items()) f(std::string_view(name), JsonView(value));
  }
  Json to_json() const;
  // normalize_value of the value, appended to `out`.
  void append_normalized(std::string& out) const;

 private:
  const Json* j_;
};

class SimdView {
 public:
  explicit SimdView(simdjson::dom::element e) : e_(e) {}
  bool is_object() const { return e_.type() == simdjson::dom::element_type::OBJECT; }
  bool is_array() const { return e_.type() == simdjson::dom::element_type::ARRAY; }
  bool is_null() const { return e_.type() == simdjson::dom::element_type::NULL_VALUE; }
  bool is_string() const { return e_.type() == simdjson::dom::element_type::STRING; }
  bool is_scalar() const { return !is_object() && !is_array() && !is_null() && !is_string(); }
  const char* type_name() const;
  size_t size() const;
  std::optional<SimdView> member(std::string_view name) const;
  template <class F>
  void for_each_item(F&& f) const {
    const simdjson::dom::array items = e_.get_array().value_unsafe();
    for (simdjson::dom::element item : items) f(SimdView(item));
  }
  template <class F>
  void for_each_member(F&& f) const {
    const simdjson::dom::object fields = e_.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair field : fields) f(field.key, SimdView(field.value));
  }
  Json to_json() const;
  void append_normalized(std::string& out) const;

 private:
  simdjson::dom::element e_;
};

// The bytes of the file at `path` with the fast parser's padding; refused
// past `max_bytes` as read_json_source refuses.
std::string read_payload_bytes(const std::string& path, int64_t max_bytes);
// The same into a FileBytes (nothing zeroed first).
FileBytes read_payload_file(const std::string& path, int64_t max_bytes);
// Whether the fast parser read `bytes` into `root` as the exact reader
// would: false for what only the exact reader answers, and for a document
// with a repeated member name in an object (the exact reader keeps the
// last value where the first stood).
bool parse_fast(simdjson::dom::parser& parser, const std::string& bytes, simdjson::dom::element& root);
// The first half of parse_fast over bytes followed by at least the fast
// parser's padding of readable memory (read_payload_file's): whether the
// fast parser read them into `root`, nested no deeper than the exact reader
// allows; member names are not checked (plain_names does that).
bool parse_fast_padded(simdjson::dom::parser& parser, std::string_view bytes, simdjson::dom::element& root);
// The second half: whether no object in `root` repeats a member name.
bool plain_names(simdjson::dom::element root);
// The exact reader's value of `bytes` (UTF-8 checked first), or its error.
Json parse_exact(std::string&& bytes);

// Calls `f` with a SimdView of the file's value when the fast parser reads
// it, else with a JsonView of the exact reader's value (or raises the
// exact reader's error); answers what `f` answers.
template <class F>
auto with_payload(const std::string& path, int64_t max_bytes, F&& f) {
  std::string bytes = read_payload_bytes(path, max_bytes);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parse_fast(parser, bytes, root)) return f(SimdView(root));
  const Json value = parse_exact(std::move(bytes));
  return f(JsonView(value));
}

// The member names of `rows` (objects), in first-seen order, each once.
template <class View>
std::vector<std::string> resolve_columns(const std::vector<View>& rows) {
  std::vector<std::string> columns;
  std::unordered_set<std::string_view> seen;
  for (const View& row : rows) {
    row.for_each_member([&](std::string_view name, const View&) {
      if (seen.insert(name).second) columns.emplace_back(name);
    });
  }
  return columns;
}

// Renders rows over one list of columns: each row's "name: value" lines
// and its raw table [names, values]. A row is walked once, its members
// placed by a name index made once per file.
class RowRenderer {
 public:
  explicit RowRenderer(std::vector<std::string> columns);
  const std::vector<std::string>& columns() const { return columns_; }

  template <class View>
  PayloadRow render(const View& row) {
    for (std::string& v : values_) v.clear();
    row.for_each_member([&](std::string_view name, const View& value) {
      auto it = index_.find(name);
      if (it != index_.end()) value.append_normalized(values_[it->second]);
    });
    return finish();
  }

 private:
  PayloadRow finish();

  std::vector<std::string> columns_;
  Json names_;
  std::unordered_map<std::string_view, size_t> index_;  // a name's first column
  std::vector<size_t> first_;                           // each column's first column of its name
  std::vector<std::string> values_;                     // by column, the first of each name filled
};

}  // namespace vorn_tessary::loader::json
