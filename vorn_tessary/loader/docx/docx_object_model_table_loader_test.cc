/*
 * Tests the table loader in its two halves. One test runs it after DOCXTextTreeLoader on a real
 * document and checks that tables are replaced and the other texts stay. The other feeds small
 * grids straight to the count and match functions, without a file.
 */
#include "vorn_tessary/loader/docx/docx_object_model_table_loader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/loader/docx/docx_text_tree_loader.h"
#include "vorn_tessary/loader/docx/testing/docx_fixtures.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::docx {
namespace {

using fixtures::kDir;

TEST(DOCXObjectModelTableLoader, PutsMatchingTablesInPlaceOfTheEarlierOnes) {
  const std::string path = kDir + "report.docx";
  model::ElementList earlier = DOCXTextTreeLoader().load(path, nullptr, Json::object());
  model::ElementList got =
      DOCXObjectModelTableLoader().load(path, earlier, Json{{"original_source", "r.docx"}});
  ASSERT_EQ(got.size(), earlier.size());
  const Json golden = read_json_file(kDir + "goldens/report.docx.json")["tables"];
  // Counts the tables met so far and doubles as the index into the golden tables, which stand in
  // document order.
  size_t replaced = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].structure != model::TABLE) {
      EXPECT_EQ(got[i].text, earlier[i].text);
      continue;
    }
    // Both tables hold the same distinct texts, at least as often.
    Json want = golden[replaced++];
    EXPECT_EQ(got[i].text, want["text"]);
    EXPECT_EQ(got[i].metadata->get("raw_table"), want["metadata"]["raw_table"]);
    EXPECT_EQ(got[i].metadata->get("source"), "r.docx");
    EXPECT_FALSE(got[i].metadata->contains("style_name"));
  }
  // Without this the test would pass even if no table had come up in the loop.
  EXPECT_EQ(replaced, 2u);
}

TEST(DOCXObjectModelTableLoader, MatchesOnDistinctTextsAndCounts) {
  using L = DOCXObjectModelTableLoader;
  auto count = [](const char* raw) { return L::table_content_count(Json::parse(raw)); };
  struct Case {
    const char* loaded;
    const char* candidate;
    bool match;
  };
  // The first pair differs only in cell order, and both sides count a: 1, b: 1. In the fourth the
  // loaded count a: 1 is within the candidate's a: 2, so it matches. In the last the sizes are 0
  // and 2, so an empty table does not match one with text.
  const Case cases[] = {
      {R"([["a", "b"]])", R"([["b", "a"]])", true},
      {R"([[" a ", ""], ["  ", "b"]])", R"([["a", "b"]])", true},  // stripped, blanks ignored
      {R"([["a", "a"]])", R"([["a", "b"]])", false},               // a text more often loaded
      {R"([["a", "b"]])", R"([["a", "a"], ["b", ""]])", true},     // ... more often in the candidate
      {R"([["a"]])", R"([["a", "b"]])", false},                    // a text the loaded lacks
      {R"([])", R"([["a", "b"]])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loaded) + " / " + c.candidate);
    EXPECT_EQ(L::is_table_match(count(c.loaded), count(c.candidate)), c.match);
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::docx
