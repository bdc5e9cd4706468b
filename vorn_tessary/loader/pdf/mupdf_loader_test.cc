/*
 * Runs the block loader and the span loader over fixture PDFs and one PDF built on the spot, and
 * compares the JSON form of the elements they return. The tests pin text joining, styles, links,
 * images, page numbers, error types and the per-page sort hook. Many expectations index elements
 * by position, so they depend on the fixtures' page and block order.
 */
#include "vorn_tessary/loader/pdf/mupdf_loader.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/pdf/mupdf_span_loader.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::fixture;

// "[" + media id + "]", the text of an element that stands for its media.
std::string media_ref(const Json& element) {
  std::string ref = "[";
  ref += element["metadata"]["media"][0]["media_id"].get<std::string>();
  ref += "]";
  return ref;
}

// Keeps the elements' order, so a comparison checks sequence as well as content.
std::vector<std::string> texts(const Json& elements) {
  std::vector<std::string> out;
  for (const Json& e : elements) out.push_back(e["text"]);
  return out;
}

TEST(MuPDFLoader, LoadsBlocksWithTheirDominantStyleAndPageImagesForEmptyPages) {
  Json out = model::Element::to_list_dict(MuPDFLoader().load(
      fixture("two_columns.pdf"), Json::array({Json::object()}), {{"original_source", "report.pdf"}}));
  // Five text blocks on page 1, one picture for the blank page 2 and one block on page 3. An
  // assertion rather than an expectation, because the lines below index up to 6.
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[6]["text"], "Last page.");
  // The higher index goes first; erasing 5 first would move the last page's element down to 5 and
  // leave nothing at 6.
  out.erase(6);
  out.erase(5);  // the blank page's picture, checked below
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{"Annual Report", "1. Introduction 2. Results",
                                      "The first column holds several lines of body text in a small font.",
                                      "The second column starts at the same height on the right.",
                                      "A red note in 10.5 points."}));
  // Loaded again because the erasures above removed two elements that are checked below.
  out = model::Element::to_list_dict(MuPDFLoader().load(
      fixture("two_columns.pdf"), Json::array({Json::object()}), {{"original_source", "report.pdf"}}));
  const Json& title = out[0]["metadata"];
  // The original_source option takes the place of the fixture's path.
  EXPECT_EQ(title["source"], "report.pdf");
  EXPECT_EQ(title["font_size"], 20);
  EXPECT_EQ(title["font_family"], "Helvetica-Bold");
  EXPECT_EQ(title["font_color"], "#000000");
  EXPECT_EQ(title["page_number"], 1);
  // An A4 page measured in points, rounded to whole numbers.
  EXPECT_EQ(title["layout_width"], 595);
  EXPECT_EQ(title["layout_height"], 842);
  // Collected into a vector so that the order of the keys is compared too, not just their
  // presence.
  std::vector<std::string> keys;
  for (const auto& item : title.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"source", "source_type", "loaded_datetime", "font_size", "font_family",
                                      "font_color", "coordinates", "links", "layout_width", "layout_height",
                                      "page_number", "sorted_element_format"}));
  EXPECT_EQ(out[1]["metadata"]["font_size"], 14);
  const Json& note = out[4]["metadata"];  // 10.5 points round to 10, red
  EXPECT_EQ(note["font_size"], 10);
  EXPECT_EQ(note["font_color"], "#ff0000");
  // One [size, font, colour] triple per style, and this block has a single style.
  EXPECT_EQ(note["sorted_element_format"], Json::parse(R"([[10, "Helvetica-Oblique", "#ff0000"]])"));
  EXPECT_EQ(out[6]["metadata"]["font_size"], 12);  // 11.5 rounds to 12
  // The blank page is its rendered picture, an IMAGE element of page 2.
  const Json& blank = out[5];
  EXPECT_EQ(blank["structure"], "image");
  EXPECT_EQ(blank["metadata"]["page_number"], 2);
  EXPECT_EQ(blank["text"], media_ref(blank));

  Json without = model::Element::to_list_dict(
      MuPDFLoader(false).load(fixture("two_columns.pdf"), nullptr, Json::object()));
  // Without the fallback the blank page gives nothing, so 7 elements become 6. The last one still
  // says page 3: page numbers count the PDF's pages, not those that gave elements.
  EXPECT_EQ(without.size(), 6u);
  EXPECT_EQ(without[5]["metadata"]["page_number"], 3);
}

// A one-page PDF of Helvetica lines, each a PDF string literal's body,
// written to a file of the test's own.
std::string write_lines(const std::string& name, const std::vector<std::string>& lines) {
  // Ten-point text with a leading of 14, starting at y = 180; each T* moves down by the leading,
  // so the next baselines are 166 and 152. The lines go in as they are, so a caller must already
  // have escaped backslashes and unbalanced parentheses for PDF.
  std::string content = "BT /F1 10 Tf 14 TL 20 180 Td";
  for (const std::string& line : lines) content += " (" + line + ") Tj T*";
  content += " ET";
  // The references such as "4 0 R" count objects from 1 in the order of this list, so moving an
  // entry breaks them. Length covers the content alone, without the line breaks around it.
  const std::string pdf = testing::pdf_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
       "/Resources << /Font << /F1 5 0 R >> >> >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before its path is returned.
  std::ofstream(path, std::ios::binary) << pdf;
  return path;
}

TEST(MuPDFTextLoaders, KeepEveryBackslashAsThePageWritesIt) {
  // LaTeX commands, a Windows path, and text that merely looks like an
  // escaped code point: none of it is read as an escape.
  const std::string path = write_lines(
      "vt_backslashes.pdf",
      {R"(\\usepackage{graphicx} and \\url{x})", R"(C:\\Users\\u00e9 \\U0001F600)", R"(a trailing \\)"});
  // Two backslashes in the page's string literal stand for one character, so each pair above is a
  // single backslash here. The C++ raw strings add no escaping of their own.
  const std::string want[] = {R"(\usepackage{graphicx} and \url{x})", R"(C:\Users\u00e9 \U0001F600)",
                              R"(a trailing \)"};
  const Json blocks = model::Element::to_list_dict(MuPDFLoader().load(path, nullptr, Json::object()));
  // The three lines are set closely enough to form one block, which joins them with single spaces;
  // the span loader below keeps them as three elements.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["text"], want[0] + " " + want[1] + " " + want[2]);
  const Json spans = model::Element::to_list_dict(MuPDFSpanLoader().load(path, nullptr, Json::object()));
  EXPECT_EQ(texts(spans), std::vector<std::string>(std::begin(want), std::end(want)));
  std::filesystem::remove(path);
}

TEST(MuPDFLoader, WritesLinksAsMarkdownOncePerLinkAndOnlyOverTheirCentre) {
  Json out = model::Element::to_list_dict(MuPDFLoader().load(fixture("links.pdf"), nullptr, Json::object()));
  // In the second block only "first" is wrapped: it claims the link, and "second" stays plain.
  EXPECT_EQ(texts(out), (std::vector<std::string>{"Visit [example](https://example.com/a)",
                                                  "[first](https://example.com/b) second", "jump", "edge"}));
  EXPECT_EQ(out[0]["metadata"]["links"], Json::array({"https://example.com/a"}));
  EXPECT_EQ(out[1]["metadata"]["links"], Json::array({"https://example.com/b"}));
  EXPECT_EQ(out[2]["metadata"]["links"], Json::array());  // an internal jump
  EXPECT_EQ(out[3]["metadata"]["links"], Json::array());  // only the outer tenth

  Json plain = model::Element::to_list_dict(
      MuPDFLoader().load(fixture("links.pdf"), nullptr, {{"hyperlink_as_markdown", false}}));
  // Turning Markdown off changes the text alone; the metadata still lists the link.
  EXPECT_EQ(plain[0]["text"], "Visit example");
  EXPECT_EQ(plain[0]["metadata"]["links"], Json::array({"https://example.com/a"}));
}

// On a turned page MuPDF reports links on the shown page and text on the
// stored one; unconverted, the link lands on no word.
TEST(MuPDFTextLoaders, AttachLinksToTheirWordsOnARotatedPage) {
  Json blocks =
      model::Element::to_list_dict(MuPDFLoader().load(fixture("rotated.pdf"), nullptr, Json::object()));
  EXPECT_EQ(texts(blocks),
            (std::vector<std::string>{"plain words here", "[linked](https://example.com/rotated)"}));
  // The link must stay unclaimed by the first block, or the word it belongs to would lose it.
  EXPECT_EQ(blocks[0]["metadata"]["links"], Json::array());
  Json spans =
      model::Element::to_list_dict(MuPDFSpanLoader().load(fixture("rotated.pdf"), nullptr, Json::object()));
  EXPECT_EQ(spans[1]["metadata"]["links"], Json::array({"https://example.com/rotated"}));
  EXPECT_EQ(spans[1]["metadata"]["layout_width"], 595);  // the shown page
  EXPECT_EQ(spans[1]["metadata"]["layout_height"], 842);
}

TEST(MuPDFTextLoaders, TurnEmbeddedImagesIntoPngImageElements) {
  for (bool spans : {false, true}) {
    // Names the loader in a failure message, since both run through the same expectations.
    SCOPED_TRACE(spans ? "spans" : "blocks");
    Json out =
        spans
            ? model::Element::to_list_dict(
                  MuPDFSpanLoader().load(fixture("image.pdf"), nullptr, Json::object()))
            : model::Element::to_list_dict(MuPDFLoader().load(fixture("image.pdf"), nullptr, Json::object()));
    ASSERT_EQ(out.size(), 4u);  // two images and a caption, then a page with one image
    // Index 2 is the caption, the one text element among the four.
    for (int i : {0, 1, 3}) {
      const Json& md = out[i]["metadata"];
      EXPECT_EQ(out[i]["structure"], "image");
      EXPECT_EQ(md["media"][0]["media_content_type"], "base64");
      EXPECT_EQ(out[i]["text"], media_ref(out[i]));
    }
    // The order is left, larger y, right, smaller y: the picture is 170 wide (242 - 72) and 70
    // high (232 - 162).
    EXPECT_EQ(out[0]["metadata"]["coordinates"], Json::parse("[72, 232, 242, 162]"));
    EXPECT_EQ(out[3]["metadata"]["page_number"], 2);
    EXPECT_EQ(out[2]["text"], "Figure 1: a gradient.");
  }
}

TEST(MuPDFTextLoaders, RefuseOtherExtensionsAndUnreadableFilesWithCodedErrors) {
  MuPDFLoader blocks;
  MuPDFSpanLoader spans;
  // The list's type is spelled out because the two pointers have different types and the compiler
  // could not deduce a common one.
  for (MuPDFTextLoader* loader : std::initializer_list<MuPDFTextLoader*>{&blocks, &spans}) {
    try {
      loader->load(fixture("make_fixtures.py"), nullptr, Json::object());
      // Reached only if load returned without throwing; FAIL also leaves the test at once.
      FAIL();
    } catch (const UnsupportedFileExtensionError& e) {
      EXPECT_EQ(e.message(), "The file type 'py' is not supported. Please use a file of type: pdf.");
    }
    EXPECT_THROW(loader->load(fixture("password.pdf"), nullptr, Json::object()), InvalidFileError);
    EXPECT_THROW(loader->load(fixture("broken.pdf"), nullptr, Json::object()), InvalidFileError);
    // The upper-case extension passes the name check, so what fails here is the absent file, and
    // that is reported as unexpected rather than as an invalid PDF.
    EXPECT_THROW(loader->load(fixture("missing.PDF"), nullptr, Json::object()), UnexpectedError);
    // A page MuPDF fails to read (an image whose JPX data it cannot parse)
    // is an unexpected failure, not an unreadable file.
    try {
      loader->load(fixture("bad_jpx.pdf"), nullptr, Json::object());
      // Unlike FAIL, this records the failure and lets the loop go on to the other loader.
      ADD_FAILURE() << "loaded bad_jpx.pdf";
    } catch (const UnexpectedError& e) {
      // The error names the loader that ran, which tells the two loaders apart although they share
      // the loading code.
      EXPECT_EQ(e.component(), loader->class_name());
    }
  }
  // A page picture past the pixel budget is a clear error, not a full memory.
  EXPECT_THROW(MuPDFLoader(true, 20000).load(fixture("two_columns.pdf"), nullptr, Json::object()),
               ImageTooLargeError);
}

TEST(MuPDFTextLoaders, ReportFontNamesThatAreNotUtf8AsMuPDFsPythonBindingDoes) {
  // GBK bytes (behind a subset prefix), UTF-8 bytes and escapes.
  const std::vector<std::string> want = {"\u00CB\u00CE\u00CC\u00E5-Bold",
                                         "\u00E5\u00AE\u008B\u00E4\u00BD\u0093",
                                         "A\u00E9\uFFFDZZ\u00FF\U0001F600\\"};
  std::vector<std::string> fonts;
  for (const Json& e : model::Element::to_list_dict(
           MuPDFSpanLoader().load(fixture("font_names.pdf"), nullptr, Json::object())))
    fonts.push_back(e["metadata"]["font_family"]);
  EXPECT_EQ(fonts, want);
  Json block =
      model::Element::to_list_dict(MuPDFLoader().load(fixture("font_names.pdf"), nullptr, Json::object()));
  ASSERT_EQ(block.size(), 1u);
  // Three spans of one line run together without a space; only a new line brings a separator.
  EXPECT_EQ(block[0]["text"], "gbkutf8escapes");
  // The dominant style goes by characters: "escapes" has 7, against 4 for "utf8" and 3 for "gbk".
  EXPECT_EQ(block[0]["metadata"]["font_family"], want[2]);  // the most characters
}

TEST(MuPDFTextLoaders, GiveAPageListedTwiceInThePageTreeTwice) {
  // The second page object is listed again as the 44th of 47 kids.
  Json out =
      model::Element::to_list_dict(MuPDFLoader().load(fixture("repeated_page.pdf"), nullptr, Json::object()));
  // The tree's 47 entries count as 47 pages although one object appears twice.
  ASSERT_EQ(out.size(), 47u);
  EXPECT_EQ(out[43]["text"], "page object 2");
  EXPECT_EQ(out[43]["metadata"]["page_number"], 44);
  // After the repeated entry the object's label lags one behind its place: page 47 shows object
  // 46.
  EXPECT_EQ(out[46]["text"], "page object 46");
  EXPECT_EQ(out[46]["metadata"]["page_number"], 47);
}

TEST(MuPDFTextLoaders, HandEachPagesElementsToSortElements) {
  std::vector<size_t> sizes;
  // Appends to `sizes` without a lock, and the sizes expected below are in page order, so the test
  // relies on the hook being called for one page after another.
  SortElements reverse = [&](std::vector<model::Element> page) {
    sizes.push_back(page.size());
    std::reverse(page.begin(), page.end());
    return page;
  };
  // The fallback is off so that the blank page reaches the hook as an empty list instead of a
  // picture.
  Json out = model::Element::to_list_dict(
      MuPDFLoader(false).load(fixture("two_columns.pdf"), nullptr, Json::object(), reverse));
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 0, 1}));  // the blank page too
  // The last block of page 1 now comes first, ahead of the later pages: the order changes within a
  // page, not across the document.
  EXPECT_EQ(out[0]["text"], "A red note in 10.5 points.");
  SortElements fail = [](std::vector<model::Element>) -> std::vector<model::Element> {
    throw ValueError("bad order");
  };
  // A ValueError from the caller's own hook comes out as UnexpectedError, like other failures
  // during a load.
  EXPECT_THROW(MuPDFSpanLoader().load(fixture("links.pdf"), nullptr, Json::object(), fail), UnexpectedError);
}

TEST(MuPDFSpanLoader, LoadsOneElementPerSpanWithItsOwnStyleAndOneLink) {
  Json out =
      model::Element::to_list_dict(MuPDFSpanLoader().load(fixture("links.pdf"), nullptr, Json::object()));
  // The fixture that gives four blocks gives six spans, since a change of style or a gap within a
  // line starts a new element.
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{"Visit", "[example](https://example.com/a)",
                                      "[first](https://example.com/b)", "second", "jump", "edge"}));
  EXPECT_EQ(out[1]["metadata"]["font_color"], "#0000ff");
  EXPECT_EQ(out[3]["metadata"]["links"], Json::array());  // the link was used by "first"
  const Json& md = out[0]["metadata"];
  std::vector<std::string> keys;
  for (const auto& item : md.items()) keys.push_back(item.key());
  // The block loader's keys without sorted_element_format: a span has one style, so there is
  // nothing to rank.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "font_size",
                                            "font_family", "font_color", "coordinates", "links",
                                            "layout_width", "layout_height", "page_number"}));
  // The number 0 is accepted for the option and means false.
  Json plain = model::Element::to_list_dict(
      MuPDFSpanLoader().load(fixture("links.pdf"), nullptr, {{"hyperlink_as_markdown", 0}}));
  EXPECT_EQ(plain[1]["text"], "example");
  EXPECT_EQ(plain[1]["metadata"]["links"], Json::array({"https://example.com/a"}));
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
