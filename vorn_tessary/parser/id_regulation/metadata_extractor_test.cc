/*
 * Pins the metadata extraction of Indonesian regulations, from the whole record down to the single
 * helpers it is built from. The first tests run complete texts through
 * extract_regulation_metadata, with and without overrides, and show how a heading, a declaration
 * or a replaced field steers later results such as the id and the version tag. The remaining tests
 * call the steps directly, mostly over tables of input and wanted value, where an empty optional,
 * an empty list, "UNKNOWN" or year 0 stands for nothing readable. Tests that touch dates hold a
 * FailureCapture, since an unreadable date shows up there as well as in an empty result.
 */
#include "vorn_tessary/parser/id_regulation/metadata_extractor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/parser/id_regulation/corpus_test_support.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using Ids = std::vector<std::string>;
using Opt = std::optional<std::string>;

// Compares the built record with stored expectations for whole documents. The expected "source" is
// passed as the path, so a title taken from the file stem can be reproduced as well.
TEST(ExtractRegulationMetadata, EveryCorpusDocumentYieldsItsHeaderBlock) {
  for (const CorpusDocument& doc : regulation_corpus()) {
    SCOPED_TRACE(doc.name);
    const std::string text = regulation_document_text(doc.elements);
    const Json got =
        build_document_metadata(extract_regulation_metadata(text, doc.expected["source"].get<std::string>()));
    const Json& want = doc.expected["document_metadata"];
    // The loop runs over the expected keys, so a key that exists in the built record alone goes
    // unnoticed. Add a new field to the stored expectations if it should be checked here.
    for (auto it = want.begin(); it != want.end(); ++it) EXPECT_EQ(got[it.key()], it.value()) << it.key();
  }
}

// Runs one text three ways: untouched, with the number, year and effective date replaced, and with
// the id, title and type replaced. Comparing the results shows which fields are derived from an
// override and which stay as read.
TEST(ExtractRegulationMetadata, OverridesReplaceFieldsAndFeedLaterSteps) {
  const std::string text =
      "PERATURAN PEMERINTAH REPUBLIK INDONESIA\nNOMOR 36 TAHUN 2021\nTENTANG\nPENGUPAHAN\n"
      "Menimbang: bla\nPasal 1\nPeraturan Pemerintah ini mulai berlaku pada tanggal diundangkan.\n"
      "Ditetapkan di Jakarta\npada tanggal 2 Februari 2021\nDiundangkan di Jakarta\npada tanggal 3 Februari "
      "2021";
  const auto plain = extract_regulation_metadata(text, "x/PP_36_2021.pdf");
  EXPECT_EQ(plain.title, "PERATURAN PEMERINTAH REPUBLIK INDONESIA NOMOR 36 TAHUN 2021 TENTANG PENGUPAHAN");
  EXPECT_EQ(plain.regulation_id, "PP 36/2021");
  // The closing clause says the regulation takes effect on the day it is "diundangkan", so the
  // effective date is the enactment date of 3 February, not the signing date of 2 February.
  EXPECT_EQ(plain.version_tag, "2021-02-03");
  // Leaving the overrides out (null) and passing an empty object must give the same record.
  EXPECT_EQ(plain, extract_regulation_metadata(text, "x/PP_36_2021.pdf", Json::object()));

  // A number override with a POJK code changes the type and the id; a none
  // effective date falls back to the enactment date in the version tag.
  const auto over = extract_regulation_metadata(text, "x.pdf",
                                                {{"regulation_number", "5/POJK.03/2020"},
                                                 {"regulation_effective_date", nullptr},
                                                 {"regulation_year", " 2020 "},
                                                 {"regulation_amends_regulation", {"ignored"}},
                                                 {"other", 1}});
  // The heading still says PERATURAN PEMERINTAH; the POJK code inside the overriding number
  // outranks it, so the number must be replaced before the type is worked out.
  EXPECT_EQ(over.legislation_type, "POJK");
  // The overriding number already ends in its year, so the id is the type plus the number as
  // given, with no second "/2020".
  EXPECT_EQ(over.regulation_id, "POJK 5/POJK.03/2020");
  EXPECT_EQ(over.year, 2020);
  // A null date override means "no date" and is kept. It is not treated as absent, which would
  // bring back the date read from the clause.
  EXPECT_EQ(over.effective_date, std::nullopt);
  EXPECT_EQ(over.version_tag, "2021-02-03");
  // The key in the override is the singular regulation_amends_regulation. The recognised one, as
  // the coercion table shows, is the plural, so the list is dropped just like "other".
  EXPECT_TRUE(over.amends_regulations.empty());

  // The id override wins; the title override feeds no number; a type
  // override stays its code text.
  const auto forced = extract_regulation_metadata(
      text, "x.pdf",
      {{"regulation_id", "PP 1/2000"}, {"regulation_title", "Judul"}, {"regulation_legislation_type", "UU"}});
  EXPECT_EQ(forced.regulation_id, "PP 1/2000");
  EXPECT_EQ(forced.title, "Judul");
  EXPECT_EQ(forced.legislation_type, "UU");
}

// Separates two ways of having no usable heading. Text without any title match takes the stem
// "PP_36_2021"; text that does match but whose first line holds lower-case letters is cut to
// nothing and keeps the empty title.
TEST(ExtractRegulationMetadata, TitleFallsBackToTheStemAndStopsAtProse) {
  const auto no_title = extract_regulation_metadata("tidak ada judul di sini", "/data/PP_36_2021.pdf");
  EXPECT_EQ(no_title.title, "PP_36_2021");
  EXPECT_EQ(no_title.about, "");
  EXPECT_EQ(no_title.is_amendment, false);
  // A prose line that the case-insensitive title pattern starts on gives an
  // empty title, not the stem.
  EXPECT_EQ(extract_regulation_metadata("Peraturan ini berlaku", "a.pdf").title, "");
}

// An amendment is recognised when the subject opens with PERUBAHAN, optionally an ordinal such as
// KEDUA, then ATAS. The last row has the same words after KETENTUAN and stays false, so a plain
// substring search would break it.
TEST(ExtractRegulationMetadata, AmendmentStatusFromTheSubject) {
  struct Case {
    std::string about;
    bool want;
  };
  const Case cases[] = {
      {"PERUBAHAN KEDUA ATAS UNDANG-UNDANG NOMOR 1 TAHUN 2000", true},
      {"PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 36 TAHUN 2021", true},
      {"PENETAPAN PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG NOMOR 1 TAHUN 2020 MENJADI UNDANG-UNDANG",
       false},
      {"KETENTUAN PERUBAHAN ATAS SESUATU", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.about);
    // The subject is wrapped in a minimal heading: TENTANG starts it and MENIMBANG on the next
    // line ends it.
    EXPECT_EQ(extract_regulation_metadata("X TENTANG " + c.about + "\nMENIMBANG", "a.pdf").is_amendment,
              c.want);
  }
}

// Uses the same heading twice, once alone and once followed by an amending declaration that names
// a different regulation, so the result reveals which source was used.
TEST(ExtractRegulationMetadata, AmendmentTitleFallbackOnlyWhenDeclarationsResolveNothing) {
  const std::string head =
      "PERATURAN PEMERINTAH REPUBLIK INDONESIA\nNOMOR 5 TAHUN 2022\nTENTANG\n"
      "PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 36 TAHUN 2021 TENTANG PENGUPAHAN\nMenimbang: a\n";
  // No declaration exists here, so the amended regulation comes from the subject in the heading:
  // number 36, year 2021.
  EXPECT_EQ(extract_regulation_metadata(head, "a.pdf").amends_regulations, Ids{"PP 36/2021"});
  const std::string declared =
      head +
      "Pasal I\nBeberapa ketentuan dalam Peraturan Pemerintah Nomor 35 Tahun 2021 tentang X diubah "
      "sebagai berikut:\n1. Pasal 2 diubah.";
  EXPECT_EQ(extract_regulation_metadata(declared, "a.pdf").amends_regulations, Ids{"PP 35/2021"});
}

// Covers accepted spellings, refused ones and the exact message for each refusal. Dates are strict
// about surrounding blanks, while the year and the amendment flag are trimmed first. Values in
// messages appear as Python would print them, such as True, None and quoted text.
TEST(CoerceOverrides, ConvertsOrRefusesWithItsMessage) {
  struct Case {
    Json in;
    Json want;  // the coerced value, or the error message as {"error": ...}
  };
  // The week form 2020-W01-1 is the Monday of ISO week 1 of 2020, which falls in the previous
  // calendar year: 2019-12-30. A braced list of pairs led by strings becomes a JSON object,
  // whereas {1, 2} stays an array; that is why the "anything" row holds a list, which passes
  // through unchanged because its key is not a known one.
  const Case cases[] = {
      {{{"regulation_date", "2020-12-31"}}, {{"regulation_date", "2020-12-31"}}},
      {{{"regulation_date", "20201231"}}, {{"regulation_date", "2020-12-31"}}},
      {{{"regulation_date", "2020-W01-1"}}, {{"regulation_date", "2019-12-30"}}},
      {{{"regulation_date", nullptr}}, {{"regulation_date", nullptr}}},
      {{{"regulation_date", "31-12-2020"}},
       {{"error", "Override for 'regulation_date' must be an ISO date string, got '31-12-2020'"}}},
      {{{"regulation_enacted_on", ""}},
       {{"error", "Override for 'regulation_enacted_on' must be an ISO date string, got ''"}}},
      {{{"regulation_effective_date", " 2020-12-31"}},
       {{"error", "Override for 'regulation_effective_date' must be an ISO date string, got ' 2020-12-31'"}}},
      {{{"regulation_date", 20201231}},
       {{"error", "Override for 'regulation_date' must be an ISO date string, got 20201231"}}},
      {{{"regulation_year", " 2021 "}}, {{"regulation_year", 2021}}},
      {{{"regulation_year", 2021}}, {{"regulation_year", 2021}}},
      {{{"regulation_year", "+2021"}},
       {{"error", "Override for 'regulation_year' must be an int or digit string, got '+2021'"}}},
      {{{"regulation_year", 2021.5}},
       {{"error", "Override for 'regulation_year' must be an int or digit string, got 2021.5"}}},
      {{{"regulation_year", true}},
       {{"error", "Override for 'regulation_year' must be an int or digit string, got True"}}},
      {{{"regulation_year", nullptr}},
       {{"error", "Override for 'regulation_year' must be an int or digit string, got None"}}},
      {{{"regulation_is_amendment", " TRUE "}}, {{"regulation_is_amendment", true}}},
      {{{"regulation_is_amendment", "False"}}, {{"regulation_is_amendment", false}}},
      {{{"regulation_is_amendment", "yes"}},
       {{"error", "Override for 'regulation_is_amendment' must be a bool or \"true\"/\"false\", got 'yes'"}}},
      {{{"regulation_is_amendment", 1}},
       {{"error", "Override for 'regulation_is_amendment' must be a bool or \"true\"/\"false\", got 1"}}},
      // A bad date is reported before a bad year.
      {{{"regulation_year", "x"}, {"regulation_date", "x"}},
       {{"error", "Override for 'regulation_date' must be an ISO date string, got 'x'"}}},
      {{{"regulation_amends_regulations", "PP 1/2000"}},
       {{"error", "Override for 'regulation_amends_regulations' must be a list of str, got 'PP 1/2000'"}}},
      {{{"regulation_title", nullptr}},
       {{"error", "Override for 'regulation_title' must be a str, got None"}}},
      {{{"anything", {1, 2}}, {"regulation_legal_bases", Json::array()}},
       {{"anything", {1, 2}}, {"regulation_legal_bases", Json::array()}}},
      {Json::object(), Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.dump());
    // The key "error" in the wanted value switches the row to the throwing branch, so no row can
    // use it as an ordinary override key.
    if (c.want.contains("error")) {
      try {
        coerce_overrides(c.in);
        // Reached when the call returns normally. Without this a row that wrongly stopped throwing
        // would pass, since the catch block holds the other check.
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        // Compares the whole message, so the key name, the wording and the printed value are all
        // part of the contract.
        EXPECT_EQ(std::string(e.what()), c.want["error"].get<std::string>());
      }
    } else {
      EXPECT_EQ(coerce_overrides(c.in), c.want);
    }
  }
}

// Shows the order of work: overrides are coerced before the text is read. The text carries a
// signing date with the month spelled "Nopember", which the parser does not know, so any reading
// of dates would leave a recorded failure.
TEST(ExtractRegulationMetadata, BadOverrideRaisesBeforeAnyDateIsRecorded) {
  // Must exist before the calls below, as it collects the failures they record.
  reg::FailureCapture capture;
  const std::string text = "Ditetapkan di Jakarta\npada tanggal 17 Nopember 2020";
  EXPECT_THROW(extract_regulation_metadata(text, "a.pdf", {{"regulation_year", "x"}}), ValueError);
  EXPECT_TRUE(capture.failures.empty());
  // A date override does not stop the unreadable date from being recorded.
  const auto r = extract_regulation_metadata(text, "a.pdf", {{"regulation_date", "2020-11-17"}});
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(r.date, (CalendarDate{2020, 11, 17}));
  // The count is one because the refused call above recorded nothing and this call recorded the
  // unreadable month once, although its result was then replaced by the override.
  EXPECT_EQ(capture.failures.size(), 1u);
}

// Follows a regulation number from the text to the final pair of number and year: candidates
// containing slashes, the "N/YYYY" form built from "Nomor N Tahun YYYY", and the choice between
// title, header, candidates and the scan for a year.
TEST(NumberAndYear, CandidatesSynthesisAndResolution) {
  // A number following the gazette words "Lembaran Negara" is not a regulation number. The 110
  // blanks push those words out of the stretch looked at before "Nomor", so this number is kept
  // while the near one below is rejected.
  std::string far_gazette = "Lembaran Negara" + std::string(110, ' ') + " Nomor 1/2/2020";
  EXPECT_EQ(extract_regulation_number_candidates("Lembaran Negara Tahun 2009 Nomor 5/PBI/2009"), Ids{});
  EXPECT_EQ(extract_regulation_number_candidates(far_gazette), Ids{"1/2/2020"});
  // The gazette words do not reject the number when they stand in upper case and are split over
  // two lines.
  EXPECT_EQ(extract_regulation_number_candidates("LEMBARAN\nNEGARA Nomor 5/PBI/2009"), Ids{"5/PBI/2009"});
  // The separate word "putusan" (a court ruling) rejects the numbers after it, here both of them,
  // as it is still near enough to the second.
  EXPECT_EQ(extract_regulation_number_candidates("putusan Nomor 5/PUU/2009 putusannya Nomor 6/PUU/2009"),
            Ids{});
  // Neither "Keputusan" nor "putusannya" is the whole word "putusan", so the number survives. A
  // substring test would lose numbers of genuine Keputusan.
  EXPECT_EQ(extract_regulation_number_candidates("Keputusan putusannya Nomor 6/PUU/2009"), Ids{"6/PUU/2009"});
  // Blanks around the slashes are removed and a colon after "Nomor" is allowed. "NOMOR 5 TAHUN
  // 2020" has no slash, so it yields no candidate; the synthesis below handles that form.
  EXPECT_EQ(extract_regulation_number_candidates("Nomor : 21 / 9 / PBI / 2019 dan NOMOR 5 TAHUN 2020"),
            Ids{"21/9/PBI/2019"});

  struct Synth {
    std::string text;
    Opt want;
  };
  // The first match wins, as the PM row shows, and a letter prefix is kept even across a line
  // break. Roman numerals count in upper case: "I" gives "I/2025" but "iv" gives nothing, although
  // the word "nomor" itself may be in lower case.
  const Synth synth[] = {
      {"NOMOR 5 TAHUN 2020", "5/2020"},       {"nomor 36 Ojk. tahun 2021", "36/2021"},
      {"NOMOR 2019 TAHUN 2020", "2019/2020"}, {"NOMOR PM\n6 TAHUN 2025 lalu NOMOR 7 TAHUN 2024", "PM 6/2025"},
      {"NOMOR I TAHUN 2025", "I/2025"},       {"NOMOR iv TAHUN 2025", std::nullopt},
      {"tanpa nomor", std::nullopt},
  };
  for (const Synth& c : synth) EXPECT_EQ(synthesize_number_year(c.text), c.want) << c.text;
  // With no title or header number the first candidate is taken, and the year is read from it; the
  // second candidate's 2020 plays no part.
  EXPECT_EQ(resolve_regulation_number(std::nullopt, std::nullopt, {"21/9/PBI/2019", "5/POJK.03/2020"}, ""),
            (std::pair<std::string, int>{"21/9/PBI/2019", 2019}));
  // Both halves look like years, and the first one, 2019, is used.
  EXPECT_EQ(resolve_regulation_number(std::nullopt, "2019/2020", {}, ""),
            (std::pair<std::string, int>{"2019/2020", 2019}));
  // The number has no year of its own, so the text is scanned. 1899 is passed over as out of range
  // and 2005 is taken.
  EXPECT_EQ(resolve_regulation_number(std::nullopt, std::nullopt, {"12/PMK.03"}, "Tahun 1899 dan 2005"),
            (std::pair<std::string, int>{"12/PMK.03", 2005}));
  // 2100 is not accepted as a year either, so nothing is found and the placeholders "UNKNOWN" and
  // 0 come back.
  EXPECT_EQ(resolve_regulation_number(std::nullopt, std::nullopt, {}, "tanpa tahun 2100"),
            (std::pair<std::string, int>{"UNKNOWN", 0}));
  // The title number wins even though it has no year, and the year 2020 of the losing header
  // number is not borrowed. The text's 2001 lies after 600 characters, beyond the 500 of
  // kYearScanWindow, so the year stays 0.
  EXPECT_EQ(resolve_regulation_number("1/2/3", "5/2020", {}, std::string(600, 'x') + " 2001"),
            (std::pair<std::string, int>{"1/2/3", 0}));
  // The full text holds an earlier match, 1999; getting 2020 proves the tail was searched first.
  // The ASSERT guards the dereference on the line after it.
  auto tail_first = search_tail_then_full(reg::YEAR_RE(), "tahun 2020", "tahun 1999 tahun 2020");
  ASSERT_TRUE(tail_first);
  EXPECT_EQ(tail_first->group(1), "2020");
}

TEST(RegulationId, BuiltFromTypeNumberYearAndSubType) {
  struct Case {
    std::string type;
    Opt sub_type;
    std::string number;
    int year;
    Opt want;
  };
  // A number that already carries its year is used verbatim, even if the year argument differs
  // (2019 against 2020), while a bare "36" gets "/2021" added. The sub-type enters the id for
  // Permen but not for Perpres, and is inserted untrimmed, hence the double blanks in the "
  // kesehatan " row. UUD ignores the number and uses the year alone, so year 0 leaves it without
  // an id.
  const Case cases[] = {
      {"POJK", std::nullopt, "21/POJK.04/2019", 2019, "POJK 21/POJK.04/2019"},
      {"POJK", std::nullopt, "21/POJK.04/2019", 2020, "POJK 21/POJK.04/2019"},
      {"PBI", std::nullopt, "21/9/PBI/2019", 2019, "PBI 21/9/PBI/2019"},
      {"PP", std::nullopt, "36/2021", 2021, "PP 36/2021"},
      {"PP", std::nullopt, "36", 2021, "PP 36/2021"},
      {"Permen", "KESEHATAN", "12/2020", 2020, "Permen KESEHATAN 12/2020"},
      {"Permen", " kesehatan ", "12/2020", 2020, "Permen  kesehatan  12/2020"},
      {"Permen", "", "12/2020", 2020, "Permen 12/2020"},
      {"Permen", std::nullopt, "12/2020", 2020, "Permen 12/2020"},
      {"Perpres", "SEKRETARIAT", "12/2020", 2020, "Perpres 12/2020"},
      {"UUD", "X", "UNKNOWN", 1945, "UUD 1945"},
      {"UUD", std::nullopt, "1", 0, std::nullopt},
      {"UNKNOWN", std::nullopt, "21/9/PBI/2019", 2019, std::nullopt},
      {"PP", std::nullopt, "UNKNOWN", 2021, std::nullopt},
      {"PP", std::nullopt, "36", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_regulation_id(c.type, c.number, c.year, c.sub_type), c.want) << c.type << " " << c.number;
  }
}

// Covers the helpers that shape a title: the cut at prose, the clean-up of blanks and trailing
// punctuation, and the file stem used as fallback.
TEST(TitleTruncation, CutsAtTheFirstLineWithLowerCase) {
  // Everything from the first mixed-case line on is dropped, including "LAGI", which is upper case
  // again. The line break before the cut goes too, while the empty line further up is kept.
  EXPECT_EQ(
      truncate_at_first_lowercase_line("PERATURAN MENTERI KESEHATAN\n\nTENTANG\nPengupahan Kerja\nLAGI"),
      "PERATURAN MENTERI KESEHATAN\n\nTENTANG");
  // A line of digits and signs holds no lower-case letter and so does not end the heading.
  EXPECT_EQ(truncate_at_first_lowercase_line("UNDANG-UNDANG\n12 / 2020 -\nTENTANG"),
            "UNDANG-UNDANG\n12 / 2020 -\nTENTANG");
  EXPECT_EQ(truncate_at_first_lowercase_line("Peraturan\nX"), "");
  EXPECT_EQ(clean_heading("PERATURAN\n  MENTERI :,-\n"), "PERATURAN MENTERI");
  EXPECT_EQ(path_stem("/a/b/PP_36_2021.pdf"), "PP_36_2021");
  EXPECT_EQ(path_stem("UNKNOWN"), "UNKNOWN");
  // The last suffix alone is removed, so a double extension keeps its first part.
  EXPECT_EQ(path_stem("a/arsip.tar.gz"), "arsip.tar");
  // A leading dot does not start a suffix; otherwise the stem would be empty.
  EXPECT_EQ(path_stem(".hidden"), ".hidden");
}

// The code inside the number is tried first and the heading's declaration after it, as the opening
// rows show by pairing a POJK number with a ministerial heading.
TEST(LegislationType, FromTheNumberCodeOrTheHeaderDeclaration) {
  struct Case {
    std::string number;
    std::string header;
    LegislationType want;
  };
  // PMK in the number does not settle the type, nor does POJK in the wrong segment; both rows are
  // decided by the heading. There a type phrase needs a NOMOR after it within the heading, so the
  // rows with TENTANG X and MENIMBANG give UNKNOWN, while UUD does without one. The earliest
  // phrase wins over a later KEPUTUSAN, and longer phrases must be tested before their prefixes:
  // PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG would otherwise come out as PP.
  const Case cases[] = {
      {"5/POJK.03/2020", "PERATURAN MENTERI KEUANGAN NOMOR 5", LegislationType::POJK},
      {"1/pojk.05/2022", "", LegislationType::POJK},
      {"12/SEOJK.03/2020", "", LegislationType::SE},
      {"12/PMK.03/2020", "PERATURAN MENTERI KEUANGAN REPUBLIK INDONESIA NOMOR 12/PMK.03/2020",
       LegislationType::PERMEN},
      {"3/PMK.01/POJK.2020", "PERATURAN PRESIDEN NOMOR 3", LegislationType::PERPRES},
      {"1/2020", "PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 1 TAHUN 2020",
       LegislationType::PERPPU},
      {"36/2021", "PERATURAN PEMERINTAH REPUBLIK INDONESIA NOMOR 36 TAHUN 2021", LegislationType::PP},
      {"11/2020", "UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 11 TAHUN 2020", LegislationType::UU},
      {"UNKNOWN", "  UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA TAHUN 1945\nDENGAN RAHMAT",
       LegislationType::UUD},
      {"UNKNOWN", "UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA NOMOR 1", LegislationType::UUD},
      {"UNKNOWN", "PERATURAN MENTERI KESEHATAN TENTANG X", LegislationType::UNKNOWN},
      {"5/2021",
       "LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2021 NOMOR 45\nPERATURAN PEMERINTAH REPUBLIK INDONESIA "
       "NOMOR 5",
       LegislationType::PP},
      {"1", "PERATURAN PRESIDEN TENTANG PENOMORAN KEPUTUSAN NOMOR 1", LegislationType::PERPRES},
      {"1", "KEPUTUSAN PRESIDEN REPUBLIK INDONESIA NOMOR 1", LegislationType::KEP},
      {"1", "INSTRUKSI PRESIDEN NOMOR 1", LegislationType::INPRES},
      {"1", "INSTRUKSI MENTERI DALAM NEGERI NOMOR 1", LegislationType::INMEN},
      {"1", "PERATURAN BADAN PENYELENGGARA JAMINAN SOSIAL KESEHATAN NOMOR 1", LegislationType::PERBPJS},
      {"1", "PERATURAN BUPATI BOGOR NOMOR 1", LegislationType::UNKNOWN},
      {"1", "PERATURAN MENTERI MENIMBANG NOMOR 1", LegislationType::UNKNOWN},
      {"", "", LegislationType::UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_legislation_type(c.number, c.header), c.want) << c.header;
  }
}

TEST(LegislationSubType, TheIssuerAfterTheTypeWords) {
  struct Case {
    std::string type;
    std::string text;
    Opt want;
  };
  // One text at the limit of kSubTypeMaxLength (80) and one a single character over it, so an
  // off-by-one in the comparison shows.
  const std::string eighty(80, 'A'), eighty_one(81, 'A');
  // What counts as issuer depends on the type: Permen has already used up the word MENTERI and
  // yields KESEHATAN, whereas Kep keeps it in "MENTERI ENERGI DAN SUMBER DAYA MINERAL". A trailing
  // REPUBLIK INDONESIA or RI is dropped as a whole word, so KEPULAUAN RIAU is left intact. An
  // issuer that is too long is refused, not shortened.
  const Case cases[] = {
      {"Permen", "PERATURAN MENTERI KESEHATAN REPUBLIK INDONESIA NOMOR 1", "KESEHATAN"},
      {"Permen", "PERATURAN MENTERI :\nKESEHATAN\nNOMOR 1", "KESEHATAN"},
      {"SE", "SURAT EDARAN OTORITAS JASA KEUANGAN NOMOR 1", "OTORITAS JASA KEUANGAN"},
      {"Kep", "KEPUTUSAN MENTERI ENERGI DAN SUMBER DAYA MINERAL RI NOMOR 1",
       "MENTERI ENERGI DAN SUMBER DAYA MINERAL"},
      {"Kep", "KEPUTUSAN GUBERNUR KEPULAUAN RIAU NOMOR 1", "GUBERNUR KEPULAUAN RIAU"},
      {"Permen", "PERATURAN MENTERI DALAM NEGERI RI NOMOR 1", "DALAM NEGERI"},
      {"Perdirjen", "PERATURAN DIREKTUR JENDERAL PAJAK NOMOR 1", "PAJAK"},
      {"Permen", "Peraturan Menteri Keuangan", "KEUANGAN"},
      {"POJK", "PERATURAN OTORITAS JASA KEUANGAN REPUBLIK INDONESIA NOMOR 1", std::nullopt},
      {"POJK", "PERATURAN BANK NOMOR 1", std::nullopt},
      {"UUD", "UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA TAHUN 1945", std::nullopt},
      {"PerBPJS", "PERATURAN BADAN PENYELENGGARA JAMINAN SOSIAL KESEHATAN NOMOR 1", "KESEHATAN"},
      {"Permen", "PERATURAN MENTERI " + eighty + " NOMOR 1", eighty},
      {"Permen", "PERATURAN MENTERI " + eighty_one + " NOMOR 1", std::nullopt},
      {"Permen", "PERATURAN MENTERI - ATAS X NOMOR 1", std::nullopt},
      {"UNKNOWN", "PERATURAN MENTERI KESEHATAN NOMOR 1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_legislation_sub_type(c.type, c.text), c.want) << c.text;
  }
}

// Checks where a signing date may stand, what is recorded when it cannot be read, and how the
// effective date is chosen among several clauses. The tuple order is signing, enactment,
// effective, so get<0> and get<2> pick the first and last.
TEST(RegulationDates, SignatureBlockAndEntryIntoForce) {
  reg::FailureCapture capture;
  // Passes the same text as whole and as tail, which takes the search order out of play; the cases
  // about that order call extract_dates directly with a shorter tail.
  auto dates = [](std::string_view text) { return extract_dates(text, text); };
  const CalendarDate dec17{2021, 12, 17};
  EXPECT_EQ(std::get<0>(dates("Ditetapkan di Jakarta pada tanggal 17 Desember 2021")), dec17);
  EXPECT_EQ(std::get<0>(dates("Ditetapkan di Jakarta\n\npada tanggal 17 DESEMBER 2021")), dec17);
  // One empty line between place and date is tolerated, as in the case before; two are not.
  EXPECT_EQ(std::get<0>(dates("Ditetapkan di Jakarta\n\n\npada tanggal 17 Desember 2021")), std::nullopt);
  EXPECT_EQ(std::get<0>(dates("ditetapkan di dalam Peraturan ini pada tanggal 17 Desember 2021")),
            std::nullopt);
  // The same words in the middle of a sentence are no signature block, but after a full stop, as
  // in the next check, they are.
  EXPECT_EQ(std::get<0>(dates("yang Ditetapkan di Jakarta pada tanggal 17 Desember 2021")), std::nullopt);
  EXPECT_EQ(std::get<0>(dates("x. Ditetapkan di Jakarta pada tanggal 17 Desember 2021")), dec17);
  // None of the misses above recorded anything: a clause that does not match is silent, and a
  // failure is recorded when a matched date cannot be read.
  EXPECT_TRUE(capture.failures.empty());

  // An unknown month is recorded with its reason only; the other clause
  // forms are not tried after it.
  EXPECT_EQ(std::get<0>(dates("Ditetapkan di Jakarta pada tanggal 17 Nopember 2020\n"
                              "Disahkan di Jakarta pada tanggal 17 Desember 2020")),
            std::nullopt);
  ASSERT_EQ(capture.failures.size(), 1u);
  // The record must not leak document text, so the unread month name may not appear in it, just
  // the reason.
  EXPECT_EQ(capture.failures[0].dump().find("Nopember"), std::string::npos);
  EXPECT_NE(capture.failures[0].dump().find("unknown_month"), std::string::npos);
  // February has no 30th, so the day and month are readable but the date is not valid; this
  // becomes the second recorded failure, with the reason "invalid_value". The next line passes
  // because 2020 is a leap year, and it adds no failure.
  EXPECT_EQ(parse_id_date("30", "Februari", "2020"), std::nullopt);
  EXPECT_EQ(parse_id_date("29", "februari", "2020"), (CalendarDate{2020, 2, 29}));
  ASSERT_EQ(capture.failures.size(), 2u);
  EXPECT_NE(capture.failures[1].dump().find("invalid_value"), std::string::npos);

  // The body clause states when a wage applies; the closing one decides.
  const std::string wage =
      "upah mulai berlaku pada tanggal 1 Januari 2022.\nPeraturan Menteri ini mulai berlaku pada tanggal "
      "diundangkan.\n"
      "Ditetapkan di Jakarta pada tanggal 1 Desember 2021\nDiundangkan di Jakarta pada tanggal 20 Desember "
      "2021";
  // The last entry-into-force clause decides. It points to the enactment date, 20 December 2021,
  // so the wage date of 1 January 2022 is left alone.
  EXPECT_EQ(std::get<2>(dates(wage)), (CalendarDate{2021, 12, 20}));
  EXPECT_EQ(std::get<2>(dates("Keputusan ini mulai berlaku pada tanggal ditetapkan.\n"
                              "Ditetapkan di Jakarta pada tanggal 1 Desember 2021")),
            (CalendarDate{2021, 12, 1}));
  // A weak clause in the tail loses to a strong clause before it.
  const std::string strong_early =
      "ini berlaku pada tanggal 2 Januari 2022\n" + std::string(50, 'x') +
      "\nmulai berlaku pada tanggal ditetapkan\nDitetapkan di A pada tanggal 1 Maret 2021";
  // The first line takes 40 characters, so the tail from 45 starts inside the run of x and sees
  // the weak clause alone, which would give 1 March 2021. The explicit date introduced by "ini" in
  // the full text has to beat it.
  EXPECT_EQ(std::get<2>(extract_dates(strong_early, strong_early.substr(45))), (CalendarDate{2022, 1, 2}));
  // The clause refers to an enactment date that the text does not give, so there is nothing to
  // resolve it to.
  EXPECT_EQ(std::get<2>(dates("mulai berlaku pada tanggal diundangkan")), std::nullopt);
  EXPECT_EQ(std::get<2>(dates("mulai  berlaku pada tanggal 1 Januari 2022")), std::nullopt);
  // Establishment in the body wins over ratification in the tail.
  const std::string both = "Ditetapkan di A pada tanggal 1 Maret 2021\n" + std::string(20, 'x') +
                           "\nDisahkan di B pada tanggal 2 Maret 2021";
  // The tail from 50 holds the "Disahkan" line alone, 2 March. Getting 1 March shows that the
  // "Ditetapkan" form is looked up in the tail and then in the full text before the next form is
  // tried.
  EXPECT_EQ(std::get<0>(extract_dates(both, both.substr(50))), (CalendarDate{2021, 3, 1}));
}

// Removes one source at a time, from effective to enactment to signing date and then the bare
// year. Year 0 means unknown and must give no tag, not "0".
TEST(VersionTag, FirstPresentDateThenTheYear) {
  const CalendarDate a{2022, 1, 1}, b{2021, 12, 20}, c{2021, 12, 1};
  EXPECT_EQ(build_version_tag(a, b, c, 2021), "2022-01-01");
  EXPECT_EQ(build_version_tag(std::nullopt, b, c, 2021), "2021-12-20");
  EXPECT_EQ(build_version_tag(std::nullopt, std::nullopt, c, 2021), "2021-12-01");
  EXPECT_EQ(build_version_tag(std::nullopt, std::nullopt, std::nullopt, 2021), "2021");
  EXPECT_EQ(build_version_tag(std::nullopt, std::nullopt, std::nullopt, 0), std::nullopt);
}

TEST(CitationResolution, ProseReferencesAndCitationMatches) {
  struct Case {
    std::string text;
    Opt want;
  };
  // The first readable reference names the regulation, so the UU 11/2020 mentioned in a PP's title
  // does not count. A hyphenated line break inside "Undang-Undang" is bridged. This route needs
  // the "Tahun" form: the slashed number 112/PMK.03/2022 gives nothing here but resolves as a
  // citation below.
  const Case prose[] = {
      {"Pasal 5 ayat (1), Pasal 20, dan Pasal 21 Undang-Undang Dasar Negara Republik Indonesia Tahun 1945;",
       "UUD 1945"},
      {"Undang-\nUndang Nomor 21 Tahun 2011 tentang Otoritas Jasa Keuangan", "UU 21/2011"},
      {"Peraturan Pemerintah Nomor 36 Tahun 2021 tentang Pelaksanaan Undang-Undang Nomor 11 Tahun 2020",
       "PP 36/2021"},
      {"Peraturan Daerah Nomor 1 Tahun 2020", std::nullopt},
      {"Peraturan Menteri Keuangan Nomor 112/PMK.03/2022", std::nullopt},
      {"Peraturan Menteri Kesehatan Nomor 12 Tahun 2020", "Permen KESEHATAN 12/2020"},
      {"Peraturan Pemerintah Nomor 5 Tahun 0000", std::nullopt},
  };
  for (const Case& c : prose) EXPECT_EQ(resolve_regulation_reference(c.text), c.want) << c.text;

  // Goes through the pattern, the Citation and the id in one step. An empty result can mean that
  // the pattern found nothing or that the citation could not be resolved; the table does not tell
  // these apart.
  auto cite = [](std::string_view text) -> Opt {
    auto m = citation_pattern().search(text);
    return m ? resolve_regulation_id_from_citation(citation_from_match(*m)) : std::nullopt;
  };
  // Blanks inside a number are removed before the id is built, so the first two rows agree. A
  // printed Tahun year takes precedence over the one in the number: 2200 is invalid and the row
  // yields nothing, although "36/2021" carries a usable year.
  const Case cited[] = {
      {"Peraturan Menteri Keuangan Nomor 112 /PMK.03/ 2022", "Permen KEUANGAN 112/PMK.03/2022"},
      {"Peraturan Menteri Keuangan Nomor 112/PMK.03/2022", "Permen KEUANGAN 112/PMK.03/2022"},
      {"Peraturan Pemerintah Nomor 36 Tahun 2021", "PP 36/2021"},
      {"Peraturan Pemerintah Nomor 36/2021 Tahun 2200", std::nullopt},
      {"Keputusan Menteri Nomor PER.455/PPTKPKK/III/2016", "Kep PER.455/PPTKPKK/III/2016"},
      {"Peraturan Menteri Nomor 5/PM/2016.", std::nullopt},
      {"Peraturan Pemerintah Pengganti Undang-Undang Nomor 1 Tahun 2020", "Perppu 1/2020"},
      // The type phrase never runs over a second type word into prose.
      {"Peraturan Menteri ini mencabut Peraturan Menteri Kesehatan Nomor 5 Tahun 2010",
       "Permen KESEHATAN 5/2010"},
  };
  for (const Case& c : cited) EXPECT_EQ(cite(c.text), c.want) << c.text;
  EXPECT_EQ(get_citation_year("PER.455/PPTKPKK/III/2016", std::nullopt), 2016);
  // The trailing full stop stops the last segment from being read as a year, giving 0, which
  // leaves the matching citation above without an id.
  EXPECT_EQ(get_citation_year("5/2016.", std::nullopt), 0);
  // An invalid year group gives 0 and does not fall back to the 2016 in the number.
  EXPECT_EQ(get_citation_year("5/2016", "1899"), 0);
}

TEST(LegalBases, TheMengingatBlockInListOrder) {
  struct Case {
    std::string text;
    Ids want;
  };
  // "Mengingat" in running prose, without its colon, opens no block. MEMUTUSKAN closes the block
  // in any case, which keeps UU 9/2019 out, and a repeated item is listed once at its first place.
  // Without that closing word an article heading does not end the block, so PP 6/2023 after "Pasal
  // 1" is still collected. The slashed POJK number is skipped because items are read by the "Nomor
  // N Tahun YYYY" form.
  const Case cases[] = {
      {"Mengingat bahwa Undang-Undang Nomor 8 Tahun 2019 berlaku", {}},
      {"MENGINGAT : 1. Undang-Undang Nomor 8 Tahun 2019 tentang A;\n  2. Peraturan Pemerintah Nomor 5 Tahun "
       "2020;\n3. Undang-Undang Nomor 8 Tahun 2019 tentang A;\nmemutuskan:\n1. Undang-Undang Nomor 9 Tahun "
       "2019",
       {"UU 8/2019", "PP 5/2020"}},
      {"Mengingat:\nUndang-Undang Dasar Negara Republik Indonesia Tahun 1945;\nMEMUTUSKAN", {"UUD 1945"}},
      {"Mengingat: 1. Peraturan Otoritas Jasa Keuangan Nomor 5/POJK.03/2020;\n2. Undang-Undang Nomor 4 Tahun "
       "2023\n"
       "Pasal 1\n3. Peraturan Pemerintah Nomor 6 Tahun 2023",
       {"UU 4/2023", "PP 6/2023"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_legal_bases(c.text), c.want) << c.text;
}

// Pins exact offsets for the body of Pasal I, the numbered payload within it and the text left
// after stripping. All samples are ASCII, so the byte positions from find equal the code-point
// offsets the functions return.
TEST(AmendmentSpans, ItemBodiesPayloadsAndStripping) {
  const std::string text =
      "A\nPasal I\nBeberapa ketentuan diubah:\n\n1. Pasal 2 diubah\nPasal 1\nPasal II\nB";
  using Spans = std::vector<TextSpan>;
  const long pasal_i = 2, pasal_ii = static_cast<long>(text.find("Pasal II"));
  EXPECT_EQ(find_amendment_item_body_spans(text, true), (Spans{{pasal_i, pasal_ii}}));
  EXPECT_EQ(find_amendment_item_body_spans(text, false), Spans{});
  // Points at the empty line before "1.", since the payload span begins there and not at the
  // digit.
  const long blank = static_cast<long>(text.find("\n\n1.") + 1);
  EXPECT_EQ(find_amendment_quoted_payload_spans(text, true), (Spans{{blank, pasal_ii}}));
  // The span ends just before "Pasal II", so that heading and what follows survive the stripping.
  EXPECT_EQ(strip_amendment_item_body(text, true), "A\nPasal II\nB");
  EXPECT_EQ(strip_amendment_item_body(text, false), text);

  const std::string twice = "Pasal I\nx\nPasal I\n1. y\nPasal II\n2. z";
  // Offsets: the first heading is at 0, the second at 10, item "1." at 18 and "Pasal II" at 23.
  // Each heading opens its own span up to "Pasal II", so the spans overlap, and both payloads
  // start at 18.
  EXPECT_EQ(find_amendment_item_body_spans(twice, true), (Spans{{0, 23}, {10, 23}}));
  EXPECT_EQ(find_amendment_quoted_payload_spans(twice, true), (Spans{{18, 23}, {18, 23}}));
  // Stripping has to treat the overlapping spans as one region; cutting 0 to 23 and then 10 to 23
  // again would eat into "Pasal II".
  EXPECT_EQ(strip_amendment_item_body(twice, true), "Pasal II\n2. z");
  // The heading must fill its line exactly as "Pasal I"; another case, an indent, trailing words
  // or a longer numeral do not open a body.
  for (const std::string t : {"PASAL I\nx", "  Pasal I\nx", "Pasal I ini\nx", "Pasal II\nx"}) {
    EXPECT_EQ(find_amendment_item_body_spans(t, true), Spans{}) << t;
  }
  // A body without a numbered item has no payload, so the declaration in it remains visible to the
  // amendment search.
  EXPECT_EQ(find_amendment_quoted_payload_spans("Pasal I\nMengubah PP itu.", true), Spans{});
  EXPECT_TRUE(is_within(5, {{0, 6}}));
  // Spans are half-open: the end offset is already outside.
  EXPECT_FALSE(is_within(6, {{0, 6}}));
}

TEST(AmendedRegulations, DeclarationsNameTheBaseRegulation) {
  struct Case {
    std::string text;
    bool is_amendment;
    Ids want;
  };
  // Each declaration contributes its first citation: PP 2/2005, which had amended the base
  // earlier, is ignored, and an unresolvable Peraturan Daerah is not replaced by the PP after it.
  // The 160 blanks push "Tahun 2019" beyond kAmendmentCitationWindow. With the amendment flag set,
  // a "Mengubah" inside the numbered payload is quoted text, so PP 7/2007 is left out while PP
  // 9/2009, before item 1, counts.
  const Case cases[] = {
      {"Pasal 2\nBeberapa ketentuan dalam Undang-Undang Nomor 8 Tahun 2019 tentang A diubah:\nPasal 3\n"
       "Beberapa ketentuan dalam Undang-Undang Nomor 14 Tahun 2017 tentang B diubah:\nPasal 4\n"
       "Beberapa  ketentuan\ndalam Undang-Undang Nomor 8 Tahun 2019 diubah:",
       false,
       {"UU 8/2019", "UU 14/2017"}},
      {"Beberapa ketentuan dalam Peraturan Pemerintah Nomor 1 Tahun 2000 tentang A sebagaimana telah diubah "
       "dengan Peraturan Pemerintah Nomor 2 Tahun 2005, diubah sebagai berikut:",
       false,
       {"PP 1/2000"}},
      {"Beberapa ketentuan dalam Peraturan Daerah Nomor 1 Tahun 2000 dan Peraturan Pemerintah Nomor 3 Tahun "
       "2001",
       false,
       {}},
      {"Beberapa ketentuan dalam Undang-Undang Nomor 8" + std::string(160, ' ') + "Tahun 2019", false, {}},
      {"Mengubah Peraturan Pemerintah Nomor 1 Tahun 2000\nPasal I\nMengubah Peraturan Pemerintah Nomor 9 "
       "Tahun 2009:\n"
       "1. Pasal 2 diubah:\nMengubah Peraturan Pemerintah Nomor 7 Tahun 2007\nPasal II",
       true,
       {"PP 1/2000", "PP 9/2009"}},
      {"yang mengubah Peraturan Pemerintah Nomor 1 Tahun 2000\nmengubah ketentuan Peraturan Pemerintah Nomor "
       "2 Tahun 2001",
       false,
       {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extract_amended_regulations(c.text, c.is_amendment), c.want) << c.text;

  EXPECT_EQ(derive_amends_regulation(false, {"1/A/2000", "2/B/2001"}, ""), std::nullopt);
  // With two candidates the first is passed over and the second is taken as the amended
  // regulation.
  EXPECT_EQ(derive_amends_regulation(true, {"1/A/2000", "2/B/2001"}, ""), "2/B/2001");
  // One candidate is fewer than kMinCandidatesForAmendment, so the number is built from the
  // subject instead, still without a type prefix.
  EXPECT_EQ(
      derive_amends_regulation(true, {"1/A/2000"}, "PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 36 TAHUN 2021"),
      "36/2021");
  // Adds the type, and for Permen the sub-type, to the bare number. An UNKNOWN type or an empty
  // number gives nothing rather than a half-built id.
  EXPECT_EQ(qualify_amends_regulation("36/2021", "PP", std::nullopt), "PP 36/2021");
  EXPECT_EQ(qualify_amends_regulation("2/B/2001", "Permen", "KESEHATAN"), "Permen KESEHATAN 2/B/2001");
  EXPECT_EQ(qualify_amends_regulation("2/B/2001", "UNKNOWN", std::nullopt), std::nullopt);
  EXPECT_EQ(qualify_amends_regulation("", "PP", std::nullopt), std::nullopt);
}

TEST(RevokedRegulations, WholeRegulationsOnly) {
  struct Case {
    std::string name;
    std::string text;
    Ids want;
  };
  // Items of a lettered list are judged one by one: a leading Pasal or a following "sepanjang"
  // limits the revocation to part of a regulation and drops that item, leaving PP 40/2009. Without
  // an article heading the window is the last six lines (kUnstructuredWindowMaxLines); in the
  // numbered-lines row the citation is seventh from the end and falls outside. Ids come in order
  // of first appearance, each once.
  const Case cases[] = {
      {"no clause", "Peraturan Pemerintah Nomor 1 Tahun 2000 tetap berlaku.", {}},
      {"any case and line breaks",
       "Pasal 9\nPeraturan Pemerintah Nomor 1 Tahun 2000 DICABUT dan\ndinyatakan tidak berlaku.",
       {"PP 1/2000"}},
      {"lettered items, scoped ones skipped",
       "Pasal 9\nPada saat Peraturan Pemerintah ini mulai berlaku:\na. Peraturan Pemerintah Nomor 40 Tahun "
       "2009 "
       "tentang A (Lembaran Negara Tahun 2009 Nomor 88); b. Pasal 12 ayat (2) dan ayat (3) Peraturan "
       "Pemerintah "
       "Nomor 15 Tahun 2016; c. Peraturan Pemerintah Nomor 27 Tahun 2018 tentang C, sepanjang mengatur D,\n"
       "dicabut dan dinyatakan tidak berlaku.",
       {"PP 40/2009"}},
      {"two clauses, one id once",
       "Pasal 9\nPeraturan Pemerintah Nomor 1 Tahun 2000 dicabut dan dinyatakan tidak berlaku.\nPasal 10\n"
       "Peraturan Pemerintah Nomor 2 Tahun 2001 dicabut dan dinyatakan tidak berlaku. Peraturan Pemerintah "
       "Nomor 1 "
       "Tahun 2000 dicabut dan dinyatakan tidak berlaku.",
       {"PP 1/2000", "PP 2/2001"}},
      {"clause unit alone does not scope",
       "Pasal 9\nayat (2) Peraturan Pemerintah Nomor 1 Tahun 2000 dicabut dan dinyatakan tidak berlaku.",
       {"PP 1/2000"}},
      {"article after the citation scopes it",
       "Pasal 9\nPeraturan Pemerintah Nomor 1 Tahun 2000 , Pasal 5 dicabut dan dinyatakan tidak berlaku.",
       {}},
      {"article after a line break does not",
       "Pasal 9\nPeraturan Pemerintah Nomor 1 Tahun 2000\nPasal 5 A dicabut dan dinyatakan tidak berlaku.",
       {"PP 1/2000"}},
      {"prose ending in an article scopes",
       "Pasal 9\nketentuan dalam Pasal 5 Peraturan Pemerintah Nomor 1 Tahun 2000 dicabut dan dinyatakan "
       "tidak berlaku.",
       {}},
      {"no structure: a citation split over two lines",
       "Surat ini.\nSurat Edaran Menteri Nomor\n2 Tahun 2021 dicabut dan dinyatakan tidak berlaku.",
       {"SE 2/2021"}},
      {"no structure: nothing in the last six lines",
       "Surat Edaran Menteri Nomor 2 Tahun 2021\n1\n2\n3\n4\n5\n6 dicabut dan dinyatakan tidak berlaku.",
       {}},
      {"heading with trailing blanks bounds the window",
       "Pasal 9   \nPeraturan Daerah Nomor 1 Tahun 2000 dan Peraturan Pemerintah Nomor 2 Tahun 2001 dicabut "
       "dan "
       "dinyatakan tidak berlaku.",
       {}},
      // The revoking phrase governs the citation of its own sentence, not the
      // first one the article names.
      {"the governed citation, not the first of the article",
       "Pasal 12\n(1) Peraturan Pemerintah Nomor 5 Tahun 2000 tetap berlaku.\n(2) Peraturan Pemerintah Nomor "
       "6 Tahun "
       "2001 tentang A dicabut dan dinyatakan tidak berlaku.",
       {"PP 6/2001"}},
      {"the governed citation after a sentence end",
       "Pasal 12\nPeraturan Pemerintah Nomor 5 Tahun 2000 tetap berlaku. Peraturan Pemerintah Nomor 6 Tahun "
       "2001 "
       "dicabut dan dinyatakan tidak berlaku.",
       {"PP 6/2001"}},
      // The type phrase of a citation never swallows the prose before it.
      {"the type phrase stays in the vocabulary",
       "Pasal 3\nPeraturan Menteri ini mencabut Peraturan Menteri Kesehatan Nomor 5 Tahun 2010 yang dicabut "
       "dan "
       "dinyatakan tidak berlaku.",
       {"Permen KESEHATAN 5/2010"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_revoked_regulations(c.text), c.want) << c.name;

  // The text before a citation scopes it when it names an article. "ayat" or "huruf" without a
  // Pasal does not, and neither does the list letter "a.", which would otherwise drop whole
  // regulations from lettered lists.
  EXPECT_FALSE(is_provision_scoped(""));
  EXPECT_TRUE(is_provision_scoped("Pasal 285 ayat (2), ayat (3), dan ayat (4) "));
  EXPECT_TRUE(is_provision_scoped("Pasal 2 ayat (3) "));
  EXPECT_TRUE(is_provision_scoped("Pasal 245 sepanjang terkait dengan "));
  EXPECT_FALSE(is_provision_scoped("ayat (2) huruf a "));
  EXPECT_FALSE(is_provision_scoped("a. "));
  EXPECT_TRUE(is_provision_scoped_after(" tentang A, sepanjang mengenai X,"));
  // Commas and semicolons may stand between the citation and the Pasal that limits it, but a line
  // break may not: there the Pasal is read as a new line of text, not as part of the citation.
  EXPECT_TRUE(is_provision_scoped_after(" ,; Pasal 5"));
  EXPECT_FALSE(is_provision_scoped_after("\nPasal 5"));
  EXPECT_FALSE(is_provision_scoped_after(" Bab II"));
}
}  // namespace
}  // namespace vorn_tessary::parser::id_regulation
