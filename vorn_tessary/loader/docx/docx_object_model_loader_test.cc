/*
 * Compares DOCXObjectModelLoader with stored goldens for whole documents, and with short
 * written-out lists for bodies that end without section properties. The golden test also covers
 * DOCXObjectModelTableLoader, whose answer without earlier elements is the table part of the same
 * model.
 */
#include "vorn_tessary/loader/docx/docx_object_model_loader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/loader/docx/docx_object_model_table_loader.h"
#include "vorn_tessary/loader/docx/testing/docx_fixtures.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::docx {
namespace {

using fixtures::dicts;
using fixtures::kDir;

TEST(DOCXObjectModelLoader, MatchesPythonDocxGoldens) {
  for (const char* name : {"report.docx", "notes.docx", "media.docx"}) {
    SCOPED_TRACE(name);
    const Json golden = read_json_file(kDir + "goldens/" + name + ".json");
    const std::string path = kDir + name;
    Json got = dicts(DOCXObjectModelLoader().load(path, nullptr, Json::object()));
    // This must stop the test: the loop indexes the const golden array by the size of got, and
    // reading past its end is undefined.
    ASSERT_EQ(got.size(), golden["object_model"].size()) << got.dump(1);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], golden["object_model"][i]) << i;
    EXPECT_EQ(dicts(DOCXObjectModelTableLoader().load(path, nullptr, Json::object())), golden["tables"]);
  }
}

// A body whose last blocks no w:sectPr closes keeps them as its last
// section, as the text-tree loader reads them; nothing is dropped unsaid.
TEST(DOCXObjectModelLoader, ReadsBlocksNoSectionPropertiesCloseAsTheLastSection) {
  struct Case {
    const char* file;
    std::vector<std::string> want;  // structure: text
  };
  // Empty header and footer paragraphs are kept, so they mark the section borders in these lists.
  // In trailing_blocks.docx the second "header: " shows that "Two" stands in a section of its own
  // and was not added to the first.
  const Case cases[] = {
      {"no_section_properties.docx",
       {"header: ", "uncategorized: First", "table: |    | 0    |\n|---:|:-----|\n|  0 | cell |",
        "uncategorized: Last", "footer: "}},
      {"trailing_blocks.docx",
       {"header: ", "uncategorized: One", "footer: ", "header: ", "uncategorized: Two", "footer: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> got;
    for (const model::Element& e :
         DOCXObjectModelLoader().load(kDir + "bad/" + c.file, nullptr, Json::object())) {
      got.push_back(e.structure + ": " + e.text);
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::docx
