#include "vorn_tessary/chunker/id_regulation/citation_extractor.h"

#include <gtest/gtest.h>

#include "vorn_tessary/chunker/id_regulation/grouper/utils.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

// Citations as "raw>article:clause@source", "-" for none.
std::vector<std::string> cited(const std::string& text, bool with_clauses = true) {
  std::vector<std::string> out;
  const std::vector<ClauseData> clauses = with_clauses ? extract_clauses(text) : std::vector<ClauseData>{};
  for (const CitationData& c : extract_citations(text, clauses)) {
    EXPECT_EQ(c.citation_type, "intra");
    out.push_back(c.raw + ">" + c.article.value_or("-") + ":" + c.clause.value_or("-") + "@" +
                  c.source_clause.value_or("-"));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ExtractCitations, FindsTheFourFormsInTextOrder) {
  struct Case {
    std::string text;
    Lines want;
  };
  const Case cases[] = {
      {"", {}},
      {"Pasal 41 ayat (8), ayat (9), dan ayat (10)",
       {"Pasal 41 ayat (8)>41:8@-", ", ayat (9)>41:9@-", "dan ayat (10)>41:10@-"}},
      {"Pasal 41 ayat (8) dan (9)", {"Pasal 41 ayat (8)>41:8@-"}},
      {"Pasal 41 ayat (8) huruf a; Pasal 41 huruf a", {"Pasal 41 ayat (8)>41:8@-", "Pasal 41>41:-@-"}},
      // The coordinated scan stops at "Pasal": the last clause is bare.
      {"Pasal 41 ayat (8), Pasal 7, dan ayat (9)",
       {"Pasal 41 ayat (8)>41:8@-", "Pasal 7>7:-@-", "ayat (9)>-:9@-"}},
      {"Pasal 5 ayat (1) dan ayat (2) serta Pasal 6 ayat (1) dan ayat (2)",
       {"Pasal 5 ayat (1)>5:1@-", "dan ayat (2)>5:2@-", "Pasal 6 ayat (1)>6:1@-"}},
      // Tax categories are not citations; a later plain mention is.
      {"PPh Pasal 21, pajak penghasilan Pasal 26, PPh Pasal 21 ayat (1), lalu Pasal 21", {"Pasal 21>21:-@-"}},
      {"Pasal 15 ayat(1)", {}},
      {"Pasal 5A dan Pasal 5a ayat (2a)", {"Pasal 5A>5A:-@-", "Pasal 5a ayat (2a)>5a:2a@-"}},
      {"Pasal 7 dan pasal 7 dan Pasal 7", {"Pasal 7>7:-@-", "pasal 7>7:-@-"}},
      {"Pasal 41\nayat (8)", {"Pasal 41\nayat (8)>41:8@-"}},
      {"lihat ayat (2) dan Pasal 3", {"ayat (2)>-:2@-", "Pasal 3>3:-@-"}},
      // "Pasal" right before a coordinated clause ends the scan even inside
      // a word; blanks of any kind may follow a tax term.
      {"Pasal 4 ayat (1) Pasaldan ayat (2)", {"Pasal 4 ayat (1)>4:1@-", "ayat (2)>-:2@-"}},
      {"Pasal 4 ayat (1) xPasal dan ayat (2)", {"Pasal 4 ayat (1)>4:1@-", "dan ayat (2)>4:2@-"}},
      {"PPh \n\t Pasal 21 dan Pajak\nPenghasilan  Pasal 4 ayat (2), Pasal 22", {"Pasal 22>22:-@-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cited(c.text, false), c.want);
  }
}

TEST(ExtractCitations, EachClauseIsScannedApart) {
  EXPECT_EQ(cited("Pasal 3\n(1) Menurut ayat (2).\n(2) Menurut Pasal 1 ayat (1) dan Pasal 1 ayat (1)."),
            (Lines{"Pasal 3>3:-@-", "ayat (2)>-:2@1", "Pasal 1 ayat (1)>1:1@2"}));
  // Clauses the text does not mark: the whole text is the preamble and each
  // clause is scanned again.
  EXPECT_EQ(extract_citations("lihat Pasal 9", {{"1", "lihat Pasal 9"}}).size(), 2u);
}

TEST(ExtractCitations, OneLongSegmentCostsLinearWork) {
  // 680 KB of one repeated citation, and of citations that are all new so
  // that each looks for coordinated clauses after it.
  std::string repeated, distinct;
  for (int i = 0; i < 42500; ++i) repeated += "Pasal 1 ayat (2) ";
  for (int i = 0; i < 20000; ++i)
    distinct += "PPh Pasal " + std::to_string(i) + " ayat (2) dan Pasal 9 ayat (" + std::to_string(i) + ") ";
  struct Case {
    const std::string& text;
    size_t citations;
  };
  for (const Case& c : {Case{repeated, 1}, Case{distinct, 20000}}) {
    CitationScanWork work;
    EXPECT_EQ(extract_citations(c.text, {}, &work).size(), c.citations);
    EXPECT_LE(work.scanned, 8 * c.text.size());
  }
}

}  // namespace
}  // namespace vorn_tessary::chunker::id_regulation
