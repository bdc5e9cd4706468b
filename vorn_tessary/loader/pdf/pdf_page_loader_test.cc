/*
 * Checks the merge on hand-built lists first, then the loader on PDF fixtures. The helpers fill in
 * fixed source fields, and the expected merge results are flat lists of texts, so a case shows
 * both the order and what each page gathered. The loader tests cover rendering with and without
 * earlier elements, a page that occurs twice, and the error types of refused input.
 */
#include "vorn_tessary/loader/pdf/pdf_page_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"

namespace vorn_tessary::loader::pdf {
namespace {

using model::Element;

using testing::fixture;

// Works on its own copy of the metadata and adds the source fields before from_json, so callers
// give only the keys their case is about.
Element element(const std::string& text, const std::string& structure, Json md) {
  md["source"] = "a.pdf";
  md["source_type"] = "pdf";
  md["loaded_datetime"] = "2026-01-01 00:00:00";
  return Element(text, structure,
                 std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_json(md)));
}

// Pages count from 1; page 1 has the text "[p1]" and one media item with the id "p1", so a merged
// text shows which page it came from.
std::vector<Element> pages(int n) {
  std::vector<Element> out;
  for (int i = 1; i <= n; ++i) {
    std::string id = "p";
    id += std::to_string(i);
    std::string text = "[";
    text += id;
    text += "]";
    out.push_back(element(text, "page", {{"media", Json::array({{{"media_id", id}}})}, {"page_number", i}}));
  }
  return out;
}

// A null page or media leaves the key out altogether, which is how the cases get a component
// without a page number.
Element on_page(const std::string& text, Json page, Json media = nullptr) {
  Json md = Json::object();
  if (!page.is_null()) md["page_number"] = page;
  if (!media.is_null()) md["media"] = media;
  return element(text, "uncategorized", md);
}

using testing::texts;

TEST(CombinePageAndComponentElements, PutsEachPageAheadOfItsOwnElements) {
  struct Case {
    const char* name;
    int pages;
    std::vector<Element> components;
    // Texts of the whole result in order: each page's merged text, then the components placed
    // after it.
    std::vector<std::string> want;
  };
  // The forward-only cursor explains the uneven cases. Y on page 1 comes behind X on page 2, after
  // page 1 is done, so it stays at the end unmerged. X on page 5 stops the walk for page 2, so B
  // behind it is not gathered either. The component "n" travels with page 1 but adds no text to
  // it. The string "1" does not equal the number 1.
  const Case cases[] = {
      {"in order",
       2,
       {on_page("A", 1), on_page("", 1), on_page("B", 1), on_page("C", 2)},
       {"[p1]\n\nA\n\nB", "A", "", "B", "[p2]\n\nC", "C"}},
      {"no page number",
       2,
       {on_page("n", nullptr), on_page("A", 1), on_page("X", 2), on_page("m", nullptr), on_page("Y", 2)},
       {"[p1]\n\nA", "n", "A", "[p2]\n\nX\nY", "X", "m", "Y"}},
      {"out of order", 2, {on_page("X", 2), on_page("Y", 1)}, {"[p1]\n\n", "[p2]\n\nX", "X", "Y"}},
      {"beyond the last page",
       2,
       {on_page("A", 1), on_page("X", 5), on_page("B", 2)},
       {"[p1]\n\nA", "A", "[p2]\n\n", "X", "B"}},
      {"page number as text", 1, {on_page("A", "1")}, {"[p1]\n\n", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(combine_page_and_component_elements(pages(c.pages), c.components)), c.want);
  }
}

// The page brings one item, A one and B three. Only B's "m" is dropped, since A's came first; the
// item with an empty id and the one without an id both stay, which leaves four.
TEST(CombinePageAndComponentElements, GathersMediaOncePerIdAfterThePagePicture) {
  const std::vector<Element> page = pages(1);
  const Json shared = Json::array({{{"media_id", "m"}, {"n", 1}}});
  const std::vector<Element> components = {
      on_page("A", 1, shared),
      on_page("B", 1, Json::array({{{"media_id", "m"}, {"n", 2}}, {{"media_id", ""}}, Json::object()})),
  };
  const auto out = combine_page_and_component_elements(page, components);
  EXPECT_EQ(out[0].metadata->get("media"),
            Json::parse(R"([{"media_id": "p1"}, {"media_id": "m", "n": 1}, {"media_id": ""}, {}])"));
  EXPECT_EQ(page[0].metadata->get("media").size(), 1u);        // the page element is copied
  EXPECT_EQ(components[1].metadata->get("media").size(), 3u);  // components keep theirs
}

TEST(PDFPageLoader, RendersEveryPageAndMergesTheEarlierElements) {
  Json alone = model::Element::to_list_dict(
      PDFPageLoader(72).load(fixture("two_columns.pdf"), Json::array(), Json::object()));
  ASSERT_EQ(alone.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Json& md = alone[i]["metadata"];
    EXPECT_EQ(alone[i]["structure"], "page");
    EXPECT_EQ(md["page_number"], i + 1);
    std::string ref = "[";
    ref += md["media"][0]["media_id"].get<std::string>();
    EXPECT_EQ(alone[i]["text"], ref + "]");
    EXPECT_EQ(md["coordinates"], Json::parse("[0, 595, 842, 0]"));
  }
  // Only pages 1 and 3 have an earlier element, so the result is page 1, A, page 2, page 3, C. A
  // is given no structure and comes back as "uncategorized". The original_source option renames
  // the source of the page elements only: A keeps "a.pdf".
  Json earlier = Json::parse(R"([
    {"text": "A", "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "x", "page_number": 1}},
    {"text": "C", "structure": "title", "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "x", "page_number": 3}}])");
  Json out = model::Element::to_list_dict(
      PDFPageLoader().load(fixture("two_columns.pdf"), earlier, {{"original_source", "r.pdf"}}));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["metadata"]["source"], "r.pdf");
  EXPECT_TRUE(out[0]["text"].get<std::string>().ends_with("]\n\nA"));
  EXPECT_EQ(out[1],
            (Json{{"text", "A"}, {"structure", "uncategorized"}, {"metadata", earlier[0]["metadata"]}}));
  EXPECT_TRUE(out[2]["text"].get<std::string>().ends_with("]\n\n"));
  EXPECT_EQ(out[4]["structure"], "title");
}

// Indices 43 and 1 are pages 44 and 2, whose pictures must be identical although each has an
// element and a number of its own.
TEST(PDFPageLoader, RendersAPageListedTwiceInThePageTreeTwice) {
  Json out = model::Element::to_list_dict(
      PDFPageLoader(10).load(fixture("repeated_page.pdf"), nullptr, Json::object()));
  ASSERT_EQ(out.size(), 47u);
  EXPECT_EQ(out[46]["metadata"]["page_number"], 47);
  EXPECT_EQ(out[43]["metadata"]["media"][0]["media_content"],
            out[1]["metadata"]["media"][0]["media_content"]);
}

// At 20000 dpi a page of 595 x 842 points would measure about 165,000 x 234,000 pixels, which is
// past the pixel budget.
TEST(PDFPageLoader, RefusesWhatItCannotRender) {
  EXPECT_THROW(PDFPageLoader().load(fixture("a.txt"), nullptr, Json::object()),
               UnsupportedFileExtensionError);
  EXPECT_THROW(PDFPageLoader().load(fixture("password.pdf"), nullptr, Json::object()), InvalidFileError);
  EXPECT_THROW(PDFPageLoader(20000).load(fixture("two_columns.pdf"), nullptr, Json::object()),
               ImageTooLargeError);
  Json bad = Json::parse(R"([{"text": "A"}])");  // no metadata
  EXPECT_THROW(PDFPageLoader(10).load(fixture("two_columns.pdf"), bad, Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
