// The regulation corpus, stamped as the structure parser stamps it
// (testdata/regulation/stamp.py), chunks to the article groups its sources
// lay out.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/id_regulation/id_regulation_chunker.h"
#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

// Loads a corpus file whose elements already carry the parser's marks, ready for the chunker. A
// file that cannot be opened leaves the buffer empty, and Json::parse then throws, so a missing
// file fails the test.
Json stamped(const std::string& name) {
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/regulation/stamped/" + name + ".elements.json");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return Json::parse(buffer.str());
}

// One expected chunk: its article, section type, amendment item as
// "item/operation/target" ("" when the chunk carries none), and the start
// and end of its text.
struct Row {
  const char* article;  // nullptr: no article
  const char* section;
  const char* item;
  const char* begins;
  const char* ends;
};

// Folds three metadata fields into one string, so a row can state them together. A null among them
// prints as "None": item 4 without an operation on article 9 gives "4/None/9". All three keys must
// be present, since operator[] on a const Json does not add a missing one.
std::string item_of(const Json& meta) {
  if (meta["amendment_item_number"].is_null() && meta["operation"].is_null() &&
      meta["target_article"].is_null()) {
    return "";
  }
  return py_str(meta["amendment_item_number"]) + "/" + py_str(meta["operation"]) + "/" +
         py_str(meta["target_article"]);
}

// Checks the chunks against the rows one by one, in document order. The sizes are asserted first
// because the loop uses one index for both lists.
void expect_chunks(const Json& chunks, const std::vector<Row>& rows) {
  ASSERT_EQ(chunks.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& meta = chunks[i]["metadata"];
    const std::string text = chunks[i]["text"];
    // Counts from 1, as chunk_index does, so a failure message names the chunk by its own number.
    SCOPED_TRACE("chunk " + std::to_string(i + 1) + ": " + text.substr(0, 60));
    // Both arms are made Json so that a missing article compares with JSON null and the null
    // pointer never reaches a string constructor.
    EXPECT_EQ(meta["article"], rows[i].article ? Json(rows[i].article) : Json(nullptr));
    EXPECT_EQ(meta["section_type"], rows[i].section);
    EXPECT_EQ(item_of(meta), rows[i].item);
    // The two edges are where a wrong cut between groups shows; the text between them is not
    // compared.
    EXPECT_TRUE(text.starts_with(rows[i].begins)) << text;
    EXPECT_TRUE(text.ends_with(rows[i].ends)) << text;
    EXPECT_EQ(meta["chunk_index"], i + 1);
    // Null means that the group was not split for size. This holds for the tables here, which use
    // the default limit; the test with a limit of 300 covers the numbered parts.
    EXPECT_TRUE(meta["sub_chunk_index"].is_null());
  }
}

// The elucidation repeats the article numbers of the body, so article 4 appears in two rows and
// only the section type tells them apart. Its opening and the annexes belong to no article and
// carry null.
TEST(RegulationCorpus, StandardRegulationChunksPerArticleElucidationAndAnnex) {
  const Json chunks = IDRegulationChunker().chunk(stamped("pp_21_2024_arsip_digital"), Json::object());
  expect_chunks(
      chunks,
      {
          {nullptr, "front_matter", "", "SALINAN\n\nPERATURAN PEMERINTAH",
           "TENTANG PENGELOLAAN ARSIP DIGITAL PEMERINTAHAN."},
          {"1", "body", "", "BAB I\n\nKETENTUAN UMUM\n\nPasal 1\n\n", "di bidang kearsipan."},
          {"2", "body", "", "BAB II\n\nPENYELENGGARAAN\n\nARSIP DIGITAL\n\nBagian Kesatu\n\nUmum\n\nPasal 2",
           "membidangi kesekretariatan."},
          {"3", "body", "", "Pasal 3\n\n", "d. keamanan."},
          {"4", "body", "", "Bagian Kedua Penyimpanan\n\nParagraf 1\n\nMedia Penyimpanan\n\nPasal 4",
           "diatur dengan Peraturan Menteri."},
          {"5", "body", "", "Paragraf 2 Format Berkas\n\nSubparagraf 1\n\nFormat Naskah\n\nPasal 5",
           "dari Peraturan Pemerintah ini."},
          {"6", "body", "", "Subparagraf 2 Format Gambar dan Suara\n\nPasal 6", "ayat (1) dan ayat (2)."},
          {"7", "body", "", "BAB III PENGAWASAN\n\nPasal 7", "Instansi Pemerintah yang bersangkutan."},
          {"8", "body", "", "Pasal 8\n\n", "ketentuan peraturan perundang-undangan."},
          {"9", "body", "", "BAB IV\n\nKETENTUAN PENUTUP\n\nPasal 9",
           "dicabut dan dinyatakan tidak berlaku."},
          {"10", "body", "", "Pasal 10\n\n", "mulai berlaku pada tanggal diundangkan."},
          {nullptr, "explanation", "", "PENJELASAN\n\nATAS", "II. PASAL DEMI PASAL"},
          {"1", "explanation", "", "Pasal 1\n\nCukup jelas.", "Pasal 1\n\nCukup jelas."},
          {"2", "explanation", "", "Pasal 2\n\nAyat (1)", "Ayat (3)\n\nCukup jelas."},
          {"3", "explanation", "", "Pasal 3 Cukup jelas.", "Pasal 3 Cukup jelas."},
          {"4", "explanation", "", "Pasal 4\n\nAyat (1)\n\nHuruf a",
           "Huruf c\n\nCukup jelas.\n\nAyat (2)\n\nCukup jelas."},
          {"5", "explanation", "", "Pasal 5\n\nAyat (1)", "Ayat (2)\n\nCukup jelas."},
          {"6", "explanation", "", "Pasal 6\n\n", "Cukup jelas."},
          {"7", "explanation", "", "Pasal 7\n\n", "Cukup jelas."},
          {"8", "explanation", "", "Pasal 8\n\n", "Cukup jelas."},
          {"9", "explanation", "", "Pasal 9\n\nHuruf a", "Huruf c\n\nCukup jelas."},
          {"10", "explanation", "", "Pasal 10\n\nCukup jelas.",
           "TAMBAHAN LEMBARAN NEGARA REPUBLIK INDONESIA NOMOR 6890"},
          {nullptr, "annex", "", "LAMPIRAN I\n\nPERATURAN PEMERINTAH", "ttd.\n\nBAYU ADIWANGSA"},
          {nullptr, "annex", "", "LAMPIRAN II PERATURAN PEMERINTAH", "Pelaksana, ____ Saksi, ____"},
          {nullptr, "annex", "", "LAMPIRAN III DAFTAR ISIAN ALIH MEDIA", "ttd.\n\nBAYU ADIWANGSA"},
      });
  // The checks from here on index the chunks by row: 0 is the front matter, 1 to 10 the articles,
  // 11 the opening of the elucidation, 12 to 21 its articles, and 22 to 24 the annexes. A row
  // added to the table shifts all that follow.
  EXPECT_EQ(chunks[1]["metadata"]["chapter"], "I");
  EXPECT_EQ(chunks[1]["metadata"]["chapter_title"], "KETENTUAN UMUM");
  // The title stands in two elements, "PENYELENGGARAAN" and "ARSIP DIGITAL", which the metadata
  // joins with a blank while the chunk text keeps them apart.
  EXPECT_EQ(chunks[2]["metadata"]["chapter_title"], "PENYELENGGARAAN ARSIP DIGITAL");
  // The ordinal word of "Bagian Kesatu" is stored as a digit, whereas chapter and annex numbers
  // stay Roman.
  EXPECT_EQ(chunks[2]["metadata"]["part"], "1");
  EXPECT_EQ(chunks[5]["metadata"]["subparagraph"], "1");
  EXPECT_EQ(chunks[22]["metadata"]["annex_number"], "I");
  EXPECT_EQ(chunks[24]["metadata"]["annex_number"], "III");
  // Clauses of Pasal 2 and the bare clause reference in (2); the coordinated clause
  // of Pasal 6; the tax category of Pasal 8 is no citation.
  EXPECT_EQ(chunks[2]["metadata"]["clauses"].size(), 3u);
  // A bare clause names no article, so its article is null; source_clause "2" tells which clause
  // of Pasal 2 the reference stands in.
  EXPECT_EQ(chunks[2]["metadata"]["citations"],
            Json::parse(
                R"j([{"type":"intra","raw":"ayat (1)","article":null,"clause":"1","source_clause":"2"}])j"));
  // "dan ayat (2)" takes article 5 from the citation before it. The null source_clause means that
  // both stand in text outside any numbered clause.
  EXPECT_EQ(
      chunks[6]["metadata"]["citations"],
      Json::parse(
          R"j([{"type":"intra","raw":"Pasal 5 ayat (1)","article":"5","clause":"1","source_clause":null},
                            {"type":"intra","raw":"dan ayat (2)","article":"5","clause":"2","source_clause":null}])j"));
  EXPECT_EQ(chunks[8]["metadata"]["citations"], Json::array());
  // Row 12 is the elucidation of Pasal 1. Without clauses the field is an empty array, not null.
  EXPECT_EQ(chunks[12]["metadata"]["clauses"], Json::array());
  // No file_id is given here, so the first 64 characters are left out of the comparison. What
  // follows is fixed: the chunker, the regulation, the article, its date and the chunk's place, 2
  // for index 1.
  EXPECT_EQ(chunks[1]["metadata"]["chunk_id"].get<std::string>().substr(64),
            "-IDRegulationChunker-PP 21/2024-1-2024-03-18-2");
}

TEST(RegulationCorpus, PureAmendmentChunksPerItemAndTargetArticle) {
  const Json chunks =
      IDRegulationChunker().chunk(stamped("permen_7_2025_perubahan_klasifikasi_arsip"), Json::object());
  expect_chunks(
      chunks,
      {
          {nullptr, "front_matter", "", "SALINAN\n\nPERATURAN MENTERI", "TENTANG KLASIFIKASI ARSIP DINAMIS."},
          {"I", "body", "", "Pasal I\n\nBeberapa ketentuan", "diubah sebagai berikut:"},
          {"I", "body", "1/update/1", "1. Ketentuan Pasal 1 angka 3", "di bidang kearsipan."},
          {"I", "body", "2/insert/6A", "2. Di antara Pasal 6 dan Pasal 7",
           "dicantumkan dalam metadata Arsip Digital."},
          {"I", "body", "3/delete/8", "3. Pasal 8 dihapus.", "3. Pasal 8 dihapus."},
          // The skipped item keeps only the restated header that follows it.
          {"I", "body", "4/None/9", "Pasal 9", "Pasal 9"},
          // The inserted chapter: its title stays with the directive, its header
          // leads every inserted article.
          {"I", "body", "5/insert/None", "5. Di antara BAB II dan BAB III", "PENGELOLAAN ARSIP VITAL"},
          {"I", "body", "5/insert/10A",
           "5. Di antara BAB II dan BAB III disisipkan 1 (satu) BAB, yakni BAB IIA sehingga berbunyi sebagai "
           "berikut:\n\nBAB IIA\n\nPasal 10A",
           "keberlangsungan pelayanan."},
          {"I", "body", "5/insert/10B",
           "5. Di antara BAB II dan BAB III disisipkan 1 (satu) BAB, yakni BAB IIA sehingga berbunyi sebagai "
           "berikut:\n\nBAB IIA\n\nPasal 10B",
           "dalam 1 (satu) tahun."},
          {"I", "body", "6/update/None", "6. Judul Bagian Kedua",
           "Bagian Kedua\n\nPemusnahan Arsip Elektronik"},
          {"I", "body", "7/update/12", "7. Ketentuan ayat (2) Pasal 12", "tidak dapat dipulihkan kembali."},
          {"I", "body", "8/insert/12A", "8. Setelah Pasal 12 ditambahkan",
           "ditandatangani secara elektronik."},
          {"II", "body", "", "Pasal II\n\n", "dicabut dan dinyatakan tidak berlaku."},
          {"III", "body", "", "Pasal III\n\n", "mulai berlaku pada tanggal diundangkan."},
          // The text after "Angka 6" waits for a target header that never comes.
          {nullptr, "explanation", "", "PENJELASAN\n\nATAS",
           "II. PASAL DEMI PASAL\n\nJudul Bagian Kedua dalam BAB III diubah untuk menyelaraskan istilah "
           "dengan Peraturan Pemerintah Nomor 21 Tahun 2024."},
          {"I", "explanation", "1/None/1", "Pasal I\n\nAngka 1\n\nPasal 1", "Cukup jelas."},
          {"I", "explanation", "2/None/6A", "Angka 2\n\nPasal 6A", "Ayat (2)\n\nCukup jelas."},
          {"I", "explanation", "3/None/8", "Angka 3 Pasal 8 Cukup jelas.", "Angka 3 Pasal 8 Cukup jelas."},
          {"I", "explanation", "4/None/9", "Angka 4\n\nPasal 9", "Cukup jelas."},
          {"I", "explanation", "5/None/10A", "Pasal I Angka 5\n\nPasal 10A",
           "kelangsungan operasional instansi."},
          {"I", "explanation", "5/None/10B", "Pasal 10B\n\nCukup jelas.", "Cukup jelas.\n\nAngka 6"},
          {"I", "explanation", "7/None/12", "Angka 7\n\nPasal 12", "Cukup jelas."},
          {"I", "explanation", "8/None/12A", "Angka 8\n\nPasal 12A", "Cukup jelas."},
          {"II", "explanation", "", "Pasal II\n\nCukup jelas.", "Pasal II\n\nCukup jelas."},
          {"III", "explanation", "", "Pasal III\n\nCukup jelas.", "Pasal III\n\nCukup jelas."},
      });
  // This regulation amends a single other one, so every chunk names it, even the front matter, the
  // closing articles and the elucidation.
  for (const Json& chunk : chunks) {
    EXPECT_EQ(chunk["metadata"]["amends_regulation"], "Permen URUSAN KEARSIPAN 3/2022");
  }
  // Chunk 6 is the directive of item 5. Its target is a whole chapter, so target_article is null
  // and the group fields say what is inserted instead.
  EXPECT_EQ(chunks[6]["metadata"]["amendment_group_level"], "chapter");
  EXPECT_EQ(chunks[6]["metadata"]["amendment_group_number"], "IIA");
  EXPECT_EQ(chunks[6]["metadata"]["amendment_group_title"], "PENGELOLAAN ARSIP VITAL");
  // Item 6 changes the heading of a part. A part number does not identify a part by itself, so the
  // parent chapter is recorded with it.
  EXPECT_EQ(chunks[9]["metadata"]["amendment_group_level"], "part");
  EXPECT_EQ(chunks[9]["metadata"]["amendment_group_parent_chapter"], "III");
}

// Here several host articles each amend a different law, and their items count from 1 again in
// each: "1/update/4" under article 2 and "1/update/11" under article 3. An item number therefore
// identifies a change only together with its host article. In the elucidation a bare host header
// such as "Pasal 2" makes a chunk before those of its items.
TEST(RegulationCorpus, OmnibusLawSplitsEachHostArticlePerAmendmentItem) {
  const Json chunks = IDRegulationChunker().chunk(stamped("uu_9_2024_penyederhanaan_arsip"), Json::object());
  expect_chunks(
      chunks,
      {
          {nullptr, "front_matter", "", "SALINAN\n\nUNDANG-UNDANG", "DAN DOKUMEN PUBLIK."},
          {"1", "body", "", "BAB I KETENTUAN UMUM\n\nPasal 1", "di bidang pengelolaan arsip."},
          {"2", "body", "1/update/4", "BAB II\n\nPERUBAHAN ATAS", "diberikan tanpa dipungut biaya."},
          {"2", "body", "2/insert/15A", "2. Di antara Pasal 15 dan Pasal 16", "Arsip Publik secara daring."},
          {"2", "body", "3/delete/27", "3. Pasal 27 dihapus.", "3. Pasal 27 dihapus."},
          {"3", "body", "1/update/11", "Bagian Kedua\n\nLayanan Perpustakaan Daerah\n\nPasal 3",
           "melalui layanan daring."},
          {"3", "body", "2/update/18", "2. Ketentuan ayat (3) Pasal 18 dihapus.",
           "2. Ketentuan ayat (3) Pasal 18 dihapus."},
          {"4", "body", "1/update/None", "Bagian Ketiga\n\nDokumen Kependudukan Digital\n\nPasal 4",
           "BAB IV\n\nPEMBINAAN DAN PENGAWASAN DOKUMEN DIGITAL"},
          {"4", "body", "2/update/30", "2. Ketentuan Pasal 30",
           "Dokumen Kependudukan Digital oleh perangkat daerah."},
          {"5", "body", "", "BAB III\n\nKETENTUAN PENUTUP\n\nPasal 5",
           "mulai berlaku pada tanggal diundangkan."},
          // The text under "Angka 1" of Pasal 4 names no target article.
          {nullptr, "explanation", "", "PENJELASAN\n\nATAS", "II. PASAL DEMI PASAL\n\nCukup jelas."},
          {"1", "explanation", "", "Pasal 1\n\nCukup jelas.", "Pasal 1\n\nCukup jelas."},
          {"2", "explanation", "", "Pasal 2", "Pasal 2"},
          {"2", "explanation", "1/None/4", "Angka 1\n\nPasal 4", "Ayat (2)\n\nCukup jelas."},
          {"2", "explanation", "2/None/15A", "Angka 2\n\nPasal 15A", "Cukup jelas."},
          {"2", "explanation", "3/None/27", "Angka 3\n\nPasal 27", "Cukup jelas."},
          {"3", "explanation", "", "Pasal 3", "Pasal 3"},
          {"3", "explanation", "1/None/11", "Angka 1\n\nPasal 11", "Cukup jelas."},
          {"3", "explanation", "2/None/18", "Angka 2\n\nPasal 18", "Cukup jelas."},
          {"4", "explanation", "", "Pasal 4", "Pasal 4"},
          {"4", "explanation", "2/None/30", "Angka 2\n\nPasal 30", "Cukup jelas."},
          {"5", "explanation", "", "Pasal 5\n\nCukup jelas.",
           "TAMBAHAN LEMBARAN NEGARA REPUBLIK INDONESIA NOMOR 6990"},
      });
  // One entry for each of the 22 rows, in the same order. The law follows the host article:
  // article 2 amends UU 8/2019, article 3 UU 14/2017 and article 4 UU 21/2020, in the body and in
  // the elucidation alike. Articles 1 and 5 amend nothing and stay null. Entry 10, the opening of
  // the elucidation, carries the law of article 4, whose text under "Angka 1" ends up in that
  // chunk.
  const std::vector<Json> amends = {nullptr,      nullptr,      "UU 8/2019",  "UU 8/2019",  "UU 8/2019",
                                    "UU 14/2017", "UU 14/2017", "UU 21/2020", "UU 21/2020", nullptr,
                                    "UU 21/2020", nullptr,      "UU 8/2019",  "UU 8/2019",  "UU 8/2019",
                                    "UU 8/2019",  "UU 14/2017", "UU 14/2017", "UU 14/2017", "UU 21/2020",
                                    "UU 21/2020", nullptr};
  for (size_t i = 0; i < amends.size(); ++i) {
    EXPECT_EQ(chunks[i]["metadata"]["amends_regulation"], amends[i]) << "chunk " << i + 1;
  }
  // The chapter and part headers stand before Pasal 2, so they lead the text of its first item,
  // and their numbers are in that chunk's metadata too.
  EXPECT_EQ(chunks[2]["metadata"]["chapter"], "II");
  EXPECT_EQ(chunks[2]["metadata"]["part"], "1");
  // Chunk 7 is item 1 of article 4, which rewrites a chapter heading: no target article, but a
  // group level and a title.
  EXPECT_EQ(chunks[7]["metadata"]["amendment_group_level"], "chapter");
  EXPECT_EQ(chunks[7]["metadata"]["amendment_group_title"], "PEMBINAAN DAN PENGAWASAN DOKUMEN DIGITAL");
}

// The rows show what the damage costs: 12 chunks against the 25 of the undamaged copy. Articles 3
// and 8 have no row, and the row of article 2 now ends in "d. keamanan.", the last words of
// article 3. No row has the section type "explanation".
TEST(RegulationCorpus, DamagedCopyKeepsEveryArticleTextInSomeGroup) {
  // Pasal 3 lost its number and Pasal 8 its page: their text joins the
  // article before; the misread PENJELASAN leaves the elucidation in the
  // closing block, which no group takes.
  const Json chunks = IDRegulationChunker().chunk(stamped("pp_21_2024_arsip_digital_rusak"), Json::object());
  expect_chunks(
      chunks,
      {
          {nullptr, "front_matter", "", "SALINAN\n\nPERATURAN PEMERINTAH", "PEMERINTAHAN."},
          {"1", "body", "", "BAB I\n\nKETENTUAN UMUM\n\nPasal 1", "di bidang kearsipan."},
          {"2", "body", "", "BAB IIPENYELENGGARAAN\n\nARSIP DIGITAL", "c. keteraksesan; dan\n\nd. keamanan."},
          {"4", "body", "", "Bagian Kedua Penyimpanan", "diatur dengan Peraturan Menteri."},
          {"5", "body", "", "Paragraf 2 Format Berkas", "dari Peraturan Pemerintah ini."},
          {"6", "body", "", "Subparagraf 2 Format Gambar dan Suara\n\nPasal 6 Arsip Digital",
           "ayat (1) dan ayat (2)."},
          {"7", "body", "", "BAB III PENGAWASAN\n\nPasal 7", "[image_pp_21_2024_arsip_digital_rusak_p4]"},
          {"9", "body", "", "BAB IV\n\nKETENTUAN PENUTUP\n\nPasal 9", "dinyatakan tidak berlaku."},
          {"10", "body", "", "Pasal 10\n\n", "mulai berlaku pada tanggal diundangkan."},
          {nullptr, "annex", "", "LAMPIRAN I\n\n", "BAYU ADIWANGSA"},
          {nullptr, "annex", "", "LAMPIRAN II PERATURAN PEMERINTAH", "Saksi, ____"},
          {nullptr, "annex", "", "LAMPIRAN III DAFTAR ISIAN ALIH MEDIA", "BAYU ADIWANGSA"},
      });
  EXPECT_EQ(chunks[2]["metadata"]["chapter"], nullptr);  // "IIPENYELENGGARAAN" reads as no number
  // The unread number of chapter II does not carry over: the next chapter header gives III again.
  EXPECT_EQ(chunks[6]["metadata"]["chapter"], "III");
}

// These documents have no article to group by, so each yields just two chunks: everything before
// the annex heading, and the annex. The decree appears twice, and its damaged copy must give the
// same edges as the undamaged one.
TEST(RegulationCorpus, ListFamiliesChunkAsFrontMatterAndAnnex) {
  struct Case {
    const char* name;
    const char* begins;
    const char* ends;
    const char* annex_begins;
    const char* annex_ends;
  };
  const Case cases[] = {
      {"se_4_2025_retensi_arsip", "MENTERI URUSAN KEARSIPAN", "mulai berlaku pada tanggal ditetapkan.",
       "LAMPIRAN SURAT EDARAN", "HENDRA WIBISONO"},
      {"kep_km27_2025_tim_penilai_arsip", "KEPUTUSAN MENTERI URUSAN KEARSIPAN",
       "mulai berlaku pada tanggal ditetapkan.", "LAMPIRAN\n\n", "HENDRA WIBISONO"},
      {"kep_km27_2025_tim_penilai_arsip_rusak", "KEPUTUSAN MENTERI URUSAN KEARSIPAN",
       "mulai berlaku pada tanggal ditetapkan.", "LAMPIRAN\n\n", "HENDRA WIBISONO"},
      {"inpres_3_2025_digitalisasi_arsip", "SALINAN", "pada tanggal dikeluarkan.", "LAMPIRAN\n\n",
       "BAYU ADIWANGSA"},
  };
  for (const Case& c : cases) {
    // Names the document in a failure, since all cases share the same expect_chunks call.
    SCOPED_TRACE(c.name);
    expect_chunks(IDRegulationChunker().chunk(stamped(c.name), Json::object()),
                  {{nullptr, "front_matter", "", c.begins, c.ends},
                   {nullptr, "annex", "", c.annex_begins, c.annex_ends}});
  }
}

// Lowers the size limit so that groups no longer fit in one chunk, then checks where they are cut,
// how the parts are numbered and that a second run gives equal chunks.
TEST(RegulationCorpus, OversizeGroupsSplitOnElementBoundariesWithStableIds) {
  const Json elements = stamped("pp_21_2024_arsip_digital");
  IDRegulationChunker small(300);
  const Json chunks = small.chunk(elements, {{"file_id", "f"}});
  // At the default limit this regulation gives 25 chunks, so any higher count proves that at least
  // one group was split.
  ASSERT_GT(chunks.size(), 25u);
  // Every sub-chunk fits and is made of whole element texts.
  std::vector<std::string> texts;
  // Stripped, so that white space around an element's text does not count as a difference when the
  // pieces of a chunk are looked up below.
  for (const Json& e : elements) texts.push_back(std::string(strip(e["text"].get<std::string>())));
  for (const Json& chunk : chunks) {
    const std::string text = chunk["text"];
    // The limit counts code points, not bytes, so text outside ASCII is not charged more.
    EXPECT_LE(code_point_length(text), 300u);
    // Elements are joined with a blank line, so splitting there gives them back. A piece missing
    // from `texts` was cut inside an element. This works only while no element text contains a
    // blank line itself.
    for (const std::string& piece : split(text, "\n\n")) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), piece), texts.end()) << piece;
    }
  }
  // Pasal 4 (418 characters) becomes two numbered sub-chunks; the primary one
  // carries the clauses of the whole article.
  std::vector<const Json*> pasal4;
  for (const Json& chunk : chunks) {
    // The section type is needed too, because the elucidation has its own chunk for article 4. The
    // pointers stay valid because `chunks` is const and lives to the end of the test.
    if (chunk["metadata"]["article"] == "4" && chunk["metadata"]["section_type"] == "body")
      pasal4.push_back(&chunk);
  }
  ASSERT_EQ(pasal4.size(), 2u);
  // Parts count from 1 within their group, while chunk_index and the ids go on counting through
  // the whole document.
  EXPECT_EQ((*pasal4[0])["metadata"]["sub_chunk_index"], 1);
  EXPECT_EQ((*pasal4[1])["metadata"]["sub_chunk_index"], 2);
  EXPECT_EQ((*pasal4[0])["metadata"]["clauses"].size(), 2u);
  // The later part lists just one clause, so adding up the clauses of both parts would give 3 for
  // an article that has 2.
  EXPECT_EQ((*pasal4[1])["metadata"]["clauses"].size(), 1u);
  // Ids are the same on a second run and number the flattened list.
  EXPECT_EQ(small.chunk(elements, {{"file_id", "f"}}), chunks);
  // A chunk without an article has "None" in its id, as py_str prints null. The place at the end
  // makes the ids of two parts of one article differ, since all else in them is the same.
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Json& meta = chunks[i]["metadata"];
    EXPECT_EQ(meta["chunk_id"], "f-IDRegulationChunker-PP 21/2024-" + py_str(meta["article"]) +
                                    "-2024-03-18-" + std::to_string(i + 1));
    // The order is the same place held as a number; JSON numbers compare by value, so an integer
    // or a floating value would both pass.
    EXPECT_EQ(meta["order"], static_cast<double>(i + 1));
  }
}

// Loads elements that have yet to go through the regulation parser, unlike those of stamped(),
// which go straight to the chunker. A missing file fails in Json::parse here as well.
Json generated(const std::string& name) {
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/regulation/generated/" + name + ".elements.json");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return Json::parse(buffer.str());
}

// Reduces each chunk to a short line, so two whole results can be compared at once and a mismatch
// prints readably. Item 7 of the amending regulation gives "I|body|7/update/12|7. Ketentuan ayat
// (2) Pasal 12": article, section type, item and the first 30 bytes of the text. A null article
// prints as "None". Clauses, citations and the end of the text are left out.
std::vector<std::string> shape(const Json& chunks) {
  std::vector<std::string> out;
  for (const Json& c : chunks) {
    const Json& m = c["metadata"];
    out.push_back(py_str(m["article"]) + "|" + std::string(m["section_type"]) + "|" + item_of(m) + "|" +
                  std::string(c["text"]).substr(0, 30));
  }
  return out;
}

// Puts the parser and the chunker together: parsing the generated elements and chunking the result
// must group them as the stamped files are grouped. The damaged copies are included, so the parser
// has to agree with the stamps on misread headers too.
TEST(RegulationCorpus, ParserOutputChunksLikeTheStampedCorpus) {
  for (const char* name : {"pp_21_2024_arsip_digital", "permen_7_2025_perubahan_klasifikasi_arsip",
                           "uu_9_2024_penyederhanaan_arsip", "se_4_2025_retensi_arsip",
                           "kep_km27_2025_tim_penilai_arsip", "inpres_3_2025_digitalisasi_arsip",
                           "pp_21_2024_arsip_digital_rusak", "kep_km27_2025_tim_penilai_arsip_rusak"}) {
    SCOPED_TRACE(name);
    // Handed to the chunker to collect what it reports. It must still be empty afterwards, or a
    // reported problem could go unnoticed behind matching shapes.
    Json errors = Json::array();
    const Json parsed = parser::id_regulation::IDRegulationParser().parse(generated(name), Json::object());
    const Json chunks = IDRegulationChunker().chunk(parsed, Json::object(), &errors);
    EXPECT_EQ(errors, Json::array());
    // The expected side comes from the same chunker, so a change in the chunker moves both sides
    // together. This line compares the effect of the parser's marks; the tables in the tests above
    // hold the actual groups.
    EXPECT_EQ(shape(chunks), shape(IDRegulationChunker().chunk(stamped(name), Json::object())));
  }
}

}  // namespace
}  // namespace vorn_tessary::chunker::id_regulation
