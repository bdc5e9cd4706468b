/*
 * Pins the regulation vocabulary tables, the two number readers and the title predicates to exact
 * results. The number tests walk tables of inputs in which std::nullopt means that no number may
 * be read, and print the input when a row fails. The roman test also installs a FailureCapture,
 * because recording a failure is a side effect that the return value does not show. Changing a
 * vocabulary enum or word table usually means updating the expectations here with it.
 */
#include "vorn_tessary/utils/id_regulation/utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::id_regulation {
namespace {

TEST(Vocabulary, StructuralKeysLieStrictlyBetweenStructureAndTitle) {
  const auto keys = structural_keys();
  // ASSERT stops the test on a wrong size, so front() and back() are not called on an empty list.
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys.front(), RegulationParserMetadataKey::CHAPTER_NUMBER);
  EXPECT_EQ(keys.back(), RegulationParserMetadataKey::INSTRUCTION_NUMBER);
  EXPECT_EQ(keys, STRUCTURAL_METADATA_KEYS());
  // The totals are fixed on purpose: adding or removing an enum member fails here until the count
  // is updated.
  EXPECT_EQ(members<RegulationParserMetadataKey>().size(), 41u);
  EXPECT_EQ(members<RegulationStructure>().size(), 28u);
  for (const auto& row : members<RegulationParserMetadataKey>()) {
    if (row.value == RegulationParserMetadataKey::VERSION_TAG) continue;
    // The text must follow from the name: a row named CHAPTER_NUMBER has to read
    // "regulation_chapter_number". VERSION_TAG is exempt from the pattern.
    std::string want = "regulation_";
    for (char c : row.name) want += static_cast<char>(std::tolower(c));
    EXPECT_EQ(row.text, want);
  }
  EXPECT_TRUE(contains_tag(DOCUMENT_TAIL_STRUCTURES, "enactment_tail"));
  EXPECT_TRUE(contains_tag(DOCUMENT_TAIL_STRUCTURES, "annex_header"));
  EXPECT_TRUE(contains_tag(STRUCTURAL_ANCHOR_STRUCTURES, "annex_header"));
  // These tags must stay out of both sets, which guards against widening either one by accident.
  for (const char* neither :
       {"part_header", "amendment_target_article_header", "explanation_amendment_item"}) {
    EXPECT_FALSE(contains_tag(DOCUMENT_TAIL_STRUCTURES, neither));
    EXPECT_FALSE(contains_tag(STRUCTURAL_ANCHOR_STRUCTURES, neither));
  }
  EXPECT_EQ(operation_for_verb("ditambahkan"), AmendmentOperation::INSERT);
  EXPECT_EQ(operation_for_verb("Diubah"), std::nullopt);
  EXPECT_EQ(GROUP_LEVEL_DEPTH(*from_text<AmendmentGroupLevel>("part")), 1);
  EXPECT_EQ(to_string(NodeLabel::ARTICLE_VERSION), "ArticleVersion");
  // Keeps the two vocabularies in step: each metadata key's text is its context key with
  // "regulation_" in front.
  for (const auto& [context_key, meta_key] : AMENDMENT_GROUP_EXTRAS_KEY_MAP) {
    EXPECT_EQ(to_string(meta_key), "regulation_" + std::string(context_key));
  }
}

TEST(Vocabulary, KnownStructureRejectsOnlyUnknown) {
  EXPECT_FALSE(is_known_regulation_structure("unknown"));
  // The comparison is exact, so upper-case "UNKNOWN", null and a number all count as known.
  for (const Json& v : {Json("body"), Json("annex_header"), Json(nullptr), Json(3), Json("UNKNOWN")}) {
    EXPECT_TRUE(is_known_regulation_structure(v)) << v.dump();
  }
}

TEST(NumberReading, IndonesianOrdinalPhrases) {
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  // Words are split at white space alone. "Keduabelas" therefore reads 12 as a single map entry,
  // while the equally glued "Keduapuluh" finds none. "Kesembilan Puluh Sembilan" is 9 * 10 + 9 =
  // 99, and the full stop in "Kesatu." makes the word unknown.
  const Case cases[] = {
      {"Kesatu", 1},
      {"KEDUA", 2},
      {"Pertama", 1},
      {"kesepuluh", 10},
      {"Kesebelas", 11},
      {"Kedua Belas", 12},
      {"Keduabelas", 12},
      {"Kedua Puluh", 20},
      {"Kedua Puluh Satu", 21},
      {"Kesembilan Puluh Sembilan", 99},
      {"  KETIGA  ", 3},
      {"ke dua", 2},
      {"Keduapuluh", std::nullopt},
      {"Keseratus", std::nullopt},
      {"ke-2", std::nullopt},
      {"ke", std::nullopt},
      {"puluh", std::nullopt},
      {"", std::nullopt},
      {"kedua ratus", 2},
      {"Kesatu.", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_indonesian_part_number(c.text), c.want) << c.text;
  }
}

TEST(NumberReading, RomanNumeralsAndRecordedNonText) {
  // The capture must exist before the first parse, and its destructor resets the global handlers
  // so that later tests start without it.
  FailureCapture sink;
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  const Case cases[] = {{"IV", 4},
                        {" iv ", 4},
                        {"CMXCIV", 994},
                        {"XLIX", 49},
                        {"IIII", std::nullopt},
                        {"VX", std::nullopt},
                        {"IC", std::nullopt},
                        {"IL", std::nullopt},
                        {"A", std::nullopt},
                        {"", std::nullopt},
                        {"Ill", std::nullopt},
                        {"MMMCMXCIX", 3999}};
  for (const Case& c : cases) {
    EXPECT_EQ(parse_roman_numeral(std::string_view(c.text)), c.want) << c.text;
  }
  // Text that is not a numeral is an ordinary answer and records nothing; only the two non-text
  // values below do.
  EXPECT_TRUE(sink.failures.empty());
  EXPECT_EQ(parse_roman_numeral(Json(4)), std::nullopt);
  EXPECT_EQ(parse_roman_numeral(Json(nullptr)), std::nullopt);
  // ASSERT is needed because the next lines index into the list.
  ASSERT_EQ(sink.failures.size(), 2u);
  EXPECT_EQ(sink.failures[0]["code"], "VORN-KRV-ROMAN-PARSE-FAILED");
  EXPECT_EQ(sink.failures[0]["context"],
            (Json{{"stage", "utils"}, {"operation", "parse_roman_numeral"}, {"reason", "non_string_input"}}));
}

TEST(Titles, MeaningfulAndInline) {
  EXPECT_TRUE(is_meaningful_title("Umum"));
  EXPECT_TRUE(is_meaningful_title("2"));
  EXPECT_TRUE(is_meaningful_title("\xc2\xbd"));  // a numeric character
  for (const char* t : {"-", "...", ":", ""}) EXPECT_FALSE(is_meaningful_title(t)) << t;
  EXPECT_EQ(resolve_inline_title(std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_inline_title(""), std::nullopt);
  // This input is not empty, so it gets past the first check and is refused for having no letter
  // or digit.
  EXPECT_EQ(resolve_inline_title(" : "), std::nullopt);
  EXPECT_EQ(resolve_inline_title("  Ketentuan Umum "), "Ketentuan Umum");
}

}  // namespace
}  // namespace vorn_tessary::id_regulation
