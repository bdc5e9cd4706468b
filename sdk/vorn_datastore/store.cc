/*
 * Builds filters, names store errors and checks the input that stores are given: field paths,
 * update values, metadata and store names. An update passes through parse_update_values, which
 * sends its metadata patch to check_storable; that walks the whole JSON tree and tests numbers,
 * texts and keys on the way. The checks throw at the first broken rule and keep no state between
 * calls.
 */
#include "vorn_datastore/store.h"

#include <cmath>
#include <cstring>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_datastore {

using vorn_tessary::ValueError;

namespace F {
Filter eq(std::string field, Json value) {
  Filter f;
  f.op = Filter::Op::kEq;
  f.field = std::move(field);
  f.value = std::move(value);
  return f;
}
Filter in(std::string field, Json values) {
  // Refusing anything but an array here lets code that reads a kIn filter built this way iterate
  // over its value.
  if (!values.is_array()) throw vorn_tessary::TypeError("F.in_ takes a list of values");
  Filter f;
  f.op = Filter::Op::kIn;
  f.field = std::move(field);
  f.value = std::move(values);
  return f;
}
Filter and_(Filter a, Filter b) {
  Filter f;
  // Operands are nested, not flattened: and_(and_(a, b), c) has two operands, the first of them a
  // kAnd itself.
  f.op = Filter::Op::kAnd;
  f.operands.push_back(std::move(a));
  f.operands.push_back(std::move(b));
  return f;
}
}  // namespace F

std::vector<StoredChunk> BaseFulltextCapability::retrieve_stored(const std::optional<Filter>& filters,
                                                                 const QueryOptions& options) {
  std::vector<Chunk> chunks = retrieve(filters, options);
  std::vector<StoredChunk> out;
  out.reserve(chunks.size());
  for (Chunk& c : chunks) {
    // The third member, metadata_json, stays empty to tell the reader that the metadata is already
    // parsed. Each chunk is moved from, which is fine because the vector is local.
    out.push_back({std::move(c.id), std::move(c.content), {}, std::move(c.metadata)});
  }
  return out;
}

// Splits at the dots, so "metadata.file_id" gives {"metadata", "file_id"}. An empty part is
// refused wherever it stands: "", ".a", "a..b" and "a." all throw. For "a." the second round
// starts at 2, the length of the text, where substr still yields an empty key instead of raising
// out_of_range.
std::vector<std::string> field_path(const std::string& field) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (true) {
    size_t dot = field.find('.', start);
    std::string key = field.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (key.empty()) throw ValueError("malformed filter field: '" + field + "'");
    keys.push_back(std::move(key));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return keys;
}

// Any engine other than the two REST ones gets the Chroma name.
const char* StoreError::name() const noexcept {
  if (engine_ == "opensearch") return "OpenSearchTransportError";
  if (engine_ == "elasticsearch") return "ElasticsearchTransportError";
  return "ChromaError";
}

Json StoreError::py_attributes() const {
  Json a = Json::object();
  a["engine"] = engine_;
  // A status of 0 means that there was none to report, as for connection errors, and the attribute
  // is then left out.
  if (status_) a["status_code"] = status_;
  return a;
}

const char* StoreConnectionError::name() const noexcept {
  if (engine_ == "opensearch") {
    // The REST names make no difference between the two kinds of timeout, while the httpx names
    // below do.
    return kind_ == kConnect ? "OpenSearchConnectionError" : "OpenSearchConnectionTimeout";
  }
  if (engine_ == "elasticsearch") {
    return kind_ == kConnect ? "ElasticsearchConnectionError" : "ElasticsearchConnectionTimeout";
  }
  switch (kind_) {
    case kConnect:
      return "HttpxConnectError";
    case kConnectTimeout:
      return "HttpxConnectTimeout";
    // Covers kReadTimeout, and gives the function a result on every path.
    default:
      return "HttpxReadTimeout";
  }
}

const char* StoreNotFoundError::name() const noexcept {
  if (engine_ == "opensearch") return "OpenSearchNotFoundError";
  if (engine_ == "elasticsearch") return "ElasticsearchNotFoundError";
  return "ChromaNotFoundError";
}

UpdateValues parse_update_values(const Json& update_values) {
  if (!update_values.is_object()) throw vorn_tessary::TypeError("update_values must be a mapping");
  UpdateValues out;
  for (auto it = update_values.begin(); it != update_values.end(); ++it) {
    if (it.key() == kMetadataKey) {
      if (!it->is_object()) throw vorn_tessary::TypeError("the metadata patch must be a mapping");
      // The patch is checked before it is copied, so a value that cannot be stored raises here,
      // before a caller has received anything to write.
      check_storable(*it);
      out.patch = *it;
    } else if (it.key() == kContentKey) {
      if (!it->is_string()) throw vorn_tessary::TypeError("content must be text");
      // Content stays null unless the key is present, so replacing the text with "" remains
      // distinct from leaving it alone.
      out.content = *it;
    } else {
      throw ValueError("update_values takes 'metadata' and 'content', not '" + it.key() + "'");
    }
  }
  return out;
}

namespace {

// The code point index of the first lone surrogate (ED A0..BF ..) in UTF-8
// `text`, or npos.
size_t lone_surrogate_at(std::string_view text) {
  // Every encoded surrogate starts with the byte ED, so most texts are settled by this one search.
  if (text.find('\xED') == std::string_view::npos) return std::string_view::npos;
  size_t cp = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte
    // ED followed by 80..9F is an ordinary character below U+D800; from A0 on it encodes a
    // surrogate. The answer counts code points, not bytes: in C3 A9 ED A0 80 the surrogate starts
    // at byte 2 but the result is 1.
    if (b == 0xED && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      return cp;
    }
    ++cp;
  }
  return std::string_view::npos;
}

void check_text(const std::string& text) {
  const size_t at = lone_surrogate_at(text);
  if (at != std::string_view::npos) {
    throw vorn_tessary::UnicodeEncodeError("utf-8", text, at, at + 1, "surrogates not allowed");
  }
}

// Walks the value recursively, with depth bounding the use of the stack. The key is only for the
// error message and stays the top-level one: for {"a": {"b": NaN}} the error names 'a'.
void check_value(const Json& v, const std::string& key, int depth) {
  if (depth > vorn_tessary::kMaxJsonDepth) {
    throw vorn_tessary::RecursionError("maximum recursion depth exceeded while checking metadata");
  }
  switch (v.type()) {
    case Json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) {
        throw ValueError("Out of range float values are not JSON compliant: metadata '" + key + "' holds " +
                         vorn_tessary::float_repr(v.get<double>()));
      }
      return;
    case Json::value_t::string:
      check_text(v.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
      for (const Json& item : v) check_value(item, key, depth + 1);
      return;
    case Json::value_t::object:
      for (auto it = v.begin(); it != v.end(); ++it) {
        check_text(it.key());
        check_value(it.value(), depth == 0 ? it.key() : key, depth + 1);
      }
      return;
    default:
      return;
  }
}

}  // namespace

void check_storable(const Json& metadata) { check_value(metadata, "", 0); }

void validate_store_name(const std::string& engine, const std::string& name) {
  // Calling refuse always throws, so each test below may rely on the earlier ones having passed;
  // front() and back(), for instance, need the length test before them.
  auto refuse = [&](const std::string& why) {
    throw ValueError("invalid " + engine + " " + (engine == "chroma" ? "collection" : "index") + " name '" +
                     name + "': " + why);
  };
  if (engine == "chroma") {
    if (name.size() < 3 || name.size() > 512) refuse("it must be 3 to 512 characters long");
    for (char ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-') {
        refuse("only letters, digits, '.', '_' and '-' are allowed");
      }
    }
    if (!std::isalnum(static_cast<unsigned char>(name.front())) ||
        !std::isalnum(static_cast<unsigned char>(name.back()))) {
      refuse("it must start and end with a letter or digit");
    }
    if (name.find("..") != std::string::npos) refuse("it must not contain '..'");
    int dots = 0;
    bool digits_only = true;
    for (char ch : name) {
      if (ch == '.')
        ++dots;
      else if (!std::isdigit(static_cast<unsigned char>(ch)))
        digits_only = false;
    }
    if (dots == 3 && digits_only) refuse("it must not be an IPv4 address");
    // The rules below are for index names only; a Chroma name may hold upper case letters, for
    // example.
    return;
  }
  if (name.empty()) refuse("it must not be empty");
  if (name.size() > 255) refuse("it must be at most 255 bytes long");
  // Only "." needs this line to be caught, as the next test would also stop "..".
  if (name == "." || name == "..") refuse("'.' and '..' are not index names");
  if (name.find("..") != std::string::npos) refuse("it must not contain '..'");
  if (name[0] == '_' || name[0] == '-' || name[0] == '+') {
    refuse("it must not start with '_', '-' or '+'");
  }
  // As unsigned char, the bytes of a multi-byte character are valid arguments for isupper and do
  // not fall below 0x20 as negative values would. The control character test also comes before
  // strchr, which would find a zero byte at the end of its list.
  for (unsigned char ch : name) {
    if (std::isupper(ch)) refuse("it must be lower case");
    if (ch < 0x20 || std::strchr("\\/*?\"<>| ,#:", ch)) {
      refuse("it must not contain \\ / * ? \" < > | , # : or spaces");
    }
  }
}

}  // namespace vorn_datastore
