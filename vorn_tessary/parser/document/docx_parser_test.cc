/*
 * Runs DOCXParser over small hand-built element lists and compares the structures that come out.
 * The first test walks a table of style names, then tries an element with no style. The second
 * covers structures already set, blank text and a style value of the wrong kind.
 */
#include "vorn_tessary/parser/document/docx_parser.h"

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::document {
namespace {

using testing::element;

TEST(DOCXParser, StyleNamesGiveStructures) {
  struct Case {
    Json style;
    std::string want;
  };
  // Case matters, and heading levels run from 1 to 6. The twenty-digit number is too large for a
  // signed 64-bit integer and must still end as a paragraph. Null, empty text and 0 count as no
  // style.
  const Case cases[] = {
      {"Heading 1", "heading 1"},
      {"Heading1", "heading 1"},
      {"Heading  6 ", "heading 6"},
      {"Heading 06", "heading 6"},
      {"Heading \xef\xbc\x93", "heading 3"},  // a full-width digit
      {"Heading 0", "paragraph"},
      {"Heading 7", "paragraph"},
      {"Heading 12345678901234567890", "paragraph"},
      {"Heading", "paragraph"},
      {"Heading Body", "paragraph"},
      {"Heading 1 Char", "paragraph"},
      {"Heading -1", "paragraph"},
      {"heading 1", "paragraph"},
      {"Title", "title"},
      {"Title 1", "paragraph"},
      {"Subtitle", "paragraph"},
      {"Header", "header"},
      {"Footer", "footer"},
      {" Title", "paragraph"},
      {"Normal", "paragraph"},
      {nullptr, "paragraph"},
      {"", "paragraph"},
      {0, "paragraph"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style.dump());
    Json out = DOCXParser().parse(Json::array({element("x", "uncategorized", {{"style_name", c.style}})}),
                                  Json::object());
    EXPECT_EQ(out[0]["structure"], c.want);
    EXPECT_EQ(out[0]["metadata"]["style_name"], c.style);
  }
  Json absent = DOCXParser().parse(Json::array({element("x", "uncategorized")}), Json::object());
  EXPECT_EQ(absent[0]["structure"], "paragraph");
}

TEST(DOCXParser, LoaderStructuresStayAndBlankElementsGo) {
  // The style would give title, yet the structure already set wins. The bytes c2 a0 are a UTF-8
  // no-break space, which counts as blank.
  Json in = Json::array({element("Page header", "header", {{"style_name", "Title"}}),
                         element(" \t\n\xc2\xa0", "table"), element("", "uncategorized"),
                         element(" x ", "uncategorized")});
  Json out = DOCXParser().parse(in, Json::object());
  EXPECT_EQ(testing::texts(out), (std::vector<std::string>{"Page header", " x "}));
  EXPECT_EQ(testing::structures(out), (std::vector<std::string>{"header", "paragraph"}));
  // Unlike 0 in the table above, 3 is a true value that is no text.
  EXPECT_THROW(
      DOCXParser().parse(Json::array({element("x", "uncategorized", {{"style_name", 3}})}), Json::object()),
      UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::parser::document
