#include "vorn_tessary/loader/pdf/tabula_loader.h"

#include <map>

#include <gtest/gtest.h>

#include "vorn_tessary/loader/pdf/internal/table_test_util.h"
#include "vorn_tessary/loader/pdf/internal/tabula_extractor.h"
#include "vorn_tessary/loader/pdf/internal/tabula_page.h"
#include "vorn_tessary/mupdf/char_capture.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::kTableFixtures;
using testing::table_fixture;
using testing::table_golden;

Json summary(const Json& elements) {
  Json out = Json::array();
  for (const Json& e : elements) {
    const Json& md = e["metadata"];
    out.push_back({{"coordinates", md["coordinates"]},
                   {"page_number", md["page_number"]},
                   {"raw_table", md["raw_table"]}});
  }
  return out;
}

// Every fixture as tabula-py reads it (the goldens of oracle.py): ruled
// and unruled tables, rotated pages, dashed rules among 5,000 scattered
// squares, and a ruled table crossed by a large letter (which tabula's
// guess reads as aligned text).
TEST(TabulaLoader, TablesMatchTheOracle) {
  for (const char* name : kTableFixtures) {
    SCOPED_TRACE(name);
    const Json golden = table_golden(name);
    EXPECT_EQ(summary(model::Element::to_list_dict(
                  TabulaLoader().load(table_fixture(name), nullptr, Json::object()))),
              golden["tabula_loader"]);
  }
}

tabula::Page fixture_page(const char* name, int index = 0) {
  const std::string pdf = table_fixture(name);
  CharCapture capture(Document::open_pdf(pdf));
  const tabula::PageExtras extras = tabula::read_page_extras(Document::open_pdf(pdf), index);
  return tabula::make_page(capture.capture_page(index), extras.fonts);
}

// Glyph boxes and spaces as PDFBox measures them (the values tabula-java
// reads). Type 3 fonts: each by its own box and font matrix (translation
// included), an all-zero box read from the glyphs' d1 boxes. A spacing
// accent drawn over its letter, before or after it, joins the letter's
// text and leaves no element of its own. Embedded fonts without a width
// for code 32: the space is the width their Type 1 or compact program
// gives the glyph the encoding names for 32, or its .notdef's; a TrueType
// program the advance of the glyph its character map gives code 32 (a
// simple font) or of glyph 32 (an Identity CID font, cut to whole units).
// Of the codes a ToUnicode map makes a space, the last it maps gives the
// width. Positions along a line carry the rounding of PDFBox's
// single-precision text matrix.
TEST(TabulaLoader, GlyphBoxesSpacesAndAccentsFollowPDFBox) {
  struct Want {
    const char* fixture;
    const char* text;
    float left, top, height, width_of_space;
    int page = 0;
  };
  const Want wants[] = {{"glyph_metrics.pdf", "C", 80, 135.4f, 6.6f, 7.2f},
                        {"glyph_metrics.pdf", "A", 80, 153.95f, 4.05f, 5.4f},
                        {"glyph_metrics.pdf", "G\u0302", 80, 217.84f, 4.16f, 2.502f},
                        {"glyph_metrics.pdf", "e\u0302", 200, 217.84f, 4.16f, 2.502f},
                        {"glyph_metrics.pdf", "o", 340, 217.84f, 4.16f, 2.502f},
                        {"space_widths.pdf", "A", 80, 137, 5, 3.33f},
                        {"space_widths.pdf", "D", 80, 153, 5, 4.2f},
                        {"space_widths.pdf", "E", 80, 169, 5, 2.5f},
                        {"space_widths.pdf", "K", 80, 185, 5, 5.0f},
                        {"space_widths.pdf", "N", 80, 201, 5, 2.0f},
                        {"truetype_spaces.pdf", "A", 80, 137, 5, 1.2207f},
                        {"truetype_spaces.pdf", "D", 80, 153, 5, 1.46f},
                        {"space_widths.pdf", "B", 214.49f, 137.02f, 4.98f, 2.491f, 1}};
  std::map<std::pair<std::string, int>, tabula::Page> pages;
  for (const Want& want : wants)
    if (!pages.count({want.fixture, want.page}))
      pages.emplace(std::make_pair(want.fixture, want.page), fixture_page(want.fixture, want.page));
  for (const Want& want : wants) {
    SCOPED_TRACE(std::string(want.fixture) + " " + want.text);
    const tabula::Page& page = pages.at({want.fixture, want.page});
    const tabula::TextElement* found = nullptr;  // the first in reading order
    for (const tabula::TextElement* e : page.texts)
      if (!found && e->text == want.text && e->x == want.left) found = e;
    ASSERT_NE(found, nullptr);
    EXPECT_NEAR(found->y, want.top, 0.006);
    EXPECT_NEAR(found->h, want.height, 0.006);
    EXPECT_NEAR(found->width_of_space, want.width_of_space, 0.001);
  }
  int accents = 0;
  for (const tabula::TextElement* e : pages.at({"glyph_metrics.pdf", 0}).texts)
    accents += e->text == "\u02C6";
  EXPECT_EQ(accents, 0);
}

// An empty cell record keeps its column in every table: dropping it from a
// stream row would move the cells after it one column to the left.
TEST(TabulaLoader, EmptyCellsKeepTheirColumns) {
  const Json empty = Json::parse(R"({"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""})");
  auto cell = [](const char* text) {
    return Json{{"top", 1.0}, {"left", 1.0}, {"width", 1.0}, {"height", 1.0}, {"text", text}};
  };
  for (const char* method : {"stream", "lattice"}) {
    SCOPED_TRACE(method);
    const Json records = Json::array(
        {{{"extraction_method", method},
          {"top", 201.49},
          {"left", 55.08},
          {"bottom", 421.5},
          {"right", 300.5},
          {"data", Json::array({Json::array({cell("A"), empty, cell("C")}),
                                Json::array({cell("D"), cell("E"), empty}), Json::array({empty, empty})})}}});
    const model::ElementMetadata base("x.pdf", "pdf", "2026-01-01 00:00:00");
    const std::vector<model::Element> got = tabula_table_elements(records, base, 3);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].metadata->get("raw_table"), Json::parse(R"([["A", "", "C"], ["D", "E", ""]])"));
    EXPECT_EQ(got[0].metadata->get("coordinates"), Json::parse("[55, 300, 422, 201]"));
    EXPECT_EQ(got[0].metadata->get("page_number"), 3);
  }
  const Json no_data = Json::array({{{"top", 1}, {"left", 1}, {"bottom", 2}, {"right", 2}}});
  const model::ElementMetadata base("x.pdf", "pdf", "2026-01-01 00:00:00");
  EXPECT_ANY_THROW(tabula_table_elements(no_data, base, 1));
}

// A 150 x 150 ruled grid (testdata/hostile/make_fixtures.py): each cell
// looks only at the characters of its own row or column. Testing every
// character against every cell made 22,500 x 100,000 tests.
TEST(TabulaLoader, GridCellsFindTheirTextWithoutScanningThePage) {
  CharCapture capture(
      Document::open_pdf(std::string(VT_SOURCE_DIR) + "/testdata/hostile/ruled_grid_150.pdf"));
  const CapturedPage page = capture.capture_page(0);
  tabula::ExtractWork work;
  const Json tables = tabula::extract_page_tables(page, 1, nullptr, &work);
  ASSERT_EQ(tables.size(), 1u);
  const Json& data = tables[0]["data"];
  ASSERT_EQ(data.size(), 150u);
  EXPECT_EQ(data[0].size(), 150u);
  EXPECT_EQ(data[0][0]["text"], "0.0");
  EXPECT_EQ(data[17][42]["text"], "17.42");
  EXPECT_EQ(data[149][149]["text"], "149.149");
  EXPECT_LT(work.text_tests, 22'500 * 2'000);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
