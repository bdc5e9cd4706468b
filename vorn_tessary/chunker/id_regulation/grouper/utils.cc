/*
 * Keeps the metadata values of a document's elements in one shared pool and answers the questions
 * asked about a group of elements. Keys become slots through a table built once; add() opens a run
 * at the pool's end, set() lengthens it and at() scans it, so an element must get its values
 * before the next one is added. The group helpers read text, page and coordinates through these
 * views. extract_clauses splits an article text at its markers and hands the pieces to
 * merge_stub_clauses, which asks find_stub_ending_start whether a clause was cut short.
 */
#include "vorn_tessary/chunker/id_regulation/grouper/utils.h"

#include <array>
#include <stdexcept>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

// Lookups return references, so an absent value needs an object that outlives the call; this one
// null serves them all.
const Json& null_value() {
  static const Json kNull = nullptr;
  return kNull;
}

constexpr std::array<RegulationStructure, 8> kStopTags = {
    RegulationStructure::EXPLANATION,
    RegulationStructure::EXPLANATION_ARTICLE_HEADER,
    RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER,
    RegulationStructure::EXPLANATION_AMENDMENT_ITEM,
    RegulationStructure::EXPLANATION_BODY,
    RegulationStructure::ENACTMENT_TAIL,
    RegulationStructure::ANNEX_HEADER,
    RegulationStructure::ANNEX};

bool is_stub_blank(char32_t c) { return STUB_WHITESPACE.find(c) != std::u32string_view::npos; }

}  // namespace

ArticleGroup make_plain_group(ElementList elements) {
  ArticleGroup group;
  group.elements = std::move(elements);
  return group;
}

namespace {

// The keys read, by slot: the structure tag, the structural keys, then the
// two position keys.
struct SlotTable {
  // Indexed by the enum's numeric value, so a key registered below needs a value under 64; -1
  // marks a key without a slot.
  std::array<int, 64> by_key{};
  std::vector<std::string_view> names;
  SlotTable() {
    by_key.fill(-1);
    auto add = [&](RegulationParserMetadataKey key) {
      by_key[static_cast<size_t>(key)] = static_cast<int>(names.size());
      names.push_back(reg::to_string(key));
    };
    add(RegulationParserMetadataKey::STRUCTURE);
    for (RegulationParserMetadataKey key : reg::STRUCTURAL_METADATA_KEYS()) add(key);
    // Registered by name alone, with no entry in by_key. They must stay last, because
    // page_number() and coordinates() read slots counted back from kSlots.
    names.push_back("page_number");  // ElementMeta::kPageSlot
    names.push_back("coordinates");  // ElementMeta::kCoordinatesSlot
    // The tag takes slot 0 and the last two names slots 25 and 26, so 27 slots leave room for
    // exactly 24 structural keys. Without this check, a longer or shorter key list would make the
    // fixed slots read the wrong values.
    if (names.size() != ElementMeta::kSlots)
      throw std::logic_error("ElementMeta: the slots do not match the keys");
  }
};

const SlotTable& slot_table() {
  static const SlotTable table;
  return table;
}

}  // namespace

int ElementMeta::slot_of(RegulationParserMetadataKey key) {
  const size_t i = static_cast<size_t>(key);
  return i < slot_table().by_key.size() ? slot_table().by_key[i] : -1;
}

int ElementMeta::slot_of(std::string_view key) {
  const auto& names = slot_table().names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The first field with the slot wins. The reference points into the pool, so a later set() that
// makes the pool grow can invalidate it.
const Json& ElementMeta::at(int slot) const {
  if (pool_ == nullptr || slot < 0) return null_value();
  const Field* fields = pool_->data() + begin_;
  for (uint32_t i = 0; i < count_; ++i) {
    if (fields[i].slot == slot) return fields[i].value;
  }
  return null_value();
}

RegulationElement& RegulationElements::add() {
  RegulationElement& e = elements_.emplace_back();
  e.metadata.pool_ = pool_.get();
  // The run starts where the pool ends: after two elements with 3 and 2 values it starts at 5. An
  // offset stays right when the pool reallocates, which a pointer to the field would not.
  e.metadata.begin_ = static_cast<uint32_t>(pool_->size());
  return e;
}

// The value lands at the pool's end while the run is only counted longer, so passing an earlier
// element would make its run take in a field of its successor.
void RegulationElements::set(RegulationElement& last, int slot, Json value) {
  if (slot < 0) return;
  pool_->push_back({slot, std::move(value)});
  ++last.metadata.count_;
}

RegulationElements::RegulationElements(const Json& elements) {
  if (!elements.is_array()) return;
  elements_.reserve(elements.size());
  for (const Json& element : elements) add(element);
}

RegulationElement& RegulationElements::add(const Json& element) {
  RegulationElement& e = add();
  if (!element.is_object()) return e;
  auto text = element.find("text");
  if (text != element.end() && text->is_string()) e.text = keep(text->get<std::string>());
  auto metadata = element.find("metadata");
  if (metadata == element.end() || !metadata->is_object()) return e;
  // Set before the values are read, so a map that is empty or holds nothing but nulls still counts
  // as a map.
  e.metadata.is_map = true;
  for (const auto& [key, value] : metadata->items()) {
    if (!value.is_null()) set(e, ElementMeta::slot_of(key), value);
  }
  return e;
}

// A deque does not move its strings when it grows at the end, so views handed out earlier stay
// valid, even of short strings stored inside the string object.
std::string_view RegulationElements::keep(std::string text) { return texts_.emplace_back(std::move(text)); }

// Take these after the last add(): they point into a vector that may move its elements as it
// grows.
ElementList RegulationElements::refs() const {
  ElementList out;
  out.reserve(elements_.size());
  for (const RegulationElement& e : elements_) out.push_back(&e);
  return out;
}

const Json& meta_value(const Json& metadata, std::string_view key) {
  if (!metadata.is_object()) return null_value();
  auto it = metadata.find(key);
  return it == metadata.end() ? null_value() : *it;
}

std::string_view tag_of(const ElementMeta& metadata) {
  const Json& tag = metadata.get(RegulationParserMetadataKey::STRUCTURE);
  return tag.is_string() ? std::string_view(tag.get_ref<const std::string&>()) : std::string_view();
}

bool tag_is(const ElementMeta& metadata, RegulationStructure tag) {
  return tag_of(metadata) == reg::to_string(tag);
}

bool is_set(const Json& value) { return reg::py_truthy(value); }

bool is_stop_tag(std::string_view tag) { return reg::contains_tag(kStopTags, tag); }

std::vector<std::string_view> stop_tags() { return tag_texts(kStopTags); }

std::string join_text(const ElementList& elements) {
  std::string out;
  for (ElementRef element : elements) {
    std::string_view text = strip(element->text);
    if (text.empty()) continue;
    if (!out.empty()) out += ELEMENT_JOIN_SEPARATOR;
    out += text;
  }
  return out;
}

Json page_of(const ElementList& elements) {
  for (ElementRef element : elements) {
    // A piece cut from a long element reads its origin's page here. Page 0 is a value and ends the
    // search; null does not.
    const Json& page = metadata_of(*element).page_number();
    if (!page.is_null()) return page;
  }
  return nullptr;
}

std::vector<PositionRef> position_refs(const ElementList& elements) {
  std::vector<PositionRef> out;
  for (ElementRef element : elements) {
    const ElementMeta& meta = metadata_of(*element);
    const Json& coordinates = meta.coordinates();
    const Json& page = meta.page_number();
    if (coordinates.is_null() || page.is_null()) continue;
    out.push_back({&coordinates, &page});
  }
  return out;
}

Json position_json(const std::vector<PositionRef>& positions) {
  Json out = Json::array();
  for (const PositionRef& p : positions) {
    Json entry(Json::value_t::object);
    auto& members = entry.get_ref<Json::object_t&>();
    members.reserve(2);
    // Appending to the object's storage skips the search for an existing key, which is right
    // because the two names differ.
    members.push_back({"coordinates", *p.coordinates});
    members.push_back({"page_number", *p.page_number});
    out.push_back(std::move(entry));
  }
  return out;
}

Json positions_of(const ElementList& elements) { return position_json(position_refs(elements)); }

std::string detect_article_section_type(std::string_view article_text) {
  return reg::CLOSING_START_RE().search(article_text) ? "closing" : "body";
}

std::vector<ClauseData> extract_clauses(std::string_view article_text) {
  std::vector<std::optional<std::string>> pieces = reg::CLAUSE_SPLIT_RE().split(article_text);
  std::vector<ClauseData> clauses;
  // pieces: the lead text, then (marker, text) pairs.
  for (size_t i = 1; i + 1 < pieces.size(); i += 2) {
    const std::string marker = pieces[i].value_or("");
    const std::string piece = pieces[i + 1].value_or("");
    std::string number(strip(marker, "()"));
    std::string_view text = strip(piece);
    // Empty clauses go before the merge, so "(1)\n(2) Dua" gives clause 2 alone.
    if (text.empty()) continue;
    clauses.push_back({std::move(number), std::string(text)});
  }
  return merge_stub_clauses(clauses);
}

// Counts in code points, not bytes. "Kata . . ." has 10: the walk back passes three periods and
// the blanks between them and stops at 4, just after the word.
std::optional<size_t> find_stub_ending_start(std::string_view first_line) {
  std::u32string line = decode_utf8(rstrip(first_line));
  if (line.empty()) return std::nullopt;
  const size_t n = line.size();
  if (line.back() == U'\u2026') return n - 1;
  if (line.back() != U'.') return std::nullopt;
  size_t dots = 0;
  size_t i = n;  // one past the character being looked at
  while (i > 0 && (line[i - 1] == U'.' || is_stub_blank(line[i - 1]))) {
    if (line[i - 1] == U'.') ++dots;
    --i;
  }
  if (dots >= MIN_DOTS_FOR_ELLIPSIS_MARKER) return i;
  // One period after a blank also marks a stub: "Kata. ." gives 5, which keeps the word's own
  // period. "Dua.." and "Selesai." have no blank there and are no stubs. The length test keeps n -
  // 2 from wrapping round.
  if (n >= MIN_LEN_FOR_SPACED_PERIOD_MARKER && is_stub_blank(line[n - 2])) {
    size_t pos = n - 2;
    while (pos > 0 && is_stub_blank(line[pos - 1])) --pos;
    return pos;
  }
  return std::nullopt;
}

std::vector<ClauseData> merge_stub_clauses(const std::vector<ClauseData>& clauses) {
  std::vector<ClauseData> out;
  size_t i = 0;
  while (i < clauses.size()) {
    const ClauseData& current = clauses[i];
    if (i + 1 < clauses.size() && clauses[i + 1].clause_number == current.clause_number) {
      std::string_view text = current.text;
      // Only the stub's first line is tested and kept; what follows it, such as a page number line
      // "- 3 -", is dropped when the clauses merge.
      std::string_view first_line = rstrip(text.substr(0, text.find('\n')));
      if (std::optional<size_t> start = find_stub_ending_start(first_line)) {
        const std::string head = encode_utf8(decode_utf8(first_line).substr(0, *start));
        const std::string prefix(rstrip(head));
        const ClauseData& continuation = clauses[i + 1];
        std::string merged;
        // A continuation that repeats the stub's words replaces it; otherwise the words go in
        // front, so "Setiap orang..." and "melapor." give "Setiap orang melapor."
        if (!prefix.empty() && continuation.text.compare(0, prefix.size(), prefix) != 0) {
          merged = std::string(strip(prefix + " " + continuation.text));
        } else {
          merged = continuation.text;
        }
        out.push_back({current.clause_number, std::move(merged)});
        // Both clauses are used up, so a merged clause is not tried again as a stub.
        i += 2;
        continue;
      }
    }
    out.push_back(current);
    ++i;
  }
  return out;
}

}  // namespace vorn_tessary::chunker::id_regulation
