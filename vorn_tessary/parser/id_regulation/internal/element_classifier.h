// The per-element classifiers of the regulation tagging walks: the BAB/Pasal
// family (hierarchy headers and titles, article headers, amendment items and
// quoted groups, with the structural metadata of each element) and the three
// list families (circular-letter points, decision clauses, instructions).
//   auto [tag, tail] = classify_element(text, hier, amend, false, expl, tail, annex, rest, nullptr);
// Each classifier takes the stripped text and the walk's state records,
// changes the records in place and answers (tag, enactment-tail flag for the
// next element). Nothing is logged, recorded or raised here.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/parser/id_regulation/amending_article_resolver.h"
#include "vorn_tessary/parser/id_regulation/states.h"
#include "vorn_tessary/parser/id_regulation/walk_list.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::parser::id_regulation {

using vorn_tessary::id_regulation::RegulationStructure;
using Classified = std::pair<RegulationStructure, bool>;

// The BAB/Pasal family: the tag of one content element. The enactment tail is
// tested before section titles, so a closing line ends an open title.
Classified classify_element(std::string_view text, HierarchyContext& hierarchy,
                            AmendmentState& amendment_state, bool is_amendment, ExplanationState& explanation,
                            bool reached_enactment_tail, const AnnexState& annex,
                            std::span<const std::string> following_texts = {},
                            const AmendingArticle* amending_article = nullptr);

std::optional<RegulationStructure> classify_hierarchy_header(std::string_view text,
                                                             HierarchyContext& hierarchy);
std::optional<RegulationStructure> collect_section_title(std::string_view text, HierarchyContext& hierarchy);
std::optional<RegulationStructure> classify_article_header(std::string_view text, HierarchyContext& hierarchy,
                                                           AmendmentState& amendment_state,
                                                           bool is_amendment);
RegulationStructure classify_numeric_article_header(const re::Match& article_match,
                                                    HierarchyContext& hierarchy,
                                                    AmendmentState& amendment_state);

// Opens, carries or closes the omnibus container to match the look-ahead.
void sync_amending_article_to_state(AmendmentState& amendment_state, const AmendingArticle* amending_article);
Classified handle_amendment_item(std::string_view text, AmendmentState& amendment_state);
Classified classify_amendment_item_boundary(std::string_view text, AmendmentState& amendment_state);
void apply_amendment_directive(std::string_view text, AmendmentState& amendment_state,
                               std::optional<int> item_number);
std::optional<RegulationStructure> classify_amendment_group_content(std::string_view text,
                                                                    AmendmentState& amendment_state);

// Appends an entry to a JSON object without looking for the key first; the
// caller knows the key is not there yet.
void append_new_key(Json& object, std::string_view key, Json value);
// Room for `count` entries in a JSON object: its entries cannot move (their
// keys are const), so growing copies them all.
void reserve_keys(Json& object, size_t count);

// regulation_structure and the 24 per-element keys of one BAB/Pasal element.
ElementTags build_structural_tags(RegulationStructure reg_structure, const HierarchyContext& hier,
                                  const AmendmentState& amend, const ExplanationState& expl,
                                  bool is_amendment, const AnnexState& annex);

// A circular letter's point list. `max_point_ahead` is the highest top-level
// point marker among the later texts before the next closing or annex start:
// a "Demikian" sentence followed by a higher point is body of its point.
Classified classify_official_memorandum_element(std::string_view text, PointState& point,
                                                bool reached_enactment_tail, const AnnexState& annex,
                                                std::optional<long long> max_point_ahead = std::nullopt);
Classified classify_decision_element(std::string_view text, DecisionState& decision,
                                     bool reached_enactment_tail, const AnnexState& annex);
Classified classify_instruction_element(std::string_view text, InstructionState& instruction,
                                        bool reached_enactment_tail, const AnnexState& annex);

}  // namespace vorn_tessary::parser::id_regulation
