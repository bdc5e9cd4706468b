// The elucidation ("PENJELASAN"): a general group, then one group per
// elucidated article, or per amendment item where an amending article is in
// scope.
#include <array>

#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

using reg::AmendmentExtrasKeys;

// The pending_ fields outlive a flush, so several articles explained under one item share the same
// roman and item number. The current_ fields describe the open group and are cleared when it is
// flushed.
struct ExplanationState {
  ElementList general_elements;
  Json current_article = nullptr;
  ElementList current_elements;  // a group is open while non-empty
  // Markers waiting for the header or body they introduce; they are moved to the front of that
  // group.
  ElementList pending_prefix;
  Json pending_roman = nullptr;
  Json pending_angka = nullptr;
};

ArticleGroup make_group(Json article_number, ElementList elements, Json extras = nullptr) {
  ArticleGroup group = make_plain_group(std::move(elements));
  group.article_number = std::move(article_number);
  group.amendment_extras = std::move(extras);
  group.section_type = "explanation";
  return group;
}

// With a roman number pending, that number becomes article_number and the explained article
// becomes the target: roman "I", item 3 and article "7" give article_number "I", item number 3,
// target "7". Otherwise the article is itself the article_number. Callers flush before changing
// the pending fields, or the old group would get the new context.
void flush_article(ExplanationState& state, std::vector<ArticleGroup>& groups) {
  if (state.current_elements.empty()) return;
  if (!state.pending_roman.is_null()) {
    Json extras = Json::object();
    extras[reg::to_string(AmendmentExtrasKeys::ITEM_NUMBER)] = state.pending_angka;
    extras[reg::to_string(AmendmentExtrasKeys::OPERATION)] = nullptr;
    extras[reg::to_string(AmendmentExtrasKeys::TARGET_ARTICLE_NUMBER)] = state.current_article;
    groups.push_back(make_group(state.pending_roman, std::move(state.current_elements), std::move(extras)));
  } else {
    groups.push_back(make_group(state.current_article, std::move(state.current_elements)));
  }
  state.current_elements = {};
  state.current_article = nullptr;
}

void process_element(ElementRef element, const ElementMeta& meta, ExplanationState& state,
                     std::vector<ArticleGroup>& groups) {
  const std::string_view tag = tag_of(meta);
  if (reg::contains_tag(EXPLANATION_HEADER_TAGS, tag)) {
    const Json& number = meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER);
    // A repeated header for the same article continues the open group instead of starting a second
    // one with the same number.
    if (!state.current_elements.empty() && number == state.current_article) {
      state.current_elements.push_back(element);
      return;
    }
    flush_article(state, groups);
    state.current_article = number;
    state.current_elements = {element};
  } else if (tag_is(meta, RegulationStructure::EXPLANATION_BODY) && !state.current_elements.empty()) {
    state.current_elements.push_back(element);
  } else {
    state.general_elements.push_back(element);
  }
}

// Emits waiting markers that no article claimed, provided one of them lacks an item number.
// Numbered markers alone form no group. The open article must be flushed beforehand, because
// current_elements is overwritten here.
void flush_orphan_markers(ExplanationState& state, std::vector<ArticleGroup>& groups) {
  bool has_roman_marker = false;
  for (ElementRef marker : state.pending_prefix) {
    if (meta_value(metadata_of(*marker), RegulationParserMetadataKey::AMENDMENT_ITEM_NUMBER).is_null()) {
      has_roman_marker = true;
      break;
    }
  }
  if (!has_roman_marker) return;
  state.current_elements = std::move(state.pending_prefix);
  state.pending_prefix = {};
  flush_article(state, groups);
}

void record_amendment_context(const ElementMeta& meta, ExplanationState& state, const Json& item_number) {
  const Json& roman = meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER);
  // An item without a roman number of its own stays under the last one. The item number below is
  // replaced even by null, so a new roman marker drops the previous item's number.
  if (is_set(roman)) state.pending_roman = roman;
  state.pending_angka = item_number;
}

void open_explained_article(const ElementMeta& meta, ExplanationState& state) {
  const Json& target = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET);
  if (!target.is_null()) {
    state.current_article = target;
    if (!is_set(state.pending_roman)) {
      state.pending_roman = meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER);
    }
    return;
  }
  // Without a target the header explains an ordinary article, so the amendment context is dropped
  // and the next flush writes a plain group.
  state.pending_roman = nullptr;
  state.pending_angka = nullptr;
  state.current_article = meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER);
}

void apply_amendment_item(ElementRef element, const ElementMeta& meta, ExplanationState& state,
                          std::vector<ArticleGroup>& groups) {
  flush_article(state, groups);
  const Json& item_number = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_ITEM_NUMBER);
  // True for the first numbered item after a roman marker, which then share a group. Marker "I"
  // leaves {I} waiting with no item number; item 1 makes it {I, 1}. When item 2 arrives, item
  // number 1 is already pending, so item 2 starts afresh.
  const bool keeps_pending_prefix =
      !item_number.is_null() && state.pending_angka.is_null() && !state.pending_prefix.empty();
  const bool fused = is_set(meta_value(meta, RegulationParserMetadataKey::AMENDMENT_ITEM_INLINE_BODY));
  // An item with an inline body opens its group at once, without waiting for an article header.
  if (fused) {
    ElementList prefix = keeps_pending_prefix ? std::move(state.pending_prefix) : ElementList{};
    if (!keeps_pending_prefix) flush_orphan_markers(state, groups);
    // Recorded after the orphan flush, which still needs the previous roman and item number.
    record_amendment_context(meta, state, item_number);
    state.current_article = meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET);
    prefix.push_back(element);
    state.current_elements = std::move(prefix);
    state.pending_prefix = {};
    return;
  }
  if (keeps_pending_prefix) {
    state.pending_prefix.push_back(element);
  } else {
    flush_orphan_markers(state, groups);
    state.pending_prefix = {element};
  }
  record_amendment_context(meta, state, item_number);
}

void process_amendment_element(ElementRef element, const ElementMeta& meta, ExplanationState& state,
                               std::vector<ArticleGroup>& groups) {
  const std::string_view tag = tag_of(meta);
  if (tag_is(meta, RegulationStructure::EXPLANATION_AMENDMENT_ITEM)) {
    apply_amendment_item(element, meta, state, groups);
  } else if (reg::contains_tag(EXPLANATION_HEADER_TAGS, tag)) {
    flush_article(state, groups);
    open_explained_article(meta, state);
    ElementList elements = std::move(state.pending_prefix);
    elements.push_back(element);
    state.current_elements = std::move(elements);
    state.pending_prefix = {};
  } else if (tag_is(meta, RegulationStructure::EXPLANATION_BODY)) {
    // A body directly after a roman marker opens a group for that article as a whole, with null
    // item number and target. If an item number is pending and no group is open, the body goes to
    // the general elements.
    if (state.current_elements.empty() && !state.pending_prefix.empty() && state.pending_angka.is_null()) {
      ElementList elements = std::move(state.pending_prefix);
      elements.push_back(element);
      state.current_elements = std::move(elements);
      state.pending_prefix = {};
    } else if (!state.current_elements.empty()) {
      state.current_elements.push_back(element);
    } else {
      state.general_elements.push_back(element);
    }
  } else {
    state.general_elements.push_back(element);
  }
}

}  // namespace

std::vector<ArticleGroup> group_explanation(const ElementList& parsed_elements, bool is_amendment) {
  ExplanationState state;
  std::vector<ArticleGroup> article_groups;
  for (ElementRef element : parsed_elements) {
    const ElementMeta& meta = metadata_of(*element);
    const std::string_view tag = tag_of(meta);
    if (!reg::contains_tag(EXPLANATION_TAGS, tag)) continue;
    // The context is sticky: once a roman or item number is pending, later explanation elements
    // take the amendment path even without amendment tags, until a header without a target clears
    // both.
    const bool amendment_context =
        reg::contains_tag(OMNIBUS_AMENDMENT_TAGS, tag) ||
        !meta_value(meta, RegulationParserMetadataKey::AMENDMENT_TARGET).is_null() ||
        !state.pending_roman.is_null() || !state.pending_angka.is_null();
    if (is_amendment || amendment_context) {
      process_amendment_element(element, meta, state, article_groups);
    } else {
      process_element(element, meta, state, article_groups);
    }
  }
  // The open article goes first, since flushing orphan markers reuses current_elements.
  flush_article(state, article_groups);
  flush_orphan_markers(state, article_groups);
  std::vector<ArticleGroup> result;
  // General elements are gathered over the whole pass, so even those found after an article end up
  // in this one leading group.
  if (!state.general_elements.empty()) {
    result.push_back(make_group(nullptr, std::move(state.general_elements)));
  }
  for (ArticleGroup& g : article_groups) result.push_back(std::move(g));
  return result;
}

}  // namespace vorn_tessary::chunker::id_regulation
