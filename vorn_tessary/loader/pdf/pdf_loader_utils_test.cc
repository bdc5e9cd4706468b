/*
 * Checks the coordinate helpers and the merge on small hand-written positions, then how the
 * loaders refuse a wrongly typed option. The merge tests build their input with element(), run
 * merge_loaded_elements_by_coordinates and compare the texts of the result in order, which shows
 * both which elements stayed and where a table landed. The merge writes to the new elements it
 * receives, so a test that reads their metadata after several merges starts each of those merges
 * from fresh tables. The option test needs no PDF, because the options are read first.
 */
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_loader.h"
#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_layout_loader.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_word_loader.h"
#include "vorn_tessary/loader/pdf/pdf_page_loader.h"
#include "vorn_tessary/loader/pdf/pdf_plumber_loader.h"
#include "vorn_tessary/loader/pdf/tabula_loader.h"
#include "vorn_tessary/loader/pdf/text_inject_pdf_plumber_loader.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using model::Element;

// The arguments come as x0, y0, x1, y1 but the result is left, right, bottom, top, so the second
// value is x1 and the last is y0. Rounding halves away from zero would give 3 for 2.5 and 11 for
// 10.5; halves to even give 2 and 10.
TEST(BboxToCoordinates, RoundsHalvesToEven) {
  EXPECT_EQ(bbox_to_coordinates(1.5, 2.5, 3.5, 4.4), (std::array<long long, 4>{2, 4, 4, 2}));
  EXPECT_EQ(bbox_to_coordinates(10.5, 20.5, 30.5, 40.5), (std::array<long long, 4>{10, 30, 40, 20}));
  EXPECT_EQ(bbox_to_coordinates(10.4, 20.6, 110.2, 70.7), (std::array<long long, 4>{10, 110, 71, 21}));
}

// The box spans 100 to 300 across and 100 to 200 down. For [50, 150, 150, 110] the object is 100
// by 40 and the part from 100 to 150 across lies inside, so the share is 50 * 40 / (100 * 40) =
// 0.5. The vertical segment from 150 to 250 has 50 of its 100 points inside, and the horizontal
// one from 200 to 400 has 100 of its 200.
TEST(ObjectInsideBox, MeasuresTheShareOfTheObjectInTheBox) {
  const Json box = Json::parse("[100, 300, 200, 100]");
  struct Case {
    const char* object;
    double share;
  };
  const Case cases[] = {
      {"[120, 280, 180, 120]", 1.0}, {"[100, 300, 200, 100]", 1.0}, {"[50, 150, 150, 110]", 0.5},
      {"[400, 500, 200, 100]", 0.0}, {"[150, 150, 250, 150]", 0.5},  // vertical segment
      {"[350, 350, 180, 120]", 0.0},                                 // vertical segment beside the box
      {"[200, 400, 150, 150]", 0.5},                                 // horizontal segment
      {"[150, 150, 150, 150]", 1.0}, {"[99, 99, 150, 150]", 0.0},    // points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const Json o = Json::parse(c.object);
    // The measure takes arrays of doubles while is_object_inside_box takes the JSON lists, so each
    // case is converted to run through both.
    std::array<double, 4> oa, ba;
    for (int i = 0; i < 4; ++i) {
      oa[i] = o[i].get<double>();
      ba[i] = box[i].get<double>();
    }
    EXPECT_DOUBLE_EQ(calculate_object_intersection_over_box_area(oa, ba), c.share);
    // Without a threshold the whole object must lie inside, so a share of 0.5 fails here and
    // passes on the next line.
    EXPECT_EQ(is_object_inside_box(o, box), c.share >= 1);
    EXPECT_EQ(is_object_inside_box(o, box, 0.5), c.share >= 0.5);
  }
  // A threshold of 0 is met by a share of 0, so these three are false only because one of the
  // lists does not hold four numbers.
  EXPECT_FALSE(is_object_inside_box(Json::parse("[120, 280, 180]"), box, 0));
  EXPECT_FALSE(is_object_inside_box(Json::array(), box, 0));
  EXPECT_FALSE(is_object_inside_box(box, Json::parse("[1, 2, 3, 4, 5]"), 0));
  // An object beside the box has share 0, and 0 >= 0 holds: a threshold of 0 accepts an object
  // anywhere on the page.
  EXPECT_TRUE(is_object_inside_box(Json::parse("[400, 500, 200, 100]"), box, 0));
  EXPECT_FALSE(is_object_inside_box(Json::parse("[280, 120, 180, 120]"), box, 0.1));  // right < left
  // A share of the box in itself is 1, so a threshold above 1 cannot be met even by identical
  // positions.
  EXPECT_FALSE(is_object_inside_box(box, box, 1.5));
}

// Builds an element from the parts that differ between cases; the source fields are the same for
// all. The metadata sits behind a shared pointer, so copies of the element can point to one
// record, which the first merge test relies on.
Element element(const std::string& text, const std::string& structure, const char* md) {
  Json m = Json::parse(md);
  m["source"] = "a.pdf";
  m["source_type"] = "pdf";
  m["loaded_datetime"] = "2026-01-01 00:00:00";
  return Element(text, structure,
                 std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_json(m)));
}

using testing::texts;

// Dropping two characters and putting "T1" or "T3" in front gives texts of exactly 30 characters,
// so both fonts get the same weight and the tie rule decides.
const std::string T30(30, 'x');

// Table A covers 100 to 200 both ways on page 1. T1 and T3 lie inside it and T2 starts at 400, so
// A takes T1's place, T3 leaves the list and T2 moves up behind A.
TEST(MergeLoadedElementsByCoordinates, ReplacesTheTextInsideEachTableOnItsPage) {
  std::vector<Element> existing = {
      element("T1" + T30.substr(2), "uncategorized",
              R"({"page_number": 1, "coordinates": [110, 150, 140, 110], "font_family": "F1",
                  "font_size": 10.0, "links": ["l1"]})"),
      element("T2", "uncategorized", R"({"page_number": 1, "coordinates": [400, 450, 440, 410]})"),
      element("T3" + T30.substr(2), "uncategorized",
              R"({"page_number": 1, "coordinates": [160, 190, 180, 150], "font_family": "F2",
                  "font_size": 12.0, "links": ["l3"]})"),
      element("[img]", "image", R"({"page_number": 2, "coordinates": [0, 10, 10, 0]})"),
  };
  std::vector<Element> tables = {
      element("A", "table", R"({"page_number": 1, "coordinates": [100, 200, 200, 100], "links": ["own"]})"),
      element("B", "table", R"({"page_number": 3, "coordinates": [0, 100, 100, 0]})"),
  };
  // The options hold no threshold, so the default of 1 applies.
  const std::vector<Element> merged =
      merge_loaded_elements_by_coordinates(tables, existing, {{"original_source", "x"}});
  // B holds no text of an earlier loader, so it is not in the result.
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"A", "T2", "[img]"}));
  const Json md = merged[0].metadata->dump();
  EXPECT_EQ(md["font_family"], "F1");  // equal weights: first met wins
  // The size comes from T1 as the font does, since 10.0 and 12.0 also stand for 30 characters
  // each.
  EXPECT_EQ(md["font_size"], 10.0);
  // The links follow the order of the absorbed elements, and the table's own link "own" is gone
  // because the absorbed ones had links.
  EXPECT_EQ(md["links"], Json::parse(R"(["l1", "l3"])"));
  EXPECT_EQ(merged[0].metadata, tables[0].metadata);  // the same record, changed in place
}

// An absorbed element is used up: t1 and t1b both cover p1, but t1 comes first in the list and
// takes it, which leaves t1b with nothing. The other tables fail for one reason each, named beside
// them, and the elements they did not absorb keep their places.
TEST(MergeLoadedElementsByCoordinates, LeavesOutTablesThatAbsorbNoText) {
  std::vector<Element> existing = {
      element("p1", "uncategorized", R"({"page_number": 1, "coordinates": [0, 10, 10, 0]})"),
      element("p2", "uncategorized", R"({"page_number": 2, "coordinates": [0, 10, 10, 0]})"),
      element("img", "image", R"({"page_number": 2, "coordinates": [60, 70, 70, 60]})"),
      element("none", "uncategorized", R"({})"),
  };
  std::vector<Element> tables = {
      element("t1", "table", R"({"page_number": 1, "coordinates": [0, 20, 20, 0]})"),
      element("t2", "table", R"({"page_number": 2, "coordinates": [50, 90, 90, 50]})"),  // only an image
      element("t3", "table", R"({"page_number": 3, "coordinates": [50, 90, 90, 50]})"),  // page without text
      element("tx", "table", R"({"page_number": 2})"),                                   // no position
      element("t1b", "table", R"({"page_number": 1, "coordinates": [0, 30, 30, 0]})"),   // p1 went to t1
  };
  // Counts the calls and returns the element as it is, so the result depends on the positions
  // alone and not on the default combiner.
  int combined = 0;
  MergeCombiner count = [&](Element& n, const std::vector<Element>&) {
    ++combined;
    return n;
  };
  EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(tables, existing, Json::object(), count)),
            (std::vector<std::string>{"t1", "p2", "img", "none"}));
  EXPECT_EQ(combined, 5);  // every new element is combined, kept or not
}

// The table covers 100 to 300 across and 100 to 200 down. "half" has a share of 0.5, the element
// with the empty text lies fully inside, "nopage" has a fitting position but no page, and "img"
// fits but is not uncategorized.
TEST(MergeLoadedElementsByCoordinates, FollowsTheThresholdPagesAndCombiner) {
  std::vector<Element> existing = {
      element("half", "uncategorized", R"({"page_number": 1, "coordinates": [50, 150, 150, 110]})"),
      element(
          "", "uncategorized",
          R"({"page_number": 1, "coordinates": [120, 130, 130, 120], "font_color": "#ff0000", "font_size": null})"),
      element("nopage", "uncategorized", R"({"coordinates": [120, 130, 130, 120]})"),
      element("img", "image", R"({"page_number": 1, "coordinates": [120, 130, 130, 120]})"),
  };
  // Makes new tables for each merge, because the default combiner writes fonts and links into the
  // metadata of the ones it gets.
  auto tables = [] {
    return std::vector<Element>{
        element("T", "table", R"({"page_number": 1, "coordinates": [100, 300, 200, 100], "font_size": 8})")};
  };
  std::vector<Element> t = tables();
  // At the default threshold only the empty text is absorbed, so T stands second, after "half".
  EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(t, existing, Json::object())),
            (std::vector<std::string>{"half", "T", "nopage", "img"}));
  EXPECT_EQ(t[0].metadata->get("font_color"), "#ff0000");  // an empty text still votes
  EXPECT_EQ(t[0].metadata->get("font_size"), 8);           // a null size does not
  // Neither the table nor the absorbed element had links, and the combiner does not add an empty
  // list.
  EXPECT_FALSE(t[0].metadata->contains("links"));
  // At 0.5 "half" is absorbed too, and being the first one absorbed it gives T its place at the
  // front.
  t = tables();
  EXPECT_EQ(
      texts(merge_loaded_elements_by_coordinates(t, existing, {{"is_object_inside_box_threshold", 0.5}})),
      (std::vector<std::string>{"T", "nopage", "img"}));
  std::vector<size_t> seen;
  t = tables();
  // Records how many elements each call receives; one call with one element is expected, the empty
  // text.
  MergeCombiner combiner = [&](Element& n, const std::vector<Element>& dups) {
    seen.push_back(dups.size());
    return n;
  };
  merge_loaded_elements_by_coordinates(t, existing, Json::object(), combiner);
  EXPECT_EQ(seen, std::vector<size_t>{1});
  // With no earlier elements the table has nothing to absorb, so even the new element is left out.
  EXPECT_TRUE(merge_loaded_elements_by_coordinates(t, {}, Json::object()).empty());
  std::vector<Element> none;
  // With no new elements the earlier ones come back in their order, the empty text included.
  EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(none, existing, Json::object())),
            (std::vector<std::string>{"half", "", "nopage", "img"}));
}

// A native caller's wrongly typed option is refused as a Python caller's
// is, before the file is looked at, with the loader, the option and the
// value named; a loader whose walk read the option leniently passed it.
TEST(PdfLoaders, RefuseAWronglyTypedOptionNamingTheLoaderTheOptionAndTheValue) {
  // The loaders are separate classes with their own constructors, so each case wraps its call in a
  // function that takes only the options.
  struct Case {
    std::function<void(const Json&)> load;
    const char* component;
    Json options;
    const char* message;
  };
  const std::string source = "missing.pdf";
  // The messages show the value as Python writes it: false becomes False, a string gets single
  // quotes and a list becomes ['a']. A boolean does not count as a number, and the string '0.5' is
  // not converted to one.
  const Case cases[] = {
      {[&](const Json& o) { MuPDFLoader().load(source, nullptr, o); },
       "MuPDFLoader",
       {{"original_source", 0}},
       "The option 'original_source' must be a string, got 0."},
      {[&](const Json& o) { MuPDFSpanLoader().load(source, nullptr, o); },
       "MuPDFSpanLoader",
       {{"original_source", {"a"}}},
       "The option 'original_source' must be a string, got ['a']."},
      {[&](const Json& o) { PDFMinerLoader().load(source, nullptr, o); },
       "PDFMinerLoader",
       {{"original_source", false}},
       "The option 'original_source' must be a string, got False."},
      {[&](const Json& o) { PDFMinerWordLoader().load(source, nullptr, o); },
       "PDFMinerWordLoader",
       {{"original_source", 1}},
       "The option 'original_source' must be a string, got 1."},
      {[&](const Json& o) { PDFPageLoader().load(source, nullptr, o); },
       "PDFPageLoader",
       {{"original_source", 1}},
       "The option 'original_source' must be a string, got 1."},
      {[&](const Json& o) { PDFPlumberLoader().load(source, nullptr, o); },
       "PDFPlumberLoader",
       {{"is_object_inside_box_threshold", "0.5"}},
       "The option 'is_object_inside_box_threshold' must be a number, got '0.5'."},
      {[&](const Json& o) { TabulaLoader().load(source, nullptr, o); },
       "TabulaLoader",
       {{"is_object_inside_box_threshold", true}},
       "The option 'is_object_inside_box_threshold' must be a number, got True."},
      {[&](const Json& o) { TextInjectPDFPlumberLoader().load(source, nullptr, o); },
       "TextInjectPDFPlumberLoader",
       {{"font_size_threshold", "big"}},
       "The option 'font_size_threshold' must be a number, got 'big'."},
      {[&](const Json& o) { OSTRAVisionOCRLoader(nullptr).load(source, nullptr, o); },
       "OSTRAVisionOCRLoader",
       {{"raw_output", "x"}},
       "The option 'raw_output' must be a dict, got 'x'."},
      {[&](const Json& o) { OSTRAVisionOCRLayoutLoader(nullptr).load(source, nullptr, o); },
       "OSTRAVisionOCRLayoutLoader",
       {{"original_source", 2}},
       "The option 'original_source' must be a string, got 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    // Only InvalidConfigError is caught. Any other exception leaves the test body and fails the
    // test, and the cases after it do not run.
    try {
      c.load(c.options);
      ADD_FAILURE() << "no error";
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.component(), c.component);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
