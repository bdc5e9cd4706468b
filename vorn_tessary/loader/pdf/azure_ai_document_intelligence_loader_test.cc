/*
 * Feeds hand-built analysis results to the loader through the option "raw_output" and checks the
 * elements that come back, so most cases need neither credentials nor a server. The static helpers
 * for word confidences, outlines and figure order are first tried alone with small JSON inputs.
 * Figure cases cut real pictures from one PDF and compare their size and centre colour. The last
 * test runs the whole path instead: a fake analyze server answers one submission and one poll, and
 * a shared map cache has to serve the second load.
 */
#include "vorn_tessary/loader/pdf/azure_ai_document_intelligence_loader.h"

#include <gtest/gtest.h>

#include "testing/azure_analyze_fake.h"
#include "testing/log_capture.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/internal/service_test_support.h"
#include "vorn_tessary/mupdf/mupdf_image.h"

namespace vorn_tessary::loader::pdf {
namespace {

using L = AzureAIDocumentIntelligenceLoader;
using vorn_testing::AzureAnalyzeFake;
using vorn_testing::LogCapture;
using vorn_testing::TempFile;

// The tests rely on three pages here: red at 1 to 3 by 1 to 2 inches on page 1, blue at 2 to 3 by
// 4 to 6 inches on page 2, and a third page of 612 by 792 points. A region on page 4 has to fail.
const std::string kFigures = std::string(VT_SOURCE_DIR) + "/testdata/cloud/figures.pdf";

// An outline in inches from its left, top, right and bottom.
Json box(double l, double t, double r, double b) { return Json::array({l, t, r, t, r, b, l, b}); }
// Wraps the outline in a one-entry list, since the loader reads the position from the first region
// of an item.
Json region(int page, Json polygon) {
  return Json::array({Json{{"pageNumber", page}, {"polygon", std::move(polygon)}}});
}
// A list with one span, as paragraphs, lines and cells carry it. The characters covered run from
// offset up to, but not including, offset + length.
Json span(int offset, int length) { return Json::array({Json{{"offset", offset}, {"length", length}}}); }
// Unlike the items above it, a word holds its "span" as a single object and not as a list. The
// content is the same for all words because confidences are matched by character offsets, not by
// text.
Json word(int offset, int length, double confidence) {
  return {{"content", "w"}, {"span", {{"offset", offset}, {"length", length}}}, {"confidence", confidence}};
}

std::vector<ScoredWordSpan> words_of(const char* json) { return L::build_scored_word_spans(loads(json)); }

// Sorted by start, the words are [0,4) at 1.0, [5,10) at 0.5, [10,15) at 0.75, [15,20) at 0.25 and
// [20,25) at 1.0. The first one names no confidence and so counts as 1.0.
TEST(AzureAIDocumentIntelligenceLoader, ResolvesWordConfidencesOfSpans) {
  // Listed out of order on purpose: the lookup bisects on starts.
  const auto words = words_of(R"({"pages": [
      {"words": [{"span": {"offset": 10, "length": 5}, "confidence": 0.75},
                 {"span": {"offset": 0, "length": 4}}]},
      {"words": [{"span": {"offset": 15, "length": 5}, "confidence": 0.25},
                 {"span": {"offset": 5, "length": 5}, "confidence": 0.5},
                 {"span": {"offset": 20, "length": 5}, "confidence": 1.0}]}]})");
  struct Case {
    const char* spans;
    std::vector<double> want;
    std::optional<double> mean;
  };
  // A word counts when it starts before the span's end and ends after its start. Span [10,20)
  // therefore skips [5,10) and [20,25), which only touch it. An empty span at 12 still hits
  // [10,15), while one at 15 lies on a border and hits nothing. Two spans that meet at 12 both
  // count [10,15), so 0.75 appears twice and the mean is 3.25 / 5 = 0.65.
  const Case cases[] = {
      {R"([{"offset": 10, "length": 10}])", {0.75, 0.25}, 0.5},
      {R"([{"offset": 12, "length": 6}])", {0.75, 0.25}, 0.5},  // the word before the bound enters
      {R"([{"offset": 12, "length": 0}])", {0.75}, 0.75},
      {R"([{"offset": 15}])", {}, std::nullopt},
      {R"([{"offset": 0, "length": 12}, {"offset": 12, "length": 8}])", {1.0, 0.5, 0.75, 0.75, 0.25}, 0.65},
      {R"([{"offset": 25, "length": 5}])", {}, std::nullopt},
      {"[]", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spans);
    auto [got, mean] = L::resolve_span_confidence(loads(c.spans), words);
    EXPECT_EQ(got, c.want);
    // This has to stop the test on a mismatch, because the comparison below reads both optionals
    // once the result has a value.
    ASSERT_EQ(mean.has_value(), c.mean.has_value());
    if (mean) {
      EXPECT_NEAR(*mean, *c.mean, 1e-12);
    }
  }
  // A word without a span sits at (0, 0) and matches nothing from 0 on.
  EXPECT_TRUE(L::resolve_span_confidence(loads(R"([{"offset": 0, "length": 3}])"),
                                         words_of(R"({"pages": [{"words": [{}]}]})"))
                  .first.empty());
}

// The whole-point form is ordered left, right, bottom, top, with y growing downwards, so bottom is
// the larger number. An outline from 1 to 2 inches across and 1 to 1.5 down gives 72, 144, 108,
// 72.
TEST(AzureAIDocumentIntelligenceLoader, PolygonsBecomePointsRoundedHalfToEven) {
  EXPECT_EQ(L::polygon_to_coordinates(loads("[1, 1, 2, 1, 2, 1.5, 1, 1.5]")),
            (std::array<long long, 4>{72, 144, 108, 72}));
  // A skewed outline takes its bounds from different corners: 0.49 * 72 = 35.28 gives 35, 3.01 *
  // 72 = 216.72 gives 217, 0.9 * 72 = 64.8 gives 65 and 0.25 * 72 gives 18. The fifth corner at 99
  // is ignored.
  EXPECT_EQ(L::polygon_to_coordinates(loads("[0.5, 0.25, 3.0, 0.3, 3.01, 0.9, 0.49, 0.85, 99, 99]")),
            (std::array<long long, 4>{35, 217, 65, 18}));
  EXPECT_EQ(L::polygon_to_coordinates(loads("[0.0625, 0.1875, 1, 0, 1, 1, 0, 1]")),
            (std::array<long long, 4>{0, 72, 72, 0}));
  // The unrounded form has another order, x0, y0, x1, y1, so index 2 is the right edge here and
  // index 3 the lower one.
  const auto rect = L::polygon_to_rect(loads("[0.5, 0.25, 3.0, 0.3, 3.01, 0.9, 0.49, 0.85]"));
  EXPECT_NEAR(rect[0], 35.28, 1e-9);
  EXPECT_NEAR(rect[2], 216.72, 1e-9);
  EXPECT_NEAR(rect[3], 64.8, 1e-9);
  // Too few numbers, a value that is no number, and one whose size in points does not fit a whole
  // number are all refused with the same error.
  for (const char* bad : {"[1, 2, 3]", "[1, 1, 2, 1, 2, NaN, 1, 2]", "[1, 1, 2, 1, 2, 1e300, 1, 2]"}) {
    EXPECT_THROW(L::polygon_to_coordinates(loads(bad)), ValueError) << bad;
  }
}

// Two paragraphs on page 1 with a table under the second, a red figure
// referencing paragraph 0, one paragraph on page 2 above a blue figure.
Json analysis() {
  // Character offsets tie the parts together: "Title" is [0,5), "Body" [6,10), and the table's
  // cells "a" and "b" are [11,12) and [13,14). Paragraph 1 repeats cell "a" and its box lies
  // inside the table's box, which is what lets the table take its place. "Body" exists only as a
  // line and has no polygon. The second of the three figures has no region and has to be skipped.
  return {
      {"pages", Json::array({Json{{"pageNumber", 1},
                                  {"words", Json::array({word(0, 5, 0.5), word(6, 4, 1.0), word(11, 1, 0.25),
                                                         word(13, 1, 0.75)})},
                                  {"lines", Json::array({Json{{"content", "Title"},
                                                              {"spans", span(0, 5)},
                                                              {"polygon", box(1, 0.5, 3, 0.7)}},
                                                         Json{{"content", "Body"}, {"spans", span(6, 4)}}})}},
                             Json{{"pageNumber", 2}, {"words", Json::array()}}})},
      {"paragraphs",
       Json::array(
           {Json{{"content", "Title"},
                 {"role", "title"},
                 {"spans", span(0, 5)},
                 {"boundingRegions", region(1, box(1, 0.5, 3, 0.7))}},
            Json{{"content", "a"}, {"spans", span(11, 1)}, {"boundingRegions", region(1, box(1, 3, 2, 3.2))}},
            Json{{"content", "Page two"}, {"boundingRegions", region(2, box(1, 1, 2, 1.2))}}})},
      {"tables",
       Json::array({Json{
           {"rowCount", 2},
           {"columnCount", 3},
           {"caption", {{"content", "Total sales"}}},
           {"boundingRegions", region(1, box(0.9, 2.9, 4, 4))},
           {"cells",
            Json::array(
                {Json{{"rowIndex", 0},
                      {"columnIndex", 0},
                      {"columnSpan", 2},
                      {"content", "a"},
                      {"spans", span(11, 1)}},
                 Json{{"rowIndex", 1}, {"columnIndex", 2}, {"content", "b"}, {"spans", span(13, 1)}}})}}})},
      {"figures",
       Json::array({Json{{"boundingRegions", region(1, box(1, 1, 3, 2))},
                         {"elements", {"/paragraphs/0", "/tables/0"}},
                         {"caption", {{"content", "Figure 1: Sales"}}}},
                    Json{{"id", "no position"}}, Json{{"boundingRegions", region(2, box(2, 4, 3, 6))}}})},
  };
}

// The rendered figure: its size, and the colour at its centre.
std::pair<std::pair<int, int>, std::array<int, 3>> picture_of(const model::Element& figure) {
  // The element's text must be the media id in square brackets, so that the text can be tied to
  // the picture kept in the metadata.
  const Json& media = figure.metadata->get("media")[0];
  EXPECT_EQ(figure.text, "[" + media["media_id"].get<std::string>() + "]");
  EXPECT_EQ(media["media_type"], "image");
  EXPECT_EQ(media["media_content_type"], "base64");
  const Pixels px = decode_image(base64_decode(media["media_content"].get<std::string>()));
  // Index of the first component of the centre pixel: row times width plus column, times
  // components per pixel. For 144 by 72 that is (36 * 144 + 72) * n = 5256 * n. The next two
  // samples are read as well, so the picture needs at least three components.
  const size_t at = (static_cast<size_t>(px.height / 2) * px.width + px.width / 2) * px.n;
  return {{px.width, px.height}, {px.samples[at], px.samples[at + 1], px.samples[at + 2]}};
}

// Runs the full merge at paragraph level. Three paragraphs, one table and two usable figures
// become five elements, because the table replaces the paragraph lying inside it.
TEST(AzureAIDocumentIntelligenceLoader, BuildsParagraphsTablesAndFiguresInDocumentOrder) {
  L loader;
  LogCapture log;
  model::ElementList out = loader.load(kFigures, nullptr, {{"raw_output", analysis()}});
  // Stops the test on a wrong count, as the checks below index the list directly.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].text, "Title");
  EXPECT_EQ(out[0].metadata->get("role"), "title");
  EXPECT_EQ(out[0].metadata->get("paragraph_index"), 0);
  // The box from 1 to 3 inches across and 0.5 to 0.7 down becomes 72 and 216, then 0.7 * 72 = 50.4
  // rounded to 50, then 36.
  EXPECT_EQ(out[0].metadata->get("coordinates"), loads("[72, 216, 50, 36]"));
  EXPECT_EQ(out[0].metadata->get("word_confidences"), loads("[0.5]"));
  // The red figure references paragraph 0, so it follows it; the table
  // took the place of paragraph 1, which lies inside it.
  EXPECT_EQ(out[1].structure, "image");
  // Taken from the reference "/paragraphs/0"; the figure's other reference, to a table, has no
  // part in this index.
  EXPECT_EQ(out[1].metadata->get("last_paragraph_index"), 0);
  EXPECT_EQ(out[1].metadata->get("caption"), "Figure 1: Sales");
  EXPECT_EQ(out[1].metadata->get("page_number"), 1);
  // The cut has one pixel per point: 2 by 1 inches gives 144 by 72 pixels.
  EXPECT_EQ(picture_of(out[1]), (std::pair<std::pair<int, int>, std::array<int, 3>>{{144, 72}, {255, 0, 0}}));
  EXPECT_EQ(out[2].structure, "table");
  // Cell "a" spans two columns, so its text is written into both. Grid places that no cell covers
  // stay empty texts.
  EXPECT_EQ(out[2].metadata->get("raw_table"), loads(R"([["a", "a", ""], ["", "", "b"]])"));
  // The confidence grid follows the same spans, with null where no cell wrote.
  EXPECT_EQ(out[2].metadata->get("cell_confidence"), loads("[[0.25, 0.25, null], [null, null, 0.75]]"));
  // The table's own list counts a word once even if its cell spans several columns, so the mean is
  // (0.25 + 0.75) / 2 = 0.5.
  EXPECT_EQ(out[2].metadata->get("word_confidences"), loads("[0.25, 0.75]"));
  EXPECT_EQ(out[2].metadata->get("avg_word_confidence"), 0.5);
  EXPECT_EQ(out[2].metadata->get("caption"), "Total sales");
  EXPECT_EQ(out[2].text,
            "|    | 0   | 1   | 2   |\n|---:|:----|:----|:----|\n|  0 | a   | a   |     |\n|  1 |     |     "
            "| b   |");
  // Page 2: the paragraph, then the figure whose top lies below it.
  EXPECT_EQ(out[3].text, "Page two");
  // This paragraph has no spans, so no word can be matched and the mean is null, not zero.
  EXPECT_EQ(out[3].metadata->get("avg_word_confidence"), nullptr);
  // A figure that references no paragraph gets -1. Its place then comes from page and coordinates:
  // it starts at 4 inches, below the paragraph that ends at 1.2.
  EXPECT_EQ(out[4].metadata->get("last_paragraph_index"), -1);
  EXPECT_EQ(out[4].metadata->get("caption"), nullptr);
  EXPECT_EQ(picture_of(out[4]), (std::pair<std::pair<int, int>, std::array<int, 3>>{{72, 144}, {0, 0, 255}}));
  // The number in the warning counts from zero, so this is the second figure.
  EXPECT_EQ(log.count("No bounding regions found for Figure 1."), 1u);
  EXPECT_EQ(log.count("Extracted 3 paragraphs from the document."), 1u);
  EXPECT_EQ(log.count("Extracted 2 figures from the document."), 1u);
  // Three paragraphs and one table give three elements, since paragraph 1 gave way to the table.
  EXPECT_EQ(log.count("Combined elements from texts and tables: 3 elements."), 1u);
  EXPECT_EQ(log.count("Combined elements from texts, tables, and figures: 5 elements."), 1u);
  // With a result handed in, the loader must not announce a load through the service.
  EXPECT_EQ(log.count("Loading document using"), 0u);
}

TEST(AzureAIDocumentIntelligenceLoader, LineLevelGivesLinesWithThePagePosition) {
  L loader(std::nullopt, std::nullopt, nullptr, "prebuilt-layout", nullptr, "line");
  Json result = analysis();
  // Without figures the PDF is not opened, which is why a file name with nothing behind it works
  // below. Its upper-case ending also shows that the extension check ignores case.
  result.erase("figures");
  LogCapture log;
  model::ElementList out = loader.load("x.PDF", nullptr, {{"raw_output", result}});
  // The table holds no line, so the merge leaves it out.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "Title");
  // A line has only a polygon of its own; the loader pairs it with the number of its page into the
  // region form that paragraphs have.
  EXPECT_EQ(out[0].metadata->get("bounding_regions"), region(1, box(1, 0.5, 3, 0.7)));
  EXPECT_FALSE(out[0].metadata->contains("role"));
  EXPECT_FALSE(out[1].metadata->contains("page_number"));  // "Body" has no polygon
  EXPECT_EQ(log.count("No bounding regions found for Line 1 on page 1."), 1u);
  EXPECT_EQ(log.count("Extracted 2 lines from the document."), 1u);
  // A per-call level replaces the constructor's; null keeps it.
  EXPECT_EQ(loader.load("x.pdf", nullptr, {{"raw_output", result}, {"extraction_level", "paragraph"}}).size(),
            3u);
  // "Body" is found only among the lines, so seeing it proves that the constructor's level stayed
  // in force.
  EXPECT_EQ(loader.load("x.pdf", nullptr, {{"raw_output", result}, {"extraction_level", nullptr}})[1].text,
            "Body");
}

TEST(AzureAIDocumentIntelligenceLoader, OrdersFiguresAmongTextualElements) {
  // Fills in the source, type and load time, so that a case has to spell out only the fields that
  // decide the order.
  auto element = [](Json metadata) {
    metadata["source"] = "s";
    metadata["source_type"] = "pdf";
    metadata["loaded_datetime"] = "t";
    return model::Element(
        "x", "uncategorized",
        std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_json(metadata)));
  };
  struct Case {
    const char* figure;
    const char* textual;
    bool before;
  };
  // The page decides first: a figure on page 2 stays behind text on page 1 whatever the paragraph
  // indices say. On one page the indices decide if both sides have one, and the figure goes first
  // only if its index is smaller. Otherwise the text's top must lie strictly below the figure's
  // bottom: 301 against 300 passes, 300 against 300 does not. Text without any of these fields is
  // not preceded by the figure.
  const Case cases[] = {
      {R"({"page_number": 2})", R"({"page_number": 3})", true},
      {R"({"page_number": 2, "last_paragraph_index": 0})", R"({"page_number": 1, "paragraph_index": 9})",
       false},
      {R"({"page_number": 1, "last_paragraph_index": 4})", R"({"page_number": 1, "paragraph_index": 5})",
       true},
      {R"({"page_number": 1, "last_paragraph_index": 4})", R"({"page_number": 1, "paragraph_index": 4})",
       false},
      {R"({"page_number": 1, "last_paragraph_index": 4, "coordinates": [0, 1, 300, 0]})",
       R"({"page_number": 1, "coordinates": [0, 1, 400, 301]})", true},
      {R"({"page_number": 1, "coordinates": [0, 1, 300, 0]})",
       R"({"page_number": 1, "coordinates": [0, 1, 400, 300]})", false},
      {R"({"last_paragraph_index": 1})", R"({"paragraph_index": 2})", true},
      {R"({"page_number": 1, "coordinates": [0, 1, 300, 0]})", R"({})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.figure) + " vs " + c.textual);
    EXPECT_EQ(L::is_figure_before_textual_element(element(loads(c.figure)), element(loads(c.textual))),
              c.before);
  }
  auto texts_of = [](const std::vector<model::Element>& list) {
    std::string out;
    for (const auto& e : list) out += e.text;
    return out;
  };
  auto named = [&](const char* text, const char* metadata) {
    model::Element e = element(loads(metadata));
    e.text = text;
    return e;
  };
  // One text per page, each at the top of its page, so the place of a figure in the joined string
  // shows where the merge put it.
  const std::vector<model::Element> textual = {
      named("1", R"({"page_number": 1, "coordinates": [0, 1, 10, 0]})"),
      named("2", R"({"page_number": 2, "coordinates": [0, 1, 10, 0]})"),
      named("3", R"({"page_number": 3, "coordinates": [0, 1, 10, 0]})")};
  // F is on page 2 but its bottom at 90 lies below the top of "2", so it passes that text and
  // stops before page 3.
  EXPECT_EQ(texts_of(L::merge_figures_with_textual_elements(
                textual, {named("F", R"({"page_number": 2, "coordinates": [0, 1, 90, 50]})")})),
            "12F3");
  // Once a figure let every textual element pass, later figures follow.
  EXPECT_EQ(texts_of(L::merge_figures_with_textual_elements(
                textual, {named("F", R"({"page_number": 9})"),
                          named("G", R"({"page_number": 1, "coordinates": [0, 1, 0, 0]})")})),
            "123FG");
  // With no text to compare against, the figures keep the order they came in.
  EXPECT_EQ(texts_of(L::merge_figures_with_textual_elements({}, {named("F", "{}"), named("G", "{}")})), "FG");
}

// A result can also come from the caller, so its numbers are not taken on trust: indices, grid
// sizes and pages outside their range must end in an error before memory is written or a page is
// cut.
TEST(AzureAIDocumentIntelligenceLoader, RefusesAnswersThatWouldWriteOrCutOutsideTheirBounds) {
  auto with_table = [](int rows, int columns, Json cell) {
    return Json{{"pages", Json::array()},
                {"tables", Json::array({Json{{"rowCount", rows},
                                             {"columnCount", columns},
                                             {"cells", Json::array({std::move(cell)})}}})}};
  };
  auto with_figure = [](Json regions) {
    return Json{{"pages", Json::array()},
                {"figures", Json::array({Json{{"boundingRegions", std::move(regions)}}})}};
  };
  // The first three cells leave a 2 by 2 grid, the third because column 1 plus a span of 2 reaches
  // 3. The 100000 by 100000 table would need 10^10 cells against a limit of 10^6. Page numbers
  // start at 1, so 0 is refused like 4. The region without a polygon gives no area to cut.
  const Json bad[] = {
      with_table(2, 2, {{"rowIndex", -1}, {"columnIndex", 0}, {"content", "x"}}),
      with_table(2, 2, {{"rowIndex", 1000000000}, {"columnIndex", 0}, {"content", "x"}}),
      with_table(2, 2, {{"rowIndex", 0}, {"columnIndex", 1}, {"columnSpan", 2}, {"content", "x"}}),
      with_table(2, 2, {{"rowIndex", 0}, {"columnIndex", 0}}),  // no content
      with_table(100000, 100000, Json::object()),
      with_figure(region(0, box(1, 1, 2, 2))),
      with_figure(region(4, box(1, 1, 2, 2))),
      with_figure(region(1, box(20, 20, 30, 30))),  // off the page
      with_figure(Json::array({Json{{"pageNumber", 1}}})),
      {{"paragraphs", Json::array()}},  // no pages
  };
  L loader;
  for (const Json& result : bad) {
    EXPECT_THROW(loader.load(kFigures, nullptr, {{"raw_output", result}}), UnexpectedError)
        << result.dump().substr(0, 120);
  }
  // A box of a million inches is trimmed to its page.
  model::ElementList out =
      loader.load(kFigures, nullptr, {{"raw_output", with_figure(region(3, box(-1e6, -1e6, 1e6, 1e6)))}});
  // Page 3 measures 612 by 792 points, so the trimmed cut is the whole page.
  EXPECT_EQ(picture_of(out[0]).first, (std::pair<int, int>{612, 792}));
  // Without figures the file is never opened.
  EXPECT_EQ(loader
                .load("/missing/x.pdf", nullptr,
                      {{"raw_output", {{"pages", Json::array()}, {"figures", Json::array()}}}})
                .size(),
            0u);
  // The file name is checked even though a usable result is given and the file itself would not be
  // needed for its text.
  EXPECT_THROW(loader.load("a.docx", nullptr, {{"raw_output", analysis()}}), UnsupportedFileExtensionError);
}

TEST(AzureAIDocumentIntelligenceLoader, ChecksCredentialsAndLevelsWithTheirMessages) {
  // Returns a plain text when nothing is raised, so a missing error shows up as a failed
  // comparison. Exceptions of other types are not caught and fail the test.
  auto message_of = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.component(), "AzureAIDocumentIntelligenceLoader");
      return e.what();
    }
    return "no error";
  };
  TempFile pdf("a.pdf");
  const std::string incomplete =
      "The Azure AI Document Intelligence credentials are incomplete. Please provide both the endpoint and "
      "key";
  // Half a pair is refused in three places, and each message names the way out that exists there:
  // the constructor can be left empty, a call without defaults needs both values, and a call with
  // defaults can leave both out.
  EXPECT_EQ(message_of([] { L("https://e", std::nullopt); }),
            incomplete + ", or leave both empty and provide them when loading.");
  EXPECT_EQ(message_of([&] {
              L().load(pdf.path, nullptr, {{"endpoint", "https://e"}});
            }),
            incomplete + " together.");
  EXPECT_EQ(message_of([&] {
              L("https://e", "k").load(pdf.path, nullptr, {{"key", "k"}});
            }),
            incomplete + " together, or leave both empty to use the ones set at initialization.");
  // Two empty texts form a complete pair and pass the pairing check, yet they are still missing
  // credentials when the service is needed. An empty "raw_output" object does not count as a
  // result, so it ends the same way.
  for (const Json& options :
       {Json::object(), Json{{"endpoint", ""}, {"key", ""}}, Json{{"raw_output", Json::object()}}}) {
    EXPECT_EQ(message_of([&] { L("", "").load(pdf.path, nullptr, options); }),
              azure::MISSING_CREDENTIALS_MESSAGE);
  }
  // Created only now, so that the count at the end covers just the two level checks.
  LogCapture log;
  EXPECT_EQ(message_of([] { L(std::nullopt, std::nullopt, nullptr, "m", nullptr, "Line"); }),
            "The extraction level 'Line' is invalid. Please use \"paragraph\" or \"line\".");
  // The level is checked before the answer is read.
  EXPECT_EQ(message_of([&] {
              L().load(pdf.path, nullptr, {{"extraction_level", "PARAGRAPH"}, {"raw_output", {{"x", 1}}}});
            }),
            "The extraction level 'PARAGRAPH' is invalid. Please use \"paragraph\" or \"line\".");
  EXPECT_EQ(log.count("Invalid extraction level: "), 2u);
}

TEST(AzureAIDocumentIntelligenceLoader, AsksTheServiceThroughAPerCallRawLoaderAndCache) {
  AzureAnalyzeFake azure;
  Json result = analysis();
  result.erase("figures");
  // The fake gets a single finished poll answer; the second load below therefore has to come from
  // the cache.
  azure.polls = {{200, AzureAnalyzeFake::succeeded(result.dump())}};
  auto cache = std::make_shared<vorn_testing::MapCache>();
  int made = 0;
  // The factory runs once per load but hands out the same cache, which is how the second raw
  // loader finds what the first one stored. Without "raw_cache_kwargs" it receives an empty
  // object.
  L loader(std::nullopt, std::nullopt, [&](const Json& kwargs) {
    ++made;
    EXPECT_EQ(kwargs, Json::object());
    return cache;
  });
  TempFile pdf("a.pdf");
  LogCapture log;
  const Json options = {
      {"endpoint", azure.url()}, {"key", "s3cret-key"}, {"features", {"ocrHighResolution"}}};
  EXPECT_EQ(loader.load(pdf.path, nullptr, options).size(), 3u);  // Title, table, Page two
  EXPECT_EQ(loader.load(pdf.path, nullptr, options).size(), 3u);
  EXPECT_EQ(azure.requests().size(), 2u);  // one analyze and one poll; the second load hit the cache
  EXPECT_NE(azure.requests()[0].head.find("features=ocrHighResolution"), std::string::npos);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(log.count("Raw output loaded successfully."), 2u);
  // The key must not reach the log, neither with the request nor with the options.
  EXPECT_EQ(log.count("s3cret-key"), 0u);
  loader.load(pdf.path, nullptr, {{"raw_output", result}});
  EXPECT_EQ(made, 2);  // a given answer makes no cache
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
