/*
 * Carries data of the source elements into the chunk made from them. enrich_chunk gathers the
 * distinct media records first, whatever the source type, then runs at most one further step
 * chosen by the chunk's source type; a type without a step returns with media alone. The chunk is
 * moved from step to step, but its metadata is a shared record written in place, so other holders
 * of that record see the new keys. The JSON helpers follow Python's equality and iteration rules.
 */
#include "vorn_tessary/chunker/structured_element/chunk_enricher.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::chunker {
namespace {

using model::Element;

bool is_number(const Json& v) { return v.is_number() || v.is_boolean(); }
double number_of(const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); }

// Python's == on values read from JSON: numbers (and booleans) compare by
// value, dictionaries whatever their key order.
bool py_equal(const Json& a, const Json& b) {
  // Numbers come before the type check because 1, 1.0 and true have different JSON types yet count
  // as equal here.
  if (is_number(a) && is_number(b)) {
    // Two integers skip the double path, which would merge values above 2^53 such as
    // 9007199254740992 and 9007199254740993.
    if (a.is_number_integer() && b.is_number_integer()) return a.get<int64_t>() == b.get<int64_t>();
    return number_of(a) == number_of(b);
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!py_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal sizes, finding each key of a in b is enough; the recursion keeps the same rules
    // for nested values.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !py_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// The items of a metadata value as Python iterates them.
std::vector<Json> items_of(const Json& v) {
  if (v.is_array()) return std::vector<Json>(v.begin(), v.end());
  if (v.is_object()) {
    std::vector<Json> keys;
    // A dictionary yields its keys alone, not its values.
    for (auto it = v.begin(); it != v.end(); ++it) keys.emplace_back(it.key());
    return keys;
  }
  if (v.is_string()) {
    std::vector<Json> chars;
    const std::string& s = v.get_ref<const std::string&>();
    for (size_t i = 0; i < s.size();) {
      size_t at = i;
      // Moves i past one code point, so a two-byte "é" becomes one item, not two.
      next_code_point(s, i);
      chars.emplace_back(s.substr(at, i - at));
    }
    return chars;
  }
  // Null, numbers and booleans end here.
  throw TypeError(std::string("'") + py_type_name(v) + "' object is not iterable");
}

class DefaultEnricher : public ChunkEnricher {
 public:
  Element enrich(Element chunk, ChunkSources sources) const override {
    return enrich_chunk(std::move(chunk), sources);
  }
};

}  // namespace

ChunkEnricher::~ChunkEnricher() = default;
void ChunkEnricher::validate(std::string_view) const {}

namespace {

// The metadata keys the enrichers read and write, made once.
struct EnricherKeys {
  model::MetadataKey media{"media"}, coordinates{POSITION_SOURCE_KEYS[0]},
      page_number{POSITION_SOURCE_KEYS[1]}, position{"position"};
};
const EnricherKeys& keys() {
  static const EnricherKeys k;
  return k;
}

}  // namespace

Element enrich_chunk(Element chunk, ChunkSources elements) {
  return enrich_chunk(
      std::move(chunk), elements,
      [](Element c, ChunkSources e, const void*) { return enrich_pdf_chunk(std::move(c), e); }, nullptr);
}

Element enrich_chunk(Element chunk, ChunkSources elements,
                     Element (*pdf_step)(Element, ChunkSources, const void*), const void* pdf_context) {
  // Held apart: setting "media" below may move the record's values.
  const model::SharedValue doc_type_value = chunk.metadata->field(1);
  const Json& doc_type = doc_type_value.get();
  std::vector<Json> media;
  for (const Element& e : elements) {
    const Json* m = e.metadata->find(keys().media);
    // An absent key is skipped, but a key that holds null goes on to items_of, which throws.
    if (!m) continue;
    for (Json& item : items_of(*m)) {
      bool seen = false;
      for (const Json& have : media) seen = seen || py_equal(have, item);
      if (!seen) media.push_back(std::move(item));
    }
  }
  // With nothing gathered, a "media" value the chunk already had stays as it is.
  if (!media.empty()) chunk.metadata->set(keys().media, Json(std::move(media)));
  if (doc_type == model::source_type::PDF) return pdf_step(std::move(chunk), elements, pdf_context);
  if (doc_type == model::source_type::AUDIO || doc_type == model::source_type::VIDEO) {
    return enrich_audio_chunk(std::move(chunk), elements);
  }
  return chunk;
}

Element enrich_pdf_chunk(Element chunk, ChunkSources elements) {
  const EnricherKeys& k = keys();
  Json positions = Json::array();
  auto& items = positions.get_ref<Json::array_t&>();
  items.reserve(elements.size());
  for (const Element& e : elements) {
    const Json* coordinates = e.metadata->find(k.coordinates);
    const Json* page = e.metadata->find(k.page_number);
    // An entry needs both keys. Equal entries are all kept, unlike media, so each source that
    // qualifies gives one.
    if (!coordinates || !page) continue;
    Json position(Json::value_t::object);
    auto& members = position.get_ref<Json::object_t&>();
    members.reserve(2);
    members.push_back({k.coordinates.str(), *coordinates});
    members.push_back({k.page_number.str(), *page});
    items.push_back(std::move(position));
  }
  if (!items.empty()) chunk.metadata->set(k.position, std::move(positions));
  return chunk;
}

Element enrich_audio_chunk(Element chunk, ChunkSources elements) {
  std::string text;
  text.reserve(chunk.text.size());
  for (size_t i = 0; i < chunk.text.size(); ++i) {
    text += chunk.text[i];
    // Skips the second newline of a pair. A run of three gives two, since the third is looked at
    // afresh.
    if (chunk.text[i] == '\n' && i + 1 < chunk.text.size() && chunk.text[i + 1] == '\n') ++i;
  }
  chunk.text = std::move(text);
  Json transcripts = Json::array();
  for (const Element& e : elements) {
    // find lets lang_id be absent, while get below raises for a missing time.
    const Json* lang = e.metadata->find("lang_id");
    transcripts.push_back({{"text", e.text},
                           {"start_time", e.metadata->get("start_time")},
                           {"end_time", e.metadata->get("end_time")},
                           {"lang_id", lang ? *lang : Json()}});
  }
  // Set even when there are no sources, then as an empty list.
  chunk.metadata->set("transcripts", std::move(transcripts));
  return chunk;
}

const ChunkEnricher& default_chunk_enricher() {
  // One instance for the whole program; StructuredElementChunker points at it without owning it.
  static const DefaultEnricher kDefault;
  return kDefault;
}

}  // namespace vorn_tessary::chunker
