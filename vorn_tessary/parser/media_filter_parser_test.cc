/*
 * Checks the media filter from the single decision up to the whole list. A table of content
 * strings goes through should_filter_media first, then an element list goes through parse, where
 * the text, the media left over and the summary log line are compared. The last test covers
 * refused configurations and malformed items. The item helper supplies the media dictionaries, and
 * element wraps them with the required metadata.
 */
#include "vorn_tessary/parser/media_filter_parser.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser {
namespace {

using testing::element;

Json item(const std::string& id, const std::string& content, const std::string& type = "url") {
  return {
      {"media_id", id}, {"media_type", "image"}, {"media_content", content}, {"media_content_type", type}};
}

TEST(MediaFilterParser, WhichItemsAreRemoved) {
  // Mixed case here against lower-case rows below: they match because the constructor lower-cases
  // both lists.
  const MediaFilterParser svg({"Image/SVG+xml"}, {".SVG", "gif"});
  struct Case {
    std::string content, type;
    bool removed;
  };
  // In the doubly encoded row one decoding leaves https%3A%2F%2Fx.test%2Flogo.svg, which already
  // ends in ".svg". The rows with "src" and "URL" show that the parameter name must be exactly
  // "url".
  const Case cases[] = {
      {"data:image/svg+xml;base64,PHN2Zz4=", "base64", true},
      {"  DATA:image/svg+xml,<svg/>", "base64", true},  // no Base64 marker, any case
      {"data:image/png;base64,iVBOR", "base64", false},
      {"https://x.test/a/logo.svg", "base64", false},  // only URL items are tested by path
      {"https://x.test/a/LOGO.SVG?v=2#top", "url", true},
      {"https://x.test/a/logo.svg;v=2", "url", true},  // parameters of the last segment
      {"https://x.test/a.svg/page", "url", false},
      {"https://x.test/imagegif", "url", true},  // "gif" without a dot is a plain suffix
      {"https://cdn.test/p?w=64&url=https%3A%2F%2Fx.test%2Flogo.svg", "url", true},
      {"https://cdn.test/p?url=https%253A%252F%252Fx.test%252Flogo.svg", "url", true},
      {"https://cdn.test/p?src=https%3A%2F%2Fx.test%2Flogo.svg", "url", false},
      {"https://cdn.test/p?URL=https%3A%2F%2Fx.test%2Flogo.svg", "url", false},
      {"http://[::1]/a.svg", "url", true},
      {"http://[::1/a.svg", "url", false},       // unbalanced bracket: logged, kept
      {"http://[1.2.3.4]/a.svg", "url", false},  // not an IPv6 address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(svg.should_filter_media(c.content, c.type, "image_1"), c.removed);
  }
}

TEST(MediaFilterParser, FiltersMediaReferencesAndEmptyMediaElements) {
  MediaFilterParser svg({"image/svg+xml"}, {});
  // "image_1" is a prefix of "image_10", so the brackets must be part of what is deleted. The
  // double space before "Done" shows that the tidying covers the whole text, not just the place of
  // the removal.
  Json para = element("See [image_1] and\n \n [image_10].  Done", "paragraph",
                      {{"media",
                        {item("image_1", "data:image/svg+xml;base64,AA", "base64"),
                         item("image_10", "https://x.test/a.png")}}});
  Json only_svg =
      element("[image_2]", "image", {{"media", {item("image_2", "data:image/svg+xml,<svg/>", "base64")}}});
  // Has no "media" at all: it is dropped without adding to the item counts.
  Json bare_video = element("a video", "video");
  Json empty_content = element("[image_3]", "image", {{"media", {item("image_3", "")}}});
  vorn_testing::LogCapture log;
  Json out = svg.parse(Json::array({para, only_svg, bare_video, empty_content}), Json::object());
  std::vector<std::string> infos;
  for (const auto& r : log.records("MediaFilterParser")) {
    // Removed items also get debug lines, so only the info level is collected.
    if (r.level == vorn_core::kInfo) infos.push_back(r.message);
  }
  // Fatal on mismatch, since the lines below index out[0] and out[1].
  ASSERT_EQ(out.size(), 2u);
  // A run of white space holding two line breaks becomes one; the blank
  // after it stays as one space.
  EXPECT_EQ(out[0]["text"], "See and\n [image_10]. Done");
  EXPECT_EQ(out[0]["metadata"]["media"], Json::array({item("image_10", "https://x.test/a.png")}));
  EXPECT_EQ(out[1]["text"], "[image_3]");  // an item without content is never tested
  ASSERT_EQ(infos.size(), 1u);
  // Four items came in: two in the paragraph, one in each image element. image_1 and image_2 go;
  // image_10 and image_3 remain.
  EXPECT_EQ(infos[0],
            "MediaFilterParser filtered 2 out of 4 media items (2 remaining) from source=doc.pdf. "
            "Filtered media IDs: image_1, image_2");
}

TEST(MediaFilterParser, RefusesAnEmptyConfigurationAndMalformedMedia) {
  EXPECT_THROW(MediaFilterParser({}, {}), InvalidConfigError);
  MediaFilterParser svg({}, {".svg"});
  // The ".svg" content would match, but without media_id the item is refused rather than filtered.
  Json no_id =
      element("x", "image", {{"media", {{{"media_content", "a.svg"}, {"media_content_type", "url"}}}}});
  EXPECT_THROW(svg.parse(Json::array({no_id}), Json::object()), UnexpectedError);
  // With no ids the text comes back untouched, double space included.
  EXPECT_EQ(MediaFilterParser::remove_media_references("a  [x]", {}), "a  [x]");
}

}  // namespace
}  // namespace vorn_tessary::parser
