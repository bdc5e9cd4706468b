/*
 * Gives each content element of a regulation a structure tag with the numbers in force there, and
 * writes them into its metadata. The Json entry points turn the elements into a walk list, run a
 * walk over it and pass the Tagging to write_tagged_elements. A walk goes once through the
 * non-boilerplate texts in order, carrying hierarchy, annex and tail state from one to the next,
 * helped by tables built beforehand from the same texts by a backward pass.
 * tag_by_legislation_type chooses the walk, and its fallbacks walk the same list again when the
 * expected headers are missing.
 */
#include "vorn_tessary/parser/id_regulation/document_tagger.h"

#include <functional>
#include <initializer_list>
#include <set>
#include <span>
#include <tuple>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/parser/id_regulation/amending_article_resolver.h"
#include "vorn_tessary/parser/id_regulation/internal/element_classifier.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using RS = RegulationStructure;
using Key = reg::RegulationParserMetadataKey;

// Every key a walk writes into element metadata.
bool is_regulation_key(const std::string& key) {
  // Built once on first use; initialization of a local static is thread-safe, and the set is only
  // read afterwards.
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& row : members<Key>()) out.emplace(row.text);
    return out;
  }();
  return keys.count(key) > 0;
}

// The output element: the element's own keys in order, its "metadata" its own
// entries overlaid with `layers` (a later layer wins, a key keeps its place,
// a new key is appended in layer order).
Json assemble(const Json& element, std::initializer_list<const Json*> layers) {
  Json meta = Json::object();
  // Set when the element already carries a regulation key, for instance because it was tagged
  // before. Only then do the layers need a lookup per key. A layer key outside members<Key>()
  // would go unnoticed here, so layers must take their keys from that set.
  bool overlaps = false;
  size_t added = 0;
  for (const Json* layer : layers) added += layer->size();
  // A missing or non-object "metadata" contributes nothing, and the output then holds the layers
  // alone.
  const auto own = element.find("metadata");
  reserve_keys(meta, added + (own != element.end() && own->is_object() ? own->size() : 0));
  if (own != element.end() && own->is_object()) {
    for (auto entry = own->begin(); entry != own->end(); ++entry) {
      append_new_key(meta, entry.key(), entry.value());
      overlaps = overlaps || is_regulation_key(entry.key());
    }
  }
  for (const Json* layer : layers) {
    for (auto entry = layer->begin(); entry != layer->end(); ++entry) {
      if (overlaps) {
        // Assignment replaces the value of an existing key in place, which is what lets a later
        // layer win.
        meta[entry.key()] = entry.value();
      } else {
        append_new_key(meta, entry.key(), entry.value());
      }
    }
  }
  Json out = Json::object();
  reserve_keys(out, element.size() + 1);
  bool placed = false;
  for (auto entry = element.begin(); entry != element.end(); ++entry) {
    if (entry.key() == "metadata") {
      append_new_key(out, "metadata", std::move(meta));
      placed = true;
    } else {
      append_new_key(out, entry.key(), entry.value());
    }
  }
  // An element without "metadata" gets it as its last key; this is the extra slot reserved above.
  if (!placed) append_new_key(out, "metadata", std::move(meta));
  return out;
}

}  // namespace

// Tells for each index whether no body header follows before the next closing start, explanation
// or annex heading, or the end of the texts. For plain text, body header, closing start, plain
// text the result is false, true, true, true. Callers use it to decide whether a loosely written
// annex heading may be accepted.
std::vector<bool> no_body_header_ahead(const std::vector<std::string>& texts,
                                       const std::function<bool(std::string_view)>& is_body_header) {
  std::vector<bool> out(texts.size());
  // Starts true because nothing follows the last text.
  bool next = true;
  for (size_t i = texts.size(); i-- > 0;) {
    out[i] = next;
    const std::string_view t = strip(texts[i]);
    // A blank text leaves the verdict for the texts before it unchanged.
    if (t.empty()) continue;
    // These tests come before the body-header test, so a text that satisfies both counts as a
    // boundary.
    if (is_enactment_tail_start(t) || reg::EXPLANATION_RE().match(t) || match_annex_heading(t, true)) {
      next = true;
    } else if (is_body_header(t)) {
      next = false;
    }
  }
  return out;
}

namespace {

// The type is a Json value that may not be a string; such a value matches no type instead of
// making get_ref throw.
bool legislation_type_is(const IDRegulationParserMetadata& md, LegislationType type) {
  return md.legislation_type.is_string() &&
         md.legislation_type.get_ref<const std::string&>() == to_string(type);
}

std::string legislation_type_text(const IDRegulationParserMetadata& md) {
  return md.legislation_type.is_string() ? md.legislation_type.get<std::string>() : std::string();
}

// The walk of the three list families: what differs is the classifier, the
// list's number key, its body-header test and what opens the annex.
struct ListFamily {
  Key number_key;
  std::function<bool(std::string_view)> is_body_header;
};

// Runs one list walk over the content elements. The walk callable keeps its own list state and
// returns the tag, the new tail flag and the current list number, while this function owns the
// annex state, the tail flag and the writing of tags. Boilerplate elements keep default tags, so
// tags and elements stay aligned by position.
template <class Walk>
Tagging tag_list(WalkList elements, std::optional<size_t> opens_at, const ListFamily& family, Walk&& walk) {
  Tagging result{.elements = std::move(elements), .tags = {}};
  result.tags.resize(result.elements.size());
  const std::vector<std::string> texts = walk_content_texts(result.elements);
  const std::vector<bool> loose = no_body_header_ahead(texts, family.is_body_header);
  AnnexState annex;
  bool tail = false;
  // Counts content texts only, whereas position counts all elements: in content, boilerplate,
  // content, the last element has position 2 and index 1. The texts, the loose table and opens_at
  // all use index.
  size_t index = 0;
  for (size_t position = 0; position < result.elements.size(); ++position) {
    if (result.elements[position].boilerplate) continue;
    const std::string& text = texts[index];
    // Stays true from opens_at onward, so the walk behaves as opened even though no title or
    // declaration was recognized.
    const bool open = opens_at && index >= *opens_at;
    // walk(text, index, open, annex, tail, loose verdict) -> (tag, new tail, list number)
    auto [tag, new_tail, number] = walk(text, index, open, annex, tail, loose[index]);
    ++index;
    tail = new_tail;
    ElementTags& tags = result.tags[position];
    tags.structure = tag;
    if (annex.number) tags[Key::ANNEX_NUMBER] = *annex.number;
    // The list number carries over from element to element, so it has to be held back on closing
    // structures, which belong to no list item.
    if (!reg::contains_tag(reg::DOCUMENT_TAIL_STRUCTURES, to_string(tag)) && number)
      tags[family.number_key] = *number;
  }
  return result;
}

// The highest point marker among the later texts of each content index
// before the next closing start, distribution list or annex heading.
std::vector<std::optional<long long>> max_point_ahead(const std::vector<std::string>& texts) {
  // Scans backward and stores before reading, so an element's own marker is left out. Markers 1,
  // 3, 2, a closing start and 7 give 3, 2, none, 7, none: the closing start cuts off the 7 from
  // the points before it.
  std::vector<std::optional<long long>> out(texts.size());
  std::optional<long long> best;
  for (size_t i = texts.size(); i-- > 0;) {
    out[i] = best;
    const std::string_view t = texts[i];
    if (is_enactment_tail_start(t) || reg::DISTRIBUTION_LIST_RE().match(t) || match_annex_heading(t)) {
      best.reset();
    } else if (auto n = read_point_marker(t)) {
      if (!best || *n > *best) best = n;
    }
  }
  return out;
}

}  // namespace

bool is_instruction_legislation_type(std::string_view legislation_type) {
  return legislation_type == to_string(LegislationType::INPRES) ||
         legislation_type == to_string(LegislationType::INMEN);
}

// Updates the annex state for one text and must run before the classifier, which receives that
// state. reached stays set once an annex has opened, while is_header is true only for the heading
// text itself. With can_open false even a matching heading is ignored, which leaves the number and
// reached as they were.
void apply_annex_heading(std::string_view text, AnnexState& annex, bool can_open, bool allow_loose) {
  annex.is_header = false;
  if (!can_open) return;
  auto m = match_annex_heading(text, allow_loose);
  if (!m) return;
  annex.reached = true;
  annex.is_header = true;
  // A heading without a number clears the previous annex's number, so its elements do not inherit
  // it.
  annex.number = m->matched("number") ? std::optional<std::string>(m->group("number")) : std::nullopt;
}

bool is_point_header(std::string_view text) { return read_point_marker(text).has_value(); }

bool is_ordinal_header(std::string_view text) { return read_ordinal_marker(text).has_value(); }

// ---------------------------------------------------------------------------
// The BAB/Pasal walk.

Tagging tag_elements(WalkList elements, const IDRegulationParserMetadata& md) {
  // The walk for documents built from articles. The context objects live for the whole loop and
  // are handed to the classifier for each text, so elements must be visited in document order.
  Tagging result{.elements = std::move(elements), .tags = {}};
  result.tags.resize(result.elements.size());
  const bool is_amendment = reg::py_truthy(md.is_amendment);
  HierarchyContext hier;
  AmendmentState amend;
  // Only a single amended regulation can stand for the whole document; with none or several the
  // field is left at its default.
  if (md.amends_regulations.size() == 1) amend.document_amends_regulation = md.amends_regulations.front();
  ExplanationState expl;
  bool tail = false;
  AnnexState annex;
  const std::vector<std::string> texts = walk_content_texts(result.elements);
  // Owners are resolved only when the document is not itself marked as an amendment; otherwise the
  // map is empty and the classifier gets a null owner for each text.
  const std::map<size_t, AmendingArticle> owners =
      is_amendment ? std::map<size_t, AmendingArticle>{} : resolve_amending_articles(texts);
  const std::vector<bool> loose = no_body_header_ahead(texts, is_regulation_article_header);
  size_t index = 0;
  for (size_t position = 0; position < result.elements.size(); ++position) {
    if (result.elements[position].boilerplate) continue;
    const std::string& text = texts[index];
    // The texts after the current one; for the last text the length is 0. index stays below
    // texts.size() because both count just the non-boilerplate elements.
    const std::span<const std::string> following(texts.data() + index + 1, texts.size() - index - 1);
    // Set before past_body is computed, so the explanation heading itself already counts as past
    // the body.
    if (reg::EXPLANATION_RE().match(text)) expl.reached_explanation = true;
    const bool past_body = tail || expl.reached_explanation;
    // An annex heading may open after an article, after an earlier annex, past the body, or among
    // the first two content texts (index 0 or 1). Elsewhere, such as in a preamble, a text that
    // looks like one is ignored.
    const bool can_open = hier.article_number || annex.reached || index <= 1 || past_body;
    apply_annex_heading(text, annex, can_open, annex.reached || past_body || loose[index]);
    auto owner = owners.find(index);
    const auto [tag, new_tail] =
        classify_element(text, hier, amend, is_amendment, expl, tail, annex, following,
                         owner == owners.end() ? nullptr : &owner->second);
    tail = new_tail;
    ++index;
    // Built after classification, so the tags reflect the context as the classifier left it for
    // this text.
    result.tags[position] = build_structural_tags(tag, hier, amend, expl, is_amendment, annex);
  }
  return result;
}

// ---------------------------------------------------------------------------
// The list walks.

Tagging tag_official_memorandum_elements(const WalkList& elements, const IDRegulationParserMetadata&,
                                         std::optional<size_t> opens_at) {
  // Splitting comes first because opens_at, the points table and the walk all index the split
  // list; a table built from the unsplit elements would be shifted after the first split.
  WalkList split = split_walk_list(elements, &memorandum_sub_point_pieces);
  const std::vector<std::optional<long long>> points_ahead = max_point_ahead(walk_content_texts(split));
  PointState point;
  return tag_list(
      std::move(split), opens_at, {Key::POINT_NUMBER, is_point_header},
      [&](const std::string& text, size_t index, bool open, AnnexState& annex, bool tail, bool loose) {
        // Marks the title as seen, so a memorandum whose title was not recognized can still start
        // its points at opens_at.
        if (open) point.seen_title = true;
        const bool can_open = point.point_number || annex.reached || index <= 1 || tail;
        apply_annex_heading(text, annex, can_open, annex.reached || tail || loose);
        auto [tag, new_tail] =
            classify_official_memorandum_element(text, point, tail, annex, points_ahead[index]);
        // Read after the classifier has run, so a number it sets applies to the same element.
        return std::make_tuple(tag, new_tail, point.point_number);
      });
}

Tagging tag_decision_elements(WalkList elements, const IDRegulationParserMetadata&,
                              std::optional<size_t> opens_at) {
  // Lives outside the lambda and is captured by reference, so the clause number and the
  // declaration flag last from one text to the next.
  DecisionState decision;
  return tag_list(
      std::move(elements), opens_at, {Key::DECISION_CLAUSE_NUMBER, is_ordinal_header},
      [&](const std::string& text, size_t index, bool open, AnnexState& annex, bool tail, bool loose) {
        if (open) decision.seen_declaration = true;
        const bool can_open = decision.clause_number || annex.reached || index <= 1 || tail;
        apply_annex_heading(text, annex, can_open, annex.reached || tail || loose);
        auto [tag, new_tail] = classify_decision_element(text, decision, tail, annex);
        return std::make_tuple(tag, new_tail, decision.clause_number);
      });
}

Tagging tag_instruction_elements(WalkList elements, const IDRegulationParserMetadata&,
                                 std::optional<size_t> opens_at) {
  InstructionState instruction;
  return tag_list(
      std::move(elements), opens_at, {Key::INSTRUCTION_NUMBER, is_ordinal_header},
      [&](const std::string& text, size_t index, bool open, AnnexState& annex, bool tail, bool loose) {
        if (open) instruction.seen_declaration = true;
        // The rule of the other walks, with the instruction number as the sign that the body has
        // begun.
        const bool can_open = instruction.instruction_number || annex.reached || index <= 1 || tail;
        apply_annex_heading(text, annex, can_open, annex.reached || tail || loose);
        auto [tag, new_tail] = classify_instruction_element(text, instruction, tail, annex);
        return std::make_tuple(tag, new_tail, instruction.instruction_number);
      });
}

// ---------------------------------------------------------------------------
// Recovery and dispatch.

std::optional<Tagging> retag_without_declaration(const WalkList& elements,
                                                 const IDRegulationParserMetadata& md) {
  // Looks for the longest run of point markers and of ordinal markers, walks the list from each
  // start found, and returns the better result, or nothing when neither walk has an anchor. The
  // starts are counted over the split list, and the memorandum walk splits its input once more, so
  // splitting must leave finished pieces alone or the starts would no longer fit.
  const WalkList split = split_walk_list(elements, &memorandum_sub_point_pieces);
  const std::vector<std::string> texts = walk_content_texts(split);
  struct Candidate {
    std::string_view kind;
    Tagging tagged;
    size_t anchors;
  };
  std::vector<Candidate> candidates;
  if (auto start = find_longest_marker_run(texts, read_point_marker)) {
    Tagging t = tag_official_memorandum_elements(split, md, *start);
    const size_t anchors = count_walk_anchors(t);
    candidates.push_back({reg::POINT_MARKER_KIND, std::move(t), anchors});
  }
  if (auto start = find_longest_marker_run(texts, read_ordinal_marker)) {
    // Ordinal markers number both decision clauses and instructions, so the legislation type
    // settles which walk reads them.
    Tagging t = legislation_type_is(md, LegislationType::KEP) ? tag_decision_elements(split, md, *start)
                                                              : tag_instruction_elements(split, md, *start);
    // Counted before t is moved into the candidate.
    const size_t anchors = count_walk_anchors(t);
    candidates.push_back({reg::ORDINAL_MARKER_KIND, std::move(t), anchors});
  }
  const auto preferred = preferred_marker_kind(legislation_type_text(md));
  Candidate* best = nullptr;
  for (Candidate& c : candidates) {
    // A walk without anchors is dropped even when its kind is the preferred one.
    if (c.anchors == 0) continue;
    // Pairs compare the preference first and the anchors second: a preferred candidate with 1
    // anchor beats another with 9. On a full tie the earlier candidate, the point walk, is kept.
    auto rank = [&preferred](const Candidate& x) {
      return std::make_pair(preferred && x.kind == *preferred, x.anchors);
    };
    if (!best || rank(c) > rank(*best)) best = &c;
  }
  if (!best) return std::nullopt;
  return std::move(best->tagged);
}

// Accepts the alternative only if the wanted section appears before the first annex heading. A
// heading at element 3 and a clause at element 5 give false, so numbering found only inside an
// annex does not change how the body is read.
bool prefer_body_sections(const Tagging& alternative, RS body_section) {
  for (size_t i = 0; i < alternative.elements.size(); ++i) {
    if (match_annex_heading(strip(alternative.elements[i].text))) return false;
    if (alternative.tags[i].structure == body_section) return true;
  }
  return false;
}

Tagging tag_articles_with_decision_fallback(const WalkList& elements, const IDRegulationParserMetadata& md) {
  // The walk takes its list by value, so elements is copied and still complete for the second
  // walk.
  Tagging tagged = tag_elements(elements, md);
  if (has_walk_structure(tagged, RS::ARTICLE_HEADER)) return tagged;
  Tagging alternative = tag_decision_elements(elements, md);
  return prefer_body_sections(alternative, RS::DECISION_CLAUSE_HEADER) ? std::move(alternative)
                                                                       : std::move(tagged);
}

Tagging tag_decision_with_article_fallback(const WalkList& elements, const IDRegulationParserMetadata& md) {
  Tagging tagged = tag_decision_elements(elements, md);
  if (has_walk_structure(tagged, RS::DECISION_CLAUSE_HEADER)) return tagged;
  // Recovery is tried before the article walk, and its result counts only if it holds decision
  // clauses; when the point candidate wins there, the article walk gets its turn.
  std::optional<Tagging> recovered = retag_without_declaration(elements, md);
  if (recovered && has_walk_structure(*recovered, RS::DECISION_CLAUSE_HEADER)) return std::move(*recovered);
  Tagging alternative = tag_elements(elements, md);
  // When the article walk finds no article before an annex either, the first decision result
  // stands.
  return prefer_body_sections(alternative, RS::ARTICLE_HEADER) ? std::move(alternative) : std::move(tagged);
}

// Instruction and SE documents get one walk without fallback. Types not named here, including a
// value that is not a string, go to the article walk.
Tagging tag_by_legislation_type(const WalkList& elements, const IDRegulationParserMetadata& md) {
  if (legislation_type_is(md, LegislationType::SE)) return tag_official_memorandum_elements(elements, md);
  if (legislation_type_is(md, LegislationType::KEP)) return tag_decision_with_article_fallback(elements, md);
  if (is_instruction_legislation_type(legislation_type_text(md)))
    return tag_instruction_elements(elements, md);
  return tag_articles_with_decision_fallback(elements, md);
}

// ---------------------------------------------------------------------------
// Element maps.

Json write_tagged_elements(const Json& elements, const Tagging& tagged, const Json& document_metadata) {
  // elements must be the array the walk list was made from, since origin indexes into it. A split
  // element yields one output entry per piece, so the result can be longer than the input.
  Json result = Json::array();
  result.get_ref<Json::array_t&>().reserve(tagged.elements.size());
  for (size_t i = 0; i < tagged.elements.size(); ++i) {
    const WalkElement& walked = tagged.elements[i];
    const Json& origin = elements[walked.origin];
    const Json piece = walked.piece ? piece_element(origin, *walked.piece) : Json();
    // Both operands are const lvalues, so this binds a reference without copying; piece lives
    // until the end of the iteration.
    const Json& element = walked.piece ? piece : origin;
    // Boilerplate gets the document metadata but no structural layer, as no walk has tagged it.
    if (walked.boilerplate) {
      result.push_back(build_page_boilerplate_element(element, document_metadata));
      continue;
    }
    const ElementTags& tags = tagged.tags[i];
    Json layer = Json::object();
    reserve_keys(layer, kStructuralKeyCount + 1);
    append_new_key(layer, to_string(Key::STRUCTURE), to_string(tags.structure));
    const auto& keys = reg::STRUCTURAL_METADATA_KEYS();
    // values is read in parallel with STRUCTURAL_METADATA_KEYS, so the two must keep the same
    // order and length.
    for (size_t k = 0; k < keys.size(); ++k) append_new_key(layer, to_string(keys[k]), tags.values[k]);
    // The document metadata comes last and therefore wins over a structural key of the same name.
    result.push_back(assemble(element, {&layer, &document_metadata}));
  }
  return result;
}

namespace {

WalkList json_walk_list(const Json& elements) {
  std::vector<ElementFacts> facts;
  facts.reserve(elements.size());
  for (const Json& element : elements) facts.push_back(read_element_facts(element));
  return walk_list(facts);
}

// Shared frame of the Json overloads: they differ only in the walk passed in, which receives a
// list it may consume.
template <class Walk>
Json tag_json(const Json& elements, const IDRegulationParserMetadata& md, Walk&& walk) {
  return write_tagged_elements(elements, walk(json_walk_list(elements)), build_document_metadata(md));
}

}  // namespace

Json tag_elements(const Json& elements, const IDRegulationParserMetadata& md) {
  return tag_json(elements, md, [&](WalkList list) { return tag_elements(std::move(list), md); });
}

Json tag_official_memorandum_elements(const Json& elements, const IDRegulationParserMetadata& md,
                                      std::optional<size_t> opens_at) {
  return tag_json(elements, md,
                  [&](WalkList list) { return tag_official_memorandum_elements(list, md, opens_at); });
}

Json tag_decision_elements(const Json& elements, const IDRegulationParserMetadata& md,
                           std::optional<size_t> opens_at) {
  return tag_json(elements, md,
                  [&](WalkList list) { return tag_decision_elements(std::move(list), md, opens_at); });
}

Json tag_instruction_elements(const Json& elements, const IDRegulationParserMetadata& md,
                              std::optional<size_t> opens_at) {
  return tag_json(elements, md,
                  [&](WalkList list) { return tag_instruction_elements(std::move(list), md, opens_at); });
}

Json retag_without_declaration(const Json& elements, const IDRegulationParserMetadata& md,
                               const Json& tagged) {
  std::optional<Tagging> recovered = retag_without_declaration(json_walk_list(elements), md);
  // Without a recovered walk the caller's earlier result is returned unchanged, so the call can be
  // made unconditionally.
  return recovered ? write_tagged_elements(elements, *recovered, build_document_metadata(md)) : tagged;
}

Json tag_by_legislation_type(const Json& elements, const IDRegulationParserMetadata& md) {
  return tag_json(elements, md, [&](WalkList list) { return tag_by_legislation_type(list, md); });
}

}  // namespace vorn_tessary::parser::id_regulation
