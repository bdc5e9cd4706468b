/*
 * Checks the group helpers and the clause splitter with small literal inputs. Element lists are
 * parsed from JSON for the joined text, pages and positions, while section types, stop tags and
 * clauses are tested on plain strings. The clause tables run through extract_clauses, so they
 * cover splitting and merging together.
 */
#include <gtest/gtest.h>

#include "vorn_tessary/chunker/id_regulation/grouper/grouper_testing.h"
#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

// The no-break space counts as blank when a text is trimmed, so the second element adds no
// separator; blank lines inside a text stay.
TEST(JoinText, TrimsEachTextAndSkipsBlankOnes) {
  const Json elements = Json::parse(R"j([
      {"text": "  Pasal 1\n"}, {"text": " \u00a0\t"}, {}, {"text": null},
      {"text": "\n(1) Isi\n\nayat. "}])j");
  EXPECT_EQ(join_text(element_refs(elements)), "Pasal 1\n\n(1) Isi\n\nayat.");
  EXPECT_EQ(join_text({}), "");
}

// Element "d" shows that 0 and an empty list are values, not gaps: it supplies the page and the
// one position. "c" lacks a page and "e" lacks coordinates, so neither gives a position.
TEST(PageAndPositions, ReadOnlyElementsThatCarryThem) {
  const Json elements = Json::parse(R"j([
      {"text": "a"}, {"text": "b", "metadata": null},
      {"text": "c", "metadata": {"page_number": null, "coordinates": [1, 2, 3, 4]}},
      {"text": "d", "metadata": {"page_number": 0, "coordinates": []}},
      {"text": "e", "metadata": {"page_number": 7}}])j");
  const ElementList refs = element_refs(elements);
  EXPECT_EQ(page_of(refs), 0);
  EXPECT_EQ(positions_of(refs), Json::parse(R"j([{"coordinates": [], "page_number": 0}])j"));
  EXPECT_EQ(page_of({}), nullptr);
  EXPECT_EQ(positions_of({}), Json::array());
}

// A leading blank is enough to give "body". The chunker passes text from join_text, which has
// none.
TEST(DetectArticleSectionType, ClosingOnlyWhenTheTextBeginsWithTheFormula) {
  EXPECT_EQ(detect_article_section_type("Agar setiap orang mengetahuinya, ..."), "closing");
  EXPECT_EQ(detect_article_section_type("AGAR SETIAP ORANG MENGETAHUINYA"), "closing");
  EXPECT_EQ(detect_article_section_type("Pasal 10\nAgar setiap orang mengetahuinya"), "body");
  EXPECT_EQ(detect_article_section_type(" Agar setiap orang mengetahuinya"), "body");
  EXPECT_EQ(detect_article_section_type(""), "body");
}

// The empty tag must not stop a walk, since tag_of returns it for an element without a tag.
TEST(StopTags, EndTheBodyWalk) {
  for (const char* tag : {"annex_header", "annex", "enactment_tail", "explanation", "explanation_body"}) {
    EXPECT_TRUE(is_stop_tag(tag)) << tag;
  }
  for (const char* tag : {"body", "article_header", "amendment_item_directive", ""}) {
    EXPECT_FALSE(is_stop_tag(tag)) << tag;
  }
}

TEST(ExtractClauses, SplitsAtLineStartMarkers) {
  struct Case {
    std::string text;
    std::vector<ClauseData> want;
  };
  // A marker counts at the start of a line: "(1)" in mid-sentence, the indented "(2)" and the
  // capital in "(3A)" all stay in the text around them.
  const Case cases[] = {
      {"Pasal 5\nIsi tanpa ayat (1) di tengah.", {}},
      {"Pasal 5\n(1) Satu\n  (2) menjorok\n(2a) Dua a\n(3A) bukan",
       {{"1", "Satu\n  (2) menjorok"}, {"2a", "Dua a\n(3A) bukan"}}},
      {"(1)\n(2) Dua\n(12)\nDua belas", {{"2", "Dua"}, {"12", "Dua belas"}}},
      {"Pasal 1\r\n(1) Satu\r\n(2) Dua", {{"1", "Satu"}, {"2", "Dua"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_clauses(c.text), c.want);
  }
}

TEST(ExtractClauses, JoinsAClauseCutByAPageBreak) {
  struct Case {
    std::string text;
    std::vector<ClauseData> want;
  };
  const Case cases[] = {
      // The continuation repeats the stub's words.
      {"(1) Setiap orang wajib . . .\n- 3 -\n(1) Setiap orang wajib melapor.",
       {{"1", "Setiap orang wajib melapor."}}},
      // It does not: the words, a space, the continuation.
      {"(1) Setiap orang...\r\n[img]\n(1) melapor.", {{"1", "Setiap orang melapor."}}},
      {"(1) . . .\n(1) melapor.", {{"1", "melapor."}}},
      {"(1) Kata\u2026\n(1) lanjut.", {{"1", "Kata lanjut."}}},
      {"(1) Kata. .\n(1) lanjut.", {{"1", "Kata. lanjut."}}},
      // No stub: a plain full stop, two periods, a period after a no-break space.
      {"(1) Selesai.\n(1) Lagi.", {{"1", "Selesai."}, {"1", "Lagi."}}},
      {"(1) Dua..\n(1) Lagi.", {{"1", "Dua.."}, {"1", "Lagi."}}},
      {"(1) Kata\u00a0.\n(1) Lagi.", {{"1", "Kata\u00a0."}, {"1", "Lagi."}}},
      // A stub with another number after it, or last, stays.
      {"(1) Kata . . .\n(2) Dua", {{"1", "Kata . . ."}, {"2", "Dua"}}},
      // Pairwise: the third clause of the same number stays apart.
      {"(1) A . . .\n(1) A b.\n(1) C.", {{"1", "A b."}, {"1", "C."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_clauses(c.text), c.want);
  }
  // The tab is passed like a space, back to index 4, right after "Kata". A line that is all marker
  // gives 0, which leaves no words to put before the continuation.
  EXPECT_EQ(find_stub_ending_start("Kata .\t. ."), 4u);
  EXPECT_EQ(find_stub_ending_start(". . ."), 0u);
  EXPECT_EQ(find_stub_ending_start("   "), std::nullopt);
}

}  // namespace
}  // namespace vorn_tessary::chunker::id_regulation
