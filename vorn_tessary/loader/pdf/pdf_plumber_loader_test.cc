/*
 * Compares the loader's tables with stored golden results, then checks the Markdown text, the
 * merge into earlier elements and the error codes. The golden comparisons go field by field over
 * the metadata, while the merge test reduces the result to a list of texts in which a table
 * appears as a marker, so that order and replacement can be read at once.
 */
#include "vorn_tessary/loader/pdf/pdf_plumber_loader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/table_test_util.h"
#include "vorn_tessary/mupdf/pdfminer_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::kTableFixtures;
using testing::table_fixture;
using testing::table_golden;

TEST(PDFPlumberLoader, TablesMatchTheOracle) {
  for (const char* name : kTableFixtures) {
    SCOPED_TRACE(name);
    const Json got =
        model::Element::to_list_dict(PDFPlumberLoader().load(table_fixture(name), nullptr, Json::object()));
    // Kept in a variable because the reference below points into it and would dangle if the golden
    // were a temporary.
    const Json golden = table_golden(name);
    const Json& want = golden["plumber_loader"];
    // Must stop the test on a mismatch, since the loop indexes both lists by the same position.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Json& md = got[i]["metadata"];
      EXPECT_EQ(got[i]["structure"], "table");
      // Comparing the keys as a list pins their order as well as their presence, and an added key
      // fails too. The loaded_datetime is checked by its key alone.
      std::vector<std::string> keys;
      for (auto it = md.begin(); it != md.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys,
                (std::vector<std::string>{"source", "source_type", "loaded_datetime", "coordinates",
                                          "layout_width", "layout_height", "page_number", "raw_table"}));
      for (const char* key : {"coordinates", "layout_width", "layout_height", "page_number", "raw_table"})
        EXPECT_EQ(md[key], want[i][key]) << key;
      EXPECT_EQ(md["source"], name);
      EXPECT_EQ(md["source_type"], "pdf");
    }
  }
}

// Cells in CJK fonts on predefined CMaps, a TrueType font without an
// encoding and a GBK-named font, on a page with a JPX image no decoder
// reads: the grid pdfplumber 0.11.11 gives.
TEST(PDFPlumberLoader, CellTextDecodesAsPdfplumber) {
  namespace t = pdfminer::testing;
  const Json got = model::Element::to_list_dict(
      PDFPlumberLoader().load(t::fixture_path("reading_cases.pdf"), nullptr, Json::object()));
  // Taken by value, as the golden itself is a temporary that ends with this statement.
  const Json want = t::read_golden("reading_cases.pdf")["plumber_loader"];
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (const char* key : {"coordinates", "layout_width", "layout_height", "page_number", "raw_table"})
      EXPECT_EQ(got[i]["metadata"][key], want[i][key]) << key;
}

// The cell texts name their row and column, so n10 is row 1, column 0. The header and the first
// column are running numbers added by the rendering, the row numbers aligned right and the texts
// left.
TEST(PDFPlumberLoader, RendersTheGridAsMarkdown) {
  const Json got = model::Element::to_list_dict(
      PDFPlumberLoader().load(table_fixture("thin_rules.pdf"), nullptr, Json::object()));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["text"],
            "|    | 0   | 1   |\n"
            "|---:|:----|:----|\n"
            "|  0 | n00 | n01 |\n"
            "|  1 | n10 | n11 |");
}

// The text loader's words inside a table give way to it; text outside stays.
// The file's second table holds none of the earlier words: it is left out.
TEST(PDFPlumberLoader, MergesIntoEarlierElements) {
  auto word = [](const char* text, Json coordinates, int page) {
    return Json{{"text", text},
                {"structure", "uncategorized"},
                {"metadata",
                 {{"source", "x.pdf"},
                  {"source_type", "pdf"},
                  {"loaded_datetime", "2026-01-01 00:00:00"},
                  {"font_size", 9},
                  {"coordinates", coordinates},
                  {"page_number", page}}}};
  };
  // Coordinates read left, right, bottom, top. The words t00 and t11 lie inside the first table
  // and give way to it; "before" ends at 40 above the table and "after" starts at 690 below it, so
  // both stay on their side of it.
  const Json earlier =
      Json::array({word("before", {72, 100, 40, 30}, 1), word("t00", {75, 90, 92, 84}, 1),
                   word("t11", {175, 190, 112, 104}, 1), word("after", {72, 100, 700, 690}, 1)});
  const Json got = model::Element::to_list_dict(
      PDFPlumberLoader().load(table_fixture("thin_rules.pdf"), earlier, {{"original_source", "report.pdf"}}));
  std::vector<std::string> texts;
  for (const Json& e : got)
    texts.push_back(e["structure"] == "table" ? "<table>" : e["text"].get<std::string>());
  ASSERT_EQ(texts, (std::vector<std::string>{"before", "<table>", "after"}));
  // A table has no font_size of its own, so the 9 shows that the merge carries metadata over from
  // the earlier words. The source still comes from the option, not from their "x.pdf".
  EXPECT_EQ(got[1]["metadata"]["font_size"], 9);
  EXPECT_EQ(got[1]["metadata"]["source"], "report.pdf");
}

TEST(PDFPlumberLoader, Errors) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "vt_pdfplumber_errors";
  fs::create_directories(dir);
  const std::string upper_case = (dir / "REPORT.PDF").string();
  // Overwriting lets the test run again when an earlier run left its directory behind.
  fs::copy_file(table_fixture("thin_rules.pdf"), upper_case, fs::copy_options::overwrite_existing);
  struct Case {
    std::string source;
    const char* code;  // expected error code, null for success
  };
  // The upper-case name shows that the extension check ignores case. The missing file has a valid
  // extension, so it passes that check and ends as an unexpected error, not as an invalid file.
  const Case cases[] = {
      {upper_case, nullptr},
      {table_fixture("thin_rules.txt"), "VORN-KRV-UNSUPPORTED-FILE-EXTENSION"},
      {table_fixture("corrupted.pdf"), "VORN-KRV-INVALID-FILE"},
      {std::string(VT_SOURCE_DIR) + "/testdata/pdfminer/encrypted.pdf", "VORN-KRV-INVALID-FILE"},
      {(dir / "missing.pdf").string(), "VORN-KRV-UNEXPECTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      model::Element::to_list_dict(PDFPlumberLoader().load(c.source, nullptr, Json::object()));
      EXPECT_EQ(c.code, nullptr);
    } catch (const BaseTessaryError& e) {
      // A null code means the case should have loaded; stopping here prints the message and keeps
      // the null from the string comparison below.
      ASSERT_NE(c.code, nullptr) << e.what();
      EXPECT_STREQ(e.code(), c.code);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
