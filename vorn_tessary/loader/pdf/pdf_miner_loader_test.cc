/*
 * Compares the paragraph and word loaders with stored results for a shared set of fixture PDFs,
 * then pins single behaviours on chosen files: reading order, spaces, unusual character texts,
 * source names and errors. The elements are turned into JSON with to_list_dict before they are
 * checked, so the tests see the same form as the stored results. expect_like_golden does the full
 * comparison, and texts() narrows a result to one page.
 */
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/pdf_miner_word_loader.h"
#include "vorn_tessary/mupdf/pdfminer_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

namespace t = pdfminer::testing;

// Our elements against the loaders' rules run over pdfminer (the goldens):
// the same elements in the same order, every value equal.
void expect_like_golden(const Json& got, const Json& want) {
  // A different count ends the comparison here, because the loop below uses one index for both
  // lists.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Json& g = got[i];
    const Json& w = want[i];
    SCOPED_TRACE(w["text"].get<std::string>());
    EXPECT_EQ(g["text"], w["text"]);
    EXPECT_EQ(g["structure"], "uncategorized");
    const Json& md = g["metadata"];
    for (const char* key : {"font_size", "font_family", "layout_width", "layout_height", "page_number",
                            "sorted_element_format"})
      EXPECT_EQ(md[key], w[key]) << key;
    EXPECT_EQ(md["coordinates"], w["coordinates"]);
    // Comparing the whole key list in order makes an added, missing or moved metadata key fail,
    // which the value checks above would not notice for an added one.
    std::vector<std::string> keys;
    for (auto it = md.begin(); it != md.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "font_size",
                                              "font_family", "coordinates", "layout_width", "layout_height",
                                              "page_number", "sorted_element_format"}));
  }
}

// Each fixture has one stored file with a "paragraphs" and a "words" list; this test reads the
// first and the next one the second.
TEST(PDFMinerLoader, ParagraphsMatchTheOracle) {
  for (const char* name : t::kFixtures) {
    SCOPED_TRACE(name);
    Json got =
        model::Element::to_list_dict(PDFMinerLoader().load(t::fixture_path(name), nullptr, Json::object()));
    expect_like_golden(got, t::read_golden(name)["paragraphs"]);
  }
}

TEST(PDFMinerWordLoader, WordsMatchTheOracle) {
  for (const char* name : t::kFixtures) {
    SCOPED_TRACE(name);
    Json got = model::Element::to_list_dict(
        PDFMinerWordLoader().load(t::fixture_path(name), nullptr, Json::object()));
    expect_like_golden(got, t::read_golden(name)["words"]);
  }
}

// Keeps the order of the elements, so the indexes used by the tests are positions in the page's
// reading order.
std::vector<std::string> texts(const Json& elements, long long page) {
  std::vector<std::string> out;
  for (const Json& e : elements)
    if (e["metadata"]["page_number"] == page) out.push_back(e["text"].get<std::string>());
  return out;
}

TEST(PDFMinerLoader, ReadsBoxesInReadingOrder) {
  Json got = model::Element::to_list_dict(
      PDFMinerLoader().load(t::fixture_path("paragraphs.pdf"), nullptr, Json::object()));
  std::vector<std::string> first = texts(got, 1);
  // Stops before the indexes below could run past the end of a short result.
  ASSERT_GE(first.size(), 8u);
  // The box has several lines in the PDF; their breaks come out as single spaces in one element.
  EXPECT_EQ(first[1],
            "Revenue grew in every region this quarter, led by the northern offices "
            "and new partners.");
  // Equal top edges: the left box first.
  EXPECT_EQ(first[2], "Left column first line left column second line");
  EXPECT_EQ(first[3], "Right column first line right column second line");
  // Runs of spaces: two become one, three two, four two, five three.
  EXPECT_EQ(first[6], "a b  c  d   e");
  EXPECT_TRUE(texts(got, 2).empty());  // a page without text keeps its number
  EXPECT_EQ(texts(got, 3),
            (std::vector<std::string>{"Third page on legal paper", "Lower paragraph of the third page"}));
}

// A character whose text is longer or shorter than one character ("(cid:N)",
// a ligature from ToUnicode, an empty ToUnicode entry) used to push the walk
// over the box text out of step, splitting words in the wrong place.
TEST(PDFMinerWordLoader, WordsStayWholeAroundLongAndEmptyCharacterTexts) {
  // One wrong step in the walk shifts the splits that follow it, so the test checks a run of
  // neighbouring words rather than one word.
  Json got = model::Element::to_list_dict(
      PDFMinerWordLoader().load(t::fixture_path("font_cases.pdf"), nullptr, Json::object()));
  std::vector<std::string> words = texts(got, 1);
  std::vector<std::string> want = {"\xef\xac\x81\xc3\xa9(cid:3)", "abc", "Afi", "Aab",
                                   "(cid:5)(cid:6)(cid:7)(cid:8)"};
  auto at = std::find(words.begin(), words.end(), want[0]);
  ASSERT_LE(at + want.size(), words.end());
  // The words must stand next to each other in this order, so a word cut in two or an extra one
  // between them fails.
  EXPECT_EQ(std::vector<std::string>(at, at + want.size()), want);
}

// An empty or null original_source falls back to the file name without its directory, and an
// option the loader does not know is accepted. The earlier elements passed in must not show up in
// the result.
TEST(PDFMinerLoader, MetadataSourceAndLoadedElements) {
  const std::string path = t::fixture_path("subset_truetype.pdf");
  Json earlier = Json::array({{{"text", "earlier"}}});
  struct Case {
    Json options;
    std::string source;
  };
  const Case cases[] = {
      {Json::object(), "subset_truetype.pdf"},
      {{{"original_source", "https://example.org/a.pdf"}}, "https://example.org/a.pdf"},
      {{{"original_source", ""}}, "subset_truetype.pdf"},
      {{{"original_source", nullptr}, {"unknown_option", 3}}, "subset_truetype.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // Both loaders run through the same checks for each set of options.
    for (Json got : {model::Element::to_list_dict(PDFMinerLoader().load(path, earlier, c.options)),
                     model::Element::to_list_dict(PDFMinerWordLoader().load(path, earlier, c.options))}) {
      // Without this an empty result would pass, since the loop below would check nothing.
      ASSERT_FALSE(got.empty());
      for (const Json& e : got) {
        EXPECT_NE(e["text"], "earlier");
        EXPECT_EQ(e["metadata"]["source"], c.source);
        EXPECT_EQ(e["metadata"]["source_type"], "pdf");
      }
    }
  }
  Json upper = model::Element::to_list_dict(
      PDFMinerLoader().load(t::fixture_path("font_cases.pdf"), nullptr, Json::object()));
  EXPECT_EQ(upper[0]["metadata"]["font_family"], "ABCDEF+PlainSans");  // subset tag kept
}

// Runs one loader over a good file with an upper-case extension and four sources that must fail,
// and checks the error code together with the number of logged warnings. A refused extension logs
// nothing, while an unreadable or absent file logs one warning.
TEST(PDFMinerLoader, Errors) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "vt_pdfminer_errors";
  fs::create_directories(dir);
  const std::string upper_case = (dir / "REPORT.PDF").string();
  // Overwriting lets the test run again when an earlier run left its directory behind.
  fs::copy_file(t::fixture_path("subset_truetype.pdf"), upper_case, fs::copy_options::overwrite_existing);
  vorn_testing::LogCapture log;
  // The warnings of the current case.
  auto warnings = [&] {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
      // Takes the format string of the record and not the finished message, which is why the
      // expected warning below still holds its %s marks and does not depend on the temporary path.
      if (r.level == vorn_core::kWarning) out.push_back(r.logger + ": " + r.format);
    }
    return out;
  };
  struct Case {
    std::string source;
    const char* code;  // expected error code, null for success
    size_t warnings;
  };
  const Case cases[] = {
      {upper_case, nullptr, 0},
      {t::fixture_path("paragraphs.txt"), "VORN-KRV-UNSUPPORTED-FILE-EXTENSION", 0},
      {t::fixture_path("corrupted.pdf"), "VORN-KRV-INVALID-FILE", 1},
      {t::fixture_path("encrypted.pdf"), "VORN-KRV-INVALID-FILE", 1},
      {(dir / "missing.pdf").string(), "VORN-KRV-UNEXPECTED", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The capture spans all cases, so warnings of the case before would otherwise be counted
    // again.
    log.clear();
    try {
      model::Element::to_list_dict(PDFMinerLoader().load(c.source, nullptr, Json::object()));
      // Reached only when the load raised nothing, which is right only for a case without a code.
      EXPECT_EQ(c.code, nullptr);
    } catch (const BaseTessaryError& e) {
      ASSERT_NE(c.code, nullptr) << e.what();
      EXPECT_STREQ(e.code(), c.code);
      if (std::string(c.code) == "VORN-KRV-INVALID-FILE") {
        EXPECT_EQ(std::string(e.what()),
                  "The PDF file could not be read. Please check that it is a valid PDF file "
                  "and is not password protected.");
        EXPECT_EQ(warnings(), std::vector<std::string>{"PDFMinerLoader: Failed to read %s: %s: %s"});
      }
    }
    // Stands after the try block so that the successful case is checked for stray warnings as
    // well.
    EXPECT_EQ(warnings().size(), c.warnings);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
