/*
 * Decides the structure tag of one text at a time, using state that the caller carries from
 * element to element in document order. The chapter and article classifier tries annex,
 * elucidation, closing block, headers, amendment items and title lines in a fixed order, and the
 * first that applies wins. Its handlers update the hierarchy and amendment state, from which the
 * tag builder then derives the values stamped on the element. Official memoranda, decisions and
 * instructions have smaller classifiers that follow a numbered list instead. Because each answer
 * depends on earlier ones, elements must not be skipped or reordered.
 */
#include "vorn_tessary/parser/id_regulation/internal/element_classifier.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/parser/id_regulation/internal/explanation_classifier.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using RS = RegulationStructure;
using Key = reg::RegulationParserMetadataKey;

// A group that took no part in the match gives nullopt, which differs from one that matched empty
// text. The text is copied because the state outlives the element it was read from.
std::optional<std::string> opt_group(const re::Match& m, int g) {
  return m.matched(g) ? std::optional<std::string>(m.group(g)) : std::nullopt;
}

std::optional<std::string> opt_group(const re::Match& m, std::string_view g) {
  return m.matched(g) ? std::optional<std::string>(m.group(g)) : std::nullopt;
}

// Widens a parsed number for num_to_str and passes on a failed parse as nullopt.
std::optional<long long> as_number(const std::optional<int>& v) {
  return v ? std::optional<long long>(*v) : std::nullopt;
}

// Joins with single blanks and none at the ends: "KETENTUAN" and "UMUM" give "KETENTUAN UMUM", and
// an empty list gives "".
std::string join_blank(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " ";
    out += parts[i];
  }
  return out;
}

// Opens or closes a level's title: the inline title, or collection.
void set_title(std::optional<std::string>& title, std::vector<std::string>& parts, bool& collecting,
               const std::optional<std::string>& inline_title) {
  title =
      reg::resolve_inline_title(inline_title ? std::optional<std::string_view>(*inline_title) : std::nullopt);
  // Without a usable inline title, the following lines are gathered instead. The flag is only ever
  // raised here, so callers must end older collections first.
  if (!title) {
    parts.clear();
    collecting = true;
  }
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// ---------------------------------------------------------------------------
// Hierarchy headers and titles.

std::optional<RS> classify_hierarchy_header(std::string_view text, HierarchyContext& hier) {
  // Tries the levels from the outermost inward. A match sets its own level and clears the lower
  // ones, because build_structural_tags would otherwise stamp a part or paragraph of the previous
  // chapter on the new one. Text that is no header leaves the state untouched.
  if (auto m = reg::CHAPTER_RE().match(text)) {
    hier.chapter_number = num_to_str(as_number(reg::parse_roman_numeral(m->group(1))));
    // Must precede set_title, which may open collection for this level; in the reverse order the
    // new collection would be closed at once.
    stop_title_collection(hier);
    set_title(hier.chapter_title, hier.chapter_title_parts, hier.collecting_chapter_title, opt_group(*m, 2));
    hier.part_number.reset();
    hier.part_title.reset();
    hier.part_title_parts.clear();
    reset_paragraph(hier);
    // With no article open, classify_element tags plain text that follows as FRONT_MATTER until
    // the next article header.
    hier.article_number.reset();
    return RS::CHAPTER_HEADER;
  }
  if (auto m = reg::PART_RE().match(text)) {
    // The part number is written as an ordinal and is parsed into a number, while the enclosing
    // chapter stays as it is.
    hier.part_number = num_to_str(as_number(reg::parse_indonesian_part_number(m->group("part_number"))));
    stop_title_collection(hier);
    set_title(hier.part_title, hier.part_title_parts, hier.collecting_part_title, opt_group(*m, "title"));
    reset_paragraph(hier);
    hier.article_number.reset();
    return RS::PART_HEADER;
  }
  if (auto m = reg::PARAGRAPH_RE().match(text)) {
    // Kept as the matched text, unlike chapter and part numbers, which are parsed first.
    hier.paragraph_number = std::string(m->group(1));
    stop_title_collection(hier);
    set_title(hier.paragraph_title, hier.paragraph_title_parts, hier.collecting_paragraph_title,
              opt_group(*m, 2));
    reset_subparagraph(hier);
    hier.article_number.reset();
    return RS::PARAGRAPH_HEADER;
  }
  if (auto m = reg::SUBPARAGRAPH_RE().match(text)) {
    // Tested before anything is changed, so a catchword at the foot of a page neither closes the
    // open article nor ends a title being collected.
    if (is_page_foot_catchword(*m)) return std::nullopt;
    hier.subparagraph_number = std::string(m->group(1));
    stop_title_collection(hier);
    set_title(hier.subparagraph_title, hier.subparagraph_title_parts, hier.collecting_subparagraph_title,
              opt_group(*m, 2));
    hier.article_number.reset();
    return RS::SUBPARAGRAPH_HEADER;
  }
  return std::nullopt;
}

// Adds one line to the title being collected, the outermost collecting level first, or returns
// nullopt without changing the state. The caller decides then whether the collection ends.
std::optional<RS> collect_section_title(std::string_view text, HierarchyContext& hier) {
  if (!reg::is_meaningful_title(text)) return std::nullopt;
  auto append = [&text](std::optional<std::string>& title, std::vector<std::string>& parts) {
    parts.emplace_back(text);
    // The title is rebuilt after each line, so elements tagged midway already carry the part read
    // so far.
    title = join_blank(parts);
  };
  // A line continues a chapter title only if upper-casing leaves it unchanged: "KETENTUAN UMUM" is
  // accepted, "Ketentuan Umum" is not. The lower levels accept mixed case.
  if (hier.collecting_chapter_title && to_upper(text) == text && !reg::PART_RE().match(text)) {
    append(hier.chapter_title, hier.chapter_title_parts);
    return RS::CHAPTER_TITLE;
  }
  if (hier.collecting_part_title && !reg::PARAGRAPH_RE().match(text)) {
    append(hier.part_title, hier.part_title_parts);
    return RS::PART_TITLE;
  }
  if (hier.collecting_paragraph_title && !reg::ARTICLE_HEADER_RE().match(text)) {
    append(hier.paragraph_title, hier.paragraph_title_parts);
    return RS::PARAGRAPH_TITLE;
  }
  if (hier.collecting_subparagraph_title && !reg::ARTICLE_HEADER_RE().match(text)) {
    append(hier.subparagraph_title, hier.subparagraph_title_parts);
    return RS::SUBPARAGRAPH_TITLE;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Article headers.

std::optional<RS> classify_article_header(std::string_view text, HierarchyContext& hier,
                                          AmendmentState& amend, bool is_amendment) {
  // Roman article numbers are looked for only in amending regulations; elsewhere such a line goes
  // on to the numeric match.
  if (is_amendment) {
    if (auto roman = reg::ARTICLE_ROMAN_RE().match(text)) {
      const std::string numeral(roman->group(1));
      hier.article_number = numeral;
      if (numeral == "I") {
        open_amendment_container(amend, numeral, amend.document_amends_regulation);
      } else {
        close_amendment_container(amend);
      }
      // Until this is set, classify_element does not let a closing-block line end an amending
      // regulation.
      amend.reached_first_roman = true;
      stop_title_collection(hier);
      return RS::ARTICLE_HEADER;
    }
  }
  auto m = match_article_header(text);
  if (!m) return std::nullopt;
  return classify_numeric_article_header(*m, hier, amend);
}

RS classify_numeric_article_header(const re::Match& article_match, HierarchyContext& hier,
                                   AmendmentState& amend) {
  stop_title_collection(hier);
  const std::string target(article_match.group(1));
  // Inside a container, a numeric header names an article of the regulation being amended, not one
  // of this document. Under Article I, a header for article 5 leaves article_number at "I" and
  // sets amendment_target to "5".
  if (is_in_amendment_container(amend)) {
    clear_amendment_group_context(amend);
    hier.article_number = amend.container_article;
    amend.amendment_target = target;
    // Gathers the targets of each host article; classify_element passes them on when it classifies
    // the elucidation.
    if (is_in_arabic_container(amend) && amend.container_article)
      amend.container_targets[*amend.container_article].insert(target);
    return RS::AMENDMENT_TARGET_ARTICLE_HEADER;
  }
  hier.article_number = target;
  // Outside a container the article belongs to this document. It is remembered as a possible host
  // for the elucidation, and the item state of an earlier amendment is dropped so that it doesn't
  // leak into this article.
  amend.host_articles.insert(target);
  amend.amendment_item_number.reset();
  clear_amendment_item_context(amend);
  amend.skipping_tetap = false;
  return RS::ARTICLE_HEADER;
}

// ---------------------------------------------------------------------------
// Amendment items.

void sync_amending_article_to_state(AmendmentState& amend, const AmendingArticle* amending_article) {
  // Without an amending article only an arabic container is closed. A roman one is opened and
  // closed by classify_article_header and must survive this call.
  if (!amending_article) {
    if (is_in_arabic_container(amend)) close_amendment_container(amend);
    return;
  }
  // This runs for each element, so the comparison keeps a container that is already open for the
  // same host from being opened again.
  if (amend.container_article != amending_article->host_article)
    open_amendment_container(amend, amending_article->host_article, amending_article->regulation_id);
}

// Group headings and their title lines are tried first; only text they don't claim is read as an
// item.
Classified handle_amendment_item(std::string_view text, AmendmentState& amend) {
  if (auto group = classify_amendment_group_content(text, amend)) return {*group, false};
  return classify_amendment_item_boundary(text, amend);
}

Classified classify_amendment_item_boundary(std::string_view text, AmendmentState& amend) {
  // The sentence that introduces the changes of an arabic container is body text, but its
  // operation and target are still stored. It gets no item number, so an unnumbered directive can
  // follow.
  if (is_in_arabic_container(amend) && match_amendment_container(text)) {
    apply_amendment_directive(text, amend, std::nullopt);
    return {RS::BODY, false};
  }
  const auto directive = match_amendment_directive(text);
  // An unnumbered directive counts only while no numbered item is open; after that, similar
  // wording inside an item stays body text.
  const bool unnumbered = !directive && !amend.amendment_item_number &&
                          reg::AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE().match(text) &&
                          reg::AMENDMENT_DIRECTIVE_SUBJECT_RE().search(text);
  // Tested before the directives, so a closing line also ends an item that was being skipped.
  if (is_enactment_tail_start(text)) {
    amend.skipping_tetap = false;
    return {RS::ENACTMENT_TAIL, true};
  }
  if (directive && is_tetap_only(text)) {
    // An item that only says its subject stays unchanged starts skipping. Text after it is tagged
    // AMENDMENT_ITEM_SKIPPED until a later directive, a closing line or an article header outside
    // a container ends it.
    amend.skipping_tetap = true;
    amend.amendment_item_number = item_number_value(directive->group(1));
    clear_amendment_item_context(amend);
    return {RS::AMENDMENT_ITEM_SKIPPED, false};
  }
  // A numbered line that names no operation is not a new item; it falls through and leaves the
  // current item number alone.
  if ((directive || unnumbered) && reg::AMENDMENT_OPERATION_RE().search(text)) {
    amend.skipping_tetap = false;
    std::optional<int> item_number;
    if (directive) item_number = item_number_value(directive->group(1));
    apply_amendment_directive(text, amend, item_number);
    // When the directive concerns a whole level such as a chapter, its number and parent numbers
    // are kept, so the elements below it can be traced to the right place in the amended
    // regulation.
    if (auto subject = extract_amendment_group_subject(text)) {
      amend.group_level = subject->level;
      amend.group_number = subject->number;
      amend.group_parent_chapter_number = subject->parent_chapter_number;
      amend.group_parent_part_number = subject->parent_part_number;
      amend.group_parent_paragraph_number = subject->parent_paragraph_number;
    }
    return {RS::AMENDMENT_ITEM_DIRECTIVE, false};
  }
  return {amend.skipping_tetap ? RS::AMENDMENT_ITEM_SKIPPED : RS::BODY, false};
}

void apply_amendment_directive(std::string_view text, AmendmentState& amend, std::optional<int> item_number) {
  auto [operation, verb] = resolve_amendment_operation(text);
  auto target = extract_amendment_target(text, operation, verb);
  // Clearing comes before the assignments, otherwise it could wipe the new values. The item number
  // is overwritten even with nullopt, so an unnumbered directive doesn't inherit the previous
  // number.
  clear_amendment_item_context(amend);
  amend.amendment_item_number = item_number;
  amend.amendment_operation = operation;
  amend.amendment_target = std::move(target);
}

std::optional<RS> classify_amendment_group_content(std::string_view text, AmendmentState& amend) {
  if (auto header = match_amendment_group_header(text)) {
    auto& [level, number, title] = *header;
    amend.group_level = level;
    amend.group_number = number;
    amend.group_title = title;
    // A heading without an inline title leaves collection open for the lines that follow.
    amend.collecting_group_title = !title.has_value();
    amend.group_title_parts.clear();
    return RS::AMENDMENT_GROUP_HEADER;
  }
  const bool meaningful = reg::is_meaningful_title(text);
  // An item line or a closing line can't be part of the title, even when it stands directly below
  // the heading.
  if (amend.collecting_group_title && meaningful && !reg::AMENDMENT_ITEM_RE().match(text) &&
      !is_enactment_tail_start(text)) {
    amend.group_title_parts.emplace_back(text);
    amend.group_title = join_blank(amend.group_title_parts);
    return RS::AMENDMENT_GROUP_TITLE;
  }
  // Only meaningful text ends the collection. After a bare heading, "KETENTUAN", a noise line and
  // "PIDANA" still give "KETENTUAN PIDANA".
  if (meaningful) amend.collecting_group_title = false;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The BAB/Pasal element classifier.

Classified classify_element(std::string_view text, HierarchyContext& hierarchy,
                            AmendmentState& amendment_state, bool is_amendment, ExplanationState& explanation,
                            bool reached_enactment_tail, const AnnexState& annex,
                            std::span<const std::string> following_texts,
                            const AmendingArticle* amending_article) {
  // Must run before the checks below, because whether the element lies in a container decides
  // which of them apply.
  sync_amending_article_to_state(amendment_state, amending_article);
  // The annex state is only read here: the caller must have updated it for this element already.
  if (annex.reached) return {annex.is_header ? RS::ANNEX_HEADER : RS::ANNEX, reached_enactment_tail};
  if (explanation.reached_explanation) {
    // The elucidation is matched against what the body gathered: its container regulations, host
    // articles and targets. That is why the body has to be classified first.
    return {classify_explanation_element(text, explanation, is_amendment, following_texts,
                                         &amendment_state.container_regulations,
                                         &amendment_state.host_articles, &amendment_state.container_targets),
            reached_enactment_tail};
  }
  // Once reached, the closing block holds for the elements that follow, unless they belong to the
  // elucidation or an annex.
  if (reached_enactment_tail) return {RS::ENACTMENT_TAIL, true};
  const bool in_container = is_in_amendment_container(amendment_state);
  // Chapter and part headings inside a container are text of the amended regulation, so they must
  // not move this document's own hierarchy.
  if (!in_container) {
    if (auto tag = classify_hierarchy_header(text, hierarchy)) return {*tag, reached_enactment_tail};
  }
  if (auto tag = classify_article_header(text, hierarchy, amendment_state, is_amendment))
    return {*tag, reached_enactment_tail};
  if (in_container) {
    auto [tag, tail] = handle_amendment_item(text, amendment_state);
    // Ties the element to the container's article, which build_structural_tags reads from the
    // hierarchy.
    if (tag == RS::AMENDMENT_ITEM_DIRECTIVE || tag == RS::AMENDMENT_ITEM_SKIPPED ||
        tag == RS::AMENDMENT_GROUP_HEADER || tag == RS::AMENDMENT_GROUP_TITLE)
      hierarchy.article_number = amendment_state.container_article;
    return {tag, tail};
  }
  // The closing block opens before any title collection: a gazette heading
  // or "Ditetapkan di" line is never title text.
  if (is_enactment_tail_start(text) && (!is_amendment || amendment_state.reached_first_roman)) {
    stop_title_collection(hierarchy);
    return {RS::ENACTMENT_TAIL, true};
  }
  if (auto tag = collect_section_title(text, hierarchy)) return {*tag, reached_enactment_tail};
  // Meaningless text, such as page noise, leaves an open title collection alone, so a title can
  // continue after it. Other text that reaches this point ends it.
  if (!(is_collecting_title(hierarchy) && !reg::is_meaningful_title(text))) stop_title_collection(hierarchy);
  return {hierarchy.article_number ? RS::BODY : RS::FRONT_MATTER, reached_enactment_tail};
}

// ---------------------------------------------------------------------------
// Structural tags.

void append_new_key(Json& object, std::string_view key, Json value) {
  // Appends without looking for the key, so the caller must know that it is absent; otherwise the
  // object holds it twice. A value that is not an object makes get_ref throw.
  object.get_ref<Json::object_t&>().push_back({std::string(key), std::move(value)});
}

// Worth calling before a run of append_new_key, so that the entries don't move repeatedly while
// the object grows.
void reserve_keys(Json& object, size_t count) { object.get_ref<Json::object_t&>().reserve(count); }

ElementTags build_structural_tags(RS reg_structure, const HierarchyContext& hier, const AmendmentState& amend,
                                  const ExplanationState& expl, bool is_amendment, const AnnexState& annex) {
  const bool in_explanation = expl.reached_explanation;
  // Structures of the document's tail keep no article or amendment values. The elucidation keeps
  // those but loses chapter, part and paragraph, as the hierarchy still describes the end of the
  // body.
  const bool outside_structure = reg::contains_tag(reg::DOCUMENT_TAIL_STRUCTURES, to_string(reg_structure));
  const bool outside_hierarchy = in_explanation || outside_structure;
  // Also true for a regulation that is no amendment as a whole but has one article that amends
  // another, or an elucidation of such an article.
  const bool in_scope =
      is_amendment || is_in_amendment_container(amend) || expl.amendment_host_article.has_value();

  Json operation = nullptr, item_number = nullptr, target = nullptr, regulation_id = nullptr;
  Json group_level = nullptr, group_number = nullptr, group_title = nullptr;
  Json parent_chapter = nullptr, parent_part = nullptr, parent_paragraph = nullptr;
  bool inline_body = false;
  if (in_scope && !outside_structure) {
    if (amend.amendment_operation) operation = std::string(to_string(*amend.amendment_operation));
    // The body and the elucidation count items separately; reading the body's state for an
    // elucidation would stamp the last item of the body on it.
    const auto& item = in_explanation ? expl.amendment_item_number : amend.amendment_item_number;
    if (item) item_number = *item;
    target = opt_json(in_explanation ? expl.amendment_target : amend.amendment_target);
    inline_body = in_explanation && expl.amendment_item_inline_body;
    const auto& host = in_explanation ? expl.amendment_host_article : amend.container_article;
    if (host) {
      // A host without an entry, or with an entry that holds no id, leaves the regulation id null.
      auto it = amend.container_regulations.find(*host);
      if (it != amend.container_regulations.end()) regulation_id = opt_json(it->second);
    }
    if (!in_explanation) {
      if (amend.group_level) group_level = std::string(to_string(*amend.group_level));
      group_number = opt_json(amend.group_number);
      group_title = opt_json(amend.group_title);
      parent_chapter = opt_json(amend.group_parent_chapter_number);
      parent_part = opt_json(amend.group_parent_part_number);
      parent_paragraph = opt_json(amend.group_parent_paragraph_number);
    }
  }
  Json article = nullptr;
  // In the body this is the container's article while inside one; the article being amended is
  // stored as the target.
  if (!outside_structure) article = opt_json(in_explanation ? expl.article_number : hier.article_number);
  auto hierarchy_value = [outside_hierarchy](const std::optional<std::string>& v) {
    return outside_hierarchy ? Json(nullptr) : opt_json(v);
  };

  ElementTags out;
  out.structure = reg_structure;
  auto put = [&out](Key key, Json value) { out[key] = std::move(value); };
  put(Key::CHAPTER_NUMBER, hierarchy_value(hier.chapter_number));
  put(Key::CHAPTER_TITLE, hierarchy_value(hier.chapter_title));
  put(Key::PART_NUMBER, hierarchy_value(hier.part_number));
  put(Key::PART_TITLE, hierarchy_value(hier.part_title));
  put(Key::PARAGRAPH_NUMBER, hierarchy_value(hier.paragraph_number));
  put(Key::PARAGRAPH_TITLE, hierarchy_value(hier.paragraph_title));
  put(Key::SUBPARAGRAPH_NUMBER, hierarchy_value(hier.subparagraph_number));
  put(Key::SUBPARAGRAPH_TITLE, hierarchy_value(hier.subparagraph_title));
  put(Key::ARTICLE_NUMBER, article);
  put(Key::AMENDMENT_ITEM_NUMBER, item_number);
  put(Key::AMENDMENT_ITEM_INLINE_BODY, inline_body);
  put(Key::AMENDMENT_OPERATION, operation);
  put(Key::AMENDMENT_TARGET, target);
  put(Key::AMENDMENT_GROUP_LEVEL, group_level);
  put(Key::AMENDMENT_GROUP_NUMBER, group_number);
  put(Key::AMENDMENT_GROUP_TITLE, group_title);
  put(Key::AMENDMENT_GROUP_PARENT_CHAPTER_NUMBER, parent_chapter);
  put(Key::AMENDMENT_GROUP_PARENT_PART_NUMBER, parent_part);
  put(Key::AMENDMENT_GROUP_PARENT_PARAGRAPH_NUMBER, parent_paragraph);
  put(Key::AMENDMENT_REGULATION_ID, regulation_id);
  // Written whatever the structure, unlike the values above, because annex elements need it too.
  put(Key::ANNEX_NUMBER, opt_json(annex.number));
  // These three belong to the list families and are written as null so that elements tagged here
  // carry the same set of keys.
  put(Key::POINT_NUMBER, nullptr);
  put(Key::DECISION_CLAUSE_NUMBER, nullptr);
  put(Key::INSTRUCTION_NUMBER, nullptr);
  return out;
}

// ---------------------------------------------------------------------------
// List families.

Classified classify_official_memorandum_element(std::string_view text, PointState& point,
                                                bool reached_enactment_tail, const AnnexState& annex,
                                                std::optional<long long> max_point_ahead) {
  if (annex.reached) return {annex.is_header ? RS::ANNEX_HEADER : RS::ANNEX, reached_enactment_tail};
  // The title may stand in any element. Until it is seen, numbered lines, for example in the
  // letterhead, are not taken as points.
  if (!point.seen_title && reg::OFFICIAL_MEMORANDUM_TITLE_RE().match(text)) point.seen_title = true;
  if (reached_enactment_tail) return {RS::ENACTMENT_TAIL, true};
  const long long current = point.point_number ? std::stoll(*point.point_number) : 0;
  if (point.seen_title) {
    if (auto m = reg::OFFICIAL_MEMORANDUM_POINT_HEADER_RE().match(text)) {
      const long long candidate = item_number_value(m->group(1));
      // Numbers must rise. After point 3, a line numbered 2 is not a new point and goes on to the
      // checks below, while 5 is accepted despite the gap. The first point may have any number.
      if (!point.point_number || candidate > current) {
        point.point_number = std::to_string(candidate);
        return {RS::POINT_HEADER, reached_enactment_tail};
      }
    }
  }
  // A sub-point is tagged as a header too, but leaves point_number at its parent, and it needs an
  // open point.
  if (point.point_number && reg::OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE().match(text))
    return {RS::POINT_HEADER, reached_enactment_tail};
  if (is_enactment_tail_start(text)) return {RS::ENACTMENT_TAIL, true};
  if (reg::OFFICIAL_MEMORANDUM_CLOSING_RE().match(text)) {
    // A "Demikian" sentence inside a point closes the letter only when no
    // later point follows before the closing block or an annex.
    const bool later_point =
        point.seen_title && max_point_ahead && (!point.point_number || *max_point_ahead > current);
    // With point 3 open and 5 the highest number ahead, the sentence stays body text; with 3 or
    // nothing ahead, it starts the closing block.
    if (!later_point) return {RS::ENACTMENT_TAIL, true};
  }
  return {point.point_number ? RS::BODY : RS::FRONT_MATTER, reached_enactment_tail};
}

namespace {

// Shared by decisions and instructions. `number` must be the member of `state` that holds the
// current ordinal, since this function writes it and the caller's next call relies on it. `group`
// has to name the group of `header` that captures the ordinal.
template <class State>
Classified classify_ordinal_list_element(std::string_view text, State& state,
                                         std::optional<std::string>& number, bool reached_enactment_tail,
                                         const AnnexState& annex, bool declaration, const re::Pattern& header,
                                         std::string_view group, RS header_tag) {
  if (annex.reached) return {annex.is_header ? RS::ANNEX_HEADER : RS::ANNEX, reached_enactment_tail};
  // Doesn't return, so an element that holds both the declaration and the first ordinal header
  // still opens that item.
  if (!state.seen_declaration && declaration) state.seen_declaration = true;
  if (reached_enactment_tail) return {RS::ENACTMENT_TAIL, true};
  if (state.seen_declaration) {
    if (auto m = reg::match_ordinal_header_re(header, group, text)) {
      // An ordinal that can't be parsed opens no item and leaves the number as it was. Unlike
      // memorandum points, ordinals needn't rise: a repeated or lower one is accepted.
      if (auto n = reg::parse_indonesian_part_number(m->group(group))) {
        number = std::to_string(*n);
        return {header_tag, false};
      }
    }
  }
  if (is_enactment_tail_start(text)) return {RS::ENACTMENT_TAIL, true};
  // Returning false is correct because an already reached closing block has returned above.
  return {number ? RS::BODY : RS::FRONT_MATTER, false};
}

}  // namespace

Classified classify_decision_element(std::string_view text, DecisionState& decision,
                                     bool reached_enactment_tail, const AnnexState& annex) {
  // The pattern is tried only until the declaration has been seen. Before that, words that look
  // like clause headers are front matter.
  const bool declaration =
      !decision.seen_declaration && reg::DECISION_DECLARATION_RE().match(text).has_value();
  return classify_ordinal_list_element(text, decision, decision.clause_number, reached_enactment_tail, annex,
                                       declaration, reg::DECISION_CLAUSE_HEADER_RE(), "clause_number",
                                       RS::DECISION_CLAUSE_HEADER);
}

Classified classify_instruction_element(std::string_view text, InstructionState& instruction,
                                        bool reached_enactment_tail, const AnnexState& annex) {
  // Searches the text, where the decision form uses match, so the declaration need not stand at
  // the start of the element.
  const bool declaration =
      !instruction.seen_declaration && reg::INSTRUCTION_DECLARATION_RE().search(text).has_value();
  return classify_ordinal_list_element(
      text, instruction, instruction.instruction_number, reached_enactment_tail, annex, declaration,
      reg::INSTRUCTION_HEADER_RE(), "instruction_number", RS::INSTRUCTION_HEADER);
}

}  // namespace vorn_tessary::parser::id_regulation
