#include "vorn_tessary/loader/pdf/internal/table_finder.h"

#include <cmath>

#include <gtest/gtest.h>

#include "vorn_tessary/loader/pdf/internal/page_objects.h"
#include "vorn_tessary/loader/pdf/internal/table_test_util.h"
#include "vorn_tessary/mupdf/char_capture.h"

namespace vorn_tessary::loader::pdf::plumber {
namespace {

using testing::kTableFixtures;
using testing::table_fixture;
using testing::table_golden;

void expect_box(const BBox& ours, const Json& theirs) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[i], theirs[i].get<double>(), 1e-9) << i;
}

void expect_tables(const std::vector<Table>& ours, const Json& theirs, bool texts,
                   const std::vector<Char>& chars) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t t = 0; t < ours.size(); ++t) {
    SCOPED_TRACE("table " + std::to_string(t));
    expect_box(ours[t].bbox, theirs[t]["bbox"]);
    ASSERT_EQ(ours[t].cells.size(), theirs[t]["cells"].size());
    for (size_t c = 0; c < ours[t].cells.size(); ++c) expect_box(ours[t].cells[c], theirs[t]["cells"][c]);
    const Grid grid = ours[t].extract(chars);
    Json got = Json::array();
    for (const auto& row : grid) {
      Json r = Json::array();
      for (const auto& cell : row) {
        if (texts)
          r.push_back(cell ? Json(*cell) : Json());
        else
          r.push_back(cell.has_value());
      }
      got.push_back(r);
    }
    EXPECT_EQ(got, texts ? theirs[t]["grid"] : theirs[t]["holds_cell"]);
  }
}

// Every fixture page, with and without the large rectangles: the same
// tables, cell boxes and cell texts as pdfplumber.
TEST(TableFinder, MatchesPdfplumberOnEveryFixturePage) {
  for (const char* name : kTableFixtures) {
    const Json golden = table_golden(name);
    CharCapture capture(Document::open_pdf(table_fixture(name)));
    ASSERT_EQ(capture.page_count(), static_cast<int>(golden["pages"].size())) << name;
    for (int i = 0; i < capture.page_count(); ++i) {
      SCOPED_TRACE(std::string(name) + " page " + std::to_string(i + 1));
      const Json& page = golden["pages"][i];
      PageObjects objects = page_objects(capture.capture_page(i));
      EXPECT_NEAR(objects.width, page["width"].get<double>(), 1e-9);
      EXPECT_NEAR(objects.height, page["height"].get<double>(), 1e-9);
      expect_tables(find_tables(objects), page["default"], false, objects.chars);
      std::erase_if(objects.rects, [](const PathObject& r) { return r.width >= 1 && r.height >= 1; });
      expect_tables(find_tables(objects), page["lines"], true, objects.chars);
    }
  }
}

TEST(PageObjects, ClassifiesPathsAsPdfminerDoes) {
  struct Case {
    std::string ops;
    std::vector<std::vector<PathPoint>> points;
    int lines, rects, curves;
  };
  const Case cases[] = {
      {"ml", {{{0, 0}}, {{10, 0}}}, 1, 0, 0},
      {"mlh", {{{0, 0}}, {{10, 0}}, {}}, 1, 0, 0},
      {"mlllh", {{{0, 0}}, {{10, 0}}, {{10, 5}}, {{0, 5}}, {}}, 0, 1, 0},
      // The same outline, closed by an explicit line back to the start.
      {"mllllh", {{{0, 0}}, {{10, 0}}, {{10, 5}}, {{0, 5}}, {{0, 0}}, {}}, 0, 1, 0},
      // A slanted quadrilateral is a curve.
      {"mlllh", {{{0, 0}}, {{10, 1}}, {{10, 5}}, {{0, 5}}, {}}, 0, 0, 1},
      // Two subpaths: each one its own object; a lone "m" is nothing.
      {"mlmlm", {{{0, 0}}, {{10, 0}}, {{0, 5}}, {{10, 5}}, {{3, 3}}}, 2, 0, 0},
      {"mc", {{{0, 0}}, {{1, 1}, {2, 2}, {3, 0}}}, 0, 0, 1},
      // Paths must start with "m".
      {"lm", {{{0, 0}}, {{1, 1}}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    CapturedPage page;
    page.box = {0, 0, 100, 100};
    PaintedPath path;
    path.ops = c.ops;
    path.points = c.points;
    path.stroke = true;
    page.paths.push_back(path);
    const PageObjects objects = page_objects(page);
    EXPECT_EQ(objects.lines.size(), c.lines);
    EXPECT_EQ(objects.rects.size(), c.rects);
    EXPECT_EQ(objects.curves.size(), c.curves);
  }
}

TEST(ExtractText, WordsAndLinesAsPdfplumberJoinsThem) {
  auto ch = [](double x0, double top, const char* t) { return Char{x0, x0 + 5, top, top + 10, 10, true, t}; };
  const std::vector<Char> chars = {
      ch(20, 0, "b"),
      ch(10, 0, "a"),  // sorted by x within a line
      ch(25, 1, "c"),  // touching b, 1 point lower: same word
      ch(40, 0, "d"),  // a gap over 3 points: new word
      ch(45, 0, " "),
      ch(50, 0, "e"),              // a space splits words
      ch(10, 14, "\xEF\xAC\x81"),  // next line; the ligature expands
  };
  std::vector<const Char*> ptrs;
  for (const Char& c : chars) ptrs.push_back(&c);
  EXPECT_EQ(extract_text(ptrs), "a bc d e\nfi");
  EXPECT_EQ(extract_text({}), "");
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf::plumber
