/*
 * Runs the graph generator on chunked corpus documents and on small hand-made chunks, and checks
 * the nodes, edges and generation metadata it writes. Helpers flatten each chunk's graph to text
 * lines such as "Article article:R:5", so that a single comparison covers both content and order.
 * The corpus tests feed chunker output to the generator and pick chunks by section and opening
 * text. The GraphGenerator tests start from one valid article chunk and override single metadata
 * keys to reach a given case. Where logged failures are checked, the capture object has to exist
 * before the generate call that causes them.
 */
#include "vorn_tessary/data_generator/regulation/id_regulation_graph_data_generator.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/chunker/id_regulation/id_regulation_chunker.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::data_generator::regulation {
namespace {

using Lines = std::vector<std::string>;

// The corpus document, chunked as IDRegulationChunker chunks it.
Json corpus_chunks(const std::string& name) {
  // VT_SOURCE_DIR must be defined by the build as a string literal. A file that cannot be opened
  // leaves the buffer empty, and parsing that throws, so a test cannot pass on a missing document.
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/regulation/stamped/" + name + ".elements.json");
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The fixed file id "f" is what the expected property maps below spell out.
  return chunker::id_regulation::IDRegulationChunker().chunk(Json::parse(buffer.str()), {{"file_id", "f"}});
}

// String ids come back bare, others as their JSON text, so a null or numeric id shows up in a
// failed comparison instead of throwing here.
std::string py_id(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// Keeps the order of the node list, so comparing the lines also pins the order in which the
// generator emits nodes.
Lines node_lines(const Json& chunk) {
  Lines out;
  for (const Json& n : chunk["metadata"]["nodes"])
    out.push_back(n["type"].get<std::string>() + " " + py_id(n["id"]));
  return out;
}

// MENTIONS edges are left out by default because mentions() counts them. A position in the result
// is therefore a position in the metadata list only as long as no MENTIONS edge comes earlier.
Lines edge_lines(const Json& chunk, bool with_mentions = false) {
  Lines out;
  for (const Json& e : chunk["metadata"]["edges"]) {
    if (!with_mentions && e["type"] == "MENTIONS") continue;
    out.push_back(e["type"].get<std::string>() + " " + py_id(e["source"]) + " -> " + py_id(e["target"]));
  }
  return out;
}

// The comparison yields a bool, which adds 0 or 1 to the count.
size_t mentions(const Json& chunk) {
  size_t n = 0;
  for (const Json& e : chunk["metadata"]["edges"]) n += e["type"] == "MENTIONS";
  return n;
}

// A chunk by the start of its text and its section type.
const Json& find_chunk(const Json& chunks, const std::string& section, const std::string& begins) {
  // The first match in document order wins, so a prefix need not be unique. The result refers into
  // `chunks`, which has to stay alive while it is used; the tests hold it in a local.
  for (const Json& c : chunks) {
    if (c["metadata"]["section_type"] == section && c["text"].get<std::string>().starts_with(begins))
      return c;
  }
  // Static, so that the returned reference stays valid after a failed search. ADD_FAILURE does not
  // stop the test; reading a key from this constant null then throws.
  static const Json kNone;
  ADD_FAILURE() << "no " << section << " chunk beginning " << begins;
  return kNone;
}

// Follows one ordinary regulation through its front matter, body, explanation and annex, where ids
// made in one chunk are the link targets of another.
TEST(GraphCorpus, StandardRegulation) {
  const Json out = IDRegulationGraphDataGenerator().generate(corpus_chunks("pp_21_2024_arsip_digital"), {});
  const Json& front = out[0];
  // The document's own Regulation comes first, then the revoked one, then those it implements, and
  // the Chunk node last.
  EXPECT_EQ(node_lines(front),
            (Lines{"Regulation PP 21/2024", "Regulation PP 40/2009", "Regulation UUD 1945",
                   "Regulation UU 8/2019", "Chunk " + py_id(front["metadata"]["chunk_id"])}));
  EXPECT_EQ(edge_lines(front), (Lines{"REVOKES PP 21/2024 -> PP 40/2009", "IMPLEMENTS PP 21/2024 -> UUD 1945",
                                      "IMPLEMENTS PP 21/2024 -> UU 8/2019"}));
  // Four mentions for four Regulation nodes: the Chunk node does not mention itself.
  EXPECT_EQ(mentions(front), 4u);
  const std::string chunk_id = front["metadata"]["chunk_id"];
  // Compares the complete node, so an added or missing property fails too. A sub type without a
  // value is expected as null, not left out.
  EXPECT_EQ(front["metadata"]["nodes"][0],
            Json::parse(R"j({"id": "PP 21/2024", "type": "Regulation", "properties": {
      "number": "PP 21/2024", "legislation_type": "PP", "legislation_sub_type": null,
      "about": "PERATURAN PEMERINTAH REPUBLIK INDONESIA NOMOR 21 TAHUN 2024 TENTANG PENGELOLAAN ARSIP DIGITAL PEMERINTAHAN",
      "year": 2024, "date": "2024-03-14", "effective_date": "2024-03-18", "is_amendment": false,
      "status": "berlaku", "chunk_id": ")j" +
                        chunk_id + R"j(", "file_id": "f"}})j"));
  EXPECT_EQ(front["metadata"]["nodes"][1]["properties"], Json::object());  // a stub
  // Index 3 is the first MENTIONS edge, because the three edges between regulations precede it. It
  // carries no "properties" key.
  EXPECT_EQ(front["metadata"]["edges"][3], Json::parse(R"j({"type": "MENTIONS", "source": ")j" + chunk_id +
                                                       R"j(", "target": "PP 21/2024", "source_type": "Chunk",
                                                         "target_type": "Regulation"})j"));
  // With nothing dropped and nothing failed the key is absent, not present with empty lists.
  EXPECT_FALSE(front["metadata"].contains("graph_generation_meta"));

  // The prefix would fit a heading "BAB III" as well; the search relies on chapter II coming
  // first.
  const Json& pasal2 = find_chunk(out, "body", "BAB II");
  // A version id joins the regulation, the article number and the version tag. The tag here equals
  // the effective date 2024-03-18, not the date 2024-03-14 of the front matter.
  const std::string v = "article_version:PP 21/2024:2:2024-03-18";
  // The part id includes its chapter, as in "II:1", so part 1 of another chapter gets a different
  // id. Clause ids include the version tag, so clauses of two versions of an article stay apart.
  EXPECT_EQ(node_lines(pasal2),
            (Lines{"Article article:PP 21/2024:2", "ArticleVersion " + v, "Chapter chapter:PP 21/2024:II",
                   "Part part:PP 21/2024:II:1", "Clause clause:PP 21/2024:2:2024-03-18:1",
                   "Clause clause:PP 21/2024:2:2024-03-18:2", "Clause clause:PP 21/2024:2:2024-03-18:3",
                   "Chunk " + py_id(pasal2["metadata"]["chunk_id"])}));
  // The article hangs from the part, the deepest level present, and not from the chapter as well.
  // The citation "ayat (1)" inside clause 2 becomes an edge between two clauses of the same
  // version.
  EXPECT_EQ(
      edge_lines(pasal2),
      (Lines{"HAS_VERSION article:PP 21/2024:2 -> " + v, "HAS_CHAPTER PP 21/2024 -> chapter:PP 21/2024:II",
             "HAS_PART chapter:PP 21/2024:II -> part:PP 21/2024:II:1",
             "HAS_ARTICLE part:PP 21/2024:II:1 -> article:PP 21/2024:2",
             "HAS_CLAUSE " + v + " -> clause:PP 21/2024:2:2024-03-18:1",
             "HAS_CLAUSE " + v + " -> clause:PP 21/2024:2:2024-03-18:2",
             "HAS_CLAUSE " + v + " -> clause:PP 21/2024:2:2024-03-18:3",
             "CITES clause:PP 21/2024:2:2024-03-18:2 -> clause:PP 21/2024:2:2024-03-18:1"}));
  EXPECT_EQ(mentions(pasal2), 8u);  // the Regulation node too, though another chunk lists it
  const Json& nodes = pasal2["metadata"]["nodes"];
  // The chunk and file ids in the properties record where the chapter was found.
  EXPECT_EQ(nodes[2]["properties"],
            Json::parse(R"j({"id": "chapter:PP 21/2024:II", "regulation_number": "PP 21/2024",
      "chapter_number": "II", "title": "PENYELENGGARAAN ARSIP DIGITAL", "chunk_id": ")j" +
                        py_id(pasal2["metadata"]["chunk_id"]) + R"j(", "file_id": "f"})j"));
  std::vector<std::string> version_keys;
  // Collects the keys in iteration order, so the comparison fixes their sequence as well as the
  // set.
  for (auto& [key, value] : nodes[1]["properties"].items()) version_keys.push_back(key);
  EXPECT_EQ(version_keys, (Lines{"id", "article_id", "version_index", "version_type", "text", "section_type",
                                 "valid_from", "chunk_id", "file_id"}));
  // Index 7 follows HAS_VERSION, HAS_CHAPTER, HAS_PART, HAS_ARTICLE and three HAS_CLAUSE edges.
  const Json& cites = pasal2["metadata"]["edges"][7];
  EXPECT_EQ(cites["source_type"], "Clause");
  // The null article means the citation names a clause alone, which is read as a clause of the
  // citing article.
  EXPECT_EQ(cites["properties"],
            Json::parse(R"j({"citation_type": "intra", "raw": "ayat (1)", "article": null,
      "clause": "1", "source_clause": "2", "chunk_id": ")j" +
                        py_id(pasal2["metadata"]["chunk_id"]) + R"j("})j"));

  // Pasal 3 of the same chapter and part: the shared structure stays in Pasal 2's chunk.
  EXPECT_EQ(edge_lines(find_chunk(out, "body", "Pasal 3")),
            (Lines{"HAS_VERSION article:PP 21/2024:3 -> article_version:PP 21/2024:3:2024-03-18",
                   "HAS_ARTICLE part:PP 21/2024:II:1 -> article:PP 21/2024:3"}));
  // Pasal 6 cites clauses of Pasal 5, which its chunk does not hold: dropped.
  EXPECT_EQ(
      find_chunk(out, "body", "Subparagraf 2")["metadata"]["graph_generation_meta"],
      Json::parse(R"j({"omissions": [{"code": "VORN-KRV-GRAPH-ITEM-DROPPED", "count": 2}], "errors": []})j"));

  const Json& expl2 = find_chunk(out, "explanation", "Pasal 2\n\nAyat (1)");
  // Rebuilds the id as the generator does: the source id, a newline and the chunk text are hashed
  // and the first 16 hex digits kept. The same text under another article thus gets another id.
  const std::string expl_id = "EXPL_" + sha256_hex(v + "\n" + expl2["text"].get<std::string>()).substr(0, 16);
  // The explained ArticleVersion is not listed again here; the edge reaches the node in Pasal 2's
  // chunk by its id alone.
  EXPECT_EQ(node_lines(expl2),
            (Lines{"Explanation " + expl_id, "Chunk " + py_id(expl2["metadata"]["chunk_id"])}));
  EXPECT_EQ(edge_lines(expl2), (Lines{"HAS_EXPLANATION " + v + " -> " + expl_id}));
  const Json& general = find_chunk(out, "explanation", "PENJELASAN");
  // The general elucidation names no article, so its source is the regulation. The 31 characters
  // end at the "E" of the explanation id, which leaves the hash out of the comparison.
  EXPECT_EQ(edge_lines(general)[0].substr(0, 31), "HAS_EXPLANATION PP 21/2024 -> E");
  // The newline in the prefix keeps "LAMPIRAN II" from matching.
  const Json& annex = find_chunk(out, "annex", "LAMPIRAN I\n");
  EXPECT_EQ(node_lines(annex), (Lines{"Chunk " + py_id(annex["metadata"]["chunk_id"])}));
  // There is one MENTIONS edge although the Chunk is the sole node listed.
  EXPECT_EQ(mentions(annex), 1u);
}

// In an amending regulation the articles belong to the regulation being amended: ids are built
// with `a`, while `r` appears as the source of the AMENDS edges.
TEST(GraphCorpus, PureAmendment) {
  const Json out = IDRegulationGraphDataGenerator().generate(
      corpus_chunks("permen_7_2025_perubahan_klasifikasi_arsip"), {});
  const std::string a = "Permen URUSAN KEARSIPAN 3/2022", r = "Permen URUSAN KEARSIPAN 7/2025",
                    t = "2025-02-12";
  // The same pair `r` and `a` is linked by both AMENDS and IMPLEMENTS; the edge type keeps the two
  // apart.
  EXPECT_EQ(edge_lines(out[0]),
            (Lines{"AMENDS " + r + " -> " + a, "IMPLEMENTS " + r + " -> UU 8/2019",
                   "IMPLEMENTS " + r + " -> PP 21/2024", "IMPLEMENTS " + r + " -> Perpres 88/2020",
                   "IMPLEMENTS " + r + " -> " + a}));
  const Json& item1 = find_chunk(out, "body", "1. Ketentuan Pasal 1");
  const std::string v1 = "article_version:" + a + ":1:" + t;
  EXPECT_EQ(node_lines(item1), (Lines{"Article article:" + a + ":1", "ArticleVersion " + v1,
                                      "Chunk " + py_id(item1["metadata"]["chunk_id"])}));
  // The front matter's AMENDS edge leads to the regulation, this one to the new version of a
  // single article. No chapter or part edges are expected.
  EXPECT_EQ(edge_lines(item1), (Lines{"HAS_VERSION article:" + a + ":1 -> " + v1, "AMENDS " + r + " -> " + v1,
                                      "CITES " + v1 + " -> article:" + a + ":1"}));
  const Json& amends = item1["metadata"]["edges"][1];
  // The pairs in braces build a JSON object. The effective date is the same value as the version
  // tag in the ids.
  EXPECT_EQ(amends["properties"], Json({{"operation", "update"}, {"effective_date", t}}));
  EXPECT_EQ(item1["metadata"]["nodes"][1]["properties"]["version_type"], "amended");
  EXPECT_EQ(item1["metadata"]["nodes"][1]["properties"]["operation"], "update");

  const Json& item2 = find_chunk(out, "body", "2. Di antara Pasal 6");
  // The operation decides the version type: "update" gave "amended" above, while "insert" gives
  // "original", as the article has no earlier version.
  EXPECT_EQ(item2["metadata"]["nodes"][1]["properties"]["version_type"], "original");
  EXPECT_EQ(item2["metadata"]["nodes"][1]["properties"]["operation"], "insert");
  // Index 2 comes after the Article and the ArticleVersion.
  EXPECT_EQ(node_lines(item2)[2], "Clause clause:" + a + ":6A:" + t + ":1");

  const Json& item3 = find_chunk(out, "body", "3. Pasal 8 dihapus.");
  // A deleted article still gets a version of its own, so the repeal is recorded in the graph;
  // there are no clause or citation edges.
  EXPECT_EQ(edge_lines(item3), (Lines{"HAS_VERSION article:" + a + ":8 -> article_version:" + a + ":8:" + t,
                                      "AMENDS " + r + " -> article_version:" + a + ":8:" + t}));
  EXPECT_EQ(item3["metadata"]["nodes"][1]["properties"]["version_type"], "repealed");

  // The inserted chapter's own header chunk names no article: unsupported.
  const Json& chapter = find_chunk(out, "body",
                                   "5. Di antara BAB II dan BAB III disisipkan 1 (satu) BAB, yakni BAB IIA "
                                   "sehingga berbunyi sebagai berikut:\n\nPENGELOLAAN");
  // The error is kept in the chunk's own metadata, and the reason "chapter" tells this case from
  // the "group_insert" one tested further down.
  const Json& error = chapter["metadata"]["graph_generation_meta"]["errors"][0];
  EXPECT_EQ(error["code"], "VORN-KRV-GRAPH-GROUP-AMENDMENT-UNSUPPORTED");
  EXPECT_EQ(error["context"]["reason"], "chapter");
  EXPECT_EQ(node_lines(chapter).size(), 1u);  // its Chunk node
  // A changed heading has a different code from an inserted chapter, so the two can be told apart.
  EXPECT_EQ(find_chunk(out, "body",
                       "6. Judul Bagian Kedua")["metadata"]["graph_generation_meta"]["errors"][0]["code"],
            "VORN-KRV-GRAPH-UNHANDLED-CHUNK-SHAPE");

  // The elucidation of item 2 binds to the inserted article's version.
  const Json& expl = find_chunk(out, "explanation", "Angka 2\n\nPasal 6A");
  // 16 is the length of "HAS_EXPLANATION " with its space, so the comparison covers the whole
  // version id and stops before the hashed explanation id.
  EXPECT_EQ(edge_lines(expl)[0].substr(0, 16 + ("article_version:" + a + ":6A:" + t).size()),
            "HAS_EXPLANATION article_version:" + a + ":6A:" + t);
}

// One law that amends three others: the owner in an article's ids changes from chunk to chunk.
TEST(GraphCorpus, OmnibusLaw) {
  const Json out =
      IDRegulationGraphDataGenerator().generate(corpus_chunks("uu_9_2024_penyederhanaan_arsip"), {});
  EXPECT_EQ(edge_lines(out[0]),
            (Lines{"AMENDS UU 9/2024 -> UU 8/2019", "AMENDS UU 9/2024 -> UU 14/2017",
                   "AMENDS UU 9/2024 -> UU 21/2020", "IMPLEMENTS UU 9/2024 -> UUD 1945"}));
  const Json& item = find_chunk(out, "body", "BAB II\n\nPERUBAHAN");
  // The owner is the amended law, UU 8/2019, combined with the version tag 2024-10-10 that the
  // articles of UU 14/2017 share below.
  const std::string v = "article_version:UU 8/2019:4:2024-10-10";
  EXPECT_EQ(
      node_lines(item),
      (Lines{"Article article:UU 8/2019:4", "ArticleVersion " + v, "Clause clause:UU 8/2019:4:2024-10-10:1",
             "Clause clause:UU 8/2019:4:2024-10-10:2", "Chunk " + py_id(item["metadata"]["chunk_id"])}));
  // The chunk opens with the heading of chapter II, yet no Chapter node or HAS_CHAPTER edge
  // results, since the article belongs to another law's structure.
  EXPECT_EQ(edge_lines(item),
            (Lines{"HAS_VERSION article:UU 8/2019:4 -> " + v, "AMENDS UU 9/2024 -> " + v,
                   "HAS_CLAUSE " + v + " -> clause:UU 8/2019:4:2024-10-10:1",
                   "HAS_CLAUSE " + v + " -> clause:UU 8/2019:4:2024-10-10:2",
                   "CITES " + v + " -> article:UU 8/2019:4",
                   "CITES clause:UU 8/2019:4:2024-10-10:2 -> clause:UU 8/2019:4:2024-10-10:1"}));
  // Each item amends the regulation its own host article names.
  EXPECT_EQ(node_lines(find_chunk(out, "body", "Bagian Kedua"))[0], "Article article:UU 14/2017:11");
  // Pasal 1 and Pasal 5 are the law's own articles.
  EXPECT_EQ(node_lines(find_chunk(out, "body", "BAB I KETENTUAN UMUM"))[0], "Article article:UU 9/2024:1");
  // The elucidation must name UU 14/2017, the owner of the amended article. With the omnibus law's
  // own number the edge would miss the article version.
  const Json& expl = find_chunk(out, "explanation", "Angka 1\n\nPasal 11");
  EXPECT_TRUE(
      edge_lines(expl)[0].starts_with("HAS_EXPLANATION article_version:UU 14/2017:11:2024-10-10 -> EXPL_"));
}

// A two-chunk document of regulation R for the cases below.
Json article_chunk(const std::string& chunk_id, const std::string& article, Json extra = Json::object()) {
  // A complete body chunk: with article "5" its version id is "article_version:R:5:T". The chunk
  // index is 2, and the front matter case overrides it with 1.
  Json meta = {
      {"source", "a.pdf"},       {"source_type", "pdf"},     {"loaded_datetime", "2026-01-01 00:00:00"},
      {"file_id", "f"},          {"chunk_id", chunk_id},     {"regulation_id", "R"},
      {"regulation_year", 2024}, {"version_tag", "T"},       {"legislation_type", "PP"},
      {"chunk_index", 2},        {"section_type", "body"},   {"article", article},
      {"operation", nullptr},    {"clauses", Json::array()}, {"citations", Json::array()}};
  // Overrides replace defaults of the same name. A null override is stored as null and does not
  // remove the key; a test for a missing key has to erase it.
  for (auto& [key, value] : extra.items()) meta[key] = value;
  return Json{{"text", "Pasal " + article}, {"structure", "paragraph"}, {"metadata", meta}};
}

TEST(GraphGenerator, OwnedEdgesStayWithEveryChunkThatAssertsThem) {
  // Mended: the chunk id is part of an owned edge's identity, so deleting
  // the first chunk leaves the second chunk's copy.
  const Json citation = {{"type", "intra"},
                         {"raw", "Pasal 9"},
                         {"article", "9"},
                         {"clause", nullptr},
                         {"source_clause", nullptr}};
  const Json extractions = {{"concepts", Json::array({{{"name", "Arsip"}}})}};
  // The two chunks differ in their chunk id alone, so any edge lost from the second was lost to
  // de-duplication.
  const Json doc =
      Json::array({article_chunk("c1", "5", {{"citations", {citation}}, {"extractions", extractions}}),
                   article_chunk("c1b", "5", {{"citations", {citation}}, {"extractions", extractions}})});
  const Json out = IDRegulationGraphDataGenerator().generate(doc, {});
  for (const Json& chunk : out) {
    const Lines edges = edge_lines(chunk);
    // No chunk holds article 9; a citation of a whole article still resolves, because its target
    // id is built from the number.
    EXPECT_NE(std::find(edges.begin(), edges.end(), "CITES article_version:R:5:T -> article:R:9"),
              edges.end());
    EXPECT_NE(std::find(edges.begin(), edges.end(), "MENTIONS_CONCEPT article_version:R:5:T -> Arsip"),
              edges.end());
  }
  // The two are the citation and the concept edge. HAS_VERSION is listed in the first chunk and
  // not repeated.
  EXPECT_EQ(edge_lines(out[1]).size(), 2u);  // structural edges still appear once per document
}

TEST(GraphGenerator, AFailedChunkLeavesNoIdsBehind) {
  // Mended: the first chunk fails after building its Regulation and Article
  // nodes; the second still lists them.
  Json broken = article_chunk("c1", "5");
  // A text where a list is expected makes add_citation_edges throw a TypeError, which must end up
  // as this chunk's coded error and not leave generate.
  broken["metadata"]["citations"] = "not a list";
  const Json out =
      IDRegulationGraphDataGenerator().generate(Json::array({broken, article_chunk("c2", "5")}), {});
  EXPECT_EQ(out[0]["metadata"]["nodes"], Json::array());
  EXPECT_EQ(out[0]["metadata"]["graph_generation_meta"]["errors"][0]["code"],
            "VORN-KRV-GRAPH-PROCESSING-FAILED");
  // Had the failed chunk's ids stayed registered, the Regulation and Article would be missing here
  // and from the whole result.
  EXPECT_EQ(node_lines(out[1]), (Lines{"Regulation R", "Article article:R:5",
                                       "ArticleVersion article_version:R:5:T", "Chunk c2"}));
}

TEST(GraphGenerator, RevokedRegulationsAsTextAreOneId) {
  // Mended: a bare text is one regulation, not one per character; another
  // shape gives none and records the shape failure.
  vorn_tessary::id_regulation::FailureCapture capture;
  // Null removes the default article, leaving a front matter chunk that speaks for the regulation
  // as a whole.
  Json front = article_chunk("c1", "5",
                             {{"section_type", "front_matter"},
                              {"chunk_index", 1},
                              {"article", nullptr},
                              {"revokes_regulations", "PP 40/2009"}});
  EXPECT_EQ(edge_lines(IDRegulationGraphDataGenerator().generate(Json::array({front}), {})[0]),
            (Lines{"REVOKES R -> PP 40/2009"}));
  front["metadata"]["revokes_regulations"] = 40;
  // The wrong shape costs the revocation edges but does not throw. MENTIONS edges are filtered out
  // of this comparison.
  EXPECT_EQ(edge_lines(IDRegulationGraphDataGenerator().generate(Json::array({front}), {})[0]), Lines{});
  // ASSERT ends the test on an empty list, where the back() call that follows would be undefined.
  ASSERT_FALSE(capture.failures.empty());
  EXPECT_EQ(capture.failures.back()["code"], "VORN-KRV-METADATA-SHAPE-INVALID");
}

TEST(GraphGenerator, ArticleNumbersAreNormalisedAlikeForArticlesAndElucidation) {
  // Mended: article "5a " and the elucidation of "5A" meet on one version id.
  Json expl = article_chunk("c2", "5A", {{"section_type", "explanation"}});
  // Normalising removes the space and raises the letter, so "5a " and "5A" both give "5A". Without
  // it the explanation edge would point to a version id no node has.
  const Json out =
      IDRegulationGraphDataGenerator().generate(Json::array({article_chunk("c1", "5a "), expl}), {});
  EXPECT_EQ(node_lines(out[0])[2], "ArticleVersion article_version:R:5A:T");
  // The 38 characters are the 16 of "HAS_EXPLANATION " and the 22 of the version id.
  EXPECT_EQ(edge_lines(out[1])[0].substr(0, 38), "HAS_EXPLANATION article_version:R:5A:T");
}

TEST(GraphGenerator, DocumentAndChunkFailures) {
  vorn_tessary::id_regulation::FailureCapture capture;
  IDRegulationGraphDataGenerator generator;
  EXPECT_EQ(generator.generate(Json::array(), {}), Json::array());
  // No regulation id on the first chunk: the whole document is skipped.
  Json first = article_chunk("c1", "5");
  // An empty id counts as none. The second chunk's valid "R" does not help, as the whole document
  // is skipped.
  first["metadata"]["regulation_id"] = "";
  const Json skipped = generator.generate(Json::array({first, article_chunk("c2", "6")}), {});
  for (const Json& chunk : skipped) {
    EXPECT_EQ(chunk["metadata"]["nodes"], Json::array());
    // A skipped document shows in the captured failures, not in the chunks' metadata.
    EXPECT_FALSE(chunk["metadata"].contains("graph_generation_meta"));
  }
  EXPECT_EQ(capture.failures.back()["code"], "VORN-KRV-GRAPH-SKIP-NO-REGULATION-ID");
  // A later chunk missing a key is emptied alone, naming the key.
  for (const char* key : {"regulation_id", "section_type", "version_tag"}) {
    Json broken = article_chunk("c2", "6");
    broken["metadata"].erase(key);
    // The intact chunk has to come first: without a regulation id on the first chunk the document
    // would be skipped as above.
    const Json out = generator.generate(Json::array({article_chunk("c1", "5"), broken}), {});
    const Json& error = out[1]["metadata"]["graph_generation_meta"]["errors"][0];
    EXPECT_EQ(error["code"], "VORN-KRV-GRAPH-INVALID-CHUNK-METADATA") << key;
    EXPECT_EQ(error["context"]["missingFields"], Json::array({key}));
    EXPECT_EQ(out[1]["metadata"]["edges"], Json::array());
    // One chunk's error must not leak into its neighbour's metadata.
    EXPECT_FALSE(out[0]["metadata"].contains("graph_generation_meta"));
  }
  // An element that is not a dictionary is a caller's error, so it throws instead of being
  // recorded.
  EXPECT_THROW(generator.generate(Json::array({"text"}), {}), TypeError);
}

TEST(GraphGenerator, ContinuationSubChunksAndUnsupportedShapes) {
  const Json out = IDRegulationGraphDataGenerator().generate(
      Json::array(
          {article_chunk("c1", "5", {{"sub_chunk_index", 2}}),
           article_chunk("c2", "6",
                         {{"operation", "insert"},
                          {"target_article", nullptr},
                          {"amendment_group_level", nullptr},
                          {"amends_regulation", "A"}}),
           article_chunk(
               "c3", "6",
               {{"operation", "update"}, {"target_article", "7"}, {"amends_regulations", {"A", "B"}}})}),
      {});
  // A later sub-chunk does not list the article or its version again, but it still gets its Chunk
  // node and the Regulation.
  EXPECT_EQ(node_lines(out[0]), (Lines{"Regulation R", "Chunk c1"}));
  const Json& insert = out[1]["metadata"]["graph_generation_meta"]["errors"][0];
  EXPECT_EQ(insert["code"], "VORN-KRV-GRAPH-GROUP-AMENDMENT-UNSUPPORTED");
  // An insertion with neither target article nor group level cannot be tied to an article, which
  // gives the reason "group_insert".
  EXPECT_EQ(insert["context"]["reason"], "group_insert");
  const Json& multi = out[2]["metadata"]["graph_generation_meta"]["errors"][0];
  // With both "A" and "B" as candidates the owner of article 7 is undecided; the chunk is refused
  // instead of taking the first.
  EXPECT_EQ(multi["code"], "VORN-KRV-GRAPH-MULTI-AMENDS-UNSUPPORTED");
  EXPECT_EQ(multi["context"]["reason"], "multi_amends");
}

TEST(GraphGenerator, ConceptsAndObligations) {
  // The concept with an empty name and the obligation without a source text are meant to be
  // dropped; together they make the count of 2 under one code.
  const Json extractions = {
      {"concepts", Json::array({{{"name", "Arsip"}, {"type", "term"}}, {{"name", ""}}})},
      {"obligations", Json::array({{{"source_text", "wajib menyimpan"}, {"subject", "Instansi"}},
                                   {{"obligation_text", "tanpa sumber"}}})}};
  const Json out = IDRegulationGraphDataGenerator().generate(
      Json::array({article_chunk("c1", "5", {{"extractions", extractions}})}), {});
  const std::string obligation = "OBL_" + sha256_hex("wajib menyimpan").substr(0, 16);
  const Lines nodes = node_lines(out[0]);
  // Indexes 0 to 2 are the Regulation, the Article and its version.
  EXPECT_EQ(nodes[3], "Concept Arsip");
  EXPECT_EQ(nodes[4], "Obligation " + obligation);
  const Json& props = out[0]["metadata"]["nodes"][4]["properties"];
  EXPECT_EQ(props["subject"], "Instansi");
  // A field absent from the extraction is written as an empty text, not left out.
  EXPECT_EQ(props["object"], "");
  EXPECT_EQ(out[0]["metadata"]["graph_generation_meta"]["omissions"],
            Json::parse(R"j([{"code": "VORN-KRV-GRAPH-ITEM-DROPPED", "count": 2}])j"));
  // Concept edges come before obligation edges, so with MENTIONS filtered out the obligation edge
  // is last.
  const Lines edges = edge_lines(out[0]);
  EXPECT_EQ(edges[edges.size() - 1], "CONTAINS_OBLIGATION article_version:R:5:T -> " + obligation);
}

}  // namespace
}  // namespace vorn_tessary::data_generator::regulation
