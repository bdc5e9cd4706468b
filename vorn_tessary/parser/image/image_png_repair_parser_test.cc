/*
 * Runs the PNG repair through its public JSON parse on small element lists built from fixture
 * files. The tests cover content that is rewritten or returned as it was, items that are passed
 * over or reported by a warning, and malformed items that end the call with UnexpectedError. A
 * LogCapture placed before the parse calls lets the first two tests check the messages as well as
 * the content.
 */
#include "vorn_tessary/parser/image/image_png_repair_parser.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::image {
namespace {

// The path is relative, so the tests depend on the working directory; a file that cannot be opened
// reads as empty here instead of raising an error.
std::string fixture_base64(const std::string& name) {
  std::ifstream in("testdata/image/" + name, std::ios::binary);
  return base64_encode(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

Json image_item(const std::string& content, const std::string& id = "image_1") {
  return {{"media_id", id},
          {"media_type", "image"},
          {"media_content", content},
          {"media_content_type", "base64"}};
}

Json with_media(const Json& items) { return testing::element("[x]", "image", {{"media", items}}); }

TEST(ImagePngRepairParser, RepairsOnlyPngsBlockedByTheirZtxtChunks) {
  const std::string blocked = fixture_base64("ztxt_blocks.png");
  // The expected text comes from stripping the chunks and nothing else, so a repair that
  // re-encoded the picture would fail the comparison.
  const std::string repaired =
      base64_encode(loader::pdf::strip_png_ztxt_chunks(base64_decode(blocked)).first);
  std::string wrapped = blocked;
  wrapped.insert(40, "\n");
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {blocked, repaired},
      {"data:image/jpeg;base64," + blocked,
       "data:image/jpeg;base64," + repaired},            // the prefix comes back as it was
      {wrapped, repaired},                               // line breaks are skipped
      {"DATA:abcd," + blocked, "DATA:abcd," + blocked},  // no data URI: decoded whole, no PNG
      {fixture_base64("rgb.jpg"), fixture_base64("rgb.jpg")},
      {fixture_base64("rgba.png"), fixture_base64("rgba.png")},
      {"", ""},
      {"data:image/png;base64,", "data:image/png;base64,"},
  };
  vorn_testing::LogCapture log;
  for (const Case& c : cases) {
    Json out = ImagePngRepairParser().parse(Json::array({with_media(Json::array({image_item(c.in)}))}),
                                            Json::object());
    EXPECT_EQ(out[0]["metadata"]["media"][0]["media_content"], c.want);
  }
  // Three of the eight cases change their content; the total of three records shows that the other
  // five were passed through silently.
  EXPECT_EQ(log.count("Repaired PNG with id image_1", vorn_core::kInfo), 3u);
  EXPECT_EQ(log.records().size(), 3u);
}

TEST(ImagePngRepairParser, LeavesOtherItemsAndReportsWhatCannotBeRepaired) {
  // A PNG that stays unidentified without zTXt chunks: its checksum is bad.
  std::string bad = base64_decode(fixture_base64("one_pixel.png"));
  // Offset 29 is the first byte of the IHDR checksum: 8 bytes of signature, 4 of length, 4 of type
  // and 13 of data come before it.
  bad[29] ^= 1;
  const std::string bad64 = base64_encode(bad);
  Json url = {{"media_id", "u"},
              {"media_type", "image"},
              {"media_content", "https://x/a.png"},
              {"media_content_type", "url"}};
  // This item has no "media_content_type" and a number as content; it passes because its media
  // type already rules it out before those keys are looked at.
  Json audio = {{"media_id", "a"}, {"media_type", "audio"}, {"media_content", 7}};
  Json elements =
      Json::array({with_media({image_item(bad64, "image_9"), url, audio}), testing::element("text", "text")});
  vorn_testing::LogCapture log;
  Json out = ImagePngRepairParser().parse(elements, {{"ignored", true}});
  EXPECT_EQ(out[0]["metadata"]["media"], Json::array({image_item(bad64, "image_9"), url, audio}));
  EXPECT_EQ(out[1]["metadata"]["media"], Json::array());
  EXPECT_EQ(log.count("Failed to repair PNG with id image_9", vorn_core::kWarning), 1u);
}

TEST(ImagePngRepairParser, MalformedItemsFailTheWholeCall) {
  Json no_id = image_item(fixture_base64("rgba.png"));
  no_id.erase("media_id");
  // In turn: a missing key, Base64 with one padding sign where two are due, a media value that is
  // not a list, and a PNG that breaks off early.
  for (const Json& media : {Json::array({no_id}), Json::array({image_item("iVBORw=")}), Json(nullptr),
                            Json::array({image_item(fixture_base64("truncated.png"))})}) {
    EXPECT_THROW(ImagePngRepairParser().parse(Json::array({with_media(media)}), Json::object()),
                 UnexpectedError)
        << media.dump().substr(0, 80);
  }
}

}  // namespace
}  // namespace vorn_tessary::parser::image
