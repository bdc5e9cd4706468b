// The article groupers: tagged regulation elements into ordered article
// groups for an ordinary regulation, a pure amendment ("Pasal I" with its
// items) and an omnibus law (host articles split per amendment item), and
// the elucidation ("PENJELASAN") and annex ("LAMPIRAN") groups they end with.
//   std::vector<ArticleGroup> groups = is_omnibus(elements)
//       ? group_by_article_omnibus(elements) : group_by_article(elements);
// Each takes the whole element list (of a RegulationElements list, which
// must outlive the groups) and keeps nothing between calls; threads may
// call them at once. They raise only ValueError, for a stored amendment
// operation that is not "update", "insert" or "delete".
#pragma once
#include <array>
#include <vector>

#include "vorn_tessary/chunker/id_regulation/grouper/utils.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::chunker::id_regulation {

// The tag sets the groupers sort elements by: an annex's heading and body;
// the elucidation's article headers, every elucidation tag, and the two
// that put an element in amendment context; the hierarchy headers and
// titles of the standard grouping.
inline constexpr std::array<RegulationStructure, 2> ANNEX_TAGS = {RegulationStructure::ANNEX_HEADER,
                                                                  RegulationStructure::ANNEX};
inline constexpr std::array<RegulationStructure, 2> EXPLANATION_HEADER_TAGS = {
    RegulationStructure::EXPLANATION_ARTICLE_HEADER,
    RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER};
inline constexpr std::array<RegulationStructure, 5> EXPLANATION_TAGS = {
    RegulationStructure::EXPLANATION, RegulationStructure::EXPLANATION_AMENDMENT_ITEM,
    RegulationStructure::EXPLANATION_BODY, RegulationStructure::EXPLANATION_ARTICLE_HEADER,
    RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER};
inline constexpr std::array<RegulationStructure, 2> OMNIBUS_AMENDMENT_TAGS = {
    RegulationStructure::EXPLANATION_AMENDMENT_ITEM,
    RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER};
inline constexpr std::array<RegulationStructure, 8> STRUCTURAL_HEADER_TAGS = {
    RegulationStructure::CHAPTER_HEADER,      RegulationStructure::CHAPTER_TITLE,
    RegulationStructure::PART_HEADER,         RegulationStructure::PART_TITLE,
    RegulationStructure::PARAGRAPH_HEADER,    RegulationStructure::PARAGRAPH_TITLE,
    RegulationStructure::SUBPARAGRAPH_HEADER, RegulationStructure::SUBPARAGRAPH_TITLE};

// "^[IVXLCDM]+$": the article number of a pure amendment's roman article.
const re::Pattern& roman_article_number_re();

// One group per article ("Pasal") led by the hierarchy headers before it, a
// front-matter group before the first article, then the elucidation and
// annex groups. `is_amendment_aware_explanation` groups the elucidation per
// amendment item.
std::vector<ArticleGroup> group_by_article(const ElementList& parsed_elements,
                                           bool is_amendment_aware_explanation = false);

// A pure amendment: the preamble, then per roman article its head group and
// one group per amendment item or target article, then the elucidation
// (amendment-aware) and annex groups.
std::vector<ArticleGroup> group_by_article_amendment(const ElementList& parsed_elements);

// True when some element carries the id of a regulation it amends.
bool is_omnibus(const ElementList& parsed_elements);
// The standard grouping with each amending host article split into one group
// per amendment item, and the amended regulation's id attached to the
// elucidation and annex groups whose elements name one.
std::vector<ArticleGroup> group_by_article_omnibus(const ElementList& parsed_elements);

// The elucidation groups: the general group first, then one per elucidated
// article (or per amendment item).
std::vector<ArticleGroup> group_explanation(const ElementList& parsed_elements, bool is_amendment = false);

// One group per annex heading, in document order.
std::vector<ArticleGroup> group_annex(const ElementList& parsed_elements);

}  // namespace vorn_tessary::chunker::id_regulation
