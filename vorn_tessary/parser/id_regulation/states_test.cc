/*
 * Exercises the state transitions directly on hand-filled records, without running a walk. Each
 * case dirties fields first, then checks both what a transition clears and what it must leave
 * alone. The container case is one continuous sequence on a single record, so its later
 * expectations depend on the regulations recorded by earlier steps.
 */
#include "vorn_tessary/parser/id_regulation/states.h"

#include <gtest/gtest.h>

namespace vorn_tessary::parser::id_regulation {
namespace {

TEST(TaggingState, NewRecordsShareNoCollections) {
  HierarchyContext h1, h2;
  h1.chapter_title_parts.push_back("KETENTUAN");
  EXPECT_TRUE(h2.chapter_title_parts.empty());
  AmendmentState a1, a2;
  a1.host_articles.insert("1");
  a1.container_regulations.emplace("I", std::string("X"));
  EXPECT_TRUE(a2.host_articles.empty());
  EXPECT_TRUE(a2.container_regulations.empty());
}

TEST(TaggingState, HierarchyResetsAndTitleCollection) {
  HierarchyContext h;
  h.chapter_number.emplace("2");
  h.part_number.emplace("1");
  h.article_number.emplace("7");
  h.paragraph_number.emplace("3");
  h.paragraph_title_parts = {"x"};
  h.subparagraph_number.emplace("2");
  // Chapter, part and article lie outside the paragraph's scope, so they keep their values while
  // the subparagraph goes with it.
  reset_paragraph(h);
  EXPECT_FALSE(h.paragraph_number || h.subparagraph_number);
  EXPECT_TRUE(h.paragraph_title_parts.empty());
  EXPECT_EQ(h.chapter_number, "2");
  EXPECT_EQ(h.part_number, "1");
  EXPECT_EQ(h.article_number, "7");
  // This flag is the last operand in is_collecting_title, so the check passes only if the whole
  // chain is evaluated.
  h.collecting_subparagraph_title = true;
  EXPECT_TRUE(is_collecting_title(h));
  stop_title_collection(h);
  EXPECT_FALSE(is_collecting_title(h));
}

TEST(TaggingState, ContainersOpenCloseAndKeepTheirRegulations) {
  AmendmentState a;
  open_amendment_container(a, "I", std::nullopt);
  EXPECT_TRUE(is_in_amendment_container(a));
  EXPECT_FALSE(is_in_arabic_container(a));
  a.amendment_item_number = 5;
  a.skipping_tetap = true;
  a.group_number.emplace("4");
  // Item number and TETAP flag outlive the item context; only the operation, target and quoted
  // group go.
  clear_amendment_item_context(a);
  EXPECT_EQ(a.amendment_item_number, 5);
  EXPECT_TRUE(a.skipping_tetap);
  EXPECT_FALSE(a.group_number);

  // Opens "7" while "I" is still open. Item number 5 must vanish through the implied close, while
  // the entry for "I" stays in the map.
  open_amendment_container(a, "7", "X");
  EXPECT_TRUE(is_in_arabic_container(a));
  EXPECT_EQ(a.container_regulations,
            (std::map<std::string, std::optional<std::string>>{{"I", std::nullopt}, {"7", "X"}}));
  EXPECT_FALSE(a.amendment_item_number);

  a.amendment_item_number = 2;
  a.skipping_tetap = true;
  // Without an article number this acts as a plain close: "Y" has no key to be stored under, so
  // the map stays at two entries.
  open_amendment_container(a, std::nullopt, "Y");
  EXPECT_FALSE(is_in_amendment_container(a));
  EXPECT_FALSE(a.amendment_item_number);
  EXPECT_FALSE(a.skipping_tetap);
  EXPECT_EQ(a.container_regulations.size(), 2u);

  // Sets the field directly because the check reads nothing else; lower-case "iv" must count as
  // roman too.
  for (std::string roman : {"II", "iv"}) {
    a.container_article.emplace(std::move(roman));
    EXPECT_FALSE(is_in_arabic_container(a)) << roman;
  }
}

TEST(TaggingState, NestedAngkaRuns) {
  ExplanationState e;
  record_nested_angka(e, 2);
  EXPECT_EQ(e.nested_angka_seen, std::set<int>{2});
  EXPECT_FALSE(e.in_nested_angka);
  // Seeds leftovers from an earlier run to show that starting replaces them rather than adding to
  // them.
  e.nested_angka_seen = {1, 2, 3};
  start_nested_angka(e, 1);
  EXPECT_EQ(e.nested_angka_seen, std::set<int>{1});
  EXPECT_TRUE(e.in_nested_angka);
  clear_nested_angka(e);
  EXPECT_FALSE(e.in_nested_angka);
  EXPECT_TRUE(e.nested_angka_seen.empty());
}

}  // namespace
}  // namespace vorn_tessary::parser::id_regulation
