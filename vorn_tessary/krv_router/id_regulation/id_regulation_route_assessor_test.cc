/*
 * Checks the route assessor at three depths: the article-number gap test on hand-made headers, the
 * gates on hand-made elements, and assess() on PDFs written to a temporary folder. The first two
 * skip loading and parsing, so their elements carry only the metadata keys the gates read. The
 * last runs the real loader and parser, and also checks how a failed load is reported.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_route_assessor.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/krv_router/test_support.h"
#include "vorn_tessary/utils/id_regulation/errors.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::krv_router::id_regulation {
namespace {

namespace reg = ::vorn_tessary::id_regulation;
using krv_router::testing::TempFolder;
using krv_router::testing::text_pdf;

// The number is taken as JSON so that cases can pass texts, integers and null alike.
Json article_header(const Json& number) {
  return {{"text", "Pasal"},
          {"metadata", {{"regulation_structure", "article_header"}, {"regulation_article_number", number}}}};
}

Json article_headers(std::initializer_list<Json> numbers) {
  Json out = Json::array();
  for (const Json& n : numbers) out.push_back(article_header(n));
  return out;
}

// Each row pairs header numbers with the missing numbers expected under the default thresholds:
// steps up to 5, runs of at least 2, at least 3 trusted numbers. An empty result can mean either
// no holes or an abstention.
TEST(ArticleGapTest, RunsTrustAndAbstention) {
  struct Case {
    Json parsed;
    Json want;
  };
  // Rows 3, 8 and 3, 9 mark the step limit: a step of 5 keeps 8 in the run and yields 4 to 7,
  // while a step of 6 leaves 9 as a stray outside the trusted span. In 1, 10, 20, 21 only two
  // numbers are trusted, which is below the minimum of three.
  const Case cases[] = {
      // The worked example: IV drops out, 6A is 6, 3 counts once, 40 is a stray.
      {article_headers({"1", "2", "3", "3", "5", "6A", "9", "40", "IV"}), {4, 7, 8}},
      {Json::array(), Json::array()},
      {article_headers({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}), Json::array()},
      {article_headers({"1", "2", "4"}), {3}},
      {article_headers({"1", "2", "3", "8"}), {4, 5, 6, 7}},
      {article_headers({"1", "2", "3", "9"}), Json::array()},
      {article_headers({"1", "10", "20", "21"}), Json::array()},
      {article_headers({"1", "2", "3", "10", "20", "30"}), Json::array()},  // exactly half: abstain
      {article_headers({"1", "2", "3", "4", "10", "20", "30"}), Json::array()},
      {article_headers({"007", 7, "7", "8", "10"}), {9}},
      {article_headers({nullptr, "", "x"}), Json::array()},
  };
  IDRegulationRouteAssessor assessor;
  for (const Case& c : cases)
    EXPECT_EQ(assessor.get_article_number_gaps(c.parsed), c.want) << c.parsed.dump();

  // The runs 1 to 3 and 20 to 22 are trusted and 11 is a lone number between them. The holes on
  // both sides are reported, but 11 is not, because it was seen.
  Json expected = Json::array();
  for (int n = 4; n <= 19; ++n)
    if (n != 11) expected.push_back(n);
  EXPECT_EQ(assessor.get_article_number_gaps(article_headers({"1", "2", "3", "11", "20", "21", "22"})),
            expected);

  // With a largest step of 0 each distinct number is its own run of length 1, so none is trusted.
  // With a minimum run length of 1 all four count, and the step from 4 to 9 still fits the limit
  // of 5.
  const Json few = article_headers({"1", "2", "4", "9"});
  EXPECT_EQ(IDRegulationRouteAssessor(nullptr, RouteAssessorConfig{0, 2, 3}).get_article_number_gaps(few),
            Json::array());
  EXPECT_EQ(IDRegulationRouteAssessor(nullptr, RouteAssessorConfig{5, 1, 3}).get_article_number_gaps(few),
            Json({3, 5, 6, 7, 8}));
  // An element without metadata throws instead of being skipped.
  EXPECT_THROW(assessor.get_article_number_gaps(Json::array({{{"text", "x"}}})), KeyError);
}

TEST(ArticleGapTest, HugeNumbersNeitherOverflowNorExhaustMemory) {
  IDRegulationRouteAssessor assessor;
  // Two trusted runs far apart: the list is cut, the verdict stays.
  const Json far = article_headers({"1", "2", "3", "99999999999", "100000000000", "100000000001"});
  // Both runs hold three numbers, so all six are trusted and the hole between them starts at 4. It
  // is far larger than the cap, which stops the list at 1000 entries.
  const Json gaps = assessor.get_article_number_gaps(far);
  ASSERT_EQ(gaps.size(), MAX_MISSING_ARTICLE_NUMBERS);
  EXPECT_EQ(gaps[0], 4);
  // Numbers of 30 digits are read exactly; beside them the gaps are real ones.
  const std::string big = "123456789012345678901234567890";
  // The two long numbers lie too far from the rest and from each other to join a run. That leaves
  // 3 trusted of 5, just over half, and the only hole is 3.
  EXPECT_EQ(assessor.get_article_number_gaps(article_headers({"1", "2", "4", Json(big), Json(big + "1")})),
            Json({3}));
}

// Elements of a parsed regulation: metadata only, as the gates read it.
Json gate_element(Json metadata, const std::string& text = "x") {
  return {{"text", text}, {"metadata", std::move(metadata)}};
}

// Each case is built to stop at a chosen gate, and several also carry a trigger for a later one,
// so the order of the gates is tested along with the gates themselves.
TEST(RouteGatesTest, EveryGatePath) {
  const Json resolved = {{"regulation_legislation_type", "UU"},
                         {"regulation_title", "UNDANG-UNDANG TENTANG X"}};
  const Json article = {{"regulation_structure", "article_header"}};
  auto with_number = [&](const char* n) {
    Json m = article;
    m["regulation_article_number"] = n;
    return gate_element(m);
  };
  IDRegulationRouteAssessor assessor;
  struct Case {
    const char* name;
    Json parsed;
    std::vector<std::string> reasons;
    std::vector<std::string> metric_keys;
  };
  // The metric keys in the order evaluate_corruption_checks() adds them; the comparison below is
  // order-sensitive, so reordering those lines there fails this test.
  const std::vector<std::string> all = {
      "structural_signal_count",      "legislation_type", "corruption_score",
      "corruption_findings_by_check", "is_amendment",     "article_number_gaps"};
  // The amendment flags in the annex and unresolved cases must go unnoticed, because an earlier
  // gate fires. In the amendment case the first two elements have no resolved type, so the flag is
  // found on the third. The last case has the same hole as the gaps case, yet only corruption is
  // named.
  const Case cases[] = {
      {"empty", Json::array(), {"no_structural_signal"}, {"structural_signal_count"}},
      {"annex only",
       Json::array(
           {gate_element({{"regulation_structure", "annex_header"}, {"regulation_is_amendment", true}})}),
       {"no_structural_signal"},
       {"structural_signal_count"}},
      {"unresolved",
       Json::array({gate_element(article), gate_element({{"regulation_legislation_type", "UNKNOWN"},
                                                         {"regulation_is_amendment", true}})}),
       {"legislation_type_unknown"},
       {"structural_signal_count", "legislation_type"}},
      {"amendment",
       Json::array(
           {gate_element({{"regulation_legislation_type", nullptr}}), with_number("1"),
            gate_element({{"regulation_legislation_type", "UU"}, {"regulation_is_amendment", "yes"}})}),
       {"is_amendment"},
       {"structural_signal_count", "legislation_type", "is_amendment"}},
      {"clean",
       Json::array({gate_element(resolved), with_number("1"), with_number("2"), with_number("3")}),
       {},
       all},
      {"gaps",
       Json::array({gate_element(resolved), with_number("1"), with_number("2"), with_number("4")}),
       {"article_number_gaps"},
       all},
      {"corruption wins over gaps",
       Json::array({gate_element(resolved), with_number("1"), with_number("2"), with_number("4"),
                    gate_element({{"regulation_structure", "paragraph"}}, "PENJEI,ASAN")}),
       {"corruption_keyword_scan_error"},
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RouteDecision d = assessor.evaluate(c.parsed);
    EXPECT_EQ(d.reasons, c.reasons);
    // An empty reason list goes with the local route and any reason with the cloud route.
    EXPECT_EQ(d.route,
              c.reasons.empty() ? "id_regulation_local_pdf_loader" : "id_regulation_cloud_pdf_loader");
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.metrics.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.metric_keys);
  }
  // These checks pick cases by position, 5 being "gaps" and 3 "amendment", so a case inserted
  // before them shifts the indexes.
  const RouteDecision gaps = assessor.evaluate(cases[5].parsed);
  EXPECT_EQ(gaps.metrics["article_number_gaps"], Json({3}));
  // All six checks have an entry even though none of them found anything here.
  EXPECT_EQ(gaps.metrics["corruption_findings_by_check"].size(), 6u);
  EXPECT_EQ(assessor.evaluate(cases[3].parsed).metrics["legislation_type"], "UU");
  EXPECT_EQ(IDRegulationRouteAssessor::get_first_resolved_element_metadata(Json::array()), Json::object());
}

// Shares the temporary folder and one default assessor, and builds PDFs whose front matter,
// article headers and closing lines each test can vary.
class AssessTest : public ::testing::Test {
 protected:
  // A small regulation: front matter about `subject`, two chapters,
  // `articles` article headers with their bodies, and `extra` lines at the end.
  std::string regulation(const std::string& name, std::vector<std::string> articles,
                         const std::string& subject, std::vector<std::string> extra = {}) {
    std::vector<std::string> first = {"PERATURAN MENTERI URUSAN KEARSIPAN",
                                      "REPUBLIK INDONESIA",
                                      "NOMOR 3 TAHUN 2022",
                                      "TENTANG",
                                      subject,
                                      "DENGAN RAHMAT TUHAN YANG MAHA ESA",
                                      "MENTERI URUSAN KEARSIPAN REPUBLIK INDONESIA,"};
    first.insert(first.end(),
                 {"MEMUTUSKAN:",
                  "Menetapkan : PERATURAN MENTERI URUSAN KEARSIPAN TENTANG KLASIFIKASI ARSIP DINAMIS."});
    std::vector<std::string> second = {"BAB I", "KETENTUAN UMUM"};
    std::vector<std::string> third = {"BAB II", "PENYUSUNAN"};
    for (size_t i = 0; i < articles.size(); ++i) {
      // The first two articles go under the first chapter and the rest under the second, so
      // article numbers run on across a page break.
      auto& page = i < 2 ? second : third;
      page.push_back(articles[i]);
      page.push_back("Setiap arsip diberi kode klasifikasi sesuai dengan fungsinya.");
    }
    third.insert(third.end(), extra.begin(), extra.end());
    // The empty last list adds a page without text.
    return dir_.write(name, text_pdf({first, second, third, {}}));
  }
  TempFolder dir_{"route_assessor"};
  IDRegulationRouteAssessor assessor_;
};

// Runs the whole path from PDF to decision. The clean file is the baseline; each other case
// changes it to fire one gate, by leaving out Pasal 3, by adding a chapter numeral that ends in a
// small letter l, or by using an amendment's subject and Roman article numbers.
TEST_F(AssessTest, GeneratedRegulations) {
  const std::string kSubject = "KLASIFIKASI ARSIP DINAMIS";
  struct Case {
    std::string name;
    std::vector<std::string> articles;
    std::string subject;
    std::vector<std::string> extra;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"clean.pdf", {"Pasal 1", "Pasal 2", "Pasal 3", "Pasal 4"}, kSubject, {}, {}},
      {"missing_article.pdf",
       {"Pasal 1", "Pasal 2", "Pasal 4", "Pasal 5"},
       kSubject,
       {},
       {"article_number_gaps"}},
      {"garbled_chapter.pdf",
       {"Pasal 1", "Pasal 2", "Pasal 3", "Pasal 4"},
       kSubject,
       {"BAB IIl", "UMUM"},
       {"corruption_corrupted_chapters"}},
      {"amendment.pdf",
       {"Pasal I", "Pasal II"},
       "PERUBAHAN ATAS PERATURAN MENTERI URUSAN KEARSIPAN NOMOR 1 TAHUN 2020 TENTANG KLASIFIKASI ARSIP",
       {},
       {"is_amendment"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RouteAssessment a = assessor_.assess(regulation(c.name, c.articles, c.subject, c.extra));
    EXPECT_EQ(a.decision.reasons, c.reasons) << a.decision.to_dict().dump();
    // The parsed elements come back on the cloud route too, not only on the local one.
    EXPECT_FALSE(a.parsed_elements.empty());
  }
}

// Feeds a file that has a PDF header but no PDF structure, so the failure arises in the load step
// and not in the gates.
TEST_F(AssessTest, FailuresAreTypedRecordedOnceAndNameNoPath) {
  // Must exist before assess() runs in order to see the failure being recorded.
  reg::FailureCapture failures;
  const std::string broken = dir_.write("broken.pdf", "%PDF-1.4 not really");
  try {
    assessor_.assess(broken);
    // Reached only if assess() returns normally, which would otherwise let the test pass without
    // checking anything.
    FAIL() << "no error";
  } catch (const reg::IDRegulationBaseError& e) {
    EXPECT_STREQ(e.code(), "VORN-KRV-ROUTE-ASSESSOR-ERROR");
    EXPECT_TRUE(e.recorded());
    EXPECT_EQ(e.context()["operation"], "assess");
    EXPECT_EQ(e.context()["sourceDigest"], reg::digest_source(broken));
    // Searches for the temporary folder's path in the whole serialized error, so a leak through
    // any field is caught.
    EXPECT_EQ(e.to_dict().dump().find(dir_.path("")), std::string::npos);
    // The loader's own error is the cause.
    ASSERT_TRUE(e.cause());
    try {
      // Rethrowing is how the stored exception pointer is inspected; its name must match the type
      // recorded in the context. A cause of another type would escape this handler and fail the
      // test.
      std::rethrow_exception(e.cause());
    } catch (const vorn_core::BaseError& cause) {
      EXPECT_EQ(cause.name(), std::string(e.context()["exceptionType"]));
    }
  }
  // Exactly one record shows that no layer between the loader and the caller reported the failure
  // again.
  EXPECT_EQ(failures.failures.size(), 1u);
}

}  // namespace
}  // namespace vorn_tessary::krv_router::id_regulation
