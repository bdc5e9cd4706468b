/*
 * Runs tables of short Indonesian regulation texts through the finders of scan damage: titles,
 * chapter headings, chapter numbering, Pasal lines and misread keywords. Each finder is first
 * tested alone, on a string or on a Json array of elements with "text" and "metadata".
 * find_corruption is then run on one small document that sets off each of its six lists once. The
 * tables hold near misses beside the hits, so a pattern made wider or narrower shows up as a
 * changed row.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_corruption_checker.h"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::krv_router::id_regulation {
namespace {

// (kind, match) of each finding, in order.
std::vector<std::pair<std::string, std::string>> kinds(const Json& findings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json& f : findings)
    out.emplace_back(f["kind"].get<std::string>(), f["match"].get<std::string>());
  return out;
}

TEST(TitleCharCheckTest, TitleArtefacts) {
  using Found = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::optional<std::string_view> title;
    Found found;
  };
  // A year is reported only for a capital O and when it stands alone: 2o20, 2O2OA and 12O23 give
  // nothing. A mark inside a word needs a capital on both sides, so a.b and E's pass. Two marks in
  // a row still count (A,,B), three do not. In A.B.C the B is not used again to start a second
  // finding. Findings come grouped by kind, not by place: the brackets of [X] are listed before
  // 2O23, which stands earlier in the title.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"", {}},
      {"UNDANG-UNDANG NOMOR 11 TAHUN 2O2O", {{"letter_o_in_year", "2O2O"}}},
      {"TAHUN 1945", {}},
      {"TAHUN 1OOO", {{"letter_o_in_year", "1OOO"}}},
      {"tahun 2o20", {}},
      {"TAHUN 2O2OA", {}},
      {"12O23", {}},
      {"PT.ABC", {{"midword_punctuation", "T.A"}}},
      {"D'ARC", {{"midword_punctuation", "D'A"}}},
      {"A,,B", {{"midword_punctuation", "A,,B"}}},
      {"A...B", {}},
      {"A.B.C", {{"midword_punctuation", "A.B"}}},
      {"a.b", {}},
      {"KERJA (CIPTA) - A/B & C, D. E's", {}},
      {"NOMOR 5 TAHUN 2O23 TENTANG [X]",
       {{"impossible_char", "["}, {"impossible_char", "]"}, {"letter_o_in_year", "2O23"}}},
      {"{}|~^<>*_\\",
       {{"impossible_char", "{"},
        {"impossible_char", "}"},
        {"impossible_char", "|"},
        {"impossible_char", "~"},
        {"impossible_char", "^"},
        {"impossible_char", "<"},
        {"impossible_char", ">"},
        {"impossible_char", "*"},
        {"impossible_char", "_"},
        {"impossible_char", "\\"}}},
  };
  for (const Case& c : cases) {
    // A missing title and an empty one both give no findings; the trace tells them apart when a
    // row fails.
    SCOPED_TRACE(std::string(c.title.value_or("<null>")));
    Json found = find_corrupt_title_chars(c.title, std::nullopt);
    EXPECT_EQ(kinds(found), c.found);
    // No subject is passed, so a finding with another field could not have come from the title.
    for (const Json& f : found) EXPECT_EQ(f["field"], "title");
  }
}

TEST(TitleCharCheckTest, QuoteInsideAWordIsOneFindingWithContextCutAtTheEnd) {
  // The quote is at index 21 and the context starts at index 6, so 15 characters are kept before
  // it. Only five follow, and the cut stops at the end of the title. The quote stands between two
  // capitals but is not reported a second time as midword_punctuation.
  const std::string title = "PERATURAN TENTANG PRA\"IURIT";
  Json found = find_corrupt_title_chars(title, std::nullopt);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], Json({{"field", "title"},
                            {"kind", "impossible_char"},
                            {"match", "\""},
                            {"context", "RAN TENTANG PRA\"IURIT"}}));
}

TEST(TitleCharCheckTest, SubjectFindingsFollowTheTitlesAndContextCountsCharacters) {
  // Context is cut in characters, not bytes: the accented letters stay whole.
  std::string accents;
  for (int i = 0; i < 16; ++i) accents += "É";
  // In the title the bracket comes first although 2O2O stands before it, as impossible characters
  // are listed ahead of years within each field. The subject's own pair follows in the same order.
  Json found = find_corrupt_title_chars("TAHUN 2O2O [", accents + "| TAHUN 1O99");
  EXPECT_EQ(kinds(found), (std::vector<std::pair<std::string, std::string>>{{"impossible_char", "["},
                                                                            {"letter_o_in_year", "2O2O"},
                                                                            {"impossible_char", "|"},
                                                                            {"letter_o_in_year", "1O99"}}));
  EXPECT_EQ(found[2]["field"], "about");
  // É takes two bytes in UTF-8, so substr(2) drops exactly one letter: of the 16 before the bar,
  // 15 stay. A cut made in bytes would keep only seven whole letters and half of another.
  EXPECT_EQ(found[2]["context"], accents.substr(2) + "| TAHUN 1O99");
}

TEST(ChapterCheckTest, CorruptedHeadings) {
  struct Case {
    const char* text;
    std::optional<std::string> full_token;  // nullopt: no finding
    // The numeral read at the start of the token, or null when none was read there.
    Json matched_token;
  };
  // BAB must be in capitals: "Bab I" is reported with no matched token although its numeral is
  // good, and so is a plain sentence such as "Bab ini mengatur". Digits alone (BAB 1) and a
  // capital suffix (IVA) are accepted. What follows a good numeral makes the finding, as the x in
  // Ix, the 1 in X1 or the full stop in "IX.". Without a space and a token after BAB, nothing is
  // reported.
  const std::vector<Case> cases = {
      {"BAB Ix", "Ix", "I"},
      {"BAB IX", std::nullopt, nullptr},
      {"BAB I", std::nullopt, nullptr},
      {"BAB 1", std::nullopt, nullptr},
      {"BAB IVA", std::nullopt, nullptr},
      {"BAB IV KETENTUAN UMUM", std::nullopt, nullptr},
      {"  BAB IX.  ", "IX.", "IX"},
      {"BAB X1", "X1", "X"},
      {"BAB lX", "lX", nullptr},
      {"Bab I", "I", nullptr},
      {"bab I", "I", nullptr},
      {"BABIX", std::nullopt, nullptr},
      {"BAB", std::nullopt, nullptr},
      {"Bab ini mengatur", "ini", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The chapter number is "9" for each row, whatever the heading says, which shows that it is
    // passed on from the metadata and not read from the text.
    const Json found = find_corrupted_chapter_headers(Json::array(
        {{{"text", c.text}, {"metadata", {{"page_number", 2}, {"regulation_chapter_number", "9"}}}}}));
    if (!c.full_token) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    // The reported text is the stripped one, while full_token keeps its punctuation: "  BAB IX.  "
    // gives the text "BAB IX." and the token "IX.".
    EXPECT_EQ(dumps(found[0]), dumps(Json({{"element_index", 0},
                                           {"page", 2},
                                           {"text", std::string(strip(c.text))},
                                           {"full_token", *c.full_token},
                                           {"matched_token", c.matched_token},
                                           {"assigned_chapter_number", "9"}})));
  }
}

// Lays out two elements for each number, a header and its title, so the header of number i has
// index 2 * i. The titles carry no number; if they were taken for headers, they would break the
// chain between each pair and no gap would be found. A null leaves the number out of the metadata
// altogether.
Json chapters(const std::vector<Json>& numbers) {
  Json out = Json::array();
  for (const Json& n : numbers) {
    Json metadata = {{"regulation_structure", "chapter_header"}};
    if (!n.is_null()) metadata["regulation_chapter_number"] = n;
    out.push_back({{"text", "BAB"}, {"metadata", metadata}});
    out.push_back({{"text", "body"}, {"metadata", {{"regulation_structure", "chapter_header_title"}}}});
  }
  return out;
}

TEST(ChapterCheckTest, GapsInTheNumbering) {
  using Gaps = std::vector<std::tuple<int, int, std::vector<int>>>;  // after, before, missing
  struct Case {
    const char* name;
    std::vector<Json> numbers;  // null: no number stored
    Gaps gaps;
  };
  const std::vector<Case> cases = {
      {"10 then 13", {"10", "13"}, {{0, 2, {11, 12}}}},
      {"repeat", {"1", "2", "2", "3"}, {}},
      {"back then jump", {"3", "1", "4"}, {{2, 4, {2, 3}}}},
      {"unreadable breaks the chain", {"1", "IV", "5"}, {}},
      {"restarts after unreadable", {1, nullptr, "5", "7"}, {{4, 6, {6}}}},
      {"first is 4", {"4"}, {}},
      {"spaces and other digits", {" 1 ", "\u0664"}, {{0, 2, {2, 3}}}},
      {"suffix and empty unreadable", {"4A", "", "9"}, {}},
      {"underscores", {"1", "1_0"}, {{0, 2, {2, 3, 4, 5, 6, 7, 8, 9}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gaps gaps;
    for (const Json& f : find_chapter_sequence_gaps(chapters(c.numbers))) {
      gaps.emplace_back(f["after_element_index"].get<int>(), f["before_element_index"].get<int>(),
                        f["missing_chapter_numbers"].get<std::vector<int>>());
    }
    EXPECT_EQ(gaps, c.gaps);
  }
}

TEST(ChapterCheckTest, HugeNumbersAreComparedExactlyAndTheListIsCut) {
  // A garbled number of 30 digits gives one finding with the first 1,000
  // missing numbers, not a list as long as the jump.
  Json found = find_chapter_sequence_gaps(chapters({"2", "999999999999999999999999999999"}));
  ASSERT_EQ(found.size(), 1u);
  const Json& missing = found[0]["missing_chapter_numbers"];
  ASSERT_EQ(missing.size(), MAX_MISSING_CHAPTER_NUMBERS);
  EXPECT_EQ(missing.front(), 3);
  // The list starts at 3 and holds 1,000 numbers, so it ends at 3 + 999 = 1002.
  EXPECT_EQ(missing.back(), 1002);
  // Neighbours past the 64-bit range are no gap; a jump between them is.
  EXPECT_TRUE(
      find_chapter_sequence_gaps(chapters({"99999999999999999999", "100000000000000000000"})).empty());
  // Going from -10000000000000000000 to -9999999999999999999 is a step up of one, so the sign has
  // to be kept when numbers outside the 64-bit range are compared.
  EXPECT_TRUE(
      find_chapter_sequence_gaps(chapters({"-10000000000000000000", "-9999999999999999999"})).empty());
  EXPECT_EQ(find_chapter_sequence_gaps(chapters({"99999999999999999999", "100000000000000000002"})).size(),
            1u);
  // 9223372036854775808 is missing as well, but the list stops at 9223372036854775807, the largest
  // signed 64-bit integer.
  EXPECT_EQ(find_chapter_sequence_gaps(
                chapters({"9223372036854775805", "9223372036854775809"}))[0]["missing_chapter_numbers"],
            Json::array({9223372036854775806LL, 9223372036854775807LL}));
}

TEST(GluedPasalCheckTest, Lines) {
  struct Case {
    const char* line;
    std::optional<std::string> kind;
  };
  // The kind tells what the damaged tail looks like. "roman" covers a numeral stuck to the word,
  // an l read for an I, and also the plain words in "Pasal di". "numeral" covers a digit with a
  // small letter, a full stop or a small first p. The rows are not symmetric: "Pasal 5." is
  // reported but "Pasal II." is not, "Pasal I1" is but "Pasal 1V" is not, and Pasal5 passes while
  // PasalIV does not.
  const std::vector<Case> cases = {
      {"Pasal I", std::nullopt},   {"Pasal IV", std::nullopt}, {"Pasal XIV", std::nullopt},
      {"Pasall", "roman"},         {"PasalIV", "roman"},       {"Pasal Il", "roman"},
      {"PASAL I", "roman"},        {"Pasal di", "roman"},      {"Pasal II.", std::nullopt},
      {"Pasal 5", std::nullopt},   {"Pasal5", std::nullopt},   {"Pasal 5A", std::nullopt},
      {"Pasal 12B", std::nullopt}, {"Pasal5a", "numeral"},     {"Pasal 12b", "numeral"},
      {"Pasal 5.", "numeral"},     {"pasal 5", "numeral"},     {"Pasal I1", "numeral"},
      {"Pasal 1V", std::nullopt},  {"Pasal\n5", std::nullopt}, {"Pasal \u0665", std::nullopt},
      {"Pasal ini", std::nullopt}, {"Pasal", std::nullopt},    {"Pasal 5 ayat (1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_glued_pasal(c.line), c.kind) << c.line;
}

TEST(CorruptionFinderTest, SixKeysInOrderRedactedByDefault) {
  // Built so that each of the six lists gets exactly one finding, together with the title TAHUN
  // 2O2O. Chapter 1 followed by chapter 4 gives the gap, and the heading of the latter, "BAB Ix",
  // is also the corrupted chapter. A new element must not set off a second finding, or the size
  // check below fails.
  const Json elements = Json::array({
      {{"text", "BAB I"},
       {"metadata", {{"regulation_structure", "chapter_header"}, {"regulation_chapter_number", "1"}}}},
      {{"text", "Pasal Il"}, {"metadata", {{"page_number", 1}}}},
      {{"text", " Pasal 5. "},
       {"metadata", {{"page_number", 2}, {"regulation_structure", "article_header"}}}},
      {{"text", "BAB Ix"},
       {"metadata", {{"regulation_structure", "chapter_header"}, {"regulation_chapter_number", "4"}}}},
      {{"text", "PENGELASAN"}, {"metadata", Json::object()}},
  });
  const std::vector<std::string> keys = {"corrupted_chapters",  "chapter_gaps",       "glued_pasal_roman",
                                         "glued_pasal_numeral", "keyword_scan_error", "corrupt_title_chars"};
  const Json with_text = find_corruption(elements, "TAHUN 2O2O", std::nullopt, true);
  const Json redacted = find_corruption(elements, "TAHUN 2O2O", std::nullopt);
  std::vector<std::string> order;
  for (auto& [key, value] : redacted.items()) order.push_back(key);
  EXPECT_EQ(order, keys);
  for (const std::string& key : keys) {
    ASSERT_EQ(redacted[key].size(), 1u) << key;
    // The redacted finding must equal the full one less these two keys. Erasing a key that is
    // absent does nothing, so the same steps fit all six lists. Other fields, such as full_token
    // and match, stay in the redacted form.
    Json expected = with_text[key][0];
    expected.erase("text");
    expected.erase("context");
    EXPECT_EQ(dumps(redacted[key][0]), dumps(expected)) << key;
  }
  EXPECT_EQ(with_text["glued_pasal_roman"][0]["text"], "Pasal Il");
  EXPECT_EQ(with_text["glued_pasal_numeral"][0], Json({{"element_index", 2},
                                                       {"page", 2},
                                                       {"text", "Pasal 5."},
                                                       {"kind", "numeral"},
                                                       {"structure", "article_header"}}));
  // For a year the context is the match alone: TAHUN is left out, unlike the wider cut taken
  // around an impossible character.
  EXPECT_EQ(with_text["corrupt_title_chars"][0]["context"], "2O2O");
  EXPECT_EQ(redacted["chapter_gaps"][0]["missing_chapter_numbers"], Json::array({2, 3}));

  // With nothing to report the six keys are still there, each with an empty array, so a caller can
  // read them without a check.
  const Json empty = find_corruption(Json::array(), std::nullopt, std::nullopt);
  EXPECT_EQ(empty.size(), 6u);
  for (const std::string& key : keys) EXPECT_EQ(empty[key], Json::array()) << key;
  // One element without a text fails the whole call.
  Json broken = elements;
  broken[4].erase("text");
  EXPECT_THROW(find_corruption(broken, std::nullopt, std::nullopt), KeyError);
}

// Ratios against what difflib answers: testdata/similarity/make_cases.py.
TEST(KeywordScanErrorTest, RatiosEqualDifflibs) {
  const Json cases = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/similarity/cases.json");
  // An empty case file would let the loop below pass without comparing anything.
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string a = c["a"].get<std::string>(), b = c["b"].get<std::string>();
    // The doubles are compared exactly, with no tolerance, so a reordered calculation that rounds
    // differently fails here.
    EXPECT_EQ(similarity_ratio(a, b), c["ratio"].get<double>()) << a << " / " << b;
  }
}

TEST(KeywordScanErrorTest, NearMissWords) {
  struct Case {
    std::string_view word;
    std::optional<std::string> keyword;
  };
  // The ratio is twice the matched characters over the summed lengths. PENJEI,ASAN matches in
  // PENJE and ASAN, 2 * 9 / 21 = 0.857, and is accepted; MEMUTUS gives 2 * 7 / 17 = 0.82 and is
  // not. A word that holds the whole keyword is no misreading, however close: MEMUTUSKAN2 has 20 /
  // 21 = 0.95 and gives nothing. Small letters do not count as a near miss.
  const std::vector<Case> cases = {
      {"PENJEI,ASAN", "PENJELASAN"},
      {"PENGELASAN", "PENJELASAN"},
      {"pengelasan", std::nullopt},
      {"PENJ3LASAN", "PENJELASAN"},
      {"PENJELAS", "PENJELASAN"},
      {"PENJELASAN", std::nullopt},
      {"PENJELASANNYA", std::nullopt},
      {"PENJELASAN1234", std::nullopt},
      {"MEMUTUSKAM", "MEMUTUSKAN"},
      {"MEMUTUSKAH", "MEMUTUSKAN"},
      {"MEMUTUSKN", "MEMUTUSKAN"},
      {"EMUTUSKAN", "MEMUTUSKAN"},
      {"MEMUTUS", std::nullopt},
      {"MEMUTUSKAN2", std::nullopt},
      {"MENETAPKAN", std::nullopt},
      {"MENIMBANG", std::nullopt},
      {"MENGINGAT", std::nullopt},
      {"12345", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(match_scan_error_keyword(c.word), c.keyword) << c.word;
}

Json keyword_element(std::string text, Json structure = nullptr) {
  Json metadata = {{"page_number", 3}};
  // Without a structure the key is left out, yet the finding still reports "structure" as null.
  if (!structure.is_null()) metadata["regulation_structure"] = structure;
  return {{"text", std::move(text)}, {"metadata", metadata}};
}

TEST(KeywordScanErrorTest, FirstWordOfEachElement) {
  // Only indexes 3 and 8 are findings. The same misread word is passed over at 2 and 4, whose
  // structure already places them in the explanation, and at 5, where it is not the first word.
  // The spaced letters at 6 start with the word P, which is near no keyword.
  const Json elements = Json::array({
      keyword_element("MEMUTUSKAN:"),
      keyword_element("  PENJELASAN.  "),
      keyword_element(" PENJEI,ASAN ATAS UNDANG-UNDANG ", "explanation"),
      keyword_element(" PENJEI,ASAN ATAS UNDANG-UNDANG \n"),
      keyword_element("PENJEI,ASAN ATAS", "explanation_body"),
      keyword_element("ATAS PENJEI,ASAN"),
      keyword_element("P E N J E L A S A N"),
      keyword_element("   "),
      keyword_element("MEMUTUSKN.:", "chapter_header"),
  });
  const Json found = find_keyword_scan_error(elements);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(dumps(found[0]), dumps(Json({{"element_index", 3},
                                         {"page", 3},
                                         {"text", "PENJEI,ASAN ATAS UNDANG-UNDANG"},
                                         {"keyword", "PENJELASAN"},
                                         {"similarity", 0.86},
                                         {"structure", nullptr}})));
  EXPECT_EQ(found[1]["element_index"], 8);
  // The closing ".:" is taken off before the comparison: MEMUTUSKN gives 2 * 9 / 19 = 0.947,
  // stored as 0.95. With the marks left on it would be 18 / 21, stored as 0.86.
  EXPECT_EQ(found[1]["similarity"], 0.95);
  EXPECT_EQ(found[1]["structure"], "chapter_header");
}

TEST(KeywordScanErrorTest, ElementWithoutTextOrMetadataFails) {
  EXPECT_THROW(find_keyword_scan_error(Json::array({{{"metadata", Json::object()}}})), KeyError);
  // A blank text has no word to compare, but its metadata is still required.
  EXPECT_THROW(find_keyword_scan_error(Json::array({{{"text", "   "}}})), KeyError);
  EXPECT_THROW(find_keyword_scan_error(Json::array({{{"text", 5}, {"metadata", Json::object()}}})),
               TypeError);
}

}  // namespace
}  // namespace vorn_tessary::krv_router::id_regulation
