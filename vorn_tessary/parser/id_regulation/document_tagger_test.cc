/*
 * Checks how the texts of Indonesian regulations are tagged, from single header classifiers up to
 * whole document walks and the dispatch between them. The walk tests turn a list of texts into
 * element maps, run one walk and read back one tag or metadata value per element, so expectations
 * line up by index with the input. The classifier tests call one function on a state struct and
 * check both the tag it returns and the state it leaves. In the elucidation tests the rows share
 * one state and depend on their order, while the header and clause tables start each case from a
 * fresh state.
 */
#include "vorn_tessary/parser/id_regulation/document_tagger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/parser/id_regulation/corpus_test_support.h"
#include "vorn_tessary/parser/id_regulation/internal/element_classifier.h"
#include "vorn_tessary/parser/id_regulation/internal/explanation_classifier.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

using Texts = std::vector<std::string>;

Json elements_of(const Texts& texts) {
  // Starting from an explicit array keeps an empty text list an empty array; a default Json would
  // be null.
  Json out = Json::array();
  for (const std::string& t : texts)
    out.push_back({{"text", t}, {"structure", "paragraph"}, {"metadata", {{"source", "x.pdf"}}}});
  return out;
}

Texts tags_of(const Json& tagged) {
  Texts out;
  // The implicit conversion to string throws when the tag is not a string, so an element left with
  // a null tag fails the test rather than reading as an empty name.
  for (const Json& e : tagged) out.push_back(e["metadata"]["regulation_structure"]);
  return out;
}

Texts key_of(const Json& tagged, const char* key) {
  Texts out;
  for (const Json& e : tagged) {
    // On a const Json, operator[] needs the key to exist. A key asked for here must therefore be
    // written on every element, as null where it has no value.
    const Json& v = e["metadata"][key];
    // Null reads as "-", strings are taken bare and other values go through dump(), so a number 4
    // and a string "4" compare alike; dump() on a string would add quotes.
    out.push_back(v.is_null() ? "-" : v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

IDRegulationParserMetadata metadata(std::string type, bool is_amendment = false) {
  IDRegulationParserMetadata md;
  md.legislation_type = std::move(type);
  md.is_amendment = is_amendment;
  return md;
}

TEST(ArticleWalk, HeadersTitlesTailAndAnnex) {
  const Texts texts = {"PERATURAN PEMERINTAH",
                       "BAB I",
                       "KETENTUAN UMUM",
                       "Pasal 1",
                       "Dalam Peraturan ini:",
                       "BAB II",
                       "-",
                       "PENGELOLAAN",
                       "Bagian Kesatu Umum",
                       "Paragraf 02",
                       "Pasal 2",
                       "isi",
                       "BAB III",
                       "Ditetapkan di Jakarta",
                       "Pasal 9",
                       "LAMPIRAN I",
                       "isi lampiran",
                       "LAMPIRAN"};
  // The tail and the annex both outrank article headers: "Pasal 9" follows the closing line and
  // stays enactment_tail, and only the annex heading after it ends the tail. The lone "-" after
  // BAB II is treated as front matter and does not use up the title, which is still taken from
  // "PENGELOLAAN".
  const Json tagged = tag_elements(elements_of(texts), metadata("PP"));
  EXPECT_EQ(
      tags_of(tagged),
      (Texts{"front_matter", "chapter_header", "chapter_title", "article_header", "body", "chapter_header",
             "front_matter", "chapter_title", "part_header", "paragraph_header", "article_header", "body",
             "chapter_header", "enactment_tail", "enactment_tail", "annex_header", "annex", "annex_header"}));
  // Index 11 is the "isi" under Pasal 2. It carries the chapter, part and paragraph opened above
  // it, which shows that an article header leaves the enclosing levels in place.
  EXPECT_EQ(key_of(tagged, "regulation_chapter_title")[11], "PENGELOLAAN");
  EXPECT_EQ(key_of(tagged, "regulation_part_title")[11], "Umum");
  EXPECT_EQ(key_of(tagged, "regulation_paragraph_number")[11], "02");
  // An article number lasts until the next hierarchy header: BAB II at index 5 clears 1, and BAB
  // III at index 12 clears 2. The tail and the annex carry none.
  EXPECT_EQ(
      key_of(tagged, "regulation_article_number"),
      (Texts{"-", "-", "-", "1", "1", "-", "-", "-", "-", "-", "2", "2", "-", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(key_of(tagged, "regulation_annex_number").back(), "-");
  EXPECT_EQ(key_of(tagged, "regulation_annex_number")[16], "I");
  // The element starts with one metadata key, source, and ends with 41. Keys holding null count as
  // well, so the sum changes whenever a walk writes one key more or less.
  EXPECT_EQ(tagged[0]["metadata"].size(), 1u + 25u + 15u);
}

// A closing line met while a chapter title is being collected opens the
// enactment tail instead of joining the title.
TEST(ArticleWalk, ClosingLineIsNeverTitleText) {
  const std::pair<const char*, const char*> cases[] = {
      {"BAB II", "LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2024 NOMOR 5"},
      {"Bagian Kesatu", "Ditetapkan di Jakarta"},
      {"Paragraf 1", "Ditetapkan di Jakarta"},
  };
  for (const auto& [header, closing] : cases) {
    const Json tagged = tag_elements(
        elements_of({"Pasal 1", "isi", header, closing, "pada tanggal 1 Maret 2024"}), metadata("PP"));
    const Texts tags = tags_of(tagged);
    // Skipping three entries passes over "Pasal 1", "isi" and the header under test. What remains
    // is the closing line and the date line after it, so the tail must also stay open once it has
    // begun.
    EXPECT_EQ(Texts(tags.begin() + 3, tags.end()), (Texts{"enactment_tail", "enactment_tail"})) << closing;
  }
}

TEST(ArticleWalk, PureAmendmentItems) {
  IDRegulationParserMetadata md = metadata("Permen", true);
  md.amends_regulations = {"Permen X 3/2022"};
  // Roman articles hold the document's own text, and the numbered items between them are the
  // changes. Item 3 says its article stays as it is, so both it and the text below it are skipped.
  // Item 5 announces a chapter, after which BAB IV and its title are tagged as an amendment group
  // and not as a chapter of this document.
  const Texts texts = {
      "Pasal I",
      "Beberapa ketentuan dalam Peraturan Menteri Nomor 3 Tahun 2022 diubah sebagai berikut:",
      "1. Ketentuan Pasal 1 diubah sehingga berbunyi sebagai berikut:",
      "Pasal 1",
      "isi",
      "2. Di antara Pasal 6 dan Pasal 7 disisipkan 1 (satu) pasal, yakni Pasal 6A sehingga berbunyi "
      "sebagai berikut:",
      "3. Pasal 10 tetap.",
      "isi tetap",
      "4. Judul Bagian Kesatu Pengawasan dalam BAB IV PENGAWASAN DAN PEMERIKSAAN dihapus.",
      "5. Di antara BAB II dan BAB III disisipkan 1 (satu) bab, yakni BAB IIA sehingga berbunyi:",
      "BAB IV",
      "KETENTUAN PIDANA",
      "Pasal II",
      "Peraturan Menteri ini mulai berlaku pada tanggal diundangkan."};
  const Json tagged = tag_elements(elements_of(texts), md);
  EXPECT_EQ(tags_of(tagged),
            (Texts{"article_header", "body", "amendment_item_directive", "amendment_target_article_header",
                   "body", "amendment_item_directive", "amendment_item_skipped", "amendment_item_skipped",
                   "amendment_item_directive", "amendment_item_directive", "amendment_group_header",
                   "amendment_group_title", "article_header", "body"}));
  // An item number carries on over the text below it, through the quoted Pasal 1 and the group
  // title, until the next item replaces it or Pasal II clears it.
  EXPECT_EQ(key_of(tagged, "regulation_amendment_item_number"),
            (Texts{"-", "-", "1", "1", "1", "2", "3", "3", "4", "5", "5", "5", "-", "-"}));
  EXPECT_EQ(key_of(tagged, "regulation_amendment_operation")[5], "insert");
  // The sentence names Pasal 6, Pasal 7 and Pasal 6A; the target is the inserted article, not the
  // two that mark its place.
  EXPECT_EQ(key_of(tagged, "regulation_amendment_target")[5], "6A");
  EXPECT_EQ(key_of(tagged, "regulation_amendment_group_level")[8], "part");
  // The directive on Bagian Kesatu also names its chapter, and BAB IV is stored in digits as 4.
  EXPECT_EQ(key_of(tagged, "regulation_amendment_group_parent_chapter_number")[8], "4");
  EXPECT_EQ(key_of(tagged, "regulation_amendment_group_title")[11], "KETENTUAN PIDANA");
  // This spelling occurs only in amends_regulations, so the id comes from the metadata and not
  // from the sentence that names the amended regulation.
  EXPECT_EQ(key_of(tagged, "regulation_amendment_regulation_id")[3], "Permen X 3/2022");
  // The quoted Pasal 1 at index 3 leaves the article number at I. Amended articles are tracked as
  // targets, apart from the document's own articles.
  EXPECT_EQ(key_of(tagged, "regulation_article_number"),
            (Texts{"I", "I", "I", "I", "I", "I", "I", "I", "I", "I", "I", "I", "II", "II"}));
}

// Walks an elucidation of a pure amendment through host article, item and target, where opening an
// outer level clears the levels inside it.
TEST(Explanation, PureAmendmentWorkedExample) {
  ExplanationState expl;
  expl.reached_explanation = true;
  EXPECT_EQ(classify_explanation_element("II. PASAL DEMI PASAL", expl, true),
            RegulationStructure::EXPLANATION);
  struct Row {
    std::string text;
    std::string next;
    RegulationStructure want;
    std::string state;  // host/item/target after it
  };
  // Whether "Angka n" opens an item depends on the text after it. "Angka 2" before "Huruf b
  // prosa." is body and leaves I/1/2 untouched, while the same "Angka 2" before "Pasal 5" opens
  // item 2 and drops the target, giving I/2/-. A run-on "Angka 3 Pasal 7 Cukup jelas." sets item
  // and target in one step, and "Pasal II" clears both.
  const Row rows[] = {
      {"Pasal I", "Angka 1", RegulationStructure::EXPLANATION_AMENDMENT_ITEM, "I/-/-"},
      {"Angka 1", "Pasal 2", RegulationStructure::EXPLANATION_AMENDMENT_ITEM, "I/1/-"},
      {"Pasal 2", "Cukup jelas.", RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER, "I/1/2"},
      {"Cukup jelas.", "Angka 1", RegulationStructure::EXPLANATION_BODY, "I/1/2"},
      {"Angka 1", "Huruf a prosa.", RegulationStructure::EXPLANATION_BODY, "I/1/2"},
      {"Angka 2", "Huruf b prosa.", RegulationStructure::EXPLANATION_BODY, "I/1/2"},
      {"Angka 2", "Pasal 5", RegulationStructure::EXPLANATION_AMENDMENT_ITEM, "I/2/-"},
      {"Pasal 5", "Angka 3 Pasal 7 Cukup jelas.",
       RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER, "I/2/5"},
      {"Angka 3 Pasal 7 Cukup jelas.", "Pasal II", RegulationStructure::EXPLANATION_AMENDMENT_ITEM, "I/3/7"},
      {"Pasal II", "x", RegulationStructure::EXPLANATION_AMENDMENT_ITEM, "II/-/-"},
  };
  for (const Row& r : rows) {
    // The look-ahead is given one text only, the row's own `next`, which need not match the row
    // that follows.
    const std::vector<std::string> following{r.next};
    EXPECT_EQ(classify_explanation_element(r.text, expl, true, following), r.want) << r.text;
    const std::string state =
        expl.amendment_host_article.value_or("-") + "/" +
        (expl.amendment_item_number ? std::to_string(*expl.amendment_item_number) : "-") + "/" +
        expl.amendment_target.value_or("-");
    EXPECT_EQ(state, r.state) << r.text;
  }
}

// In an omnibus law an amending article is also one of the document's own articles, so a "Pasal n"
// under it may be a target or the next own article; the rows fix which reading wins.
TEST(Explanation, OmnibusWorkedExample) {
  ExplanationState expl;
  expl.reached_explanation = true;
  const HostRegulations hosts = {{"7", "UU 1/2000"}};
  const std::set<std::string> own = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  // Article 1 is both an own article and a known target of host 7, and under that host the target
  // reading wins. Article 12 is a target only.
  const HostTargets targets = {{"7", {"1", "12"}}};
  // The look-ahead is the same "x" for each row, so differences between rows come from the text,
  // the state in `expl` and the three tables.
  auto classify = [&](std::string_view text) {
    return classify_explanation_element(text, expl, false, std::vector<std::string>{"x"}, &hosts, &own,
                                        &targets);
  };
  classify("PASAL DEMI PASAL");
  using RS = RegulationStructure;
  // Pasal 9 and Pasal 5 are own articles and not listed as targets, yet under host 7 they are
  // still read as targets. Pasal 8, the own article directly after the host, ends it and becomes a
  // plain article header, so the last "Angka 1" no longer has a host to belong to and is body.
  const std::pair<std::string, RS> rows[] = {
      {"Pasal 7", RS::EXPLANATION_ARTICLE_HEADER},
      {"Angka 1", RS::EXPLANATION_AMENDMENT_ITEM},
      {"Pasal 1", RS::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER},
      {"Cukup jelas.", RS::EXPLANATION_BODY},
      {"Angka 2", RS::EXPLANATION_AMENDMENT_ITEM},
      {"Pasal 9", RS::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER},
      {"Pasal 12", RS::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER},
      {"Pasal 5", RS::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER},
      {"Pasal 8", RS::EXPLANATION_ARTICLE_HEADER},
      {"Angka 1", RS::EXPLANATION_BODY},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(classify(text), want) << text;
  EXPECT_EQ(expl.amendment_host_article, std::nullopt);
}

// A "Demikian" sentence inside a point is body when a later point follows
// before the closing; the letter's own closing sentence still ends the list.
TEST(PointList, MemorandumExampleAndDemikianInsideAPoint) {
  // The numbered addressees come before the letter's title, so they must not open the list; points
  // count only after "SURAT EDARAN".
  const Texts texts = {"Kepada Yth.:",
                       "1. Direksi Bank Umum;",
                       "2. Direksi Bank Syariah.",
                       "SURAT EDARAN NOMOR 5 TAHUN 2024",
                       "1. Ketentuan umum.",
                       "a. definisi;",
                       "Demikian pula ketentuan lain.",
                       "2. Pelaporan.",
                       "3. lain",
                       "Demikian agar dimaklumi.",
                       "Ditetapkan di Jakarta",
                       "LAMPIRAN II",
                       "isi"};
  const Json tagged = tag_official_memorandum_elements(elements_of(texts), metadata("SE"));
  EXPECT_EQ(tags_of(tagged), (Texts{"front_matter", "front_matter", "front_matter", "front_matter",
                                    "point_header", "point_header", "body", "point_header", "point_header",
                                    "enactment_tail", "enactment_tail", "annex_header", "annex"}));
  // The lettered "a." is tagged as a point header but keeps number 1, so only numbered points move
  // the count. The closing sentence clears it.
  EXPECT_EQ(key_of(tagged, "regulation_point_number"),
            (Texts{"-", "-", "-", "-", "1", "1", "1", "2", "3", "-", "-", "-", "-"}));
  EXPECT_EQ(key_of(tagged, "regulation_annex_number").back(), "II");
  // Run-on sub-points are split: one element more than the input.
  EXPECT_EQ(tag_official_memorandum_elements(elements_of({"SURAT EDARAN NOMOR 1", "1. A.",
                                                          "Ketentuan ini berlaku; dan b. ketentuan lain"}),
                                             metadata("SE"))
                .size(),
            4u);
}

TEST(ClauseList, OrdinalHeaders) {
  struct Case {
    std::string text;
    std::string want;  // tag and clause
  };
  // The colon and the letter case decide together. Capitals may touch the colon, mixed case needs
  // the space before it, and an ordinal followed by text without a colon is body. Compound
  // ordinals are added up: KEDUA PULUH SATU is 2 x 10 + 1 = 21, and KEDUABELAS is 12 with or
  // without the inner space.
  const Case cases[] = {
      {"KESATU : Membentuk", "decision_clause_header 1"},
      {"Menetapkan : KESATU : Membentuk", "decision_clause_header 1"},
      {"KEDUABELAS", "decision_clause_header 12"},
      {"KEDUA BELAS : x", "decision_clause_header 12"},
      {"KEDUA PULUH SATU : x", "decision_clause_header 21"},
      {"KESATU:Membentuk", "decision_clause_header 1"},
      {"Kesatu:Membentuk", "body 5"},
      {"Kesatu : Membentuk", "decision_clause_header 1"},
      {"KESATU Membentuk", "body 5"},
      {"KESATU\nMembentuk", "body 5"},
      {"KEPULUH", "body 5"},
  };
  for (const Case& c : cases) {
    // Each case starts inside clause 5, so "body 5" shows both that the text was not taken as a
    // header and that the running clause was left alone.
    DecisionState decision{true, "5"};
    const auto [tag, tail] = classify_decision_element(c.text, decision, false, AnnexState{});
    EXPECT_EQ(std::string(to_string(tag)) + " " + decision.clause_number.value_or("-"), c.want) << c.text;
    EXPECT_FALSE(tail);
  }
  // The numbered addressees after the declaration stay front matter until the first ordinal.
  // "UNTUK" may stand before an ordinal here, but "Menetapkan : KEDUA" is body, although the
  // clause list accepts that prefix. KETIGA still opens an instruction after the missed KEDUA.
  const Json tagged = tag_instruction_elements(
      elements_of({"PRESIDEN, dengan ini menginstruksikan:", "Kepada : 1. Menteri", "2. Gubernur",
                   "UNTUK KESATU : a", "Menetapkan : KEDUA : b", "KETIGA : c", "Dikeluarkan di Jakarta"}),
      metadata("Inpres"));
  EXPECT_EQ(tags_of(tagged), (Texts{"front_matter", "front_matter", "front_matter", "instruction_header",
                                    "body", "instruction_header", "enactment_tail"}));
}

TEST(Dispatch, FamiliesAndFallbacks) {
  // Index 2 in the checks on this decree is "KESATU : a", the first text after the declaration
  // "MEMUTUSKAN:".
  const Json decree = elements_of({"KEPUTUSAN MENTERI", "MEMUTUSKAN:", "KESATU : a", "KEDUA : b"});
  EXPECT_EQ(tags_of(tag_by_legislation_type(decree, metadata("Kep")))[2], "decision_clause_header");
  // A Peraturan that enacts clauses falls back to the clause list; "KEP" is
  // no code and goes the same way.
  EXPECT_EQ(tags_of(tag_by_legislation_type(decree, metadata("KEP")))[2], "decision_clause_header");
  // A Keputusan that enacts articles before any annex gets the article walk.
  EXPECT_EQ(
      tags_of(tag_by_legislation_type(elements_of({"KEPUTUSAN", "Pasal 1", "isi"}), metadata("Kep")))[1],
      "article_header");
  // An alternative that opens its body section only after an annex loses.
  auto decision_walk = [](std::initializer_list<const char*> texts) {
    // prefer_body_sections takes a Tagging and not element maps, so the walk is run on facts
    // directly instead of through elements_of.
    std::vector<ElementFacts> facts;
    for (const char* text : texts) facts.push_back({text});
    return tag_decision_elements(walk_list(facts), metadata("Kep"));
  };
  EXPECT_FALSE(prefer_body_sections(decision_walk({"LAMPIRAN", "MEMUTUSKAN:", "KESATU : a"}),
                                    RegulationStructure::DECISION_CLAUSE_HEADER));
  EXPECT_TRUE(prefer_body_sections(decision_walk({"MEMUTUSKAN:", "KESATU : a", "LAMPIRAN"}),
                                   RegulationStructure::DECISION_CLAUSE_HEADER));
}

TEST(Recovery, TheTypesListShapeWins) {
  // The misspelt "menginstruksiken" hides the declaration line. The texts then offer two runs,
  // four points and three ordinals, so the longest run and the run that suits an Inpres differ.
  const Texts texts = {"INSTRUKSI PRESIDEN",
                       "dengan ini menginstruksiken:",
                       "KESATU : a",
                       "1. satu",
                       "2. dua",
                       "3. tiga",
                       "4. empat",
                       "KEDUA : b",
                       "KETIGA : c",
                       "Dikeluarkan di Jakarta"};
  const Json elements = elements_of(texts);
  const Json first = tag_instruction_elements(elements, metadata("Inpres"));
  // Recovery is only meaningful when the first walk found no anchor; an ASSERT stops here, since
  // the checks below would otherwise prove nothing.
  ASSERT_EQ(count_structural_anchors(first), 0u);
  // For an Inpres the three ordinals win over the four points, because the type's own list shape
  // is preferred to length.
  EXPECT_EQ(tags_of(retag_without_declaration(elements, metadata("Inpres"), first))[2], "instruction_header");
  // An unknown type has no preferred shape, so the longer run of points wins and "1. satu" at
  // index 3 becomes a header.
  EXPECT_EQ(tags_of(retag_without_declaration(elements, metadata("UNKNOWN"), first))[3], "point_header");
  const Json letter = elements_of({"Surat biasa", "1. satu", "2. dua"});
  // The two points of this letter open no anchor, so the third argument comes back unchanged.
  // Passing the untagged letter itself makes any added tag show up as a difference.
  EXPECT_EQ(retag_without_declaration(letter, metadata("SE"), letter), letter);
}

// The backward pass gives, for every content element of the corpus, the
// verdict of the forward scan over all later texts.
TEST(LooseAnnexLookAhead, OneBackwardPassAgreesWithTheForwardScan) {
  for (const CorpusDocument& doc : regulation_corpus()) {
    const std::vector<std::string> texts = collect_content_texts(doc.elements);
    // The three header tests belong to the article, point and ordinal lists. Each is compared
    // separately, since the verdict depends on what counts as a body header.
    for (const auto& predicate : {std::function<bool(std::string_view)>(is_regulation_article_header),
                                  std::function<bool(std::string_view)>(is_point_header),
                                  std::function<bool(std::string_view)>(is_ordinal_header)}) {
      const std::vector<bool> fast = no_body_header_ahead(texts, predicate);
      for (size_t i = 0; i < texts.size(); ++i) {
        // The scan starts after element i, so an element never counts as its own later header. For
        // the last element the span is empty, and the backward pass must answer true.
        const std::span<const std::string> rest(texts.data() + i + 1, texts.size() - i - 1);
        // The two functions answer opposite questions, hence the negation. The document name and
        // content index identify the first mismatch, at which the test stops.
        ASSERT_EQ(fast[i], !has_later_body_header(rest, predicate)) << doc.name << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::parser::id_regulation

namespace vorn_tessary::parser::id_regulation {
namespace {

TEST(HierarchyHeaders, NumbersTitlesAndCollection) {
  struct Case {
    std::string text;
    std::string want;  // tag, then "number|title|collecting" of the level, or "none"
  };
  // A header without a title starts collecting one, and trailing dots after BAB IV count as no
  // title. A malformed numeral such as IIII still opens the chapter, only without a number. "Bab"
  // in mixed case is refused while "Bagian" is accepted. Roman numerals and ordinals become
  // digits, but "02" is kept as written.
  const Case cases[] = {
      {"BAB IV", "chapter_header 4|-|1"},
      {"BAB IV KETENTUAN PIDANA", "chapter_header 4|KETENTUAN PIDANA|0"},
      {"BAB IV . . .", "chapter_header 4|-|1"},
      {"BAB I\nKETENTUAN UMUM", "chapter_header 1|KETENTUAN UMUM|0"},
      {"BAB IIII", "chapter_header -|-|1"},
      {"Bab IV", "none"},
      {"BAGIAN KEDUA", "part_header 2|-|1"},
      {"Bagian Kesatu Umum", "part_header 1|Umum|0"},
      {"Paragraf 02", "paragraph_header 02|-|1"},
      {"Subparagraf 2 . . .", "none"},
      {"Subparagraf 2", "subparagraph_header 2|-|1"},
  };
  for (const Case& c : cases) {
    HierarchyContext hier;
    // A running article is set beforehand so that both outcomes can be checked: a recognised
    // header must clear it, and a refused text must leave it at 9.
    hier.article_number = "9";
    auto tag = classify_hierarchy_header(c.text, hier);
    std::string got = "none";
    if (tag) {
      // Only three levels are tested by name; any other tag is read from the subparagraph fields.
      const bool chapter = *tag == RegulationStructure::CHAPTER_HEADER,
                 part = *tag == RegulationStructure::PART_HEADER,
                 paragraph = *tag == RegulationStructure::PARAGRAPH_HEADER;
      const auto& number = chapter     ? hier.chapter_number
                           : part      ? hier.part_number
                           : paragraph ? hier.paragraph_number
                                       : hier.subparagraph_number;
      const auto& title = chapter     ? hier.chapter_title
                          : part      ? hier.part_title
                          : paragraph ? hier.paragraph_title
                                      : hier.subparagraph_title;
      // The collecting flag is asked of the whole context. As the context is new for each case, a
      // 1 can only come from the header just read.
      got = std::string(to_string(*tag)) + " " + number.value_or("-") + "|" + title.value_or("-") + "|" +
            (is_collecting_title(hier) ? "1" : "0");
      EXPECT_EQ(hier.article_number, std::nullopt) << c.text;
    } else {
      EXPECT_EQ(hier.article_number, "9") << c.text;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ArticleHeaders, DocumentQuotedAndRomanHeaders) {
  struct Case {
    std::string text;
    bool is_amendment;
    std::optional<std::string> container;
    std::string want;  // tag, article number, target
  };
  // Roman numbers count as articles only in an amendment. A digit may touch the word, as in
  // "Pasal5", but "PasalII" is refused. Text after the number separates headers from references:
  // "Pasal 5 yang" and "Pasal 5 ayat (1) berlaku" run on as sentences, while the capitalised
  // "Ketentuan Umum" is allowed.
  const Case cases[] = {
      {"Pasal I", false, std::nullopt, "none"},
      {"Pasal 1", true, std::nullopt, "article_header 1 -"},
      {"Pasal 5", true, "I", "amendment_target_article_header I 5"},
      {"Pasal 5", false, "7", "amendment_target_article_header 7 5"},
      {"Pasal II", true, std::nullopt, "article_header II -"},
      {"Pasal5", false, std::nullopt, "article_header 5 -"},
      {"PasalII", true, std::nullopt, "none"},
      {"pasal 5", false, std::nullopt, "none"},
      {"PASAL 5", false, std::nullopt, "none"},
      {"Pasal 5 ayat (1) berlaku", false, std::nullopt, "none"},
      {"Pasal 5.", false, std::nullopt, "none"},
      {"Pasal 5 yang", false, std::nullopt, "none"},
      {"Pasal 5a", false, std::nullopt, "none"},
      {"Pasal 5 Ketentuan Umum", false, std::nullopt, "article_header 5 -"},
  };
  for (const Case& c : cases) {
    HierarchyContext hier;
    AmendmentState amend;
    if (c.container) open_amendment_container(amend, *c.container, std::nullopt);
    auto tag = classify_article_header(c.text, hier, amend, c.is_amendment);
    const std::string got = tag ? std::string(to_string(*tag)) + " " + hier.article_number.value_or("-") +
                                      " " + amend.amendment_target.value_or("-")
                                : "none";
    EXPECT_EQ(got, c.want) << c.text;
  }
  AmendmentState omnibus;
  HierarchyContext hier;
  open_amendment_container(omnibus, "7", "UU 1/2000");
  // The same target is met twice under one container.
  for (int i = 0; i < 2; ++i) classify_article_header("Pasal 5", hier, omnibus, false);
  // Targets are kept as a set per container, so the repeated Pasal 5 is recorded once. at() throws
  // if container 7 was never entered, which also fails the test.
  EXPECT_EQ(omnibus.container_targets.at("7"), std::set<std::string>{"5"});
}

}  // namespace
}  // namespace vorn_tessary::parser::id_regulation
