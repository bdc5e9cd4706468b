// The mutable records of one regulation tagging walk and the transitions
// that several call sites share. A walk owns its records; nothing is shared
// between walks or threads.
//   AmendmentState amendment;
//   open_amendment_container(amendment, "I", std::nullopt);
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::parser::id_regulation {

using vorn_tessary::id_regulation::AmendmentGroupLevel;
using vorn_tessary::id_regulation::AmendmentOperation;

// BAB / Bagian / Paragraf / Subparagraf / Pasal position and titles in progress.
struct HierarchyContext {
  std::optional<std::string> chapter_number;
  std::optional<std::string> chapter_title;
  std::vector<std::string> chapter_title_parts;
  std::optional<std::string> part_number;
  std::optional<std::string> part_title;
  std::vector<std::string> part_title_parts;
  std::optional<std::string> paragraph_number;
  std::optional<std::string> paragraph_title;
  std::vector<std::string> paragraph_title_parts;
  std::optional<std::string> subparagraph_number;
  std::optional<std::string> subparagraph_title;
  std::vector<std::string> subparagraph_title_parts;
  std::optional<std::string> article_number;
  bool collecting_chapter_title = false;
  bool collecting_part_title = false;
  bool collecting_paragraph_title = false;
  bool collecting_subparagraph_title = false;
};

// The open amendment container, its current item and any quoted group heading.
struct AmendmentState {
  std::optional<std::string> container_article;
  std::set<std::string> host_articles;
  std::optional<std::string> document_amends_regulation;
  std::map<std::string, std::optional<std::string>> container_regulations;
  std::map<std::string, std::set<std::string>> container_targets;
  bool reached_first_roman = false;
  std::optional<int> amendment_item_number;
  std::optional<AmendmentOperation> amendment_operation;
  std::optional<std::string> amendment_target;
  bool skipping_tetap = false;
  std::optional<AmendmentGroupLevel> group_level;
  std::optional<std::string> group_number;
  std::optional<std::string> group_title;
  std::optional<std::string> group_parent_chapter_number;
  std::optional<std::string> group_parent_part_number;
  std::optional<std::string> group_parent_paragraph_number;
  std::vector<std::string> group_title_parts;
  bool collecting_group_title = false;
};

// The elucidation (PENJELASAN) section.
struct ExplanationState {
  bool reached_explanation = false;
  bool in_pasal_demi_pasal = false;
  std::optional<std::string> article_number;
  std::optional<std::string> amendment_host_article;
  std::optional<int> amendment_item_number;
  std::optional<std::string> amendment_target;
  bool after_item_marker = false;
  bool amendment_item_inline_body = false;
  bool in_nested_angka = false;
  std::set<int> nested_angka_seen;
};

// The point list of a circular letter (Surat Edaran).
struct PointState {
  bool seen_title = false;
  std::optional<std::string> point_number;
};

// The clause list of a decision (Keputusan).
struct DecisionState {
  bool seen_declaration = false;
  std::optional<std::string> clause_number;
};

// The instruction list of an instruction (Instruksi).
struct InstructionState {
  bool seen_declaration = false;
  std::optional<std::string> instruction_number;
};

// The annex (LAMPIRAN) section.
struct AnnexState {
  bool reached = false;
  bool is_header = false;
  std::optional<std::string> number;
};

// Ends every title collection.
void stop_title_collection(HierarchyContext& hierarchy);
bool is_collecting_title(const HierarchyContext& hierarchy);
void reset_subparagraph(HierarchyContext& hierarchy);
// Clears the paragraph and, scoped under it, the subparagraph.
void reset_paragraph(HierarchyContext& hierarchy);

// Clears the current item's operation, target and quoted group; keeps the
// item number, the TETAP flag and every container-level field.
void clear_amendment_item_context(AmendmentState& amendment);
// Clears the quoted group only (level, number, title, parents, collection).
void clear_amendment_group_context(AmendmentState& amendment);

void start_nested_angka(ExplanationState& explanation, int item_number);
void record_nested_angka(ExplanationState& explanation, int item_number);
void clear_nested_angka(ExplanationState& explanation);

bool is_in_amendment_container(const AmendmentState& amendment);
// True for an open container whose article number is no roman numeral.
bool is_in_arabic_container(const AmendmentState& amendment);
// Closes any open container, then opens one for `article_number` (none opens
// nothing) and records the regulation it amends.
void open_amendment_container(AmendmentState& amendment, const std::optional<std::string>& article_number,
                              const std::optional<std::string>& regulation_id);
// Clears the container, the item number, the TETAP flag and the item context;
// keeps the document-lifetime maps.
void close_amendment_container(AmendmentState& amendment);

}  // namespace vorn_tessary::parser::id_regulation
