/*
 * Loads three fixture documents through the loader and compares the elements with expected lists,
 * in order, then checks metadata that the lists don't cover. Picture ids are made during a load,
 * so the tests with pictures first read the references out of the result and build their
 * expectations from them. The shared helper compares structure, text and, where given, style id;
 * raw tables and media records are checked by position afterwards.
 */
#include "vorn_tessary/loader/docx/docx_text_tree_loader.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/loader/docx/testing/docx_fixtures.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::docx {
namespace {

using fixtures::dicts;
using fixtures::kDir;

// One expected element. An empty string in style_name is not null, so "" demands an empty style
// id, while leaving the field out checks nothing, as for headers, tables and images.
struct Want {
  std::string_view structure;
  std::string text;
  Json style_name = nullptr;  // checked when not null
};

// The lengths must match before the loop indexes both lists; on a mismatch the assertion prints
// the whole result and leaves this helper. ASSERT_EQ needs a function that returns void.
void expect_elements(const model::ElementList& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size()) << dicts(got).dump(1);
  for (size_t i = 0; i < want.size(); ++i) {
    // Adds the position to a failure message; the EXPECT checks go on after a mismatch, so one run
    // reports every differing element.
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].structure, want[i].structure);
    EXPECT_EQ(got[i].text, want[i].text);
    if (!want[i].style_name.is_null()) {
      EXPECT_EQ(got[i].metadata->get("style_name"), want[i].style_name);
    }
  }
}

TEST(DOCXTextTreeLoader, ReadsBodyHeadersFootersTablesPicturesAndLinks) {
  model::ElementList els = DOCXTextTreeLoader().load(kDir + "report.docx", nullptr, Json::object());
  // The picture's reference carries the media id made for this load.
  std::string ref;
  // Keeps the last image's reference, which is enough here because the expected list holds a
  // single image element.
  for (const model::Element& e : els) {
    if (e.structure == model::IMAGE) ref = e.text;
  }
  // 7 characters of "[image_", 36 of the UUID and 1 bracket make 44. A result without an image
  // leaves ref empty and stops here.
  ASSERT_EQ(ref.size(), 44u);  // "[image_" + UUID4 + "]"
  // The loader's default repeats merged cells: "Apple" stands in both rows of its vertical merge
  // and "spans two" in both columns of its span.
  const char* kTable =
      "|    | 0     | 1         | 2         |\n"
      "|---:|:------|:----------|:----------|\n"
      "|  0 | Name  | Qty       | Note      |\n"
      "|  1 | Apple | 007       | 1234567.5 |\n"
      "|  2 | Apple | spans two | spans two |";
  // The checks after this list address elements 13, 14, 15 and 19 by position, so an element added
  // or removed before them shifts those indexes too. Styles are the stored ids, such as
  // "Heading1", not display names.
  expect_elements(els, {
                           {"header", "Report header"},
                           {"header", ""},
                           {"header", "header table"},
                           {"header", ""},
                           {"header", "Third header"},
                           {"uncategorized", "Quarterly Report", "Title"},
                           {"uncategorized", "Overview", "Heading1"},
                           {"uncategorized", "  Leading spaces kept, trailing dropped", ""},
                           {"uncategorized", "", ""},
                           {"uncategorized", "", ""},
                           {"uncategorized", "See [the site](https://example.com/a?b=1&c=2) for more.", ""},
                           {"table", kTable},
                           {"uncategorized", "solo A", ""},
                           {"uncategorized", "solo B", ""},
                           {"uncategorized", ref + "Figure 1", ""},
                           {"image", ref},
                           {"uncategorized", "", ""},  // the paragraph that ends the first section
                           {"uncategorized", "Details", "Heading2"},
                           {"uncategorized", "a\tb\nc", ""},
                           {"table",
                            "|    | 0      | 1          |\n"
                            "|---:|:-------|:-----------|\n"
                            "|  0 | padded | two        |\n"
                            "|    |        | paragraphs |\n"
                            "|  1 |        | x\\|y       |"},
                           {"uncategorized", "", ""},
                           {"uncategorized", "End.", ""},
                           {"footer", "Page footer  "},
                           {"footer", "Second footer"},
                       });
  // Cells keep their white space in raw_table; one media record serves the
  // picture's element and its image element.
  EXPECT_EQ(els[19].metadata->get("raw_table"),
            Json::parse(R"([["  padded  ", "two\nparagraphs"], ["", "x|y"]])"));
  const Json media = els[14].metadata->get("media");
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(els[15].metadata->get("media"), media);
  // The record's id is the reference without its brackets, so the text can be matched to its
  // media.
  EXPECT_EQ("[" + media[0]["media_id"].get<std::string>() + "]", ref);
  EXPECT_EQ(media[0]["media_type"], "image");
  EXPECT_EQ(media[0]["media_content_type"], "base64");
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(media[0]["media_content"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);  // PNG, no "data:"
  EXPECT_FALSE(els[13].metadata->contains("media"));
}

// With duplication off, each stored cell appears once: the continuing cell below "Apple" stays
// empty, and "spans two" fills one position and leaves the next one empty.
TEST(DOCXTextTreeLoader, MergedCellsStayWhereTheReaderLeavesThemWithoutDuplicates) {
  model::ElementList els = DOCXTextTreeLoader(false).load(kDir + "report.docx", nullptr, Json::object());
  for (const model::Element& e : els) {
    if (e.structure != model::TABLE) continue;
    EXPECT_EQ(
        e.metadata->get("raw_table"),
        Json::parse(R"([["Name", "Qty", "Note"], ["Apple", "007", "1234567.5"], ["", "spans two", ""]])"));
    // Only the first table is compared; the failure below is reached when the load gives no table
    // at all.
    return;
  }
  FAIL() << "no table";
}

// Checks that note texts land at their own markers, and that a paragraph's style id is reported as
// stored, even "NoSuchStyle".
TEST(DOCXTextTreeLoader, EachNoteGoesToItsOwnMarker) {
  model::ElementList els = DOCXTextTreeLoader().load(kDir + "notes.docx", nullptr, Json::object());
  expect_elements(els,
                  {
                      {"header", "First-page header"},
                      {"uncategorized", "Heading with notes", "Heading1"},
                      // A note of two paragraphs is one text: the next marker still gets
                      // its own note, and an empty note gives "[]".
                      {"uncategorized",
                       "First[Note one, line one\nline two] second[Note two] third[] end[The endnote]", ""},
                      {"uncategorized", "kept inserted", ""},
                      {"uncategorized", "choice", ""},
                      {"uncategorized", "in a content control", ""},
                      {"uncategorized", "Unknown style", "NoSuchStyle"},
                      {"table",
                       "|    | 0      | 1    | 2    |\n"
                       "|---:|:-------|:-----|:-----|\n"
                       "|  0 | orphan | wide | wide |\n"
                       "|  1 | a      | b    | c    |\n"
                       "|  2 | a2     | b    | c2   |\n"
                       "|  3 | late   | z    |      |"},
                  });
}

TEST(DOCXTextTreeLoader, PicturesBecomeReferencesBeforeNotesAndLinksAreWrittenIn) {
  model::ElementList els = DOCXTextTreeLoader().load(kDir + "media.docx", nullptr, Json::object());
  // Guards the read of els[1] just below.
  ASSERT_GE(els.size(), 2u);
  // Each picture has one media record, and one id, for the whole load.
  const std::string png = els[1].text;
  ASSERT_EQ(els[1].structure, model::IMAGE);
  std::string jpeg;
  // Finds the second picture as the image whose reference differs from the first one's; if there
  // is none, jpeg stays empty and the length check stops the test.
  for (size_t i = 2; i < els.size(); ++i) {
    if (els[i].structure == model::IMAGE && els[i].text != png) jpeg = els[i].text;
  }
  ASSERT_EQ(jpeg.size(), 44u);  // "[image_" + UUID4 + "]"
  const std::string png_marker = "----media/image1.png----";
  const std::string jpeg_marker = "----media/image2.jpeg----";
  // The table's Markdown is rendered from the cells, then its markers are
  // replaced in the text only.
  const Json raw =
      Json::array({Json::array({jpeg_marker, "note----footnote1----"}), Json::array({"a", "b"})});
  // Column widths come from the markers, not from what replaces them: the 25-character picture
  // marker becomes a 44-character reference without the table being aligned again. Rendering the
  // final texts instead would give other padding.
  std::string table = table_render::to_markdown({{jpeg_marker, "note----footnote1----"}, {"a", "b"}});
  table.replace(table.find(jpeg_marker), jpeg_marker.size(), jpeg);
  table.replace(table.find("----footnote1----"), 17, "[Footnote text]");
  // A picture shown twice in one paragraph gives two references but one image element. In the link
  // paragraph, the upper-case tag and the link with markup inside stay as they are, while an empty
  // link text gives "[](h)".
  expect_elements(els,
                  {
                      {"header", png},
                      {"image", png},
                      {"header", "plain header"},
                      {"uncategorized", png + "x" + png + jpeg, ""},
                      {"image", png},
                      {"image", jpeg},
                      // A marker of no picture stays; so does one that a note brings in
                      // after the pictures were handled.
                      {"uncategorized", "literal ----media/missing.png---- stays[" + png_marker + "]", ""},
                      {"uncategorized",
                       "[](h) and <A HREF=\"u\">T</A> and <a href=\"b\"><b>bold</b></a> and "
                       "[real](https://example.com/l)",
                       ""},
                      {"table", table},
                      {"image", jpeg},
                  });
  // raw_table still holds the markers, since only the rendered text has them replaced.
  EXPECT_EQ(els[8].metadata->get("raw_table"), raw);
  // Only the elements showing pictures carry media: the header with the
  // picture, not the plain one.
  EXPECT_EQ(els[0].metadata->get("media"), els[1].metadata->get("media"));
  // The header and the body paragraph show the same picture and must share one record, id
  // included.
  EXPECT_EQ(els[0].metadata->get("media"), els[4].metadata->get("media"));
  EXPECT_FALSE(els[2].metadata->contains("media"));
  // Records follow the order in which the pictures first appear, PNG then JPEG, and an image
  // element lists only its own.
  const Json both = els[3].metadata->get("media");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(Json::array({both[1]}), els[5].metadata->get("media"));
  EXPECT_EQ(both[1]["media_content"], "bm90IHJlYWxseSBhIEpQRUc=");  // the stored bytes, never decoded
}

}  // namespace
}  // namespace vorn_tessary::loader::docx
