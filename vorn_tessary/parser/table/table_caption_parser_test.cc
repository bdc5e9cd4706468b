/*
 * Runs small element lists through the caption parser and compares the texts and metadata that
 * come out. The parser cases build their input as JSON, mostly with the p and t helpers, and parse
 * hands it on with options and functions. Whole lists of texts are compared in order, so a
 * dropped, moved or changed element shows up. The two sentence extractors are also called
 * directly, with the removal flag on and off.
 */
#include "vorn_tessary/parser/table/table_caption_parser.h"

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::table {
namespace {

using testing::element;
using testing::texts;

Json p(const std::string& text) { return element(text, "paragraph"); }
Json t(const std::string& text) { return element(text, "table"); }

// Makes a new parser for each call, so no case can depend on an earlier one.
Json parse(const Json& elements, const Json& options = Json::object(),
           const OptionFunctions& functions = {}) {
  return TableCaptionParser().parse_with(elements, options, functions);
}

TEST(TableCaptionParser, UpperCaptionFromTheNearestCandidate) {
  struct Case {
    const char* name;
    Json in;
    std::vector<std::string> want;
  };
  Json no_structure = p("Loose text");
  no_structure.erase("structure");
  // Each want lists the text of every element left, so a dropped one shows by its absence. The
  // caption from " Sales " reaches the table stripped, while its paragraph keeps the spaces.
  const Case cases[] = {
      {"paragraph above a table, kept in place",
       Json::array({p("Sales"), t("|T|")}),
       {"Sales", "Sales\n\n|T|"}},
      {"page furniture does not stand between",
       Json::array({p(" Sales "), element("Page 1", "footer"), element("img", "image"), t("|T|")}),
       {" Sales ", "Page 1", "img", "Sales\n\n|T|"}},
      {"a blank paragraph is dropped first",
       Json::array({element("Results", "heading 2"), p(" \n"), t("|T|")}),
       {"Results", "Results\n\n|T|"}},
      {"the first candidate takes none; tables never caption each other",
       Json::array({t("|A|"), t("|B|"), p("after")}),
       {"|A|", "|B|", "after"}},
      {"a missing structure is uncategorized text",
       Json::array({no_structure, t("|T|")}),
       {"Loose text", "Loose text\n\n|T|"}},
      {"structures compare exactly", Json::array({element("Cap", "Paragraph"), t("|T|")}), {"Cap", "|T|"}},
      {"blank elements leave even without tables", Json::array({p(""), element("\t", "footer")}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json out = parse(c.in);
    EXPECT_EQ(texts(out), c.want);
  }
  Json out = parse(Json::array({p("Sales"), t("|T|")}));
  EXPECT_EQ(out[1]["metadata"]["upper_table_caption"], "Sales");
  EXPECT_FALSE(out[0]["metadata"].contains("upper_table_caption"));
}

TEST(TableCaptionParser, BothSidesWithAndWithoutRemoval) {
  // The one paragraph is the lower neighbour of A and the upper neighbour of B, so both passes
  // want it.
  const Json doc = Json::array({t("|A|"), p("Between."), t("|B|")});
  Json kept = parse(doc, {{"lower_element_is_caption", true}});
  EXPECT_EQ(texts(kept), (std::vector<std::string>{"|A|\n\nBetween.", "Between.", "Between.\n\n|B|"}));
  EXPECT_EQ(kept[0]["metadata"]["lower_table_caption"], "Between.");

  // The upper pass takes the paragraph for B first; A then gets no lower
  // caption at all rather than an empty one.
  Json removed = parse(doc, {{"lower_element_is_caption", true}, {"remove_caption_from_element", true}});
  EXPECT_EQ(texts(removed), (std::vector<std::string>{"|A|", "Between.\n\n|B|"}));
  EXPECT_FALSE(removed[0]["metadata"].contains("lower_table_caption"));

  // The number 1 switches the lower side on as true does. With the upper side off, A gets the
  // paragraph, which is left empty and so drops out, and B stays bare.
  Json lower_only = parse(doc, {{"upper_element_is_caption", false},
                                {"lower_element_is_caption", 1},
                                {"remove_caption_from_element", true}});
  EXPECT_EQ(texts(lower_only), (std::vector<std::string>{"|A|\n\nBetween.", "|B|"}));
}

TEST(TableCaptionParser, SeveralElementsJoinWithinTheLimits) {
  // Three candidates on each side just fill max_caption_elements of 3. They join with line feeds
  // in document order, and as removal empties all six, only the table is left.
  const Json doc = Json::array({p("one"), p("two"), p("three"), t("|T|"), p("four"), p("five"), p("six")});
  Json out = parse(doc, {{"max_caption_elements", 3},
                         {"lower_element_is_caption", true},
                         {"remove_caption_from_element", true}});
  EXPECT_EQ(texts(out), (std::vector<std::string>{"one\ntwo\nthree\n\n|T|\n\nfour\nfive\nsix"}));

  // "ab" + "cd" would reach the limit of 4 exactly: it does not join.
  Json strict = parse(Json::array({p("cd"), p("ab"), t("|T|")}),
                      {{"max_caption_elements", 5}, {"max_caption_length", 4}});
  EXPECT_EQ(strict[2]["metadata"]["upper_table_caption"], "ab");
}

TEST(TableCaptionParser, OverLongCaptionGoesThroughTheExtractor) {
  // Exactly 400 characters is still within the default limit, so the text is taken whole.
  const std::string s400(400, 'x');
  Json whole = parse(Json::array({p(s400), t("|T|")}));
  EXPECT_EQ(whole[1]["metadata"]["upper_table_caption"], s400);

  // 398 letters plus 19 more characters make 417, over the limit of 400, so the extractor runs and
  // splits after the first full stop. The space before "Table 2" is gone once the caption is in
  // the table.
  const std::string long_text = std::string(398, 'a') + ". Table 2 lists it.";
  Json cut = parse(Json::array({p(long_text), t("|T|")}), {{"remove_caption_from_element", true}});
  EXPECT_EQ(texts(cut), (std::vector<std::string>{std::string(398, 'a') + ".", "Table 2 lists it.\n\n|T|"}));
  // Without removal the source keeps its whole text.
  Json kept = parse(Json::array({p(long_text), t("|T|")}));
  EXPECT_EQ(kept[0]["text"], long_text);

  // A caller's extractor: its remaining text replaces the source's, even
  // without removal.
  OptionFunctions fns;
  // The function gets the source text as its first argument and answers with the caption, then the
  // remaining text.
  fns["upper_caption_extractor"] = std::make_shared<NativeOptionFunction>([](const Json& args) {
    return Json::array({"short", "rest of " + args[0].get<std::string>().substr(0, 3)});
  });
  Json custom = parse(Json::array({p(long_text), t("|T|")}), Json::object(), fns);
  EXPECT_EQ(texts(custom), (std::vector<std::string>{"rest of aaa", "short\n\n|T|"}));
}

TEST(CaptionExtractors, KeepTheLastOrFirstSentence) {
  struct Case {
    bool upper;
    std::string in, caption, remaining;
  };
  // Captions come out unstripped, hence the leading space in the first one. A mark needs no white
  // space after it, so "3.5" is split at its point. The closing "!? " has no text after it, so
  // that case splits after "Intro." instead.
  const Case cases[] = {
      {true, "Sales fell. Table 2 lists the regions.", " Table 2 lists the regions.", "Sales fell."},
      {true, "Values in 3.5 mm steps", "5 mm steps", "Values in 3."},
      {true, "Intro. Table shows data!? ", " Table shows data!? ", "Intro."},
      {true, "No mark at all", "No mark at all", ""},
      // Only marks and white space: taken as it is instead of failing.
      {true, ". . ...  !?", ". . ...  !?", ""},
      {false, "Table 4. Sales by region. Source: survey", "Table 4.", "Sales by region. Source: survey"},
      {false, "Figure 3.5 shows", "Figure 3.", "5 shows"},
      {false, ". Next part", ".", "Next part"},
      {false, "No mark at all", "No mark at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto removing = (c.upper ? curry_upper_caption_extractor : curry_lower_caption_extractor)(true);
    auto keeping = (c.upper ? curry_upper_caption_extractor : curry_lower_caption_extractor)(false);
    EXPECT_EQ(removing(c.in), std::make_pair(c.caption, c.remaining));
    EXPECT_EQ(keeping(c.in), std::make_pair(c.caption, c.in));
  }
}

TEST(TableCaptionParser, ExistingCaptionIsReplacedAndKeptInTheText) {
  // This table already carries a caption in its text and metadata, as after an earlier run. The
  // new one goes in front of the old text but takes over the metadata key.
  Json sheet = t("Sales\n\n|T|");
  sheet["metadata"]["upper_table_caption"] = "Sales";
  Json out = parse(Json::array({p("Q3"), sheet}));
  EXPECT_EQ(out[1]["text"], "Q3\n\nSales\n\n|T|");
  EXPECT_EQ(out[1]["metadata"]["upper_table_caption"], "Q3");
}

TEST(TableCaptionParser, BadOptionsAndExtractorsFailAsUnexpectedError) {
  // 500 characters exceed the default limit of 400, which is what brings the extractor into play.
  const std::string long_text(500, 'a');
  OptionFunctions three;
  three["upper_caption_extractor"] = std::make_shared<NativeOptionFunction>([](const Json&) {
    return Json::array({"a", "b", "c"});
  });
  EXPECT_THROW(parse(Json::array({p(long_text), t("|T|")}), Json::object(), three), UnexpectedError);
  EXPECT_THROW(parse(Json::array({p(long_text), t("|T|")}), {{"upper_caption_extractor", nullptr}}),
               UnexpectedError);
  EXPECT_THROW(parse(Json::array({p("x"), t("|T|")}), {{"max_caption_length", "400"}}), UnexpectedError);
  // Nothing compares an option when there is no table.
  EXPECT_EQ(parse(Json::array({p("x")}), {{"max_caption_length", "400"}}).size(), 1u);
  EXPECT_THROW(parse(Json::array({Json{{"text", 1}, {"metadata", Json::object()}}})), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::parser::table
