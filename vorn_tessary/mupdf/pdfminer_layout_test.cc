/*
 * Replays the characters recorded in each golden through analyze_layout and compares the resulting
 * containers, one by one, with the recorded ones. A second test covers a page with no characters.
 */
#include "vorn_tessary/mupdf/pdfminer_layout.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "vorn_tessary/mupdf/pdfminer_test_util.h"

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

Rect rect_of(const Json& b) {
  return {b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()};
}

// pdfminer's own characters in, pdfminer's own text containers out: lines,
// inserted spaces, boxes, line order and the stand-alone empty lines.
TEST(PdfminerLayout, GroupsCharactersAsPdfminerDoes) {
  for (const char* name : testing::kFixtures) {
    Json golden = testing::read_golden(name);
    int page_no = 0;
    for (const Json& page : golden["pages"]) {
      SCOPED_TRACE(std::string(name) + " page " + std::to_string(page_no++));
      std::vector<LayoutChar> chars;
      for (const Json& c : page["chars"]) chars.push_back({rect_of(c["bbox"]), c["text"].get<std::string>()});
      PageLayout layout = analyze_layout(rect_of(page["bbox"]), chars);
      std::vector<TextContainer> got = layout.containers;
      // Results are matched by index, but analyze_layout lists the empty lines after all text
      // boxes. Sorting by top edge downwards, then by left edge, puts both kinds into the one
      // order the golden must follow.
      std::stable_sort(got.begin(), got.end(), [](const TextContainer& a, const TextContainer& b) {
        if (a.box.y1 != b.box.y1) return a.box.y1 > b.box.y1;
        return a.box.x0 < b.box.x0;
      });
      const Json& want = page["containers"];
      // Stops here on a count mismatch, since the loop below indexes `want` by positions in `got`.
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i]["text"].get<std::string>());
        EXPECT_EQ(got[i].text(chars), want[i]["text"].get<std::string>());
        EXPECT_EQ(got[i].is_line, want[i]["kind"] == "LTTextLineHorizontal");
        Rect w = rect_of(want[i]["bbox"]);
        // Box edges are minima and maxima of input coordinates, never computed sums, so near-exact
        // equality holds.
        EXPECT_DOUBLE_EQ(got[i].box.x0, w.x0);
        EXPECT_DOUBLE_EQ(got[i].box.y0, w.y0);
        EXPECT_DOUBLE_EQ(got[i].box.x1, w.x1);
        EXPECT_DOUBLE_EQ(got[i].box.y1, w.y1);
      }
    }
  }
}

TEST(PdfminerLayout, EmptyPageHasNoContainers) {
  // group_objects returns early here; its closing step would otherwise index chars[-1].
  EXPECT_TRUE(analyze_layout({0, 0, 612, 792}, {}).containers.empty());
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf::pdfminer
