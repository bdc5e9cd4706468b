/*
 * Reads a service payload through one of two parsers and renders its rows as text and raw table.
 * parse_fast tries simdjson and then looks for repeated names; when it refuses, the same bytes can
 * go to parse_exact. JsonView and SimdView answer the same questions over either result, but
 * neither owns what it points at, so the tree or the parser must outlive them. RowRenderer keeps
 * one value slot per column between calls, and finish joins the slots into a row.
 */
#include "vorn_tessary/loader/json/internal/payload_view.h"

#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/loader/json/internal/payload.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::json {

// ---- JsonView ----

bool JsonView::is_object() const { return j_->is_object(); }
bool JsonView::is_array() const { return j_->is_array(); }
bool JsonView::is_null() const { return j_->is_null(); }
bool JsonView::is_string() const { return j_->is_string(); }
bool JsonView::is_scalar() const { return j_->is_number() || j_->is_boolean() || is_big_integer(*j_); }
const char* JsonView::type_name() const { return py_type_name(*j_); }
size_t JsonView::size() const { return j_->size(); }
std::optional<JsonView> JsonView::member(std::string_view name) const {
  // On a value that is not an object, find answers end(), so the result is empty and not an error.
  // The view points into the tree and copies nothing.
  auto it = j_->find(name);
  if (it == j_->end()) return std::nullopt;
  return JsonView(*it);
}
Json JsonView::to_json() const { return *j_; }
void JsonView::append_normalized(std::string& out) const { out += normalize_value(j_); }

// ---- SimdView ----

namespace {

using simdjson::dom::element_type;

// The nested value as json.dumps(value, ensure_ascii=False) writes it.
void dump(simdjson::dom::element e, std::string& out) {
  // Separators are those of json.dumps: {"a":[1,true]} comes out as {"a": [1, true]}.
  switch (e.type()) {
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      const simdjson::dom::array items = e.get_array().value_unsafe();
      for (simdjson::dom::element item : items) {
        if (!first) out += ", ";
        first = false;
        dump(item, out);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      out += '{';
      bool first = true;
      const simdjson::dom::object fields = e.get_object().value_unsafe();
      for (simdjson::dom::key_value_pair field : fields) {
        if (!first) out += ", ";
        first = false;
        append_json_string(field.key, false, out);
        out += ": ";
        dump(field.value, out);
      }
      out += '}';
      return;
    }
    case element_type::STRING:
      append_json_string(e.get_string().value_unsafe(), false, out);
      return;
    case element_type::INT64:
      out += std::to_string(e.get_int64().value_unsafe());
      return;
    case element_type::UINT64:
      out += std::to_string(e.get_uint64().value_unsafe());
      return;
    case element_type::DOUBLE:
      out += float_repr(e.get_double().value_unsafe());
      return;
    case element_type::BOOL:
      out += e.get_bool().value_unsafe() ? "true" : "false";
      return;
    case element_type::NULL_VALUE:
      out += "null";
      return;
  }
}

// Names and strings are copied, so the result does not depend on the parser's buffers. Of two
// equal names the later value would win, a case parse_fast has already refused.
Json to_json_of(simdjson::dom::element e) {
  switch (e.type()) {
    case element_type::ARRAY: {
      Json a = Json::array();
      const simdjson::dom::array items = e.get_array().value_unsafe();
      for (simdjson::dom::element item : items) a.push_back(to_json_of(item));
      return a;
    }
    case element_type::OBJECT: {
      Json o = Json::object();
      const simdjson::dom::object fields = e.get_object().value_unsafe();
      for (simdjson::dom::key_value_pair field : fields) {
        o[std::string(field.key)] = to_json_of(field.value);
      }
      return o;
    }
    case element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case element_type::INT64:
      return e.get_int64().value_unsafe();
    case element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case element_type::BOOL:
      return e.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      return nullptr;
  }
  return nullptr;
}

// Whether the value nests no deeper than the exact reader allows and no
// object in it repeats a member name.
bool plain(simdjson::dom::element e, int depth, std::vector<std::string_view>& keys,
           std::unordered_set<std::string_view>& big) {
  if (e.type() == element_type::ARRAY) {
    // `depth` counts the containers around this one. With a limit of 1000, the innermost of 1000
    // nested arrays is at 999 and passes, while one more inside it fails.
    if (depth >= kMaxJsonDepth) return false;
    const simdjson::dom::array items = e.get_array().value_unsafe();
    for (simdjson::dom::element item : items) {
      if (!plain(item, depth + 1, keys, big)) return false;
    }
    return true;
  }
  if (e.type() != element_type::OBJECT) return true;
  if (depth >= kMaxJsonDepth) return false;
  simdjson::dom::object obj = e.get_object().value_unsafe();
  const size_t n = obj.size();
  if (n > 1) {
    // A few names compared pairwise; many through a set.
    if (n <= 32) {
      // The names are cut back to `mark` before the children are walked, so one vector can serve
      // many objects. At 32 names this costs at most 496 comparisons.
      const size_t mark = keys.size();
      for (simdjson::dom::key_value_pair field : obj) {
        for (size_t i = mark; i < keys.size(); ++i) {
          if (keys[i] == field.key) return false;
        }
        keys.push_back(field.key);
      }
      keys.resize(mark);
    } else {
      // The set is finished with before the children are walked, so a nested object may clear it.
      big.clear();
      for (simdjson::dom::key_value_pair field : obj) {
        if (!big.insert(field.key).second) return false;
      }
    }
  }
  for (simdjson::dom::key_value_pair field : obj) {
    if (!plain(field.value, depth + 1, keys, big)) return false;
  }
  return true;
}

}  // namespace

const char* SimdView::type_name() const {
  switch (e_.type()) {
    case element_type::ARRAY:
      return "list";
    case element_type::OBJECT:
      return "dict";
    case element_type::STRING:
      return "str";
    case element_type::INT64:
    case element_type::UINT64:
      return "int";
    case element_type::DOUBLE:
      return "float";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "NoneType";
  }
  return "object";
}

size_t SimdView::size() const {
  if (is_array()) return e_.get_array().value_unsafe().size();
  if (is_object()) return e_.get_object().value_unsafe().size();
  return 0;
}

std::optional<SimdView> SimdView::member(std::string_view name) const {
  simdjson::dom::element v;
  // The view must hold an object, since value_unsafe does not check. at_key answers the first
  // match, which is the only one once plain_names has passed.
  if (e_.get_object().value_unsafe().at_key(name).get(v) != simdjson::SUCCESS) return std::nullopt;
  return SimdView(v);
}

Json SimdView::to_json() const { return to_json_of(e_); }

void SimdView::append_normalized(std::string& out) const {
  // On its own, null gives nothing, a string has no quotes and true gives True; inside a container
  // dump writes null, the quotes and true. This must match normalize_value.
  switch (e_.type()) {
    case element_type::NULL_VALUE:
      return;
    case element_type::STRING:
      out += e_.get_string().value_unsafe();
      return;
    case element_type::ARRAY:
    case element_type::OBJECT:
      dump(e_, out);
      return;
    case element_type::BOOL:
      out += e_.get_bool().value_unsafe() ? "True" : "False";
      return;
    default:
      dump(e_, out);  // numbers as str() writes them
  }
}

// ---- rows ----

RowRenderer::RowRenderer(std::vector<std::string> columns)
    : columns_(std::move(columns)), names_(columns_), first_(columns_.size()), values_(columns_.size()) {
  // try_emplace keeps a name's first position: columns a, b, a give first_ 0, 1, 0, so both a's
  // show slot 0. The keys are views into columns_, which must not change afterwards.
  for (size_t i = 0; i < columns_.size(); ++i) first_[i] = index_.try_emplace(columns_[i], i).first->second;
}

PayloadRow RowRenderer::finish() {
  PayloadRow out;
  size_t size = 0;
  // The 3 covers ": " and a line feed. Columns a and b with values 1 and 22 reserve 11 for a text
  // of 10, as the first line has no line feed before it.
  for (size_t i = 0; i < columns_.size(); ++i) size += columns_[i].size() + 3 + values_[first_[i]].size();
  out.text.reserve(size);
  Json values = Json::array();
  values.get_ref<Json::array_t&>().reserve(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string& value = values_[first_[i]];
    if (i) out.text += '\n';
    out.text += columns_[i];
    out.text += ": ";
    out.text += value;
    values.push_back(value);
  }
  // Json::array is needed: with two columns, a plain braced list of two-item arrays that begin
  // with a string would become an object in nlohmann. names_ is copied because later rows use it
  // again.
  out.raw_table = Json::array({names_, std::move(values)});
  return out;
}

// ---- reading ----

std::string read_payload_bytes(const std::string& path, int64_t max_bytes) {
  check_source_size(path, max_bytes);
  return read_file(path, simdjson::SIMDJSON_PADDING);
}

FileBytes read_payload_file(const std::string& path, int64_t max_bytes) {
  check_source_size(path, max_bytes);
  return read_file_bytes(path, simdjson::SIMDJSON_PADDING);
}

bool parse_fast(simdjson::dom::parser& parser, const std::string& bytes, simdjson::dom::element& root) {
  // Enough spare capacity serves as the padding and saves a copy. plain_names runs second because
  // it needs a parsed root.
  if (bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING) {
    return parse_fast_padded(parser, bytes, root) && plain_names(root);
  }
  // This copy may go on return, since simdjson keeps the strings in the parser's own buffer;
  // `root` depends on the parser, not on the input.
  const simdjson::padded_string padded(bytes);
  return parse_fast_padded(parser, padded, root) && plain_names(root);
}

bool parse_fast_padded(simdjson::dom::parser& parser, std::string_view bytes, simdjson::dom::element& root) {
  // simdjson skips a byte-order mark, which Python refuses.
  if (std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF") return false;
  // Its depth limit counts as the exact reader's: kMaxJsonDepth nested
  // containers pass, one more does not.
  if (parser.allocate(bytes.size(), kMaxJsonDepth) != simdjson::SUCCESS) return false;
  // Its buffers grow with the document: huge pages spare a large one most
  // of its page faults.
  advise_huge_pages(parser.doc.tape.get(), bytes.size() * sizeof(uint64_t));
  // The ranges are sized from the input: 1 MiB of bytes gives 8 MiB of tape, 1 MiB of strings and
  // 4 MiB of indexes.
  advise_huge_pages(parser.doc.string_buf.get(), bytes.size());
  advise_huge_pages(parser.implementation->structural_indexes.get(), bytes.size() * sizeof(uint32_t));
  // The false tells simdjson not to copy the input for padding, so it may read past the end and
  // the caller must supply that room.
  return parser.parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false).get(root) ==
         simdjson::SUCCESS;
}

bool plain_names(simdjson::dom::element root) {
  std::vector<std::string_view> keys;
  std::unordered_set<std::string_view> big;
  return plain(root, 0, keys, big);
}

// UTF-8 is checked before parsing, so bad bytes raise their own error, not a syntax error.
Json parse_exact(std::string&& bytes) { return loads(checked_utf8(std::move(bytes))); }

}  // namespace vorn_tessary::loader::json
