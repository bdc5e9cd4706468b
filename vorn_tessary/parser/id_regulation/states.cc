/*
 * Moves a walk's records between states by changing them in place; each function works only on the
 * record it is given. Resets cascade inwards: clearing a paragraph also clears its subparagraph,
 * and closing a container clears its item, which clears the quoted group. Opening a container
 * closes the previous one first, so no item or group data leaks into the next.
 */
#include "vorn_tessary/parser/id_regulation/states.h"

#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::parser::id_regulation {

void stop_title_collection(HierarchyContext& h) {
  // Lowers the flags only; title parts gathered so far stay in the record.
  h.collecting_chapter_title = false;
  h.collecting_part_title = false;
  h.collecting_paragraph_title = false;
  h.collecting_subparagraph_title = false;
}

bool is_collecting_title(const HierarchyContext& h) {
  return h.collecting_chapter_title || h.collecting_part_title || h.collecting_paragraph_title ||
         h.collecting_subparagraph_title;
}

void reset_subparagraph(HierarchyContext& h) {
  h.subparagraph_number.reset();
  h.subparagraph_title.reset();
  h.subparagraph_title_parts = {};
}

void reset_paragraph(HierarchyContext& h) {
  h.paragraph_number.reset();
  h.paragraph_title.reset();
  h.paragraph_title_parts = {};
  reset_subparagraph(h);
}

void clear_amendment_item_context(AmendmentState& a) {
  a.amendment_operation.reset();
  a.amendment_target.reset();
  clear_amendment_group_context(a);
}

void clear_amendment_group_context(AmendmentState& a) {
  a.group_level.reset();
  a.group_number.reset();
  a.group_title.reset();
  a.group_parent_chapter_number.reset();
  a.group_parent_part_number.reset();
  a.group_parent_paragraph_number.reset();
  a.group_title_parts = {};
  a.collecting_group_title = false;
}

void start_nested_angka(ExplanationState& e, int item_number) {
  e.in_nested_angka = true;
  // Assignment replaces the set, so a run that had seen {1, 2, 3} and restarts at 1 holds just
  // {1}.
  e.nested_angka_seen = {item_number};
}

// Leaves in_nested_angka untouched, so recording a number does not open a run.
void record_nested_angka(ExplanationState& e, int item_number) { e.nested_angka_seen.insert(item_number); }

void clear_nested_angka(ExplanationState& e) {
  e.in_nested_angka = false;
  e.nested_angka_seen.clear();
}

bool is_in_amendment_container(const AmendmentState& a) { return a.container_article.has_value(); }

bool is_in_arabic_container(const AmendmentState& a) {
  // Container "I" parses as roman and gives false, "7" does not and gives true. The presence test
  // must come first, since dereferencing an empty optional is undefined.
  return a.container_article &&
         !vorn_tessary::id_regulation::parse_roman_numeral(std::string_view(*a.container_article));
}

void close_amendment_container(AmendmentState& a) {
  a.container_article.reset();
  a.amendment_item_number.reset();
  a.skipping_tetap = false;
  clear_amendment_item_context(a);
}

void open_amendment_container(AmendmentState& a, const std::optional<std::string>& article_number,
                              const std::optional<std::string>& regulation_id) {
  // Runs before article_number is read, so that argument must not refer to a.container_article.
  close_amendment_container(a);
  a.container_article = article_number;
  // Reopening the same article overwrites its entry; an article with no known regulation still
  // gets a key, holding nullopt.
  if (article_number) a.container_regulations[*article_number] = regulation_id;
}

}  // namespace vorn_tessary::parser::id_regulation
