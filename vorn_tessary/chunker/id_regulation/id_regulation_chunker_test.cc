/*
 * Checks how tagged regulation elements become chunks, from packing against the length limit to
 * the finished metadata, and which coded failures are reported when a document cannot be chunked.
 * Small builders lay an element's own tag and keys over one shared set of document metadata, and
 * most tests pass a JSON array of such elements through the chunker and compare the returned
 * dictionaries. Two tests go below that level, one calling the group packing directly and one the
 * clause and citation reading. Expected ids, pages and list sizes follow from the literal texts
 * and limits in each test, so editing a text can move several expectations at once.
 */
#include "vorn_tessary/chunker/id_regulation/id_regulation_chunker.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/chunker/id_regulation/grouper/grouper_testing.h"
#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

// Holds the required base fields as well as the regulation fields, so an element built from it
// passes the metadata checks. Tests that need a gap or another value change a copy.
const Json kDocument = {{"source", "pp.pdf"},
                        {"source_type", "pdf"},
                        {"loaded_datetime", "2026-01-01 00:00:00"},
                        {"regulation_title", "PERATURAN PEMERINTAH NOMOR 5 TAHUN 2024"},
                        {"regulation_number", "5/2024"},
                        {"regulation_year", 2024},
                        {"regulation_is_amendment", false},
                        {"regulation_legislation_type", "PP"},
                        {"regulation_id", "PP 5/2024"},
                        {"version_tag", "2024-03-18"},
                        {"regulation_date", "2024-03-14"}};

// Builds one element by layering: the base metadata first, then the tag, then `keys`. A later
// layer replaces an earlier one, so `keys` can override a document field. `base` is there for
// tests that vary the document itself.
Json tagged(const std::string& tag, const std::string& text, Json keys = Json::object(),
            Json base = kDocument) {
  Json meta = base;
  meta["regulation_structure"] = tag;
  // Runs last on purpose: set before the base, a test's own values would be lost wherever both
  // hold the same key.
  for (auto& [key, value] : keys.items()) meta[key] = value;
  return Json{{"text", text}, {"structure", "uncategorized"}, {"metadata", meta}};
}

// The number goes both into the heading text and into the metadata, because chunk text is checked
// against the one and chunk ids against the other. The page is set so that tests can tell which
// element a chunk took its page from.
Json article(const std::string& number, int page = 1) {
  return tagged("article_header", "Pasal " + number,
                {{"regulation_article_number", number}, {"page_number", page}});
}

// Keeps the order and the duplicates of the collector, so a comparison also fails when a failure
// is recorded twice or in another order.
std::vector<std::string> codes(const Json& errors) {
  std::vector<std::string> out;
  for (const Json& e : errors) out.push_back(e["code"]);
  return out;
}

// The limit of 1 is accepted, which pins the boundary itself: 0 is the largest refused value.
TEST(IDRegulationChunker, RefusesALimitBelowOne) {
  EXPECT_THROW(IDRegulationChunker(0), InvalidConfigError);
  EXPECT_THROW(IDRegulationChunker(-5), InvalidConfigError);
  EXPECT_EQ(IDRegulationChunker(1).max_chunk_chars(), 1);
}

// Each case must give an empty array, the exact list of codes and the exact context of the last
// failure. The one problem that does not stop chunking, a missing regulation number, is tried
// separately after the loop.
TEST(IDRegulationChunker, DocumentProblemsAreRecordedNotRaised) {
  vorn_tessary::id_regulation::FailureCapture capture;
  IDRegulationChunker chunker;
  struct Case {
    const char* name;
    Json elements;
    std::vector<std::string> codes;
    Json last_context;
  };
  // Not part of the table, since this element still yields chunks; it is used after the loop.
  Json no_number = tagged("body", "x");
  no_number["metadata"].erase("regulation_number");
  Json number_source = tagged("body", "x");
  number_source["metadata"]["source"] = 7;
  // Null and erased are two ways for a field to be missing, and both must be named in
  // `missingFields`, in the order of the required fields.
  Json partial = tagged("body", "x");
  partial["metadata"]["source_type"] = nullptr;
  partial["metadata"].erase("loaded_datetime");
  partial["metadata"]["source"] = "";
  // The element without metadata gets two failures, because it lacks the regulation number as well
  // as the base fields; the partial one keeps its number and gets one. Counts differ by stage: two
  // unknown elements are reported as 2, but the grouping failure reports 3 for four elements,
  // since the unknown one was discarded before grouping.
  const Case cases[] = {
      {"empty",
       Json::array(),
       {"VORN-KRV-CHUNKER-EMPTY-INPUT"},
       {{"stage", "chunker"}, {"operation", "chunk"}}},
      {"null", nullptr, {"VORN-KRV-CHUNKER-EMPTY-INPUT"}, {{"stage", "chunker"}, {"operation", "chunk"}}},
      {"all unknown",
       Json::array({tagged("unknown", "1"), tagged("unknown", "2")}),
       {"VORN-KRV-CHUNKER-NO-VALID-ELEMENTS"},
       {{"stage", "chunker"}, {"operation", "chunk"}, {"elementCount", 2}}},
      {"no metadata",
       Json::array({Json{{"text", "x"}}}),
       {"VORN-KRV-CHUNKER-MISSING-PARSER-METADATA", "VORN-KRV-CHUNKER-MISSING-PARSER-METADATA"},
       {{"stage", "chunker"},
        {"operation", "chunk"},
        {"missingFields", {"source", "source_type", "loaded_datetime"}}}},
      {"partial base",
       Json::array({partial}),
       {"VORN-KRV-CHUNKER-MISSING-PARSER-METADATA"},
       {{"stage", "chunker"}, {"operation", "chunk"}, {"missingFields", {"source_type", "loaded_datetime"}}}},
      {"source not text",
       Json::array({number_source}),
       {"VORN-KRV-CHUNKER-MISSING-PARSER-METADATA"},
       {{"stage", "chunker"}, {"operation", "chunk"}, {"missingFields", {"source"}}}},
      {"bad operation",
       Json::array({tagged("front_matter", "a"), article("I"),
                    tagged("amendment_item_directive", "1.", {{"regulation_amendment_operation", "UPDATE"}}),
                    tagged("unknown", "furniture")}),
       {"VORN-KRV-CHUNKER-GROUPING-FAILED"},
       {{"stage", "chunker"},
        {"operation", "chunk"},
        {"elementCount", 3},
        {"exceptionType", "ValueError"},
        {"reason", "is_amendment=True"}}},
  };
  // Takes each case by value because the table is const and one case has its elements changed
  // below.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // The shared metadata says the regulation is no amendment. Every element is switched here so
    // that the directive with the operation "UPDATE" is grouped as part of an amendment and fails
    // there.
    if (std::string(c.name) == "bad operation") {
      for (Json& e : c.elements) e["metadata"]["regulation_is_amendment"] = true;
    }
    // A fresh collector for each case: failures are appended, so a shared one would carry the
    // codes of earlier cases into the comparison.
    Json errors = Json::array();
    EXPECT_EQ(chunker.chunk(c.elements, Json::object(), &errors), Json::array());
    EXPECT_EQ(codes(errors), c.codes);
    // Must stop the test when it fails, since calling `back()` on an empty array on the next line
    // is undefined.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back()["context"], c.last_context);
    EXPECT_EQ(errors.back()["retryable"], false);
    // Without a collector the answer is the same.
    EXPECT_EQ(chunker.chunk(c.elements, Json::object()), Json::array());
  }
  // A missing regulation number is reported and chunking goes on.
  Json errors = Json::array();
  // Only the first element lacks the number, while the article after it still has "5/2024". The
  // result is "UNKNOWN" all the same, which shows that the document's metadata is read from the
  // first element and not gathered from later ones.
  const Json chunks = chunker.chunk(Json::array({no_number, article("1")}), Json::object(), &errors);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["metadata"]["regulation_number"], "UNKNOWN");
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["context"]["operation"], "read_parser_metadata");
  EXPECT_FALSE(capture.failures.empty());
}

TEST(IDRegulationChunker, NullMetadataReadsAsEmpty) {
  // Mended: an element whose metadata is null is kept, untagged.
  Json stray = {{"text", "tanpa metadata"}, {"metadata", nullptr}};
  // The untagged element joins the front matter open before it, and the article header starts the
  // second chunk. The null metadata is placed second because the first element must supply the
  // document's fields.
  const Json chunks = IDRegulationChunker().chunk(
      Json::array({tagged("front_matter", "PERATURAN"), stray, article("1")}), Json::object());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["text"], "PERATURAN\n\ntanpa metadata");
}

TEST(IDRegulationChunker, FileIdDefaultsToTheDigestOfEveryText) {
  // Has no text and a tag that is discarded, yet must keep its place in the digest: "a", nothing
  // and "b" joined by line feeds give "a\n\nb", with two line feeds and not one.
  Json absent = tagged("unknown", "");
  absent.erase("text");
  const Json elements = Json::array({tagged("front_matter", "a"), absent, tagged("front_matter", "b")});
  IDRegulationChunker chunker;
  const std::string digest = sha256_hex("a\n\nb");
  EXPECT_EQ(chunker.chunk(elements, Json::object())[0]["metadata"]["file_id"], digest);
  EXPECT_EQ(chunker.chunk(elements, {{"file_id", nullptr}})[0]["metadata"]["file_id"], digest);
  EXPECT_EQ(chunker.chunk(elements, {{"file_id", ""}})[0]["metadata"]["chunk_id"],
            "-IDRegulationChunker-PP 5/2024-None-2024-03-18-1");
  Json changed = elements;
  changed[1]["text"] = "furniture";  // a discarded element still counts
  EXPECT_NE(chunker.chunk(changed, Json::object())[0]["metadata"]["file_id"], digest);
}

TEST(IDRegulationChunker, ChunkElementCarriesTheRegulationMetadataInOrder) {
  // These two keys sit on the first element alone, yet are expected on the second chunk, so they
  // must arrive through the document's metadata.
  Json first =
      tagged("front_matter", "PERATURAN",
             {{"original_file_metadata", {{"id", 9}}}, {"regulation_amends_regulations", {"PP 1/2020"}}});
  const Json chunks = IDRegulationChunker().chunk(
      Json::array(
          {first,
           tagged("article_header", "Pasal 7",
                  {{"regulation_article_number", "7"}, {"page_number", 3}, {"coordinates", {1, 2, 3, 4}}}),
           tagged("body", "(1) Lihat Pasal 2 ayat (3).", {{"page_number", 4}})}),
      {{"file_id", "f"}});
  ASSERT_EQ(chunks.size(), 2u);
  const Json& meta = chunks[1]["metadata"];
  std::vector<std::string> keys;
  // Collected in iteration order. The expected list is not alphabetical, so this comparison also
  // requires a Json type that keeps insertion order.
  for (auto& [key, value] : meta.items()) keys.push_back(key);
  // The first 23 keys belong to the document and end at "effective_date"; the 27 from "chapter" on
  // are CHUNK_METADATA_KEYS in the same order. A key added to that array must be added here at the
  // same place.
  EXPECT_EQ(keys, (std::vector<std::string>{"source",
                                            "source_type",
                                            "loaded_datetime",
                                            "original_file_metadata",
                                            "file_id",
                                            "chunk_id",
                                            "title",
                                            "regulation_number",
                                            "regulation_id",
                                            "regulation_title",
                                            "regulation_year",
                                            "version_tag",
                                            "is_amendment",
                                            "amends_regulation",
                                            "amends_regulations",
                                            "revokes_regulations",
                                            "legal_bases",
                                            "legislation_type",
                                            "legislation_sub_type",
                                            "about",
                                            "issue_date",
                                            "enacted_date",
                                            "effective_date",
                                            "chapter",
                                            "chapter_title",
                                            "part",
                                            "part_title",
                                            "paragraph",
                                            "paragraph_title",
                                            "subparagraph",
                                            "subparagraph_title",
                                            "article",
                                            "section_type",
                                            "clauses",
                                            "citations",
                                            "page",
                                            "position",
                                            "amendment_item_number",
                                            "operation",
                                            "target_article",
                                            "amendment_group_level",
                                            "amendment_group_number",
                                            "amendment_group_title",
                                            "amendment_group_parent_chapter",
                                            "amendment_group_parent_part",
                                            "amendment_group_parent_paragraph",
                                            "annex_number",
                                            "chunk_index",
                                            "sub_chunk_index",
                                            "order"}));
  EXPECT_EQ(chunks[1]["text"], "Pasal 7\n\n(1) Lihat Pasal 2 ayat (3).");
  EXPECT_EQ(chunks[1]["structure"], "paragraph");
  EXPECT_EQ(meta["chunk_id"], "f-IDRegulationChunker-PP 5/2024-7-2024-03-18-2");
  EXPECT_EQ(meta["title"], "PERATURAN PEMERINTAH NOMOR 5 TAHUN 2024");
  EXPECT_EQ(meta["issue_date"], "2024-03-14");
  EXPECT_EQ(meta["enacted_date"], nullptr);
  EXPECT_EQ(meta["amends_regulation"], nullptr);  // not an amendment
  EXPECT_EQ(meta["amends_regulations"], Json::array({"PP 1/2020"}));
  EXPECT_EQ(meta["original_file_metadata"], Json({{"id", 9}}));
  EXPECT_EQ(meta["section_type"], "body");
  // The header is on page 3 and the body on page 4: the chunk takes the page of its first element.
  // Only the header has coordinates, so the position list below has one entry although the chunk
  // has two elements.
  EXPECT_EQ(meta["page"], 3);
  EXPECT_EQ(meta["position"], Json::parse(R"j([{"coordinates": [1, 2, 3, 4], "page_number": 3}])j"));
  EXPECT_EQ(meta["clauses"], Json::parse(R"j([{"clause": "1", "text": "Lihat Pasal 2 ayat (3)."}])j"));
  // `clause` is the cited one, 3, and `source_clause` the one in which the citation stands, 1.
  EXPECT_EQ(meta["citations"], Json::parse(R"j([{"type": "intra", "raw": "Pasal 2 ayat (3)", "article": "2",
                                                 "clause": "3", "source_clause": "1"}])j"));
  EXPECT_EQ(meta["chunk_index"], 2);
  EXPECT_EQ(meta["order"], 2.0);
  // Needs its own check because a JSON integer 2 compares equal to 2.0, so the line above would
  // pass for either type.
  EXPECT_TRUE(meta["order"].is_number_float());
}

TEST(IDRegulationChunker, TitleAndAmendedRegulationRules) {
  struct Case {
    Json title;
    Json regulation_id;
    bool is_amendment;
    Json amends;
    Json want_title;
    Json want_amends;
  };
  // A blank title falls back to the regulation id, while `regulation_title` keeps the text as
  // given. `amends_regulation` is filled only for an amendment with exactly one target: one entry
  // gives "PP 1/2020", two give null.
  const Case cases[] = {
      {"   ", "PP 5/2024", false, Json::array(), "PP 5/2024", nullptr},
      {"", nullptr, true, Json::array({"PP 1/2020"}), nullptr, "PP 1/2020"},
      {"T", "PP 5/2024", true, Json::array({"PP 1/2020", "PP 2/2020"}), "T", nullptr},
  };
  for (const Case& c : cases) {
    Json doc = kDocument;
    doc["regulation_title"] = c.title;
    doc["regulation_id"] = c.regulation_id;
    doc["regulation_is_amendment"] = c.is_amendment;
    doc["regulation_amends_regulations"] = c.amends;
    const Json meta = IDRegulationChunker().chunk(Json::array({tagged("front_matter", "x", {}, doc)}),
                                                  {{"file_id", "f"}})[0]["metadata"];
    EXPECT_EQ(meta["title"], c.want_title);
    EXPECT_EQ(meta["regulation_title"], c.title);
    EXPECT_EQ(meta["amends_regulation"], c.want_amends);
    if (c.regulation_id.is_null()) {
      // The first "None" stands for the null regulation id, the second for the article number that
      // front matter does not have.
      EXPECT_EQ(meta["chunk_id"], "f-IDRegulationChunker-None-None-2024-03-18-1");
    }
  }
}

TEST(IDRegulationChunker, PacksOversizeGroupsOnElementBoundaries) {
  // Stripped lengths against a limit of 10; "-" is a whitespace-only text.
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> want;  // the texts of each slice
  };
  // Two characters are counted for the blank line between texts: 4+2+4 is 10 and fits, 4+2+5 is 11
  // and splits, 4+2+1+2+1 is 10 again. The 11 characters of "bbbbbb bbbb" are cut at the space,
  // and the pieces stay alone: "bbbb" and "ccc" would fit at 9 but are not joined. A blank text
  // between two slices is dropped, but kept when the whole group fits. No elements give one empty
  // slice, not zero slices.
  const Case cases[] = {
      {{"aaaa", "bbbb"}, {{"aaaa", "bbbb"}}},
      {{"aaaa", "bbbbb"}, {{"aaaa"}, {"bbbbb"}}},
      {{"aaaa", "b", "c"}, {{"aaaa", "b", "c"}}},
      {{"  aaaa  ", "bbbb\n"}, {{"  aaaa  ", "bbbb\n"}}},
      {{"aaaaaaaaaa", "b"}, {{"aaaaaaaaaa"}, {"b"}}},
      {{"aaa", "bbbbbb bbbb", "ccc"}, {{"aaa"}, {"bbbbbb"}, {"bbbb"}, {"ccc"}}},
      {{"aaaaaa", " ", "cccccc"}, {{"aaaaaa"}, {"cccccc"}}},
      {{"aaa", " ", "ccc"}, {{"aaa", " ", "ccc"}}},
      {{" ", ""}, {{" ", ""}}},
      {{}, {{}}},
  };
  IDRegulationChunker chunker(10);
  for (const Case& c : cases) {
    Json elements = Json::array();
    for (const std::string& t : c.texts)
      elements.push_back({{"text", t}, {"metadata", {{"page_number", 1}}}});
    // Owns the cut copies that slices refer to, so it must live until the slices have been read.
    std::vector<std::unique_ptr<RegulationElement>> pieces;
    std::vector<std::vector<std::string>> got;
    for (const ElementList& slice : chunker.accumulate_group_subchunks(element_refs(elements), pieces)) {
      got.emplace_back();
      for (ElementRef e : slice) {
        got.back().emplace_back(e->text);
        EXPECT_EQ(metadata_of(*e).page_number(), 1);  // pieces read their element's metadata
      }
    }
    EXPECT_EQ(got, c.want) << elements.dump();
  }
}

TEST(IDRegulationChunker, SplitBodyGroupKeepsItsStructureOnTheFirstSubChunk) {
  const Json elements = Json::array({
      tagged("front_matter", "PERATURAN"),
      article("5"),
      tagged("body", "(1) Menurut Pasal 2 ayat (1) berlaku.", {{"page_number", 1}}),
      tagged("body", "(2) Sebagaimana dimaksud pada ayat (1).", {{"page_number", 2}}),
      tagged("annex_header", "LAMPIRAN"),
      tagged("annex", "Pasal 3 ayat (1) tabel"),
  });
  // With a limit of 50, the header (7) and the first clause (37) make 46 with the separator and
  // stay together. Adding the second clause (39) would make 87, so it becomes the next sub-chunk.
  // The annex, 8+2+22, fits whole, which gives four chunks with the front matter.
  const Json chunks = IDRegulationChunker(50).chunk(elements, {{"file_id", "f"}});
  ASSERT_EQ(chunks.size(), 4u);
  const Json& first = chunks[1]["metadata"];
  const Json& second = chunks[2]["metadata"];
  EXPECT_EQ(first["sub_chunk_index"], 1);
  EXPECT_EQ(second["sub_chunk_index"], 2);
  EXPECT_EQ(first["clauses"].size(), 2u);  // the whole article's
  EXPECT_EQ(first["citations"].size(), 2u);
  // Clause 2 is therefore listed on both sub-chunks; adding up clauses over the chunks of a split
  // article counts it twice.
  EXPECT_EQ(second["clauses"].size(), 1u);  // its own text's
  EXPECT_EQ(first["page"], 1);
  EXPECT_EQ(second["page"], 2);
  // The last number is the chunk's index in the whole document, 2 and 3 here, not the sub-chunk
  // index 1 and 2. It is the only part that keeps the ids of one split article apart.
  EXPECT_EQ(first["chunk_id"], "f-IDRegulationChunker-PP 5/2024-5-2024-03-18-2");
  EXPECT_EQ(second["chunk_id"], "f-IDRegulationChunker-PP 5/2024-5-2024-03-18-3");
  EXPECT_EQ(chunks[3]["metadata"]["citations"], Json::array());  // annex text is not scanned
  EXPECT_EQ(chunks[3]["metadata"]["section_type"], "annex");
  // Null marks a group that was not split, so a reader can tell it from the first piece of a split
  // one.
  EXPECT_TRUE(chunks[0]["metadata"]["sub_chunk_index"].is_null());
}

TEST(DeriveClausesAndCitations, DropsOnlyACitationOfTheOwnHeader) {
  struct Case {
    const char* text;
    Json article;
    size_t citations;
  };
  // Each count is what remains after the header rule. The first text names article 5 twice and
  // keeps one. In the last, the line opens with "Pasal 12" and the article is "1", but the first
  // citation is of article 12 and not of the chunk's own article, so both stay.
  const Case cases[] = {
      {"Pasal 5\n(1) Isi menurut Pasal 5.", "5", 1},  // the header goes, the later mention stays
      {"  Pasal 5 ayat (2) dan lain", "5", 1},        // a clause reference stays
      {"Isi menurut Pasal 5.", "5", 1},               // no header line
      {"Pasal 5\nIsi", nullptr, 1},                   // no article number
      {"x\n   Pasal 12 dan Pasal 1", "1", 2},         // a prefix test: "Pasal 1" starts "Pasal 12"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(derive_clauses_and_citations(c.text, "body", c.article).second.size(), c.citations);
  }
  // The text opens with a clause number, so the empty list comes from the section type and not
  // from a lack of clauses.
  EXPECT_TRUE(derive_clauses_and_citations("(1) Pasal 2 ayat (1)", "explanation", "3").first.empty());
}

}  // namespace
}  // namespace vorn_tessary::chunker::id_regulation
