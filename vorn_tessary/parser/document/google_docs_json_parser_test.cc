/*
 * Checks GoogleDocsJSONParser on hand-built lists: a table of named styles with the structure each
 * must give, then a list that mixes an element with a set structure, a blank one and an
 * uncategorized one.
 */
#include "vorn_tessary/parser/document/google_docs_json_parser.h"

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::document {
namespace {

using testing::element;

TEST(GoogleDocsJSONParser, NamedStylesGiveStructures) {
  struct Case {
    Json style;
    std::string want;
  };
  // The match is exact, so lower case, a trailing space or level 7 falls back to paragraph. The
  // number 7 is a true value that is no text, and it gives paragraph instead of an error.
  const Case cases[] = {
      {"TITLE", "title"},
      {"SUBTITLE", "paragraph"},
      {"HEADING_1", "heading 1"},
      {"HEADING_6", "heading 6"},
      {"NORMAL_TEXT", "paragraph"},
      {"HEADING_7", "paragraph"},
      {"heading_1", "paragraph"},
      {"HEADING_1 ", "paragraph"},
      {nullptr, "paragraph"},
      {"", "paragraph"},
      {7, "paragraph"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style.dump());
    Json out = GoogleDocsJSONParser().parse(
        Json::array({element("x", "uncategorized", {{"named_style_type", c.style}})}), Json::object());
    EXPECT_EQ(out[0]["structure"], c.want);
  }
}

TEST(GoogleDocsJSONParser, LoaderStructuresStayAndBlankElementsGo) {
  Json in = Json::array({element("Running head", "header", {{"named_style_type", "TITLE"}}),
                         element("\n", "image"), element("Body", "uncategorized")});
  Json out = GoogleDocsJSONParser().parse(in, Json::object());
  EXPECT_EQ(testing::structures(out), (std::vector<std::string>{"header", "paragraph"}));
  // A list that holds a valid style name is still refused.
  EXPECT_THROW(
      GoogleDocsJSONParser().parse(
          Json::array({element("x", "uncategorized", {{"named_style_type", {"TITLE"}}})}), Json::object()),
      UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::parser::document
