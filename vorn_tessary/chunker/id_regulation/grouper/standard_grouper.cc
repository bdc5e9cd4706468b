// One group per article of an ordinary regulation.
#include <array>

#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

// Pairs a metadata key with the group field it fills, so context_from_meta can copy the hierarchy
// in one loop. A new level needs an entry here and a matching count.
constexpr std::array<std::pair<RegulationParserMetadataKey, Json ArticleGroup::*>, 8> kContextKeys = {{
    {RegulationParserMetadataKey::CHAPTER_NUMBER, &ArticleGroup::chapter_number},
    {RegulationParserMetadataKey::CHAPTER_TITLE, &ArticleGroup::chapter_title},
    {RegulationParserMetadataKey::PART_NUMBER, &ArticleGroup::part_number},
    {RegulationParserMetadataKey::PART_TITLE, &ArticleGroup::part_title},
    {RegulationParserMetadataKey::PARAGRAPH_NUMBER, &ArticleGroup::paragraph_number},
    {RegulationParserMetadataKey::PARAGRAPH_TITLE, &ArticleGroup::paragraph_title},
    {RegulationParserMetadataKey::SUBPARAGRAPH_NUMBER, &ArticleGroup::subparagraph_number},
    {RegulationParserMetadataKey::SUBPARAGRAPH_TITLE, &ArticleGroup::subparagraph_title},
}};

// The open article is current_elements (non-empty exactly while an article
// is open) with its number and the hierarchy context of its header.
struct GroupingState {
  // May be null while an article is open, since a header can lack a number. Whether one is open
  // must therefore be read from current_elements.
  Json current_article = nullptr;
  ArticleGroup current_context;  // only the eight hierarchy fields are used
  ElementList current_elements;
  // Holds hierarchy headers and also any text met between such a header and the next article.
  ElementList pending_structural;
  ElementList front_matter_elements;
  bool first_article_seen = false;
};

// The context supplies the hierarchy fields, and every other field is set here so that nothing
// else carries over from it.
ArticleGroup make_article_group(Json article_number, const ArticleGroup& context, ElementList elements) {
  ArticleGroup group = context;
  group.article_number = std::move(article_number);
  group.elements = std::move(elements);
  group.amendment_extras = nullptr;
  group.section_type = nullptr;
  group.annex_number = nullptr;
  return group;
}

ArticleGroup context_from_meta(const ElementMeta& meta) {
  ArticleGroup context;
  for (const auto& [key, field] : kContextKeys) context.*field = meta_value(meta, key);
  return context;
}

// Resetting the state after the move is required: the emptiness of current_elements is what says
// no article is open, and a moved-from vector is not promised to be empty.
void emit_open_article(GroupingState& state, std::vector<ArticleGroup>& groups) {
  groups.push_back(make_article_group(std::move(state.current_article), state.current_context,
                                      std::move(state.current_elements)));
  state.current_elements = {};
  state.current_article = nullptr;
  state.current_context = ArticleGroup{};
}

void handle_article_header(ElementRef element, const ElementMeta& meta, GroupingState& state,
                           std::vector<ArticleGroup>& groups) {
  const Json& number = meta_value(meta, RegulationParserMetadataKey::ARTICLE_NUMBER);
  // The emptiness test is needed besides the comparison. With no article open the current number
  // is null, and a first header without a number would otherwise pass for a repeat and be dropped
  // from its place.
  if (!state.current_elements.empty() && number == state.current_article) {
    // A header repeated at a page continuation. A numbered one is dropped;
    // one without a number stays with the group it continues.
    if (number.is_null()) state.current_elements.push_back(element);
    return;
  }
  if (!state.current_elements.empty()) emit_open_article(state, groups);
  // A header without a number opens a group of its own too, so neither it
  // nor the text after it is lost.
  state.current_article = number;
  state.current_context = context_from_meta(meta);
  // The buffered headers go in before the article header to keep document order, as in "BAB
  // I|UMUM|Pasal 1".
  state.current_elements = std::move(state.pending_structural);
  state.current_elements.push_back(element);
  state.pending_structural = {};
}

void process_element(ElementRef element, const ElementMeta& meta, GroupingState& state,
                     std::vector<ArticleGroup>& groups) {
  const std::string_view tag = tag_of(meta);
  const bool structural = reg::contains_tag(STRUCTURAL_HEADER_TAGS, tag);
  const bool article_header = tag_is(meta, RegulationStructure::ARTICLE_HEADER);
  // Until the first article, ordinary text goes to the front matter even after a chapter header,
  // while the header itself falls through to the buffer. The flag is set once and not cleared, so
  // no later text can become front matter.
  if (!state.first_article_seen && !structural) {
    if (!article_header) {
      state.front_matter_elements.push_back(element);
      return;
    }
    state.first_article_seen = true;
    if (!state.front_matter_elements.empty()) {
      groups.push_back(make_plain_group(std::move(state.front_matter_elements)));
      state.front_matter_elements = {};
    }
  }
  // A hierarchy header belongs to the article after it, so it closes the open one first. This is
  // also why an article number repeated after such a header gives a second group.
  if (structural) {
    if (!state.current_elements.empty()) emit_open_article(state, groups);
    state.pending_structural.push_back(element);
  } else if (article_header) {
    handle_article_header(element, meta, state, groups);
  } else if (!state.current_elements.empty()) {
    state.current_elements.push_back(element);
  } else {
    // No article is open here, which after the first article means a hierarchy header has closed
    // the last one. The text waits with that header for the next article.
    state.pending_structural.push_back(element);
  }
}

// Front matter remains here only if no article was seen, because the first article header empties
// it. In that case there is no open article either, and the front matter comes before the buffered
// headers.
void flush_trailing(GroupingState& state, std::vector<ArticleGroup>& groups) {
  if (!state.current_elements.empty()) emit_open_article(state, groups);
  if (!state.front_matter_elements.empty()) {
    groups.push_back(make_plain_group(std::move(state.front_matter_elements)));
  }
  // Everything still buffered for a next article forms one more group.
  if (!state.pending_structural.empty()) {
    groups.push_back(make_plain_group(std::move(state.pending_structural)));
  }
}

}  // namespace

std::vector<ArticleGroup> group_by_article(const ElementList& parsed_elements,
                                           bool is_amendment_aware_explanation) {
  std::vector<ArticleGroup> groups;
  GroupingState state;
  for (ElementRef element : parsed_elements) {
    const ElementMeta& meta = metadata_of(*element);
    // The stop tag ends the article pass alone. The elucidation and annex passes below start again
    // from the first element, so what follows the stop still reaches them.
    if (is_stop_tag(tag_of(meta))) break;
    process_element(element, meta, state, groups);
  }
  // Must run before the other groups are added, or the last article would land behind the
  // elucidation.
  flush_trailing(state, groups);
  for (ArticleGroup& g : group_explanation(parsed_elements, is_amendment_aware_explanation)) {
    groups.push_back(std::move(g));
  }
  for (ArticleGroup& g : group_annex(parsed_elements)) groups.push_back(std::move(g));
  return groups;
}

std::vector<ArticleGroup> group_annex(const ElementList& parsed_elements) {
  std::vector<ArticleGroup> groups;
  Json current_number = nullptr;
  ElementList current;
  // Clears both the elements and the number after the move, so that an annex cannot inherit
  // anything from the one before.
  auto emit = [&] {
    ArticleGroup group = make_plain_group(std::move(current));
    group.section_type = "annex";
    group.annex_number = std::move(current_number);
    groups.push_back(std::move(group));
    current = {};
    current_number = nullptr;
  };
  for (ElementRef element : parsed_elements) {
    const ElementMeta& meta = metadata_of(*element);
    // Elements with other tags are passed over without closing the annex, so a signature line
    // between two annex texts does not split it.
    if (!reg::contains_tag(ANNEX_TAGS, tag_of(meta))) continue;
    if (tag_is(meta, RegulationStructure::ANNEX_HEADER)) {
      // A heading closes the annex before it, even one that consists of its heading alone. The
      // number is read after that, since emit hands the old one to the finished group.
      if (!current.empty()) emit();
      current_number = meta_value(meta, RegulationParserMetadataKey::ANNEX_NUMBER);
      current = {element};
    } else if (tag_is(meta, RegulationStructure::ANNEX) && !current.empty()) {
      current.push_back(element);
    }
  }
  // The last annex has no heading after it to close it.
  if (!current.empty()) emit();
  return groups;
}

}  // namespace vorn_tessary::chunker::id_regulation
