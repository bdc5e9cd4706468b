/*
 * Checks that the plain text parser changes just the uncategorized structure, keeps blank elements
 * and metadata, and rejects a malformed element.
 */
#include "vorn_tessary/parser/document/txt_parser.h"

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::document {
namespace {

using testing::element;

TEST(TXTParser, UncategorizedBecomesParagraphAndNothingElseChanges) {
  Json no_structure = element("line", "x");
  no_structure.erase("structure");
  no_structure["extra_top_level"] = 1;
  // The comparison is exact, so "Uncategorized" with a capital stays, while the element lacking a
  // structure ends as a paragraph.
  Json in = Json::array({element("a", "uncategorized"), element("", "uncategorized"), element("T", "title"),
                         element("|t|", "table"), element("U", "Uncategorized"), no_structure});
  in[0]["metadata"]["page_number"] = 3;
  Json out = TXTParser().parse(in, {{"ignored", true}});
  EXPECT_EQ(testing::structures(out), (std::vector<std::string>{"paragraph", "paragraph", "title", "table",
                                                                "Uncategorized", "paragraph"}));
  EXPECT_EQ(out[0]["metadata"]["page_number"], 3);
  // Normalizing rebuilds the element from known fields, so an unknown top-level key is lost.
  EXPECT_FALSE(out[5].contains("extra_top_level"));
  EXPECT_EQ(TXTParser().parse(Json::array(), Json::object()), Json::array());
  // A missing structure is accepted above, so it is the other absent fields that raise here.
  EXPECT_THROW(TXTParser().parse(Json::array({Json{{"text", "x"}}}), Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::parser::document
