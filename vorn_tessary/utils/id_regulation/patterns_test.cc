/*
 * Table-driven tests for the regular expressions and heading helpers that recognise the parts of
 * Indonesian regulation text: headings, page furniture, annexes, amendments, numbers, dates and
 * citations. Most rows name a pattern accessor, a way to run it, an input and the expected group
 * texts, and they pass through check, which runs the pattern and compares the results. Checks that
 * do not fit a row, such as match offsets, substitutions and raw split pieces, are written out
 * after the tables or in tests of their own. The near misses matter as much as the hits, because
 * neighbouring patterns differ by details such as letter case, a trailing space or the word that
 * follows.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::id_regulation {
namespace {

// The mode selects the call made on the pattern, and the same text can pass in one mode and fail
// in another. AMENDMENT_SUBJECT_RE, for example, accepts "PERUBAHAN ATAS UNDANG-UNDANG" under
// MATCH but rejects "TENTANG PERUBAHAN ATAS", where the same words come later in the text. MATCH,
// SEARCH and WHOLE yield at most one match and go through apply; ALL and SPLIT yield lists and are
// handled in check itself.
enum Mode { MATCH, SEARCH, WHOLE, ALL, SPLIT };

// One example of a pattern: the texts of the listed groups (numbers or
// names; "0" is the whole match) when it matches, or no match. Under ALL the
// i-th text is a group of the i-th match of all matches (none: no match at
// all); under SPLIT the texts are the pieces of the split.
struct Case {
  // A pointer to the accessor function, not the pattern itself, so a row names the accessor
  // without calling it. The pattern is fetched when check reaches the row, and a row fetches it
  // more than once.
  const re::Pattern& (*pattern)();
  Mode mode;
  std::string text;
  // Has three states for MATCH, SEARCH and WHOLE: none demands that nothing matches, an empty list
  // demands a match but compares no text, and a filled list compares as many groups as it has
  // entries. A list shorter than the pattern's groups leaves the rest unchecked. Under ALL, none
  // and an empty list mean the same thing, no match at all.
  std::optional<std::vector<std::string>> want;  // group texts, none: no match
  // For MATCH, SEARCH and WHOLE this must be empty or at least as long as want, since it is
  // indexed in step with want and without a bounds check. ALL tolerates a shorter list.
  std::vector<std::string> groups = {};          // group names; default 1..n
};

// Runs the row's pattern in one of the three single-match modes.
std::optional<re::Match> apply(const Case& c) {
  const re::Pattern& p = c.pattern();
  switch (c.mode) {
    case MATCH:
      return p.match(c.text);
    case SEARCH:
      return p.search(c.text);
    case WHOLE:
      return p.fullmatch(c.text);
    // check deals with these two modes before it calls apply, so they do not arrive here. Listing
    // them keeps the switch complete over Mode, which lets the compiler point at this spot when an
    // enumerator is added.
    case ALL:
    case SPLIT:
      break;
  }
  return std::nullopt;
}

// Turns the i-th expected entry into the text of a group. Without names, entry 0 is group 1, entry
// 1 is group 2 and so on. A pattern that has no groups falls back to group 0, the whole match,
// whatever i is.
std::string group_text(const re::Match& m, const std::vector<std::string>& groups, size_t i) {
  if (groups.empty()) return std::string(m.group(m.group_count() ? static_cast<int>(i + 1) : 0));
  const std::string& g = groups[i];
  // A string of digits is taken as a group number and anything else as a group name. This is how
  // {"0"} in a row asks for the whole match even when the pattern has groups of its own. Group
  // names cannot start with a digit in the usual regex syntaxes, so the two kinds do not collide.
  if (!g.empty() && g.find_first_not_of("0123456789") == std::string::npos) {
    return std::string(m.group(std::stoi(g)));
  }
  return std::string(m.group(g));
}

// Runs the rows in order. SPLIT and ALL compare complete lists, so an extra or missing piece or
// match fails the row; the other modes first compare whether there is a match and then the listed
// groups one by one.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The assertions below sit on the same few source lines for every row, so a failure message
    // alone would not tell which row broke. The trace adds the pattern source and the input, and
    // PrintToString shows newlines in the input as escapes.
    SCOPED_TRACE(c.pattern().pattern() + " on " + testing::PrintToString(c.text));
    if (c.mode == SPLIT) {
      std::vector<std::string> pieces;
      for (const auto& piece : c.pattern().split(c.text)) pieces.push_back(piece.value_or("<none>"));
      // For a row that expects no match, the right answer is the input returned as a single piece.
      EXPECT_EQ(pieces, c.want.value_or(std::vector<std::string>{c.text}));
      continue;
    }
    if (c.mode == ALL) {
      const std::vector<re::Match> all = c.pattern().finditer(c.text);
      std::vector<std::string> got;
      for (size_t i = 0; i < all.size(); ++i) {
        // Picks one group for the i-th match. The index is clamped to the last name, so a single
        // name serves all matches and a longer list gives successive matches different groups.
        // With {"part", "chapter"}, match 0 is read through part and match 1 through chapter. The
        // empty case must be tested first, because size() - 1 on an empty list would wrap around
        // to a huge value.
        const std::vector<std::string> name =
            c.groups.empty() ? c.groups
                             : std::vector<std::string>{c.groups[std::min(i, c.groups.size() - 1)]};
        // The chosen name is alone in its list, so the index passed is 0. With no names, the same
        // 0 selects group 1, or the whole match for a pattern without groups.
        got.push_back(group_text(all[i], name, 0));
      }
      EXPECT_EQ(got, c.want.value_or(std::vector<std::string>{}));
      continue;
    }
    auto m = apply(c);
    // ASSERT leaves check at the first mismatch, so the later rows of that table are not run,
    // while statements after the check call in the test still are. It also guarantees that want
    // has a value once the next line has let a match through. The EXPECT lines, by contrast,
    // record the failure and go on.
    ASSERT_EQ(m.has_value(), c.want.has_value());
    if (!m) continue;
    for (size_t i = 0; i < c.want->size(); ++i) {
      EXPECT_EQ(group_text(*m, c.groups, i), (*c.want)[i]) << "group " << i;
    }
  }
}

// Shorthand for the want column: converts to an optional without a value, meaning the pattern must
// not match.
const std::nullopt_t NO = std::nullopt;
// Shorthand for a match whose text does not matter: the list is present but empty, so the group
// loop in check runs zero times. It is meant for the single-match modes; under ALL an empty list
// would demand no matches.
const std::vector<std::string> ANY = {};

// Three patterns read the same "Pasal 5" with different tolerance for what follows.
// ARTICLE_HEADER_RE wants nothing after the number, so "Pasal 5 ayat (1)" fails. The PREFIX form
// allows text that opens with a capital or a bracket, as in "Pasal 5 Setiap orang", but refuses
// lower-case words, punctuation and ellipses. The LEAD form also takes "Pasal 21 ayat (1)" and
// "Pasal 5.". All three reject "Pasal 5b", where a lower-case letter is glued to the number.
TEST(HeadingPatterns, ArticleHeaders) {
  // The Roman form does not forgive a trailing space ("Pasal IV " fails).
  // EXPLANATION_AMENDMENT_ITEM_RE ignores case but returns the text as written, so "pasal ii"
  // gives "ii". The two "Angka" patterns split the work: EXPLANATION_NUMBER_RE takes a number
  // standing alone, even with a trailing ". . .", and the PREFIX form takes a number with content
  // after it, returning "3" and "Cukup jelas." for "Angka 3. Cukup jelas.".
  check({
      {ARTICLE_HEADER_RE, MATCH, "Pasal 5", {{"5"}}},
      {ARTICLE_HEADER_RE, MATCH, "Pasal 5A", {{"5A"}}},
      {ARTICLE_HEADER_RE, MATCH, "Pasal5", {{"5"}}},
      {ARTICLE_HEADER_RE, MATCH, "Pasal 5 ayat (1)", NO},
      {ARTICLE_HEADER_RE, MATCH, "pasal 5", NO},
      {ARTICLE_HEADER_RE, MATCH, "PASAL 5", NO},
      {ARTICLE_HEADER_RE, MATCH, "Pasal 5b", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 (1) Setiap orang", {{"5"}}},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 Setiap orang", {{"5"}}},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 21 Ayat (1) Setiap", {{"21"}}},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 Huruf a", {{"5"}}},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 ayat (2)", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 huruf a", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5.", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5;", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5, Pasal 6", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 dan Pasal 6", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 . . .", NO},
      {ARTICLE_HEADER_PREFIX_RE, MATCH, "Pasal 5 \u2026", NO},
      {ARTICLE_HEADER_LEAD_RE, MATCH, "Pasal 26", {{"26"}}},
      {ARTICLE_HEADER_LEAD_RE, MATCH, "Pasal26", {{"26"}}},
      {ARTICLE_HEADER_LEAD_RE, MATCH, "Pasal 21 ayat (1)", {{"21"}}},
      {ARTICLE_HEADER_LEAD_RE, MATCH, "Pasal 5.", {{"5"}}},
      {ARTICLE_HEADER_LEAD_RE, MATCH, "Pasal 5b", NO},
      {ARTICLE_ROMAN_RE, MATCH, "Pasal II", {{"II"}}},
      {ARTICLE_ROMAN_RE, MATCH, "Pasal I", {{"I"}}},
      {ARTICLE_ROMAN_RE, MATCH, "Pasal 1", NO},
      {ARTICLE_ROMAN_RE, MATCH, "Pasal IV ", NO},
      {EXPLANATION_AMENDMENT_ITEM_RE, MATCH, "PASAL I ANGKA 5", {{"I", "5"}}},
      {EXPLANATION_AMENDMENT_ITEM_RE, MATCH, "pasal ii angka 12", {{"ii", "12"}}},
      {EXPLANATION_AMENDMENT_ITEM_RE, MATCH, "Pasal I Angka 5 Cukup", NO},
      {EXPLANATION_NUMBER_RE, MATCH, "Angka 3 . . .", {{"3"}}},
      {EXPLANATION_NUMBER_RE, MATCH, "Angka 3", {{"3"}}},
      {EXPLANATION_NUMBER_RE, MATCH, "Angka 3.", {{"3"}}},
      {EXPLANATION_NUMBER_RE, MATCH, "angka 3", NO},
      {EXPLANATION_NUMBER_RE, MATCH, "Angka 3 Cukup jelas", NO},
      {EXPLANATION_NUMBER_PREFIX_RE, MATCH, "Angka 3. Cukup jelas.", {{"3", "Cukup jelas."}}},
      {EXPLANATION_NUMBER_PREFIX_RE, MATCH, "Angka 15 Pasal 49", {{"15", "Pasal 49"}}},
      {EXPLANATION_NUMBER_PREFIX_RE, MATCH, "Angka 3 . . .", NO},
  });
}

TEST(HeadingPatterns, ArticleSplitPointsSkipCrossReferences) {
  // "Pasal 6" with its newline takes offsets 0 to 7 and "isi" with its newline 8 to 11, so "Pasal
  // 7" starts at 12. "Pasal 8 ayat (1)" opens a line yet is a reference to a clause, and "Pasal 9"
  // stands inside a line, so neither may start a new article.
  const std::string text = "Pasal 6\nisi\nPasal 7\n(1) isi\nPasal 8 ayat (1) dirujuk\nlihat Pasal 9";
  std::vector<long> starts;
  for (const re::Match& m : ARTICLE_SPLIT_RE().finditer(text)) starts.push_back(m.start());
  EXPECT_EQ(starts, (std::vector<long>{0, 12}));
}

// Headings that run into the article after them, followed by the levels chapter, part and
// paragraph. The levels differ in case rules: "Bab I" is no chapter and "paragraf 2" no paragraph,
// while "BAGIAN KEDUA" is still a part. Wording that continues as a sentence, such as "Bagian
// Kedua dan Ketiga", must not pass as a heading.
TEST(HeadingPatterns, StructuralTrailingAndHierarchy) {
  // The order of these names fixes the order of the expected texts. title_body keeps its leading
  // space and is empty when there is no title, as in "BAB IIA Pasal 3". For "Subparagraf 1 Umum"
  // the number belongs to the body, giving " 1 Umum".
  const std::vector<std::string> trailing = {"title", "title_body", "pasal"};
  // CHAPTER_RE trims the gap before the title, whether it is two spaces or a newline. For "BAB
  // IVA" the row lists one text, so just the numeral "IV" is checked and the second group is left
  // open.
  check({
      {ARTICLE_STRUCTURAL_TRAILING_RE,
       MATCH,
       "BAB II KETENTUAN UMUM Pasal 2",
       {{"BAB II KETENTUAN UMUM", " KETENTUAN UMUM", "Pasal 2"}},
       trailing},
      {ARTICLE_STRUCTURAL_TRAILING_RE,
       MATCH,
       "BAB II KETENTUAN UMUM\nPasal 2",
       {{"BAB II KETENTUAN UMUM", " KETENTUAN UMUM", "Pasal 2"}},
       trailing},
      {ARTICLE_STRUCTURAL_TRAILING_RE, MATCH, "BAB IIA Pasal 3", {{"BAB IIA", "", "Pasal 3"}}, trailing},
      {ARTICLE_STRUCTURAL_TRAILING_RE,
       MATCH,
       "Subparagraf 1 Umum Pasal 3",
       {{"Subparagraf 1 Umum", " 1 Umum", "Pasal 3"}},
       trailing},
      {CHAPTER_RE, MATCH, "BAB I", {{"I", ""}}},
      {CHAPTER_RE, MATCH, "BAB XIV  KETENTUAN PIDANA", {{"XIV", "KETENTUAN PIDANA"}}},
      {CHAPTER_RE, MATCH, "BAB IV\nKETENTUAN", {{"IV", "KETENTUAN"}}},
      {CHAPTER_RE, MATCH, "BAB IVA", {{"IV"}}},
      {CHAPTER_RE, MATCH, "Bab I", NO},
      {CHAPTER_RE, MATCH, "BAB 1", NO},
      {PART_RE, MATCH, "Bagian Kesatu", {{"Kesatu", ""}}, {"part_number", "title"}},
      {PART_RE,
       MATCH,
       "Bagian Kedua Belas Ketentuan Peralihan",
       {{"Kedua Belas", "Ketentuan Peralihan"}},
       {"part_number", "title"}},
      {PART_RE, MATCH, "Bagian Ketiga Puluh Satu", {{"Ketiga Puluh Satu"}}, {"part_number"}},
      {PART_RE, MATCH, "Bagian Keduabelas", {{"Keduabelas"}}, {"part_number"}},
      {PART_RE, MATCH, "BAGIAN KEDUA", ANY},
      {PART_RE, MATCH, "Bagian Pertama", ANY},
      {PART_RE, MATCH, "Bagian Satu", ANY},
      {PART_RE, MATCH, "Bagian kedua ini", NO},
      {PART_RE, MATCH, "Bagian Kedua dan Ketiga", NO},
      {PARAGRAPH_RE, MATCH, "Paragraf 2 Perizinan", {{"2", "Perizinan"}}},
      {PARAGRAPH_RE, MATCH, "Paragraf 2A", NO},
      {PARAGRAPH_RE, MATCH, "paragraf 2", NO},
      {PARAGRAPH_RE, MATCH, "Paragraf 2  ", NO},
  });
}

// Markers that open or close blocks in circulars, decisions and instructions. A clause header
// needs a colon after the ordinal unless the ordinal stands alone: "KESATU" and "KESATU:isi"
// match, "KESATU Menetapkan" does not. The clause_number group leaves out a lead-in, so
// "Menetapkan : KESATU : isi" still yields "KESATU". Declarations such as "MEMUTUSKAN:" must end
// the text, and "MEMUTUSKAN: Menetapkan" is refused.
TEST(HeadingPatterns, MemorandumDecisionAndInstructionMarkers) {
  // A space after the marker separates a point from other numbering: "3. Dalam" is a point but
  // "3.1 Dalam" is not, and "a.x" is no sub-point. The inline split accepts "dan" and "atau" in
  // either case after a semicolon, with or without a space, but not "serta".
  check({
      {OFFICIAL_MEMORANDUM_POINT_HEADER_RE, MATCH, "3. Dalam rangka", {{"3"}}},
      {OFFICIAL_MEMORANDUM_POINT_HEADER_RE, MATCH, "3.\tDalam", {{"3"}}},
      {OFFICIAL_MEMORANDUM_POINT_HEADER_RE, MATCH, "3.", NO},
      {OFFICIAL_MEMORANDUM_POINT_HEADER_RE, MATCH, "3.1 Dalam", NO},
      {OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE, MATCH, "aa. x", ANY},
      {OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE, MATCH, "a. huruf", ANY},
      {OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE, MATCH, "1) angka", ANY},
      {OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE, MATCH, "b) huruf", ANY},
      {OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE, MATCH, "A. x", NO},
      {OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE, MATCH, "a.x", NO},
      {OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE, SEARCH, "isi;dan b. isi", ANY},
      {OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE, SEARCH, "isi pertama; dan b. isi kedua", ANY},
      {OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE, SEARCH, "isi; DAN b. isi", ANY},
      {OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE, SEARCH, "isi; atau 2) isi", ANY},
      {OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE, SEARCH, "isi; serta c. isi", NO},
      {OFFICIAL_MEMORANDUM_CLOSING_RE, MATCH, "DEMIKIAN", ANY},
      {OFFICIAL_MEMORANDUM_CLOSING_RE, MATCH, "Demikian Surat Edaran ini", ANY},
      {OFFICIAL_MEMORANDUM_CLOSING_RE, MATCH, "Demikianlah", NO},
      {DECISION_DECLARATION_RE, MATCH, "MEMUTUSKAN :", ANY},
      {DECISION_DECLARATION_RE, MATCH, "MEMUTUSKAN:", ANY},
      {DECISION_DECLARATION_RE, MATCH, "Memutuskan", ANY},
      {DECISION_DECLARATION_RE, MATCH, "MEMUTUSKAN: Menetapkan", NO},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "KESATU : Menetapkan pedoman", {{"KESATU"}}, {"clause_number"}},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "KESATU", {{"KESATU"}}, {"clause_number"}},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "KESATU:isi", {{"KESATU"}}, {"clause_number"}},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "Menetapkan : KESATU : isi", {{"KESATU"}}, {"clause_number"}},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "KEDUA PULUH SATU: isi", {{"KEDUA PULUH SATU"}}, {"clause_number"}},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "PERTAMA:", {{"PERTAMA"}}, {"clause_number"}},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "KESATU : isi\nlanjutan", {{"KESATU"}}, {"clause_number"}},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "KESATU Menetapkan", NO},
      {DECISION_CLAUSE_HEADER_RE, MATCH, "KE SATU", NO},
      {INSTRUCTION_DECLARATION_RE, SEARCH, "untuk menginstruksikan:", ANY},
      {INSTRUCTION_DECLARATION_RE, SEARCH, "MENGINSTRUKSIKAN :", ANY},
      {INSTRUCTION_DECLARATION_RE, SEARCH, "DIINSTRUKSIKAN:", ANY},
      {INSTRUCTION_DECLARATION_RE, SEARCH, "MENGINSTRUKSIKAN: KESATU", NO},
      {INSTRUCTION_HEADER_RE, MATCH, "UNTUK KESATU : isi", {{"KESATU"}}, {"instruction_number"}},
      {INSTRUCTION_HEADER_RE, MATCH, "KESATU : isi", {{"KESATU"}}, {"instruction_number"}},
      {INSTRUCTION_HEADER_RE, MATCH, "KEDUA", {{"KEDUA"}}, {"instruction_number"}},
      {INSTRUCTION_HEADER_RE, MATCH, "Untuk : KESATU", NO},
  });
}

// Lines that belong to the page and not to the regulation. Many rows use WHOLE, so that a line
// with real content beside the boilerplate does not qualify: "[image_3]" passes and "x [image_3]"
// fails. The page number rows cover the hyphen, the en dash, the em dash and the minus sign, and
// demand one dash on both sides.
TEST(BoilerplatePatterns, PageChromeAndListShape) {
  // The next-page preview needs its ellipsis, written "...", ". . ." or as the single character;
  // "Pasal 5" without it is an ordinary heading. PAGE_SK_STAMP_RE is stricter than
  // SK_NUMBER_BOILERPLATE_RE and rejects the dot in "SK No. 12 A". For PREAMBLE_LIST_RE, group 0
  // shows how much is consumed: "Yth. 1. Menteri" gives up "Yth. " and leaves the first list
  // number in place.
  check({
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "\u2013 12 \u2013", ANY},
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "- 2 -", ANY},
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "-2-", ANY},
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "\u20143\u2014", ANY},
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "- 2 - 3 -", NO},
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "\u22124\u2212", ANY},
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "- 2", NO},
      {PAGE_NUMBER_BOILERPLATE_RE, WHOLE, "-- 2 --", NO},
      {LEADING_PAGE_NUMBER_RE, MATCH, "- 2 - Pasal 5", {{"- 2 - "}}, {"0"}},
      {LEADING_PAGE_NUMBER_RE, MATCH, "- 2 -Pasal 5", {{"- 2 -"}}, {"0"}},
      {LEADING_PAGE_NUMBER_RE, SEARCH, "Pasal 5 - 2 -", NO},
      {PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE, WHOLE, "PRESIDEN REPUBLIK INDONESIA", ANY},
      {PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE, WHOLE, "presiden republik indonesia", NO},
      {PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE, WHOLE, "PRESIDEN REPUBLIK INDONESIA - 3 -", ANY},
      {PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE, WHOLE, "PRESIDEN REPUBLIK INDONESIA,", NO},
      {SCANNER_WATERMARK_BOILERPLATE_RE, WHOLE, "Dipindai dengan aplikasi", ANY},
      {SCANNER_WATERMARK_BOILERPLATE_RE, WHOLE, "scanned with x", ANY},
      {SCANNER_WATERMARK_BOILERPLATE_RE, WHOLE, "Scanned by abcdefghijklmnopqrstuvwxyz", NO},
      {SCANNER_WATERMARK_BOILERPLATE_RE, WHOLE, "scanned with 1app", NO},
      {SK_NUMBER_BOILERPLATE_RE, WHOLE, "SK No. 123456 A.", ANY},
      {SK_NUMBER_BOILERPLATE_RE, WHOLE, "SKNo123456", ANY},
      {SK_NUMBER_BOILERPLATE_RE, WHOLE, "sk no 5", ANY},
      {SK_NUMBER_BOILERPLATE_RE, WHOLE, "SK No 1 ab", NO},
      {PAGE_SK_STAMP_RE, WHOLE, "sk no 1 a", ANY},
      {PAGE_SK_STAMP_RE, WHOLE, "SK No 123456 A", ANY},
      {PAGE_SK_STAMP_RE, WHOLE, "SK No 12 B", NO},
      {PAGE_SK_STAMP_RE, WHOLE, "SK No. 12 A", NO},
      {IMAGE_PLACEHOLDER_ELEMENT_RE, WHOLE, "[image_p2_01]", ANY},
      {IMAGE_PLACEHOLDER_ELEMENT_RE, WHOLE, "[image_3]", ANY},
      {IMAGE_PLACEHOLDER_ELEMENT_RE, WHOLE, "[image_]", NO},
      {IMAGE_PLACEHOLDER_ELEMENT_RE, WHOLE, "x [image_3]", NO},
      {IMAGE_PLACEHOLDER_ELEMENT_RE, WHOLE, "[IMAGE_3]", NO},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "a.Setiap . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Pasal 5 . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Pasal 5...", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Angka 3 . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "BAB II . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Bagian Kedua . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "b. dalam . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "II. Umum ...", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "12 . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "(2) Setiap . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Menteri : . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "3. Ketentuan \u2026", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Rp 5.000.000 (lima juta rupiah) . . .", ANY},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Pasal 5 (1) . . .", NO},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "Pasal 5", NO},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "2) ketentuan ...", NO},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "dalam Pasal 5 . . .", NO},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "(a) orang . . .", NO},
      {NEXT_PAGE_PREVIEW_BOILERPLATE_RE, WHOLE, "(3)...", NO},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "SALINAN LAMPIRAN I", ANY},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "Pasal 5", ANY},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "PENJELASAN", ANY},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "Bab II", ANY},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "Angka 3", ANY},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "Ayat (1)", ANY},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "Huruf a", ANY},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "SALINAN", NO},
      {DISTRIBUTION_LIST_RE, MATCH, "Tembusan:", ANY},
      {DISTRIBUTION_LIST_RE, MATCH, "TEMBUSAN Yth.", ANY},
      {DISTRIBUTION_LIST_RE, MATCH, "Tembusannya", NO},
      {PAGE_FURNITURE_EXCLUDED_RE, MATCH, "Pasalnya", NO},
      {PREAMBLE_LIST_RE, MATCH, "Kepada Yth. :", ANY},
      {PREAMBLE_LIST_RE, MATCH, "Kepada Yth.:", ANY},
      {PREAMBLE_LIST_RE, MATCH, "Kepada:", ANY},
      {PREAMBLE_LIST_RE, MATCH, "Yth.", ANY},
      {PREAMBLE_LIST_RE, MATCH, "KEPADA YTH", ANY},
      {PREAMBLE_LIST_RE, MATCH, "Mengingat :", ANY},
      {PREAMBLE_LIST_RE, MATCH, "Yth. 1. Menteri", {{"Yth. "}}, {"0"}},
      {PREAMBLE_LIST_RE, MATCH, "Mengingat : 1. Undang-Undang", {{"Mengingat : "}}, {"0"}},
      {PREAMBLE_LIST_RE, MATCH, "Kepada Yth. Para Direksi", NO},
      {PREAMBLE_LIST_RE, MATCH, "Mengingat bahwa", NO},
  });
  // A run of digits becomes one mark however long it is, so "2012" and "12" both turn into a
  // single "#". Lines that differ just in such numbers therefore become equal.
  EXPECT_EQ(PAGE_FURNITURE_DIGIT_RUN_RE().sub("#", "edisi juni 2012 - 12 -"), "edisi juni # - # -");
  // The match includes the space after the second dash, as the "- 2 - " row above shows, so the
  // remaining text starts directly with "Pasal".
  EXPECT_EQ(LEADING_PAGE_NUMBER_RE().sub("", "- 2 - Pasal 5", 1), "Pasal 5");
}

TEST(SectionPatterns, AnnexEnactmentAndAmendments) {
  // In the group subject rows the second name points at an alternative that must stay empty:
  // "Judul Paragraf 2" fills paragraph with "2" and leaves subparagraph as "". The locative row
  // finds two containers, "Bagian Kedua" and "BAB III", and skips "Paragraf 2", the subject
  // itself. A full stop between the article and the closing word blocks TETAP_ONLY_ITEM_RE, so "4.
  // Pasal 5. tetap" fails although "4. Ketentuan Pasal 5 tetap." matches.
  check({
      {EXPLANATION_RE, MATCH, "PENJELASAN", ANY},
      {EXPLANATION_RE, MATCH, "PENJELASAN ATAS", ANY},
      {EXPLANATION_RE, MATCH, "Penjelasan", NO},
      {EXPLANATION_RE, MATCH, "PENJELASANNYA", NO},
      {PASAL_DEMI_PASAL_RE, SEARCH, "II. PASAL DEMI PASAL", ANY},
      {PASAL_DEMI_PASAL_RE, SEARCH, "Pasal demi Pasal", ANY},
      {PASAL_DEMI_PASAL_RE, SEARCH, "PASAL\nDEMI PASAL", ANY},
      {ANNEX_HEADING_RE, MATCH, "LAMPIRAN", {{"", "LAMPIRAN"}}, {"number", "0"}},
      {ANNEX_HEADING_RE, MATCH, "LAMPIRAN I", {{"I"}}, {"number"}},
      {ANNEX_HEADING_RE, MATCH, "LAMPIRAN 2.1", {{"2.1"}}, {"number"}},
      {ANNEX_HEADING_RE, MATCH, "SALINAN LAMPIRAN II", {{"II"}}, {"number"}},
      {ANNEX_HEADING_RE, MATCH, "LAMPIRAN 3 ", {{"3"}}, {"number"}},
      {ANNEX_HEADING_RE, MATCH, "LAMPIRAN I.A", {{"I.A"}}, {"number"}},
      {ANNEX_HEADING_RE, MATCH, "Lampiran ii", {{"ii"}}, {"number"}},
      {ANNEX_HEADING_RE, MATCH, "LAMPIRAN I FORMULIR", NO},
      {ANNEX_HEADING_RE, MATCH, "LAMPIRAN IA", NO},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "Lampiran ii", NO},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "LAMPIRAN", {{""}}, {"number"}},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "LAMPIRAN I", {{"I"}}, {"number"}},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "LAMPIRAN I.A", {{"I.A"}}, {"number"}},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "LAMPIRAN 2.1", {{"2.1"}}, {"number"}},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "SALINAN LAMPIRAN II", {{"II"}}, {"number"}},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "LAMPIRAN 3 ", {{"3"}}, {"number"}},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "LAMPIRAN I FORMULIR", NO},
      {ANNEX_BARE_HEADING_LINE_RE, MATCH, "LAMPIRAN IA", NO},
      {ANNEX_REFERENCE_HEADING_RE,
       MATCH,
       "LAMPIRAN PERATURAN MENTERI KEUANGAN NOMOR 5 TAHUN 2020",
       {{""}},
       {"number"}},
      {ANNEX_REFERENCE_HEADING_RE, MATCH, "LAMPIRAN SURAT EDARAN NOMOR 1", ANY},
      {ANNEX_REFERENCE_HEADING_RE, MATCH, "Lampiran II Keputusan Menteri Nomor 3", {{"II"}}, {"number"}},
      {ANNEX_REFERENCE_HEADING_RE, MATCH, "LAMPIRAN I\nPERATURAN PEMERINTAH\nNOMOR 5", ANY},
      {ANNEX_REFERENCE_HEADING_RE, MATCH, "LAMPIRAN UNDANG-UNDANG REPUBLIK INDONESIA", NO},
      {ANNEX_LOOSE_HEADING_RE,
       MATCH,
       "LAMPIRAN I FORMULIR PERMOHONAN",
       {{"I", "LAMPIRAN I"}},
       {"number", "0"}},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRAN I.A TABEL", {{"I.A"}}, {"number"}},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "Lampiran II Peraturan", {{"II"}}, {"number"}},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRAN: x", ANY},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRAN I", NO},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRAN", NO},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRAN yang dimaksud", NO},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRAN ini merupakan bagian", NO},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRANNYA x", NO},
      {ANNEX_LOOSE_HEADING_RE, MATCH, "LAMPIRAN I ini", NO},
      {ANNEX_SALINAN_ONLY_RE, MATCH, "Salinan ", ANY},
      {ANNEX_SALINAN_ONLY_RE, MATCH, "SALINAN", ANY},
      {ANNEX_SALINAN_ONLY_RE, MATCH, "SALINAN LAMPIRAN", NO},
      {ENACTMENT_START_RE, MATCH, "DIUNDANGKAN DI JAKARTA", ANY},
      {ENACTMENT_START_RE, MATCH, "Ditetapkan di Jakarta", {{"Ditetapkan di"}}},
      {ENACTMENT_START_RE, MATCH, "Dikeluarkan di Jakarta", {{"Dikeluarkan di"}}},
      {GAZETTE_HEADER_START_RE, MATCH, "LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2020 NOMOR 5", ANY},
      {ENACTMENT_START_RE, MATCH, "Ditetapkan  di", NO},
      {GAZETTE_HEADER_START_RE, MATCH, "Lembaran Negara", NO},
      {AMENDMENT_ITEM_RE, MATCH, "12.", {{"12"}}},
      {AMENDMENT_ITEM_RE, MATCH, "1. Ketentuan Pasal 5 diubah", {{"1"}}},
      {AMENDMENT_ITEM_RE, MATCH, "1)", NO},
      {AMENDMENT_OPERATION_RE, SEARCH, "DIUBAH", {{"DIUBAH"}}},
      {AMENDMENT_ITEM_RE, MATCH, "1 . x", NO},
      {AMENDMENT_OPERATION_RE,
       SEARCH,
       "Di antara Pasal 5 dan Pasal 6 disisipkan 1 (satu) pasal",
       {{"disisipkan"}}},
      {AMENDMENT_OPERATION_RE, SEARCH, "ditambahkannya", NO},
      {AMENDMENT_DIRECTIVE_LEAD_RE, MATCH, "3. . Pasal 7 dihapus", ANY},
      {AMENDMENT_DIRECTIVE_LEAD_RE, MATCH, "1. Ketentuan Pasal 5 diubah", ANY},
      {AMENDMENT_DIRECTIVE_LEAD_RE, MATCH, "2.  Di antara Pasal 5", ANY},
      {AMENDMENT_DIRECTIVE_LEAD_RE, MATCH, "6. Bab V", ANY},
      {AMENDMENT_DIRECTIVE_LEAD_RE, MATCH, "4.Diantara", ANY},
      {AMENDMENT_DIRECTIVE_LEAD_RE, MATCH, "5. ketentuan", NO},
      {AMENDMENT_DIRECTIVE_LEAD_RE, MATCH, "7. Ketentuannya", NO},
      {AMENDMENT_DIRECTIVE_SUBJECT_RE, SEARCH, "ketentuan dalam pasal 5a diubah", {{"pasal 5a"}}, {"0"}},
      {AMENDMENT_DIRECTIVE_SUBJECT_RE, SEARCH, "Ketentuan BAB IV diubah", {{"BAB IV"}}, {"0"}},
      {AMENDMENT_DIRECTIVE_SUBJECT_RE, SEARCH, "Judul Bagian Kedua diubah", {{"Bagian Kedua"}}, {"0"}},
      {AMENDMENT_DIRECTIVE_SUBJECT_RE, SEARCH, "setelah Subbagian 2 disisipkan", {{"Subbagian 2"}}, {"0"}},
      {AMENDMENT_DIRECTIVE_SUBJECT_RE, SEARCH, "ketentuan paragraf 3 dihapus", {{"paragraf 3"}}, {"0"}},
      {AMENDMENT_DIRECTIVE_SUBJECT_RE, SEARCH, "Ketentuan Pasal I diubah", {{"Pasal I"}}, {"0"}},
      {GROUP_INSERT_KIND_RE, MATCH, " 1 (satu) Bagian", ANY},
      {GROUP_INSERT_KIND_RE, MATCH, "2 (dua) BAB", ANY},
      {GROUP_INSERT_KIND_RE, MATCH, "1 Paragraf", ANY},
      {GROUP_INSERT_KIND_RE, MATCH, "(satu) Bagian", NO},
      {GROUP_INSERT_KIND_RE, MATCH, "1 (satu) pasal", NO},
      {AMENDMENT_GROUP_SUBJECT_RE, MATCH, "3. judul bab v", {{"v"}}, {"chapter"}},
      {AMENDMENT_GROUP_SUBJECT_RE, MATCH, "3. Judul BAB V diubah", {{"V"}}, {"chapter"}},
      {AMENDMENT_GROUP_SUBJECT_RE,
       MATCH,
       "3. Judul Bagian Kedua diubah",
       {{"Kedua", ""}},
       {"part", "chapter"}},
      {AMENDMENT_GROUP_SUBJECT_RE,
       MATCH,
       "3. Judul Paragraf 2 diubah",
       {{"2", ""}},
       {"paragraph", "subparagraph"}},
      {AMENDMENT_GROUP_SUBJECT_RE,
       MATCH,
       "3. Judul Subparagraf 1 diubah",
       {{"1", ""}},
       {"subparagraph", "paragraph"}},
      {AMENDMENT_GROUP_SUBJECT_RE, MATCH, "Judul BAB V diubah", NO},
      {AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE, MATCH, "Judul BAB V diubah", {{"V"}}, {"chapter"}},
      {AMENDMENT_GROUP_LOCATIVE_RE,
       ALL,
       "Ketentuan Paragraf 2 dalam Bagian Kedua dalam BAB III diubah",
       {{"Kedua", "III"}},
       {"part", "chapter"}},
      {DIRECTIVE_GROUP_SUBJECT_RE, MATCH, "5. Ketentuan BAB V diubah", ANY},
      {DIRECTIVE_GROUP_SUBJECT_RE, MATCH, "Ketentuan Bagian Kedua", ANY},
      {DIRECTIVE_GROUP_SUBJECT_RE, MATCH, "Pasal 5", NO},
      {DIRECTIVE_GROUP_SUBJECT_RE, MATCH, " 3. Judul", ANY},
      {DIRECTIVE_GROUP_SUBJECT_RE, MATCH, "5. Di antara Bagian", NO},
      {TETAP_ONLY_ITEM_RE, MATCH, "4. Ketentuan Pasal 5 Tetap berlaku", {{"4"}}},
      {TETAP_ONLY_ITEM_RE, MATCH, "4. Ketentuan Pasal 5 tetap.", {{"4"}}},
      {TETAP_ONLY_ITEM_RE, MATCH, "4. tetapnya", NO},
      {TARGET_ARTICLE_RE, ALL, "pasal 5", NO},
      {AMENDMENT_CONTAINER_CITATION_RE,
       SEARCH,
       "Beberapa ketentuan dalam Undang-Undang Nomor 1 Tahun 2020 tentang X diubah",
       {{"Undang-Undang Nomor 1 Tahun 2020"}},
       {"0"}},
      {AMENDMENT_CONTAINER_CITATION_RE,
       SEARCH,
       "Peraturan Pemerintah Nomor 5/PP Tahun 2020",
       {{"Peraturan Pemerintah Nomor 5/PP Tahun 2020"}},
       {"0"}},
      {AMENDMENT_CONTAINER_TAIL_RE, SEARCH, "Ketentuan Pasal 5 diubah sebagai berikut:", ANY},
      {AMENDMENT_CONTAINER_TAIL_RE, SEARCH, "Ketentuan Pasal 5 diubah:", ANY},
      {AMENDMENT_CONTAINER_TAIL_RE, SEARCH, "diubah sebagai berikut: Pasal 5", NO},
      {TETAP_ONLY_ITEM_RE, MATCH, "4. Pasal 5. tetap", NO},
      {AMENDMENT_CONTAINER_TAIL_RE, SEARCH, "diubah sehingga berbunyi sebagai berikut :", ANY},
      {AMENDMENT_CONTAINER_TAIL_RE, SEARCH, "diubah menjadi: sebagai berikut:", NO},
      {INSERT_SECTION_HEADER_RES_0, MATCH, "Bagian Pertama", ANY},
      {INSERT_SECTION_HEADER_RES_1, MATCH, "bagian kedua", NO},
      {INSERT_SECTION_HEADER_RES_2, MATCH, "bagian kedua", NO},
      {INSERT_SECTION_HEADER_RES_0, MATCH, "BAB 2", NO},
      {INSERT_SECTION_HEADER_RES_2, MATCH, "BAB 2", NO},
  });
  // Collects group 1 of successive matches to check number and order together. The lower-case
  // "pasal" after "1 (satu)" adds nothing to the list, which agrees with the "pasal 5" row above.
  std::vector<std::string> targets;
  for (const re::Match& m : TARGET_ARTICLE_RE().finditer(
           "Di antara Pasal 6 dan Pasal 7 disisipkan 1 (satu) pasal, yakni Pasal 6A"))
    targets.emplace_back(m.group(1));
  EXPECT_EQ(targets, (std::vector<std::string>{"6", "7", "6A"}));
  // The position in this array carries meaning: 0 handles "Bagian", 1 handles "BAB" and 2 handles
  // "Paragraf". The rows above use the separate accessors, so a change of order in the array would
  // show up here.
  auto arrays = INSERT_SECTION_HEADER_RES();
  EXPECT_TRUE(arrays[0]->match("Bagian Kesatu A") && arrays[1]->match("BAB IIA") &&
              arrays[2]->match("Paragraf 3A"));
  // The forms are case-sensitive, and a chapter number has to be Roman.
  EXPECT_FALSE(arrays[0]->match("bagian kedua") || arrays[1]->match("BAB 2"));
}

// Numbers, years, titles, citations and signing dates. REGULATION_NUMBER_RE keeps inner spaces,
// giving "112 /PMK.03/ 2022", but stops at "36" when "TAHUN 2021" follows. Title and subject
// patterns end before the next block and keep the whitespace in front of it, which is why some
// expected texts end in a space or newline. YEAR_RE runs under WHOLE, so "12021" cannot pass by
// containing a year, and "2101" is out of its range.
TEST(MetadataPatterns, NumbersDatesAndCitations) {
  // REVOCATION_SCOPE_UNIT_RE finds the last unit: "Pasal 285 ayat (2) huruf a angka 1" gives
  // "angka 1". A search returns the leftmost match, so the earlier units cannot match while text
  // follows them. The citation patterns share a list of clauses: for "Pasal 5 ayat (1), ayat (2)
  // serta ayat (3)" the coordinated form returns 2 and 3, leaving clause 1 to
  // CITATION_ARTICLE_CLAUSE_RE. LEGAL_BASIS_ITEM_SPLIT_RE cuts before an item number without
  // consuming it, hence the empty first piece, and "3.x" is not cut for lack of a space.
  check({
      {STATE_GAZETTE_CONTEXT_RE, SEARCH, "Tambahan Lembaran Negara Nomor 6", ANY},
      {STATE_GAZETTE_CONTEXT_RE, SEARCH, "Lembaran  Negara", NO},
      {COURT_CONTEXT_RE, SEARCH, "Putusan Mahkamah Konstitusi Nomor 91/PUU-XVIII/2020", ANY},
      {COURT_CONTEXT_RE, SEARCH, "keputusan", NO},
      {STATE_GAZETTE_DECLARATION_RE, SEARCH, "LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2020 NOMOR 245", ANY},
      {STATE_GAZETTE_DECLARATION_RE, SEARCH, "TAMBAHAN LEMBARAN NEGARA REPUBLIK INDONESIA NOMOR 6573", ANY},
      {STATE_GAZETTE_DECLARATION_RE, SEARCH, "TAMBAHANLEMBARANNEGARAREPUBLIKINDONESIA NOMOR 6573", ANY},
      {STATE_GAZETTE_DECLARATION_RE, SEARCH, "Lembaran Negara Republik Indonesia Tahun 2020 Nomor 245", NO},
      {REGULATION_NUMBER_RE, SEARCH, "NOMOR 21/9/PBI/2019", {{"21/9/PBI/2019"}}},
      {REGULATION_NUMBER_RE, SEARCH, "NOMOR: 1/SEOJK.03/2020", {{"1/SEOJK.03/2020"}}},
      {REGULATION_NUMBER_RE, SEARCH, "Nomor PER-5/MEN/2010", {{"PER-5/MEN/2010"}}},
      {REGULATION_NUMBER_RE, SEARCH, "NOMOR 112 /PMK.03/ 2022", {{"112 /PMK.03/ 2022"}}},
      {REGULATION_NUMBER_RE, SEARCH, "NOMOR 36 TAHUN 2021", {{"36"}}},
      {REGULATION_NUMBER_RE, SEARCH, "NOMOR KEP.5/2020", NO},
      {NOMOR_TAHUN_ALPHA_RE, SEARCH, "Nomor KEP. 12A Tahun 2019", {{"KEP. 12A", "2019"}}},
      {NOMOR_TAHUN_ALPHA_RE, SEARCH, "NOMOR PM 6 TAHUN 2025", {{"PM 6", "2025"}}},
      {NOMOR_TAHUN_ALPHA_RE, SEARCH, "NOMOR P.5 TAHUN 2020", NO},
      {NOMOR_TAHUN_ALPHA_RE, SEARCH, "NOMOR ABCDEF 6 TAHUN 2025", NO},
      {NOMOR_TAHUN_ALPHA_RE, SEARCH, "NOMOR pm 6 TAHUN 2025", NO},
      {NOMOR_TAHUN_ROMAN_RE, SEARCH, "NOMOR I TAHUN 2025", {{"I", "2025"}}},
      {NOMOR_TAHUN_ROMAN_RE, SEARCH, "NOMOR i TAHUN 2025", NO},
      {NOMOR_TAHUN_RE, SEARCH, "NOMOR 36 TAHUN 2021", {{"36", "2021"}}},
      {NOMOR_TAHUN_RE, SEARCH, "NOMOR 36/2021 TAHUN 2021", NO},
      {NOMOR_TAHUN_RE, SEARCH, "Nomor 5 Prp. Tahun 1960", {{"5", "1960"}}},
      {YEAR_RE, WHOLE, "1945", {{"1945"}}},
      {YEAR_RE, WHOLE, "2021", ANY},
      {YEAR_RE, WHOLE, "21/2021", NO},
      {YEAR_RE, WHOLE, "12021", NO},
      {LEGISLATION_TYPE_FROM_NUMBER_RE, SEARCH, "1/POJK.03/2020", {{"POJK"}}},
      {LEGISLATION_TYPE_FROM_NUMBER_RE, SEARCH, "21/9/PBI/2019", NO},
      {REGULATION_TITLE_RE,
       SEARCH,
       "PERATURAN MENTERI KEUANGAN\nREPUBLIK INDONESIA\nNOMOR 5 TAHUN 2020\nTENTANG X\nDENGAN RAHMAT TUHAN",
       {{"PERATURAN MENTERI KEUANGAN\nREPUBLIK INDONESIA\nNOMOR 5 TAHUN 2020\nTENTANG X\n"}},
       {"0"}},
      {REGULATION_TITLE_RE,
       SEARCH,
       "SALINAN\nUNDANG-UNDANG REPUBLIK INDONESIA NOMOR 1 MENIMBANG",
       {{"UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 1 "}},
       {"0"}},
      {TENTANG_RE, SEARCH, "tentang pajak MENIMBANG : a.", {{"pajak "}}},
      {TENTANG_RE, SEARCH, "TENTANG PAJAK DAERAH\nPRESIDEN REPUBLIK INDONESIA,", {{"PAJAK DAERAH\n"}}},
      {LEGAL_BASIS_BLOCK_RE,
       SEARCH,
       "Mengingat : 1. UUD 1945;\n2. UU 1/2020;\nMEMUTUSKAN:",
       {{"1. UUD 1945;\n2. UU 1/2020;\n"}}},
      {LEGAL_BASIS_BLOCK_RE,
       SEARCH,
       "Mengingat : 1. UUD 1945;\n2. UU 1/2020;\nmemutuskan:",
       {{"1. UUD 1945;\n2. UU 1/2020;\n"}}},
      {LEGAL_BASIS_ITEM_SPLIT_RE,
       SPLIT,
       "1. UUD 1945;\n2. UU 1/2020;\n3.x",
       {{"", "1. UUD 1945;\n", "2. UU 1/2020;\n3.x"}}},
      {AMENDMENT_SUBJECT_RE, MATCH, "PERUBAHAN ATAS UNDANG-UNDANG", ANY},
      {AMENDMENT_SUBJECT_RE, MATCH, "PERUBAHAN KEDUA ATAS", ANY},
      {AMENDMENT_SUBJECT_RE, MATCH, "TENTANG PERUBAHAN ATAS", NO},
      {RATIFICATION_RE, MATCH,
       "PENETAPAN PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG NOMOR 1 TAHUN 2020 MENJADI UNDANG-UNDANG",
       ANY},
      {RATIFICATION_RE, MATCH,
       "PENETAPAN PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG NOMOR 1 TAHUN 2020\nMENJADI UNDANG-UNDANG",
       NO},
      {YEAR_RE, WHOLE, "2101", NO},
      {AMENDMENT_SUBJECT_RE, MATCH, "Perubahan Ketiga Atas", ANY},
      {AMENDMENT_SUBJECT_RE, MATCH, "PERUBAHAN KEEMPAT DAN KELIMA ATAS", NO},
      {REGULATION_CITATION_RE,
       SEARCH,
       "Peraturan Pemerintah Nomor 20 Tahun 1994 tentang X",
       {{"Peraturan Pemerintah", "20", "1994"}},
       {"type", "number", "year"}},
      {REGULATION_CITATION_RE,
       SEARCH,
       "Peraturan Direktur Jenderal Nomor PER-3/PJ/2025",
       {{"PER-3/PJ/2025"}},
       {"number"}},
      {REGULATION_CITATION_RE, SEARCH, "Keputusan Menteri Nomor KEP.12/2020", {{"KEP.12/2020"}}, {"number"}},
      {REGULATION_CITATION_RE,
       SEARCH,
       "Peraturan Menteri Keuangan Nomor 112 /PMK.03/ 2022 tentang",
       {{"Peraturan Menteri Keuangan", "112 /PMK.03/ 2022", ""}},
       {"type", "number", "year"}},
      {REGULATION_CITATION_RE,
       SEARCH,
       "Peraturan Nomor 5 Prp. Tahun 1960",
       {{"5", "1960"}},
       {"number", "year"}},
      {REVOCATION_ITEM_SPLIT_RE,
       ALL,
       "dicabut:\na. Peraturan Pemerintah Nomor 1 Tahun 2000; b. Peraturan Menteri Nomor 2 Tahun 2001;\n"
       "c) Pasal 5 Undang-Undang X",
       {{"a", "b", "c"}}},
      {REVOCATION_SCOPE_UNIT_RE, SEARCH, "Pasal 285 ayat (2) huruf a angka 1", {{"angka 1"}}, {"0"}},
      {REVOCATION_SCOPE_UNIT_RE, SEARCH, "Pasal 285 ayat (2), ayat (3), dan ayat (4)", {{"ayat (4)"}}, {"0"}},
      {REVOCATION_SCOPE_UNIT_RE, SEARCH, "Bab IV", {{"Bab"}}, {"scope_anchor"}},
      {REVOCATION_SCOPE_UNIT_RE, SEARCH, "Bagian Kedua", {{"Bagian"}}, {"scope_anchor"}},
      {REVOCATION_SCOPE_UNIT_RE, SEARCH, "Lampiran I", {{"Lampiran"}}, {"scope_anchor"}},
      {REVOCATION_SCOPE_UNIT_LEADING_RE, MATCH, "Pasal 5 Undang-Undang X", {{"5"}}, {"pasal_num"}},
      {REVOCATION_SCOPE_CONNECTOR_RE, SEARCH, "x sampai dengan", ANY},
      {REVOCATION_SCOPE_CONNECTOR_RE, SEARCH, "x dan/atau", ANY},
      {REVOCATION_SCOPE_CONNECTOR_RE, SEARCH, "x,", ANY},
      {REVOCATION_SCOPE_CONNECTOR_RE, SEARCH, "x dan", ANY},
      {REVOCATION_SCOPE_CONNECTOR_RE, SEARCH, "candan", NO},
      {REVOCATION_ARBITRARY_SCOPE_RE, SEARCH, "Pasal 245 sepanjang terkait dengan Pajak Daerah", ANY},
      {REVOCATION_ARBITRARY_SCOPE_RE, SEARCH, "tentang A, sepanjang mengenai X", ANY},
      {REVOCATION_ARBITRARY_SCOPE_RE, SEARCH, "Pasal 245\nsepanjang terkait dengan Pajak Daerah", NO},
      {AMENDMENT_DECLARATION_RE,
       ALL,
       "Beberapa ketentuan dalam Undang-Undang Nomor 1 Tahun 2020 diubah\n  mengubah Peraturan Pemerintah "
       "Nomor 5\n"
       "untuk mengubah Peraturan X\nmengubah ketentuan",
       {{"Beberapa ketentuan dalam", "  mengubah "}},
       {"opener", "verb"}},
      {AMENDMENT_ROMAN_ARTICLE_BOUND_RE,
       ALL,
       "Pasal I\nisi\nPasal II  \nPasal III isi\npasal IV",
       {{"I", "II"}}},
      {DITETAPKAN_RE,
       SEARCH,
       "Ditetapkan di Jakarta pada tanggal 5 Januari 2021",
       {{"5", "Januari", "2021"}}},
      {DITETAPKAN_RE, SEARCH, "Ditetapkan di Jakarta\n\npada tanggal 5 Januari 2021", ANY},
      {DITETAPKAN_RE, SEARCH, "Ditetapkan di Jakarta pada tanggal 5  Januari 2021", NO},
      {DITETAPKAN_RE, SEARCH, "x Ditetapkan di Jakarta pada tanggal 5 Januari 2021", NO},
      {DITETAPKAN_RE,
       SEARCH,
       "DITETAPKAN DI JAKARTA PADA TANGGAL 5 JANUARI 2021",
       {{"5", "JANUARI", "2021"}}},
      {DITETAPKAN_RE,
       SEARCH,
       "Ditetapkan di Jakarta\npada tanggal 5 Januari 2021",
       {{"5", "Januari", "2021"}}},
      {DITETAPKAN_RE, SEARCH, "berlaku.  Ditetapkan di Jakarta pada tanggal 5 Januari 2021", ANY},
      {DITETAPKAN_RE, SEARCH, "berlaku. Ditetapkan di Jakarta pada tanggal 5 Januari 2021", ANY},
      {DITETAPKAN_RE, SEARCH, "Ditetapkan di Jakarta\n\n\n\npada tanggal 5 Januari 2021", NO},
      {DITETAPKAN_RE, SEARCH, "Ditetapkan di dalam rapat pada tanggal 5 Januari 2021", NO},
      {CITATION_ARTICLE_CLAUSE_RE, SEARCH, "pasal 5a AYAT (2b)", {{"5a", "2b"}}},
      {CITATION_ARTICLE_CLAUSE_RE, ALL, "sebagaimana dimaksud dalam Pasal 5 ayat (1) dan ayat (3)", {{"5"}}},
      {CITATION_ARTICLE_CLAUSE_RE,
       SEARCH,
       "sebagaimana dimaksud dalam Pasal 5 ayat (1) dan ayat (3)",
       {{"5", "1"}}},
      {CITATION_COORDINATED_CLAUSE_RE, ALL, "Pasal 5 ayat (1), ayat (2) serta ayat (3)", {{"2", "3"}}},
      {CITATION_CLAUSE_ONLY_RE, ALL, "ayat (1) dan ayat (2)", {{"1", "2"}}},
      {CITATION_TAX_TERM_PREFIX_RE, SEARCH, "dipotong PPh ", ANY},
      {CITATION_TAX_TERM_PREFIX_RE, SEARCH, "PPh", NO},
      {CITATION_TAX_TERM_PREFIX_RE, SEARCH, "Pajak Penghasilan  ", ANY},
      {CITATION_TAX_TERM_PREFIX_RE, SEARCH, "PPh Pasal", NO},
      {CLAUSE_SPLIT_RE,
       SPLIT,
       "(1) Setiap orang.\n(2) Ketentuan (3) ini\n(2a) Tambahan",
       {{"", "(1)", "Setiap orang.\n", "(2)", "Ketentuan (3) ini\n", "(2a)", "Tambahan"}}},
  });
  // A result holds one text per group. The size assertion has to come first, because the next line
  // indexes entry 0.
  auto effective = EFFECTIVE_DATE_RE().findall_tuples("Keputusan ini mulai berlaku pada tanggal dikeluarkan");
  ASSERT_EQ(effective.size(), 1u);
  // The table below fills just the last of five entries for this same sentence, so the constant
  // has to equal 4. Adding or moving a group in the pattern means updating the constant along with
  // it.
  EXPECT_EQ(effective[0][EFFECTIVE_DATE_ESTABLISHED_INDEX], "dikeluarkan");
  // All matches as five-entry results: explicit date, promulgation-relative,
  // establishment-relative.
  struct Effective {
    std::string text;
    // Entries 0 to 2 are day, month and year, entry 3 the promulgation word and entry 4 the
    // establishment word. Groups that took no part come back as empty strings.
    std::vector<std::string> want;
  };
  for (const Effective& c : std::vector<Effective>{
           {"Peraturan ini mulai berlaku pada tanggal diundangkan.", {"", "", "", "diundangkan", ""}},
           {"Peraturan ini berlaku pada tanggal ditetapkan", {"", "", "", "", "ditetapkan"}},
           {"Keputusan ini mulai berlaku pada tanggal dikeluarkan", {"", "", "", "", "dikeluarkan"}},
           {"mulai berlaku pada tanggal 1 Januari 2022", {"1", "Januari", "2022", "", ""}},
       }) {
    // Wrapping want in an outer list also checks that there is exactly one match.
    EXPECT_EQ(EFFECTIVE_DATE_RE().findall_tuples(c.text), std::vector<std::vector<std::string>>{c.want})
        << c.text;
  }
  // Linear lookup in MONTH_ID with an exact, case-sensitive comparison; a name that is not in the
  // table gives no value.
  const auto month = [](std::string_view name) -> std::optional<int> {
    for (const auto& [word, number] : MONTH_ID)
      if (word == name) return number;
    return std::nullopt;
  };
  EXPECT_EQ(month("mei"), 5);
  EXPECT_EQ(month("agustus"), 8);
  EXPECT_EQ(month("Januari"), std::nullopt);  // readers lower-case the name first
  // The same input as the last table row, this time looking at the raw pieces. The captured clause
  // number is returned between the texts, so three clauses give an empty lead plus three pairs, 7
  // pieces in all. "(3)" stands inside a line and starts no clause.
  auto clauses = CLAUSE_SPLIT_RE().split("(1) Setiap orang.\n(2) Ketentuan (3) ini\n(2a) Tambahan");
  // Stops the test on a wrong count, since index 5 is read and dereferenced below.
  ASSERT_EQ(clauses.size(), 7u);
  EXPECT_EQ(*clauses[0], "");
  EXPECT_EQ(*clauses[5], "(2a)");
}

// CITATION_ARTICLE_RE covers citations without a clause. If the number could shrink, "12" would be
// retried as "1", and the "2" after it would hide the "ayat" that should rule the match out.
// "Pasal 7 ayatnya" still counts, because "ayatnya" is a different word and not a clause
// reference.
TEST(MetadataPatterns, ArticleCitationNeverShortensTheNumber) {
  // With backtracking into the number, "Pasal 12 ayat 1" read as article 1.
  struct Cited {
    std::string text;
    // The article numbers in text order; an empty list means the text must yield no match.
    std::vector<std::string> want;
  };
  const Cited cases[] = {
      {"Pasal 5 dan Pasal 6 ayat (1)", {"5"}},
      {"Pasal 7 ayatnya", {"7"}},
      {"Pasal 12 ayat (1)", {}},
      {"Pasal 12 ayat 1", {}},
      {"Pasal 12 ayat(1)", {}},
      {"Pasal 12A ayat (1)", {}},
      {"lihat Pasal 12 dan Pasal 13", {"12", "13"}},
  };
  for (const Cited& c : cases) {
    std::vector<std::string> got;
    for (const re::Match& m : CITATION_ARTICLE_RE().finditer(c.text)) got.emplace_back(m.group(1));
    // Comparing the full list catches both a shortened number and a surplus match. "Pasal 5 dan
    // Pasal 6 ayat (1)" must give "5" alone, since article 6 is cited with a clause.
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(HeaderMatchers, OrdinalHeadersAndMergedHeadings) {
  struct Ordinal {
    std::string text;
    bool matches;
  };
  // The rows turn on how the ordinal is written and where the colon stands. In capitals,
  // "KESATU:Menetapkan" passes with the colon attached. In title case an attached colon with text
  // after it is refused, with or without a space, while "Kesatu : menetapkan" passes, as do
  // "Kesatu:" and "Kesatu" with nothing after them.
  for (const Ordinal& c : std::vector<Ordinal>{{"KESATU:Menetapkan pedoman", true},
                                               {"Kesatu:menetapkan pedoman", false},
                                               {"Kesatu: menetapkan pedoman", false},
                                               {"Kesatu : menetapkan pedoman", true},
                                               {"Kesatu:", true},
                                               {"Kesatu", true},
                                               {"Pasal 3", false}}) {
    EXPECT_EQ(match_ordinal_header_re(DECISION_CLAUSE_HEADER_RE(), "clause_number", c.text).has_value(),
              c.matches)
        << c.text;
  }
  struct Merged {
    std::string text;
    bool matches;
  };
  // These rows separate a title from running text by its capitals. "Ketentuan lain" has one
  // capitalised word out of two and passes; "Ketentuan lain lain" has one out of three and fails,
  // as does the all lower-case "ini berlaku untuk semua". "Persyaratan dan Tata Cara" passes
  // despite its small "dan", and a heading without a title, "BAB IIA Pasal 3", passes too.
  for (const Merged& c : std::vector<Merged>{{"BAB I KETENTUAN UMUM Pasal 1", true},
                                             {"BAB II Persyaratan dan Tata Cara Pasal 5", true},
                                             {"BAB II Ketentuan lain Pasal 4", true},
                                             {"BAB II Ketentuan lain lain Pasal 4", false},
                                             {"BAB III ini berlaku untuk semua Pasal 6", false},
                                             {"BAB IIA Pasal 3", true},
                                             {"BAB IV (1) Umum Pasal 9", true}}) {
    EXPECT_EQ(match_article_structural_trailing_re(c.text).has_value(), c.matches) << c.text;
  }
}

}  // namespace
}  // namespace vorn_tessary::id_regulation
