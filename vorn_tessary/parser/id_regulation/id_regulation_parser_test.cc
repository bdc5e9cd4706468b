#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/parser/id_regulation/corpus_test_support.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;

// The tags of the parsed list, one entry per loaded element: an element the
// parser split contributes the tags of its pieces joined with "+".
std::vector<std::string> tags_per_loaded_element(const Json& loaded, const Json& parsed,
                                                 const Json& expected) {
  std::vector<std::string> out;
  size_t p = 0;
  for (size_t i = 0; i < loaded.size(); ++i) {
    const size_t pieces = expected[i].size();
    std::string joined;
    for (size_t k = 0; k < pieces && p < parsed.size(); ++k, ++p) {
      if (k) joined += "+";
      joined += parsed[p]["metadata"]["regulation_structure"].get<std::string>();
    }
    out.push_back(joined);
  }
  return out;
}

TEST(IDRegulationParser, EveryCorpusDocumentParsesToItsExpectedTags) {
  for (const CorpusDocument& doc : regulation_corpus()) {
    SCOPED_TRACE(doc.name);
    reg::FailureCapture capture;
    const Json parsed = IDRegulationParser().parse(doc.elements, Json::object());
    const Json& expected = doc.expected["regulation_structures"];
    size_t pieces = 0;
    for (const Json& e : expected) pieces += e.size();
    EXPECT_EQ(parsed.size(), pieces);
    const auto got = tags_per_loaded_element(doc.elements, parsed, expected);
    for (size_t i = 0; i < expected.size(); ++i) {
      std::string want;
      for (size_t k = 0; k < expected[i].size(); ++k)
        want += (k ? "+" : "") + expected[i][k].get<std::string>();
      EXPECT_EQ(got[i], want) << "element " << i << ": "
                              << doc.elements[i]["text"].get<std::string>().substr(0, 80);
    }
  }
}

// Records and element maps are two forms of one parse: every corpus
// document, as records, writes back the maps the map parse answers, with
// and without curated metadata.
TEST(IDRegulationParser, RecordsAndElementMapsAgreeOnTheCorpus) {
  for (const CorpusDocument& doc : regulation_corpus()) {
    SCOPED_TRACE(doc.name);
    reg::FailureCapture capture;
    for (const Json& options : {Json::object(), Json{{"file_metadata", {{"regulation_year", "2031"}}}}}) {
      std::vector<model::Element> records = model::Element::from_list_dict(doc.elements);
      IDRegulationParser().parse_records(records, options, {});
      EXPECT_EQ(model::Element::to_list_dict(records).dump(),
                IDRegulationParser().parse(doc.elements, options).dump());
    }
  }
}

const CorpusDocument& corpus_document(std::string_view name) {
  for (const CorpusDocument& doc : regulation_corpus()) {
    if (doc.name == name) return doc;
  }
  throw std::runtime_error("no corpus document");
}

// A copy of `elements` with `from` replaced by `to` in every text.
Json damaged(const Json& elements, const std::string& from, const std::string& to) {
  Json out = elements;
  for (Json& e : out) {
    std::string text = e["text"];
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    e["text"] = text;
  }
  return out;
}

std::vector<std::string> structures(const Json& parsed) {
  std::vector<std::string> out;
  for (const Json& e : parsed) out.push_back(e["metadata"]["regulation_structure"]);
  return out;
}

std::vector<std::string> codes(const std::vector<Json>& failures) {
  std::vector<std::string> out;
  for (const Json& f : failures) out.push_back(f.value("code", ""));
  return out;
}

TEST(IDRegulationParser, DamagedCopiesDegradeWithTheirCodedSoftFailures) {
  // A misspelt month in the signature block: the same tags, no signing date,
  // one date failure that names the reason and no document text.
  {
    const CorpusDocument& doc = corpus_document("pp_21_2024_arsip_digital");
    reg::FailureCapture capture;
    const Json parsed =
        IDRegulationParser().parse(damaged(doc.elements, "14 Maret 2024", "14 Marett 2024"), {});
    EXPECT_EQ(structures(parsed), structures(IDRegulationParser().parse(doc.elements, {})));
    EXPECT_EQ(parsed[0]["metadata"]["regulation_date"], nullptr);
    EXPECT_EQ(parsed[0]["metadata"]["version_tag"], "2024-03-18");
    ASSERT_EQ(codes(capture.failures), std::vector<std::string>({"VORN-KRV-DATE-PARSE-FAILED"}));
    EXPECT_EQ(capture.failures[0].dump().find("Marett"), std::string::npos);
  }
  // A circular letter whose title line lost its NOMOR and whose annex heading
  // is misread opens no section; the point list is found again by its
  // numbering, and nothing is recorded.
  {
    const CorpusDocument& doc = corpus_document("se_4_2025_retensi_arsip");
    reg::FailureCapture capture;
    const Json parsed = IDRegulationParser().parse(
        damaged(damaged(doc.elements, "NOMOR", "NOMER"), "LAMPIRAN", "LAMPlRAN"), {});
    const auto tags = structures(parsed);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "annex_header"), 0);
    EXPECT_GE(std::count(tags.begin(), tags.end(), "point_header"), 5);
    EXPECT_TRUE(capture.failures.empty());
  }
  // A decree whose clause words are all misread keeps no section: every
  // element comes back tagged, with one no-structure failure.
  {
    const CorpusDocument& doc = corpus_document("kep_km27_2025_tim_penilai_arsip_rusak");
    Json elements = doc.elements;
    for (const char* word : {"KESATU", "KEDUA", "KETIGA", "KEEMPAT", "KELIMA", "LAMPIRAN"})
      elements = damaged(elements, word, "DIKTUM");
    reg::FailureCapture capture;
    const Json parsed = IDRegulationParser().parse(elements, {});
    EXPECT_EQ(parsed.size(), elements.size());
    EXPECT_EQ(count_structural_anchors(parsed), 0u);
    ASSERT_EQ(codes(capture.failures), std::vector<std::string>({"VORN-KRV-PARSE-NO-STRUCTURE"}));
    const std::string record = capture.failures[0].dump();
    EXPECT_NE(record.find("\"elementCount\":" + std::to_string(parsed.size())), std::string::npos) << record;
    EXPECT_NE(record.find(reg::digest_source("kep_km27_2025_tim_penilai_arsip_rusak.pdf")),
              std::string::npos);
  }
}

TEST(IDRegulationParser, EntryFailures) {
  reg::FailureCapture capture;
  EXPECT_EQ(IDRegulationParser().parse(Json::array(), {}), Json::array());
  EXPECT_TRUE(capture.failures.empty());

  const CorpusDocument& doc = corpus_document("pp_21_2024_arsip_digital");
  try {
    IDRegulationParser().parse(doc.elements, {{"file_metadata", {{"regulation_date", "14-03-2024"}}}});
    ADD_FAILURE() << "no error";
  } catch (const reg::ParseFailedError& e) {
    EXPECT_STREQ(e.code(), "VORN-KRV-PARSE-FAILED");
  }
  ASSERT_EQ(codes(capture.failures), std::vector<std::string>({"VORN-KRV-PARSE-FAILED"}));
  const std::string record = capture.failures[0].dump();
  EXPECT_NE(record.find("\"exceptionType\":\"ValueError\""), std::string::npos) << record;
  EXPECT_EQ(record.find("14-03-2024"), std::string::npos);

  // Without a source the title falls back to "UNKNOWN"; the element keeps its
  // keys and gains the 40 regulation keys.
  const Json bare = IDRegulationParser().parse(Json::array({{{"text", "surat biasa"}}}), {});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0]["metadata"]["regulation_title"], "UNKNOWN");
  EXPECT_EQ(bare[0]["metadata"].size(), 40u);

  // Overrides reach the stamped metadata; unknown options are ignored.
  const Json parsed = IDRegulationParser().parse(
      doc.elements, {{"file_metadata", {{"regulation_year", "2030"}}}, {"anything", 1}});
  EXPECT_EQ(parsed[5]["metadata"]["regulation_year"], 2030);
  EXPECT_EQ(parsed[5]["metadata"]["regulation_id"], "PP 21/2024");
}

}  // namespace
}  // namespace vorn_tessary::parser::id_regulation
