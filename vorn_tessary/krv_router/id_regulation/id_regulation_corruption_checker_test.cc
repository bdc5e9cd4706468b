#include "vorn_tessary/krv_router/id_regulation/id_regulation_corruption_checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::krv_router::id_regulation {
namespace {

// (kind, match) of each finding, in order.
std::vector<std::pair<std::string, std::string>> kinds(const Json& findings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json& f : findings) out.emplace_back(f["kind"].get<std::string>(), f["match"].get<std::string>());
  return out;
}

TEST(TitleCharCheckTest, TitleArtefacts) {
  using Found = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::optional<std::string_view> title;
    Found found;
  };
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
      {"{}|~^<>*_\\", {{"impossible_char", "{"}, {"impossible_char", "}"}, {"impossible_char", "|"},
                        {"impossible_char", "~"}, {"impossible_char", "^"}, {"impossible_char", "<"},
                        {"impossible_char", ">"}, {"impossible_char", "*"}, {"impossible_char", "_"},
                        {"impossible_char", "\\"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title.value_or("<null>")));
    Json found = find_corrupt_title_chars(c.title, std::nullopt);
    EXPECT_EQ(kinds(found), c.found);
    for (const Json& f : found) EXPECT_EQ(f["field"], "title");
  }
}

TEST(TitleCharCheckTest, QuoteInsideAWordIsOneFindingWithContextCutAtTheEnd) {
  const std::string title = "PERATURAN TENTANG PRA\"IURIT";
  Json found = find_corrupt_title_chars(title, std::nullopt);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], Json({{"field", "title"}, {"kind", "impossible_char"}, {"match", "\""},
                            {"context", "RAN TENTANG PRA\"IURIT"}}));
}

TEST(TitleCharCheckTest, SubjectFindingsFollowTheTitlesAndContextCountsCharacters) {
  // Context is cut in characters, not bytes: the accented letters stay whole.
  std::string accents;
  for (int i = 0; i < 16; ++i) accents += "É";
  Json found = find_corrupt_title_chars("TAHUN 2O2O [", accents + "| TAHUN 1O99");
  EXPECT_EQ(kinds(found), (std::vector<std::pair<std::string, std::string>>{{"impossible_char", "["},
                                                                           {"letter_o_in_year", "2O2O"},
                                                                           {"impossible_char", "|"},
                                                                           {"letter_o_in_year", "1O99"}}));
  EXPECT_EQ(found[2]["field"], "about");
  EXPECT_EQ(found[2]["context"], accents.substr(2) + "| TAHUN 1O99");
}

// Ratios against what difflib answers: testdata/similarity/make_cases.py.
TEST(KeywordScanErrorTest, RatiosEqualDifflibs) {
  const Json cases = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/similarity/cases.json");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string a = c["a"].get<std::string>(), b = c["b"].get<std::string>();
    EXPECT_EQ(similarity_ratio(a, b), c["ratio"].get<double>()) << a << " / " << b;
  }
}

TEST(KeywordScanErrorTest, NearMissWords) {
  struct Case {
    std::string_view word;
    std::optional<std::string> keyword;
  };
  const std::vector<Case> cases = {
      {"PENJEI,ASAN", "PENJELASAN"}, {"PENGELASAN", "PENJELASAN"}, {"pengelasan", std::nullopt},
      {"PENJ3LASAN", "PENJELASAN"},  {"PENJELAS", "PENJELASAN"},   {"PENJELASAN", std::nullopt},
      {"PENJELASANNYA", std::nullopt}, {"PENJELASAN1234", std::nullopt}, {"MEMUTUSKAM", "MEMUTUSKAN"},
      {"MEMUTUSKAH", "MEMUTUSKAN"},  {"MEMUTUSKN", "MEMUTUSKAN"},  {"EMUTUSKAN", "MEMUTUSKAN"},
      {"MEMUTUS", std::nullopt},     {"MEMUTUSKAN2", std::nullopt}, {"MENETAPKAN", std::nullopt},
      {"MENIMBANG", std::nullopt},   {"MENGINGAT", std::nullopt},   {"12345", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(match_scan_error_keyword(c.word), c.keyword) << c.word;
}

Json keyword_element(std::string text, Json structure = nullptr) {
  Json metadata = {{"page_number", 3}};
  if (!structure.is_null()) metadata["regulation_structure"] = structure;
  return {{"text", std::move(text)}, {"metadata", metadata}};
}

TEST(KeywordScanErrorTest, FirstWordOfEachElement) {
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
  EXPECT_EQ(dumps(found[0]), dumps(Json({{"element_index", 3}, {"page", 3},
                                         {"text", "PENJEI,ASAN ATAS UNDANG-UNDANG"},
                                         {"keyword", "PENJELASAN"}, {"similarity", 0.86}, {"structure", nullptr}})));
  EXPECT_EQ(found[1]["element_index"], 8);
  EXPECT_EQ(found[1]["similarity"], 0.95);
  EXPECT_EQ(found[1]["structure"], "chapter_header");
}

TEST(KeywordScanErrorTest, ElementWithoutTextOrMetadataFails) {
  EXPECT_THROW(find_keyword_scan_error(Json::array({{{"metadata", Json::object()}}})), KeyError);
  EXPECT_THROW(find_keyword_scan_error(Json::array({{{"text", "   "}}})), KeyError);
  EXPECT_THROW(find_keyword_scan_error(Json::array({{{"text", 5}, {"metadata", Json::object()}}})), TypeError);
}

}  // namespace
}  // namespace vorn_tessary::krv_router::id_regulation
