/*
 * Runs PDFParser over small synthetic element lists and compares the structure names that come
 * out. Most tests build elements with line or at, give one style far more text than the rest so
 * that it becomes the body style, and read the result of parse; two tolerance tests and the style
 * count call a single step directly. Cases sit on both sides of a limit, so a changed comparison
 * or constant shows as a failing neighbour. The last test turns the same kind of input into
 * partial records and requires parse_partial to agree with parse or leave the records alone.
 */
#include "vorn_tessary/parser/document/pdf_parser.h"

#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::document {
namespace {

using testing::element;
using testing::structures;
// Structure the helpers give their elements: the font statistics count this text, while an element
// that arrives as a table, for example, stays out of them.
const std::string U(model::UNCATEGORIZED_TEXT);
const std::string P(model::PARAGRAPH);  // what is left uncategorized ends as

// An uncategorized text line.
Json line(const std::string& text, const std::string& family, double size, Json extra = Json::object()) {
  // Family and size are written over whatever extra holds, so a test cannot change them through
  // extra; other keys pass through.
  extra["font_family"] = family;
  extra["font_size"] = size;
  return element(text, U, extra);
}

// A positioned body-font line: coordinates [72, 500, bottom, top].
Json at(const std::string& text, int page, int bottom, int top, Json extra = Json::object()) {
  // Position and page come from the arguments and overwrite extra, while the height and font below
  // are defaults that extra can replace.
  extra["coordinates"] = {72, 500, bottom, top};
  extra["page_number"] = page;
  // With 842 the footer band starts at 842 - 75 = 767 and the footnote region at 0.75 * 842 =
  // 631.5; the limits in the cases below derive from these two numbers.
  if (!extra.contains("layout_height")) extra["layout_height"] = 842;
  if (!extra.contains("font_family")) extra["font_family"] = "Times";
  if (!extra.contains("font_size")) extra["font_size"] = 10;
  return element(text, U, extra);
}

// The body style is chosen by total text length, so one such line outweighs the short lines around
// it. Shortening it could hand the body role to another style and shift many expectations.
const std::string kBody(200, 'b');

Json parse(const Json& elements, Json options = Json::object()) {
  return PDFParser().parse(elements, options);
}

TEST(PDFParser, TitleAndHeadingCandidatesAgainstTheBodyStyle) {
  struct Case {
    std::string family;
    double size;
    std::string want;
  };
  const Case cases[] = {
      {"Times", 11, "title"},                                           // larger than the body
      {"Times-Bold", 8, "title"},                                       // bold, at least body size - 2
      {"Times-Bold", 7, "paragraph"}, {"Times-bold", 10, "paragraph"},  // "Bold" is case-sensitive
      {"Arial", 10, "paragraph"},                                       // the body size in another family
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family + " " + std::to_string(c.size));
    // The tested line comes first, so a candidate is the first heading style met and must be the
    // title. The body line wins by 200 characters to 1, although it is met second.
    Json out = parse(Json::array({line("x", c.family, c.size), line(kBody, "Times", 10)}));
    EXPECT_EQ(structures(out), (std::vector<std::string>{c.want, "paragraph"}));
  }
}

TEST(PDFParser, HeadingLevelsFollowFirstAppearanceNotSize) {
  Json in = Json::array();
  // Levels go by first appearance: 12 is the title, 24 heading 1, and so on to 16 as heading 6.
  // Size 40 comes eighth, finds no level left and ends as a paragraph although it is the largest.
  const double sizes[] = {12, 24, 13, 30, 14, 15, 16, 40};
  for (double s : sizes) in.push_back(line("h", "Times", s));
  in.push_back(line(kBody, "Times", 10));
  in.push_back(line("again", "Times", 24));  // decided at its style's first element
  EXPECT_EQ(structures(parse(in)),
            (std::vector<std::string>{"title", "heading 1", "heading 2", "heading 3", "heading 4",
                                      "heading 5", "heading 6", "paragraph", "paragraph", "heading 1"}));
}

TEST(PDFParser, BodyStyleIsTheLargestTotalWithTiesToTheFirstMet) {
  // Equal totals: the style met first is the body; 10 and 10.0 are one style.
  Json tie = Json::array({line("aaaa", "Times", 10), line("bb", "Times", 12), line("bb", "Times", 12.0)});
  // Size 10 totals 4 characters and size 12 totals 2 + 2, a tie that 10 wins by coming first, so
  // 12 lies above the body. Were 12 and 12.0 two styles, the third line would be heading 1.
  EXPECT_EQ(structures(parse(tie)), (std::vector<std::string>{"paragraph", "title", "title"}));
  // A bold body style is itself a candidate: first met, it is the title.
  Json bold = Json::array({line(kBody, "Arial-BoldMT", 10), line("x", "Times", 9)});
  // The bold style passes because 10 is at least the body size minus 2, even though it is the body
  // style itself. Times 9 is neither bold nor larger, so it stays a paragraph.
  EXPECT_EQ(structures(parse(bold)), (std::vector<std::string>{"title", "paragraph"}));
  // All uncategorized text empty: the first style met is the body.
  Json empty = Json::array({line("", "Times", 8), line("", "Times", 20)});
  // Both totals are 0, yet a body style is still picked: size 8, met first, which leaves 20 above
  // it as the title.
  EXPECT_EQ(structures(parse(empty)), (std::vector<std::string>{"paragraph", "title"}));
}

TEST(PDFParser, StylesEqualAsPythonComparesThemCountTogetherUnderTheFirstUncategorizedKey) {
  Json table = element("| t |", "table", {{"font_size", 10}, {"font_family", "Times"}});
  Json as_float = element("abc", U, {{"font_size", 10.0}, {"font_family", "Times"}});
  Json as_int = element("de", U, {{"font_size", 10}, {"font_family", "Times"}});
  Json other = element("f", U, {{"font_size", 10}, {"font_family", "Arial"}});
  const Elements elements = model::Element::from_list_dict(Json::array({table, as_float, as_int, other}));
  const FontStyleFrequency got = PDFParser().get_font_style_frequency(elements);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first.family, "Times");
  // The table, first in the list, carries the integer 10. A float key therefore shows that the
  // table did not supply it.
  EXPECT_TRUE(got[0].first.size.is_number_float());  // the key as first met among uncategorized text
  // 3 characters of "abc" plus 2 of "de". The table's own 5 characters would have made it 10.
  EXPECT_EQ(got[0].second, 5);
  EXPECT_EQ(got[1].first.family, "Arial");
  EXPECT_EQ(got[1].second, 1);
}

TEST(PDFParser, ElementsWithoutFontsOrWithAStructureKeepOutOfTheStatistics) {
  Json no_font = element("layout paragraph", U, {{"coordinates", {0, 10, 95, 90}}});
  Json table = element("| t |", "table", {{"font_size", 30}, {"font_family", "Times"}});
  Json only_family = element("family only", U, {{"font_family", "Times"}});
  Json missing_structure = line(kBody, "Times", 10);
  // An element with no structure key at all must be accepted too, and comes back with one.
  missing_structure.erase("structure");
  Json out = parse(Json::array({no_font, table, only_family, missing_structure}));
  // The family-only element has size 0: not a candidate, a paragraph.
  EXPECT_EQ(structures(out), (std::vector<std::string>{"paragraph", "table", "paragraph", "paragraph"}));
  EXPECT_EQ(parse(Json::array()), Json::array());
}

TEST(PDFParser, NonFiniteFontSizesNeitherSetTheBodyStyleNorBecomeHeadings) {
  // The NaN line holds the most text: counted, it became the body style and
  // no size compared above it, so the title and heading were lost.
  const double kInf = std::numeric_limits<double>::infinity();
  // As body size either value would hide the headings: comparisons with NaN are false, and no
  // finite size exceeds infinity.
  for (double odd : {std::numeric_limits<double>::quiet_NaN(), kInf}) {
    SCOPED_TRACE(odd);
    // The odd line leads the list, so if an infinite size were accepted as a candidate it would
    // take the title level before the real title.
    Json in = Json::array({line(std::string(1000, 'n'), "Times", odd), line("Title", "Times-Bold", 20),
                           line("Heading", "Times", 14), line(kBody, "Times", 10)});
    EXPECT_EQ(structures(parse(in)),
              (std::vector<std::string>{"paragraph", "title", "heading 1", "paragraph"}));
  }
}

TEST(PDFParser, LineRepeatedInABandOfEnoughPagesIsHeaderOrFooter) {
  struct Case {
    const char* name;
    int pages;  // a body line on each page 1..pages
    int first_page;
    std::vector<int> mark_pages;
    int bottom, top, height;
    std::string want;
  };
  // The count needed follows the page numbers: 5 marks suffice when pages run to 10, while pages
  // 10 to 12 need 12 / 2 = 6 and have 3. A single mark on a one-page document is not enough. On
  // the low page of height 150, bottom 90 is under 100 and top 80 is over 150 - 75 = 75, so both
  // tests hold and header wins.
  const Case cases[] = {
      {"one page, a pair counts once", 1, 1, {1}, 60, 50, 842, P},
      {"five of ten pages", 10, 1, {1, 2, 3, 4, 5}, 60, 50, 842, "header"},
      {"four of ten pages", 10, 1, {1, 2, 3, 4}, 60, 50, 842, P},
      {"pages 10 to 12 need six", 3, 10, {10, 11, 12}, 60, 50, 842, P},
      {"bottom 99 is in the header band", 2, 1, {1, 2}, 99, 90, 842, "header"},
      {"bottom 100 is not", 2, 1, {1, 2}, 100, 90, 842, P},
      {"top 768 is in the footer band", 2, 1, {1, 2}, 780, 768, 842, "footer"},
      {"top 767 is not", 2, 1, {1, 2}, 780, 767, 842, P},
      {"mid-page mark", 2, 1, {1, 2}, 410, 400, 842, P},
      {"a low page: both bands, header first", 2, 1, {1, 2}, 90, 80, 150, "header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json in = Json::array();
    for (int p = c.first_page; p < c.first_page + c.pages; ++p) {
      // The body line moves down one point per page, so its position does not repeat; its presence
      // on pages without a mark is what raises the number of marks needed.
      in.push_back(at(kBody, p, 400 + p, 300 + p, {{"layout_height", c.height}}));
      for (int m : c.mark_pages) {
        if (m == p) in.push_back(at("mark", p, c.bottom, c.top, {{"layout_height", c.height}}));
      }
    }
    Json out = parse(in);
    for (const Json& e : out) {
      if (e["text"] == "mark") {
        EXPECT_EQ(e["structure"], c.want);
      }
    }
  }
}

TEST(PDFParser, PositionsCountOncePerPageOnPagesOfManyLines) {
  // Two pages of a hundred lines each: a header-band line met twice on page
  // 1 only, once before the hundred and once after, still counts once; one
  // met after the hundred on both pages counts twice.
  Json in = Json::array();
  for (int p = 1; p <= 2; ++p) {
    if (p == 1) in.push_back(at("twice", p, 60, 50));
    // These positions do repeat on both pages, but bottoms run from 205 to 700 and tops from 200
    // to 695, outside both bands, so repetition alone must not label them.
    for (int i = 0; i < 100; ++i) in.push_back(at(kBody, p, 205 + 5 * i, 200 + 5 * i));
    if (p == 1) in.push_back(at("twice", p, 60, 50));
    in.push_back(at("mark", p, 80, 70));
  }
  for (const Json& e : parse(in)) {
    // Two meetings on page 1 count as 1, short of the 2 needed; "mark" gets 1 + 1 from two pages.
    // The lines between the meetings keep a check against just the previous line from passing.
    if (e["text"] == "twice") EXPECT_EQ(e["structure"], P);
    if (e["text"] == "mark") EXPECT_EQ(e["structure"], "header");
  }
}

TEST(PDFParser, ToleranceLetsNearPositionsSupportEachOther) {
  Json in = Json::array({at("a", 1, 60, 50), at("b", 1, 61, 51), at(kBody, 1, 400, 300)});
  EXPECT_EQ(structures(parse(in)), (std::vector<std::string>{"paragraph", "paragraph", "paragraph"}));
  // Each of the two lines counts 1 on its own. They differ by one point in bottom and top, so
  // tolerance 2 adds the other's count and both reach 2.
  EXPECT_EQ(structures(parse(in, {{"header_footer_tolerance", 2}})),
            (std::vector<std::string>{"header", "header", "paragraph"}));
}

TEST(PDFParser, ToleranceAddsOnlyDirectNeighbours) {
  // The limit is inclusive: bottoms 40 and 42 support each other, 40 and 44 do not. The sums use
  // the original counts, giving 3 + 2, 2 + 3 + 1 and 1 + 2; adding already raised counts would
  // make the last one 7.
  const YFrequency in = {{{40, 30}, 3}, {{42, 31}, 2}, {{44, 32}, 1}};
  const YFrequency want = {{{40, 30}, 5}, {{42, 31}, 6}, {{44, 32}, 3}};
  EXPECT_EQ(PDFParser().get_frequency_with_tolerance(in, 2), want);
  EXPECT_EQ(PDFParser().get_frequency_with_tolerance(in, 0), in);
  EXPECT_EQ(PDFParser().get_frequency_with_tolerance(in, -1), in);
}

TEST(PDFParser, ToleranceSweepEqualsComparingEveryPair) {
  // The fixed seed repeats the same positions on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(0, 60), count(1, 4);
  for (int round = 0; round < 50; ++round) {
    YFrequency in;
    for (int i = 0; i < 80; ++i) {
      YPair p{double(coord(rng)), double(coord(rng))};
      bool seen = false;
      for (const auto& [q, c] : in) seen |= q == p;
      // A YFrequency is a map kept as a vector, so its keys have to be distinct; a repeated draw
      // is dropped, and a round may hold fewer than 80 positions.
      if (!seen) in.emplace_back(p, count(rng));
    }
    // Ten rounds cover 0 to 4.5 in steps of 0.5, for example round 1 gives 1.5 and round 5 gives
    // 0.5. Whole values test differences exactly at the limit, since the coordinates are integers.
    const double tol = round % 5 + 0.5 * (round % 2);
    YFrequency want = in;
    for (size_t i = 0; i < in.size(); ++i) {
      for (size_t j = 0; j < in.size(); ++j) {
        // want starts as a copy of in, so a position's own count is already there and must not be
        // added again.
        if (i != j && std::abs(in[i].first.bottom - in[j].first.bottom) <= tol &&
            std::abs(in[i].first.top - in[j].first.top) <= tol) {
          want[i].second += in[j].second;
        }
      }
    }
    // Compares the order of the entries as well as the counts, so sorting inside the method must
    // not show in its result.
    ASSERT_EQ(PDFParser().get_frequency_with_tolerance(in, tol), want) << "tolerance " << tol;
  }
}

TEST(PDFParser, FooterTestUsesEachElementsOwnPageHeight) {
  // The first element is a table without a page height: the running body
  // lines at 700 must not become footers, the real footer still must.
  Json in = Json::array({element("| t |", "table", {{"coordinates", {0, 1, 2, 1}}})});
  for (int p = 1; p <= 2; ++p) {
    // This position repeats on both pages, so only the height test keeps it from being a footer:
    // 700 is not above 767. The first element's missing height must not stand in for 842.
    in.push_back(at(kBody, p, 710, 700));
    in.push_back(at("page footer", p, 830, 820));
  }
  Json no_height = at("unknown height", 1, 830, 820);
  // The helper fills in a height, so it has to be removed afterwards. These lines share the
  // position of the real footers, which leaves the missing height as the sole reason they stay
  // paragraphs.
  no_height["metadata"].erase("layout_height");
  Json no_height2 = no_height;
  no_height2["metadata"]["page_number"] = 2;
  in.push_back(no_height);
  in.push_back(no_height2);
  EXPECT_EQ(structures(parse(in)), (std::vector<std::string>{"table", "paragraph", "footer", "paragraph",
                                                             "footer", "paragraph", "paragraph"}));
}

TEST(PDFParser, SmallTextAtThePageFootIsAFootnote) {
  const std::string F = "footnote";
  struct Case {
    const char* name;
    Json note_extra;  // the small line's metadata beside the defaults
    int note_top;
    std::vector<Json> others;  // other elements of page 1
    std::string want;
  };
  // Coordinates grow down the page, so a larger bottom reaches lower. A body line stops a footnote
  // when its bottom is greater than the note's top.
  auto body_at = [&](int bottom, int top) { return at(kBody, 1, bottom, top); };
  const Case cases[] = {
      {"below all body text", {}, 700, {body_at(400, 300)}, F},
      {"body reaching below it", {}, 700, {body_at(760, 740)}, P},
      {"body bottom equal to its top", {}, 700, {body_at(700, 690)}, F},
      {"body bottom one point lower", {}, 700, {body_at(701, 690)}, P},
      {"top 632 passes 631.5", {}, 632, {body_at(400, 300)}, F},
      {"top 631 does not", {}, 631, {body_at(400, 300)}, P},
      // Bold small text is no footnote; it is a title candidate instead.
      {"bold is never a candidate", {{"font_family", "Times-Bold"}}, 700, {body_at(400, 300)}, "title"},
      {"body size is not small", {{"font_size", 10}}, 700, {body_at(400, 300)}, P},
      {"a footer or table below does not stop it",
       {},
       700,
       {body_at(400, 300),
        element("| t |", "table", {{"coordinates", {0, 1, 800, 790}}, {"page_number", 1}})},
       F},
      {"without a page height any top passes", {{"layout_height", nullptr}}, 10, {body_at(9, 5)}, F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json extra = {{"font_size", 8}};
    // Applied after the default size 8, so a case can replace it.
    for (const auto& item : c.note_extra.items()) extra[item.key()] = item.value();
    Json note = at("1 A note.", 1, c.note_top + 8, c.note_top, extra);
    // The null in the case is only a marker that keeps the helper from filling in 842. The key is
    // then erased, so the parser meets an absent height and not a null one.
    if (c.note_extra.contains("layout_height")) note["metadata"].erase("layout_height");
    Json in = Json::array({note});
    for (const Json& o : c.others) in.push_back(o);
    EXPECT_EQ(parse(in)[0]["structure"], c.want);
  }
}

TEST(PDFParser, FootnoteCandidatesNeverStopEachOtherAndPagesGroupByRuns) {
  Json three = Json::array({at(kBody, 1, 400, 300)});
  // The second note's bottom, 722, lies below the first note's top, 700. Were candidates compared
  // with each other, the first two would fail and only the last would be a footnote.
  for (int top : {700, 712, 724}) three.push_back(at("n", 1, top + 10, top, {{"font_size", 8}}));
  EXPECT_EQ(structures(parse(three)),
            (std::vector<std::string>{"paragraph", "footnote", "footnote", "footnote"}));

  // Pages 1, 2, 1: the page-1 candidate meets only the second page-1 run,
  // so the first run's body line below it does not stop it.
  Json runs = Json::array({at(kBody, 1, 790, 780), at("note", 1, 710, 700, {{"font_size", 8}}),
                           at(kBody, 2, 400, 300), at(kBody, 1, 400, 300)});
  EXPECT_EQ(parse(runs)[1]["structure"], "footnote");

  // An element that arrives as footnote without a position goes back.
  Json arrived = Json::array({line(kBody, "Times", 10), element("fn", "footnote")});
  EXPECT_EQ(parse(arrived)[1]["structure"], "paragraph");
}

TEST(PDFParser, LayoutLabelsWinOverStatistics) {
  struct Case {
    Json labels;
    std::string arrived;
    std::string want;
  };
  // Labels apply to elements that already have a structure, as with the image that becomes a
  // header. When both labels match, class_name wins over role. A label without a match, or one
  // that is a number, leaves the structure as it arrived.
  const Case cases[] = {
      {{{"role", "sectionHeading"}}, U, "heading 1"},
      {{{"role", "pageNumber"}}, U, "footer"},
      {{{"role", "Title"}}, "image", "image"},  // labels are case-sensitive
      {{{"role", "title"}, {"class_name", "text"}}, U, "paragraph"},
      {{{"class_name", "table"}}, U, "table"},
      {{{"class_name", "seal"}}, "image", "image"},
      {{{"class_name", "header_image"}}, "image", "header"},
      {{{"class_name", "unknown"}}, "page", "page"},
      {{{"role", 5}}, "page", "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels.dump());
    Json in = Json::array({element("x", c.arrived, c.labels)});
    EXPECT_EQ(parse(in)[0]["structure"], c.want);
  }
}

TEST(PDFParser, UnusableMetadataFailsAsUnexpectedError) {
  const Json cases[] = {
      // A null size beside a family is compared.
      Json::array(
          {line(kBody, "Times", 10), element("x", U, {{"font_family", "Times"}, {"font_size", nullptr}})}),
      // Short coordinates fail even when nothing is uncategorized.
      Json::array({element("t", "table", {{"coordinates", {1, 2}}})}),
      // A label that is a list.
      Json::array({element("x", "page", {{"role", {"title"}}})}),
      // Not an element.
      Json::array({Json{{"text", "no metadata"}}}),
  };
  for (const Json& in : cases) {
    SCOPED_TRACE(in.dump());
    // The caller sees the parser's own exception type, whatever kind of value was unusable. A
    // number as label is ignored in the test above, while a list as label fails here.
    EXPECT_THROW(parse(in), UnexpectedError);
  }
}

// The partial records of an element list as the codec builds them for the
// parser's key set: values decoded, texts viewed (in `in`, which outlives
// them), a list's items one level deep.
model::PartialList partial_of(const Json& in) {
  using model::PartialValue;
  model::PartialList list;
  const KeySet keys = PDFParser().key_set();
  list.names = keys.keys;
  // Number of value slots per record: values is one flat table, and each record takes a row of
  // this width.
  list.keys = keys.keys.size();
  // Held in a std::function because the lambda calls itself through the captured name. The items
  // flag is true just for a metadata value, so a list inside a list becomes kOther.
  std::function<void(const Json&, PartialValue&, bool)> decode = [&](const Json& v, PartialValue& out,
                                                                     bool items) {
    // The order of the tests matters: is_number also holds for floats, so floats are picked out
    // first. Otherwise 14.0 would be stored as an integer.
    if (v.is_null()) {
      out.kind = PartialValue::kNull;
    } else if (v.is_boolean()) {
      out.kind = PartialValue::kBool;
      out.boolean = v.get<bool>();
    } else if (v.is_number_float()) {
      out.kind = PartialValue::kFloat;
      out.real = v.get<double>();
    } else if (v.is_number()) {
      out.kind = PartialValue::kInt;
      out.integer = v.get<int64_t>();
    } else if (v.is_string()) {
      const std::string& text = v.get_ref<const std::string&>();
      out.kind = PartialValue::kText;
      // Points into the string held by the input, with no copy, so a temporary must not be passed
      // to partial_of.
      out.chars = text.data();
      out.size = static_cast<uint32_t>(text.size());
    } else if (v.is_array() && items) {
      out.kind = PartialValue::kList;
      // An index and not a pointer, so it stays valid when a later list makes items grow and move.
      out.first = list.items.size();
      out.size = static_cast<uint32_t>(v.size());
      // All slots are made before the loop takes references to them. Decoding an item does not
      // grow items again, because its flag is false, so those references hold; out itself lies in
      // values, which is not resized here.
      list.items.resize(list.items.size() + v.size());
      for (size_t i = 0; i < v.size(); ++i) decode(v[i], list.items[out.first + i], false);
    } else {
      out.kind = PartialValue::kOther;
    }
  };
  list.values.reserve(in.size() * list.keys);
  for (const Json& e : in) {
    model::PartialRecord& r = list.records.emplace_back();
    r.text_length = e["text"].get_ref<const std::string&>().size();
    r.structure = e["structure"].get_ref<const std::string&>();
    // Start of this record's row, taken before the resize; the value of key k is at this index
    // plus k.
    r.values = list.values.size();
    list.values.resize(list.values.size() + list.keys);
    for (size_t k = 0; k < list.keys; ++k) {
      const std::string name(list.names[k]);
      // A key missing from the metadata leaves its slot as the resize made it; a key that is
      // present with null is decoded as kNull.
      if (e["metadata"].contains(name)) decode(e["metadata"][name], list.values[r.values + k], true);
    }
  }
  return list;
}

TEST(PDFParser, PartialRecordsParseAsRecordsOrAreLeftToThemUnchanged) {
  std::vector<Json> pages;
  for (int page = 1; page <= 3; ++page) {
    // Bottom 40 is in the header band and repeats on three pages, so the twelve elements cover a
    // header, a bold title, body text and a footnote.
    pages.push_back(at("Running head", page, 40, 30, {{"font_size", 9}}));
    pages.push_back(at("Chapter", page, 130, 120, {{"font_size", 14.0}, {"font_family", "Times-Bold"}}));
    pages.push_back(at(kBody, page, 310, 300));
    // Top 760 is past 631.5 but not past 767, so the repeated note stays out of the footer band
    // and can become a footnote.
    pages.push_back(at("1 A note", page, 770, 760, {{"font_size", 8}}));
  }
  struct Case {
    const char* name;
    Json odd;       // metadata of the second page's body line
    bool suffices;  // the partial records suffice
  };
  // Close neighbours differ: an empty coordinates list means no position and is handled, two
  // coordinates are not; a boolean label is ignored, a list label is not.
  const Case cases[] = {
      {"plain", Json::object(), true},
      {"null style", {{"font_family", nullptr}, {"font_size", nullptr}}, true},
      {"labels", {{"role", "title"}, {"class_name", true}}, true},
      {"no position", {{"coordinates", Json::array()}}, true},
      {"text size", {{"font_size", "10"}}, false},
      {"short position", {{"coordinates", {1, 2}}}, false},
      {"text coordinate", {{"coordinates", {1, 2, "3", 4}}}, false},
      {"bool page", {{"page_number", true}}, false},
      {"list label", {{"role", {"title"}}}, false},
      {"dict family", {{"font_family", Json::object()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json in = pages;
    // Each page adds four elements, so index 6 is the third element of page 2, its body line. The
    // odd keys replace or join the metadata it already has.
    in[6]["metadata"].update(c.odd);
    model::PartialList list = partial_of(in);
    const bool parsed = PDFParser().parse_partial(list, Json::object(), {});
    EXPECT_EQ(parsed, c.suffices);
    std::vector<std::string> got;
    for (const model::PartialRecord& r : list.records) got.emplace_back(r.structure);
    if (parsed) {
      // The whole-record parse of the same input is the reference, so the two paths have to change
      // together.
      EXPECT_EQ(got, structures(parse(in)));
    } else {
      // A false return promises untouched records. Everything arrived uncategorized, so one label
      // written before the odd value was met would show here.
      EXPECT_EQ(got, std::vector<std::string>(in.size(), U));
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::parser::document
