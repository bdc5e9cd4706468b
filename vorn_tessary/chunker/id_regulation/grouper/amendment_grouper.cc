// A pure amendment: the preamble, then per roman article ("Pasal I") its
// head group and one group per amendment item or target article.
#include <array>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

using reg::AmendmentExtrasKeys;
using reg::AmendmentOperation;

// State carried from element to element in the main pass. current_elements is the open group, and
// the item number, operation and target beside it become its extras when it is flushed. The
// insert_ fields belong to one amendment item and are cleared together by reset_item.
struct AmendmentState {
  ElementList preamble_elements;
  Json current_roman_article = nullptr;
  ElementList current_elements;
  Json current_item_number = nullptr;
  std::optional<AmendmentOperation> current_operation;
  Json current_target = nullptr;
  bool insert_pasal_seen = false;
  // Set for directives of every operation, not just insertions. A target article split repeats it
  // at the front of the new group.
  ElementRef insert_directive = nullptr;
  ElementRef insert_section = nullptr;
  // The recorded section header already stands in a group.
  bool insert_section_placed = false;
  bool reached_first_roman = false;
};

// Tests the characters, not the value: "IV" passes and so does "IIII", while "5A", an empty string
// and a non-string are rejected.
bool is_roman_numeral(const Json& value) {
  return value.is_string() &&
         roman_article_number_re().match_span(value.get_ref<const std::string&>()).has_value();
}

// Given a target pointer, this refuses a header that carries an amendment target, so such a header
// does not open a new amending article. Passing nullptr skips that test, as the search for the
// first article does.
bool is_roman_article_header(const ElementMeta& meta, const Json* amendment_target) {
  if (!tag_is(meta, RegulationStructure::ARTICLE_HEADER)) return false;
  if (!is_roman_numeral(meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER))) return false;
  return amendment_target == nullptr || !is_set(*amendment_target);
}

}  // namespace

const re::Pattern& roman_article_number_re() {
  // The function-local static builds the pattern once, on first use, and C++ makes that
  // initialisation thread-safe.
  static const re::Pattern p("^[IVXLCDM]+$");
  return p;
}

// A stored operation as its member; none for an absent or empty value;
// ValueError for any other value.
std::optional<AmendmentOperation> read_amendment_operation(const Json& value) {
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
    return std::nullopt;
  }
  // A known name returns here. An unknown non-empty string falls through to the is_set test and
  // the throw.
  if (value.is_string()) {
    if (auto op = reg::from_text<AmendmentOperation>(value.get_ref<const std::string&>())) return op;
  }
  if (!is_set(value)) return std::nullopt;
  throw ValueError(repr(value) + " is not a valid AmendmentOperation");
}

// The six group-target entries, all from the last element holding a level.
Json group_target_extras(const ElementList& elements) {
  Json out = Json::object();
  const ElementMeta* winner = nullptr;
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    const ElementMeta& meta = metadata_of(**it);
    if (is_set(meta_value(meta, RegulationParserMetadataKey::AMENDMENT_GROUP_LEVEL))) {
      winner = &meta;
      break;
    }
  }
  // The keys are written as nulls when no element holds a level, so the extras keep the same set
  // of keys with or without a winner.
  for (const auto& [key, meta_key] : reg::AMENDMENT_GROUP_EXTRAS_KEY_MAP) {
    out[std::string(key)] = winner ? meta_value(*winner, meta_key) : Json(nullptr);
  }
  return out;
}

namespace {

ArticleGroup make_amendment_group(Json article_number, ElementList elements, Json item_number,
                                  std::optional<AmendmentOperation> operation, Json target) {
  Json extras = Json::object();
  extras[reg::to_string(AmendmentExtrasKeys::ITEM_NUMBER)] = std::move(item_number);
  extras[reg::to_string(AmendmentExtrasKeys::OPERATION)] =
      operation ? Json(reg::to_string(*operation)) : Json(nullptr);
  extras[reg::to_string(AmendmentExtrasKeys::TARGET_ARTICLE_NUMBER)] = std::move(target);
  // Has to run before elements is moved into make_plain_group below.
  const Json targets = group_target_extras(elements);
  for (auto& [key, value] : targets.items()) extras[key] = value;
  ArticleGroup group = make_plain_group(std::move(elements));
  group.article_number = std::move(article_number);
  group.amendment_extras = std::move(extras);
  return group;
}

// Copies the open group out and leaves the state untouched, so a caller that goes on must replace
// current_elements or the same elements would be emitted twice. An empty group yields nothing, as
// when two skipped items follow each other directly.
void flush_current_item(std::vector<ArticleGroup>& groups, const AmendmentState& state) {
  if (state.current_elements.empty() || state.current_roman_article.is_null()) return;
  groups.push_back(make_amendment_group(state.current_roman_article, state.current_elements,
                                        state.current_item_number, state.current_operation,
                                        state.current_target));
}

// A recorded section header that no split has placed joins the open group
// before the item ends, so it is never lost.
void place_pending_section(AmendmentState& state) {
  if (state.insert_section != nullptr && !state.insert_section_placed) {
    state.current_elements.push_back(state.insert_section);
    state.insert_section_placed = true;
  }
}

// Forgets a recorded section header without emitting it, so place_pending_section has to run first
// wherever one may still be waiting.
void reset_item(AmendmentState& state) {
  state.insert_pasal_seen = false;
  state.insert_directive = nullptr;
  state.insert_section = nullptr;
  state.insert_section_placed = false;
}

void start_roman_article(AmendmentState& state, Json article_num, ElementRef element) {
  state.current_roman_article = std::move(article_num);
  state.current_item_number = nullptr;
  state.current_operation.reset();
  state.current_target = nullptr;
  reset_item(state);
  // The roman header opens the article's head group, which keeps a null item number and operation
  // until a directive or skipped item ends it.
  state.current_elements = {element};
}

// The marker itself goes into no group, since true is returned without storing it. Elements that
// follow are collected under the skipped item's number with a null operation, and with a null
// target until a target header sets one.
bool handle_skipped_item(std::vector<ArticleGroup>& groups, AmendmentState& state, const ElementMeta& meta) {
  if (!tag_is(meta, RegulationStructure::AMENDMENT_ITEM_SKIPPED)) return false;
  place_pending_section(state);
  flush_current_item(groups, state);
  state.current_elements = {};
  state.current_item_number = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_ITEM_NUMBER);
  state.current_operation.reset();
  state.current_target = nullptr;
  reset_item(state);
  return true;
}

bool handle_roman_transition(std::vector<ArticleGroup>& groups, AmendmentState& state, ElementRef element,
                             const ElementMeta& meta) {
  const Json& target = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET);
  if (!is_roman_article_header(meta, &target)) return false;
  // The order matters: the waiting section header joins the ending group, that group is flushed
  // under the old article number, and then the state is overwritten.
  place_pending_section(state);
  flush_current_item(groups, state);
  start_roman_article(state, meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER), element);
  return true;
}

bool handle_amendment_directive(std::vector<ArticleGroup>& groups, AmendmentState& state,
                                const ElementMeta& meta, ElementRef element) {
  if (!tag_is(meta, RegulationStructure::AMENDMENT_ITEM_DIRECTIVE)) return false;
  place_pending_section(state);
  flush_current_item(groups, state);
  const std::optional<AmendmentOperation> operation =
      read_amendment_operation(meta_value(meta, RegulationParserMetadataKey::AMENDMENT_OPERATION));
  state.current_item_number = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_ITEM_NUMBER);
  state.current_operation = operation;
  state.current_target = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET);
  state.current_elements = {element};
  // Comes before the assignment below because reset_item clears insert_directive.
  reset_item(state);
  state.insert_directive = element;
  return true;
}

// Opens a new group when the header names a target other than the open one, repeating the
// directive so the group can be read alone. For a directive D without a target, followed by
// headers 5A and 5B, the first gives {D, 5A}; the second flushes that and opens {D, 5B}.
bool handle_target_article_split(std::vector<ArticleGroup>& groups, AmendmentState& state, ElementRef element,
                                 const ElementMeta& meta) {
  if (!tag_is(meta, RegulationStructure::AMENDMENT_TARGET_ARTICLE_HEADER)) return false;
  const Json& target = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET);
  const bool empty_target =
      target.is_null() || (target.is_string() && target.get_ref<const std::string&>().empty());
  // A directive that already names target 7 keeps a following header for 7 in its own group.
  if (empty_target || target == state.current_target) {
    // No split: the header joins the open group, after the section header
    // recorded for it.
    place_pending_section(state);
    return false;
  }
  // A directive standing alone is about to be repeated in the new group, so flushing it here would
  // emit an extra group holding nothing else.
  const bool bare_directive = state.current_elements.size() == 1 && state.insert_directive != nullptr &&
                              state.current_elements[0] == state.insert_directive;
  if (!bare_directive) flush_current_item(groups, state);
  ElementList elements;
  if (state.insert_directive != nullptr) elements.push_back(state.insert_directive);
  if (state.insert_section != nullptr) {
    elements.push_back(state.insert_section);
    // insert_section stays set although it is placed, so later articles of the same section get
    // the header too: with section S the groups are {D, S, 5A} and {D, S, 5B}.
    state.insert_section_placed = true;
  }
  elements.push_back(element);
  state.current_elements = std::move(elements);
  state.current_target = target;
  state.insert_pasal_seen = true;
  return true;
}

bool is_insert_section_header(ElementRef element, const ElementMeta& meta) {
  if (tag_is(meta, RegulationStructure::AMENDMENT_GROUP_HEADER)) return true;
  if (!tag_is(meta, RegulationStructure::BODY)) return false;
  std::string_view text = strip(element->text);
  for (const re::Pattern* pattern : reg::INSERT_SECTION_HEADER_RES()) {
    if (pattern->match(text)) return true;
  }
  return false;
}

bool handle_insert_section_header(std::vector<ArticleGroup>& groups, AmendmentState& state,
                                  ElementRef element, const ElementMeta& meta) {
  // An absent operation also compares unequal, so elements of a roman article's head group or a
  // skipped item stop here.
  if (state.current_operation != AmendmentOperation::INSERT) return false;
  if (!is_insert_section_header(element, meta)) return false;
  // The flag means a target article was opened since the last section header, so its group ends
  // here. Nothing is waiting in that case, because the split that set the flag also placed the
  // recorded header.
  if (state.insert_pasal_seen) {
    flush_current_item(groups, state);
    state.current_elements = {};
    state.insert_pasal_seen = false;
  } else {
    // The header it replaces never reached a split: it stays in the open group.
    place_pending_section(state);
  }
  // The header is held back rather than appended, so that the next split can put it in front of
  // the article it introduces.
  state.insert_section = element;
  state.insert_section_placed = false;
  return true;
}

}  // namespace

std::vector<ArticleGroup> group_by_article_amendment(const ElementList& parsed_elements) {
  std::vector<ArticleGroup> groups;
  AmendmentState state;
  for (ElementRef element : parsed_elements) {
    const ElementMeta& meta = metadata_of(*element);
    // Ends the amendment pass only; the explanation and annex groupers below are given the full
    // list again.
    if (is_stop_tag(tag_of(meta))) break;
    if (!state.reached_first_roman) {
      if (is_roman_article_header(meta, nullptr)) {
        state.reached_first_roman = true;
        if (!state.preamble_elements.empty()) {
          groups.push_back(make_amendment_group(nullptr, std::move(state.preamble_elements), nullptr,
                                                std::nullopt, nullptr));
          state.preamble_elements = {};
        }
        start_roman_article(state, meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER), element);
      } else {
        state.preamble_elements.push_back(element);
      }
      continue;
    }
    // The first handler to return true owns the element and the rest do not run. A false return
    // can still change state: the target split may have placed the waiting section header, and the
    // append below then puts the element after it.
    const bool taken = handle_skipped_item(groups, state, meta) ||
                       handle_roman_transition(groups, state, element, meta) ||
                       handle_amendment_directive(groups, state, meta, element) ||
                       handle_target_article_split(groups, state, element, meta) ||
                       handle_insert_section_header(groups, state, element, meta);
    if (!taken) state.current_elements.push_back(element);
  }
  // Without a roman article, everything collected becomes one group with a null article number.
  // The other branch closes the last open group and does nothing for empty input.
  if (!state.reached_first_roman && !state.preamble_elements.empty()) {
    groups.push_back(
        make_amendment_group(nullptr, std::move(state.preamble_elements), nullptr, std::nullopt, nullptr));
  } else {
    place_pending_section(state);
    flush_current_item(groups, state);
  }
  for (ArticleGroup& g : group_explanation(parsed_elements, true)) groups.push_back(std::move(g));
  for (ArticleGroup& g : group_annex(parsed_elements)) groups.push_back(std::move(g));
  return groups;
}

}  // namespace vorn_tessary::chunker::id_regulation
