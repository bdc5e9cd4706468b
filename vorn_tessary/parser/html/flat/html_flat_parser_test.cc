/*
 * Runs tag chains through HTMLFlatParser and compares the structure each element ends up with,
 * then feeds it elements it must refuse. The first test parses all its chains as one list, so it
 * also shows that results keep the input order.
 */
#include "vorn_tessary/parser/html/flat/html_flat_parser.h"

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::html {
namespace {

using testing::element;

TEST(HTMLFlatParser, StructureComesFromTheTagChain) {
  struct Case {
    Json chain;
    std::string want;
  };
  // Results are matched to these cases by position.
  const Case cases[] = {
      {{"title"}, "title"},
      {{"body", "div", "p"}, "paragraph"},
      {{"body", "h3"}, "heading 3"},
      {{"body", "header", "div", "h1"}, "header"},               // outermost tag with a structure
      {{"body", "table", "tbody", "tr", "td", "img"}, "image"},  // innermost media tag
      {{"body", "footer", "audio"}, "audio"},
      {{"body", "table", "tr", "td", "a"}, "table"},
      {{"body", "div", "img", "span"}, "image"},
      {{"body", "video", "source"}, "video"},
      {{"body", "iframe"}, "paragraph"},
      {{"body", "ul", "li"}, "paragraph"},
      {{"body", "IMG"}, "paragraph"},  // case-sensitive
      {{"body", "H1"}, "paragraph"},
      {Json::array(), "paragraph"},
  };
  Json in = Json::array();
  for (const Case& c : cases) in.push_back(element("x", "title", {{"html_tags", c.chain}}));
  // The element without a chain goes last, so the loop below can use one index for cases and
  // results; it is the extra one in the expected size.
  in.push_back(element("no chain", "title"));
  Json out = HTMLFlatParser().parse(in, {{"ignored", 1}});
  ASSERT_EQ(out.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].chain.dump());
    EXPECT_EQ(out[i]["structure"], cases[i].want);
    EXPECT_EQ(out[i]["metadata"]["html_tags"], cases[i].chain);
  }
  EXPECT_EQ(out.back()["structure"], "paragraph");
}

TEST(HTMLFlatParser, MalformedElementsFail) {
  EXPECT_EQ(HTMLFlatParser().parse(Json::array(), Json::object()), Json::array());
  // A null "html_tags" counts as present but not a list, so it is refused, while an element
  // lacking the key becomes a paragraph.
  EXPECT_THROW(
      HTMLFlatParser().parse(Json::array({element("x", "", {{"html_tags", nullptr}})}), Json::object()),
      UnexpectedError);
  EXPECT_THROW(HTMLFlatParser().parse(Json::array({Json{{"text", "x"}}}), Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::parser::html
