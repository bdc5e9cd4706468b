/*
 * Turns a JSON list of chunks into compact values that can be looked up and converted with
 * Python's rules for truth, text and type names. GraphDocument::from_json runs read_list, which
 * calls add_json for each element, and read converts the nested values. Arrays of values live in
 * the document's arena, while strings and unusual numbers still refer to the source JSON, so that
 * JSON must outlive the document unless it was handed to keep first.
 */
#include "vorn_tessary/data_generator/regulation/graph_chunk.h"

#include <climits>
#include <cstring>
#include <new>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::data_generator::regulation {

// Position is meaning: add_json stores the value of name k in slots[k], so regulation_id lands in
// slots[0]. Reordering names moves values to other slots, and metadata keys not listed here are
// dropped.
const std::array<std::string_view, kGraphKeys> kGraphKeyNames = {"regulation_id",
                                                                 "amends_regulations",
                                                                 "amends_regulation",
                                                                 "amends_regulation_id",
                                                                 "revokes_regulations",
                                                                 "legal_bases",
                                                                 "sub_chunk_index",
                                                                 "section_type",
                                                                 "chunk_id",
                                                                 "file_id",
                                                                 "chunk_index",
                                                                 "operation",
                                                                 "article",
                                                                 "target_article",
                                                                 "amendment_group_level",
                                                                 "version_tag",
                                                                 "effective_date",
                                                                 "clauses",
                                                                 "citations",
                                                                 "chapter",
                                                                 "chapter_title",
                                                                 "part",
                                                                 "part_title",
                                                                 "paragraph",
                                                                 "paragraph_title",
                                                                 "subparagraph",
                                                                 "subparagraph_title",
                                                                 "legislation_type",
                                                                 "legislation_sub_type",
                                                                 "regulation_title",
                                                                 "regulation_year",
                                                                 "issue_date",
                                                                 "is_amendment",
                                                                 "extractions"};

namespace {
const ChunkValue kAbsent{};
}  // namespace

// Returns a shared default value for a missing key or a value that is no map, never a dangling
// reference, so lookups can be chained without checks. The scan is linear and the first match
// wins.
const ChunkValue& ChunkValue::get(std::string_view key) const {
  if (kind != Kind::map) return kAbsent;
  for (const ChunkEntry& e : entries) {
    if (e.key == key) return e.value;
  }
  return kAbsent;
}

// Follows Python: 0, 0.0, "" and empty containers are false, while the text "0" and a NaN are
// true.
bool ChunkValue::truthy() const {
  switch (kind) {
    case Kind::absent:
    case Kind::null:
      return false;
    case Kind::boolean:
      return boolean;
    case Kind::integer:
      return integer != 0;
    case Kind::real:
      return real != 0;
    case Kind::text:
      return !text.empty();
    case Kind::list:
      return !items.empty();
    case Kind::map:
      return !entries.empty();
    case Kind::other:
      return py_truthy(*json);
  }
  return false;
}

std::string ChunkValue::str() const {
  // Text is returned bare, without quotes; the other kinds are rebuilt as JSON for py_str.
  if (kind == Kind::text) return std::string(text);
  return py_str(to_json());
}

// Makes a deep copy that no longer depends on the arena or the source. Absent and null both become
// null, so the difference between them is lost here.
Json ChunkValue::to_json() const {
  switch (kind) {
    case Kind::absent:
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return boolean;
    case Kind::integer:
      return integer;
    case Kind::real:
      return real;
    case Kind::text:
      return std::string(text);
    case Kind::list: {
      Json out = Json::array();
      for (const ChunkValue& item : items) out.push_back(item.to_json());
      return out;
    }
    case Kind::map: {
      // Created as an object explicitly, so that a map without entries gives {} and not null.
      Json out(Json::value_t::object);
      for (const ChunkEntry& e : entries) out[std::string(e.key)] = e.value.to_json();
      return out;
    }
    case Kind::other:
      return *json;
  }
  return nullptr;
}

const char* ChunkValue::type_name() const {
  switch (kind) {
    case Kind::absent:
    case Kind::null:
      return "NoneType";
    case Kind::boolean:
      return "bool";
    case Kind::integer:
      return "int";
    case Kind::real:
      return "float";
    case Kind::text:
      return "str";
    case Kind::list:
      return "list";
    case Kind::map:
      return "dict";
    case Kind::other:
      return py_type_name(*json);
  }
  return "NoneType";
}

// The leading s keeps texts apart from other kinds: text "5" gives s5 and integer 5 gives 5. No
// JSON dump begins with s, so the two forms cannot collide.
std::string ChunkValue::key_text() const {
  if (kind == Kind::text) {
    std::string out;
    out.reserve(text.size() + 1);
    out += 's';
    out += text;
    return out;
  }
  return to_json().dump();
}

// The arena sits behind a pointer because the resource itself cannot be moved. Moving a document
// thus leaves its spans valid, but the moved-from one has no arena and must not read again.
GraphDocument::GraphDocument() : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>()) {}
GraphDocument::~GraphDocument() = default;
GraphDocument::GraphDocument(GraphDocument&&) noexcept = default;
GraphDocument& GraphDocument::operator=(GraphDocument&&) noexcept = default;

std::span<ChunkValue> GraphDocument::values(size_t n) {
  if (n == 0) return {};
  auto* p = static_cast<ChunkValue*>(arena_->allocate(n * sizeof(ChunkValue), alignof(ChunkValue)));
  // Arena memory is raw, so each slot is constructed in place before it is assigned to. No
  // destructor runs for these objects; the memory goes back in one piece with the arena.
  for (size_t i = 0; i < n; ++i) new (p + i) ChunkValue();
  return {p, n};
}

std::span<ChunkEntry> GraphDocument::entries(size_t n) {
  if (n == 0) return {};
  auto* p = static_cast<ChunkEntry*>(arena_->allocate(n * sizeof(ChunkEntry), alignof(ChunkEntry)));
  for (size_t i = 0; i < n; ++i) new (p + i) ChunkEntry();
  return {p, n};
}

// Takes ownership of JSON that would otherwise die before the document. Each value has its own
// heap allocation, so the returned reference survives growth of kept_.
const Json& GraphDocument::keep(Json v) {
  kept_.push_back(std::make_unique<Json>(std::move(v)));
  return *kept_.back();
}

// The copy lives as long as the arena and has no terminating zero, so use its size.
std::string_view GraphDocument::keep_text(std::string_view text) {
  if (text.empty()) return {};
  auto* p = static_cast<char*>(arena_->allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

// Recursive, one call level for each level of nesting. Containers get their full span first, and
// nested reads then allocate their own from the same arena.
ChunkValue GraphDocument::read(const Json& v) {
  ChunkValue out;
  using K = ChunkValue::Kind;
  switch (v.type()) {
    case Json::value_t::null:
      out.kind = K::null;
      break;
    case Json::value_t::boolean:
      out.kind = K::boolean;
      out.boolean = v.get<bool>();
      break;
    case Json::value_t::number_integer:
      out.kind = K::integer;
      out.integer = v.get<long long>();
      break;
    case Json::value_t::number_unsigned:
      // The parser stores non-negative integers as unsigned, so a plain 5 arrives here. Up to
      // 9223372036854775807 it becomes a signed integer; from 9223372036854775808 on it would
      // overflow, so a pointer to the source number is kept instead.
      if (v.get<unsigned long long>() <= static_cast<unsigned long long>(LLONG_MAX)) {
        out.kind = K::integer;
        out.integer = static_cast<long long>(v.get<unsigned long long>());
      } else {
        out.kind = K::other;
        out.json = &v;
      }
      break;
    case Json::value_t::number_float:
      out.kind = K::real;
      out.real = v.get<double>();
      break;
    case Json::value_t::string:
      out.kind = K::text;
      out.text = v.get_ref<const std::string&>();
      break;
    case Json::value_t::array: {
      std::span<ChunkValue> items = values(v.size());
      size_t i = 0;
      for (const Json& item : v) items[i++] = read(item);
      out.kind = K::list;
      out.items = items;
      break;
    }
    case Json::value_t::object: {
      std::span<ChunkEntry> items = entries(v.size());
      size_t i = 0;
      for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        items[i].key = it.key();
        items[i].value = read(it.value());
      }
      out.kind = K::map;
      out.entries = items;
      break;
    }
    default:
      out.kind = K::other;
      out.json = &v;
  }
  return out;
}

GraphChunk& GraphDocument::add_json(const Json& element) {
  // Appended before any check, so even a malformed element takes a place and chunks stay aligned
  // with the list. The returned reference holds only until chunks next reallocates.
  GraphChunk& chunk = chunks.emplace_back();
  if (!element.is_object()) {
    chunk.element = read(element);
    return chunk;
  }
  // Only the kind is recorded and entries stays empty; the content used later goes into text,
  // metadata and slots.
  chunk.element.kind = ChunkValue::Kind::map;
  auto text = element.find("text");
  if (text != element.end()) chunk.text = read(*text);
  auto metadata = element.find("metadata");
  if (metadata == element.end()) return chunk;
  if (!metadata->is_object()) {
    // Metadata of another type, an explicit null included, is kept as read, which distinguishes it
    // from metadata that is absent.
    chunk.metadata = read(*metadata);
    return chunk;
  }
  chunk.metadata.kind = ChunkValue::Kind::map;
  for (size_t k = 0; k < kGraphKeys; ++k) {
    auto it = metadata->find(kGraphKeyNames[k]);
    if (it != metadata->end()) chunk.slots[k] = read(*it);
  }
  return chunk;
}

// Null counts as an empty list. Another non-list does not throw: its Python type name is left in
// not_a_list for the caller to inspect, and chunks is unchanged.
void GraphDocument::read_list(const Json& elements) {
  if (elements.is_null()) return;
  if (!elements.is_array()) {
    not_a_list = py_type_name(elements);
    return;
  }
  chunks.reserve(chunks.size() + elements.size());
  for (const Json& element : elements) add_json(element);
}

// The result borrows from elements, so do not pass a temporary and keep the document beyond that
// statement.
GraphDocument GraphDocument::from_json(const Json& elements) {
  GraphDocument doc;
  doc.read_list(elements);
  return doc;
}

}  // namespace vorn_tessary::data_generator::regulation
