/*
 * Checks the plain and small image filter against fixture pictures. The contrast figure is
 * compared with stored reference values, then one mixed list shows which elements stay, and
 * captured log lines show why the others went. The last test covers malformed input that must fail
 * the whole call instead of dropping or keeping an element.
 */
#include "vorn_tessary/parser/image/image_plain_small_filter_parser.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/parser_testing.h"

namespace vorn_tessary::parser::image {
namespace {

// A file that cannot be opened yields an empty string, so a wrong working directory shows up later
// as a parse or decoding error.
std::string plain_fixture(const std::string& name) {
  std::ifstream in("testdata/image/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds one media item, not an element, so that tests can put several into one media list.
Json picture(const std::string& file) {
  return {{"media_id", "image_" + file},
          {"media_type", "image"},
          {"media_content", base64_encode(plain_fixture(file))},
          {"media_content_type", "base64"}};
}

Json image(const std::string& text, Json extra) { return testing::element(text, "image", extra); }

TEST(ImagePlainSmallFilterParser, ContrastRatiosMatchNumpy) {
  const Json goldens = Json::parse(plain_fixture("goldens.json"));
  for (const auto& [name, g] : goldens.items()) {
    // Entries of the reference file that carry an error have no ratio to compare.
    if (g.contains("error")) continue;
    const auto ratio =
        ImagePlainSmallFilterParser::contrast_ratio(base64_encode(plain_fixture(name)), "test");
    ASSERT_TRUE(ratio.has_value()) << name;
    // The tolerance leaves room for rounding, as the ratio is computed here from a histogram.
    EXPECT_NEAR(*ratio, g["ratio"].get<double>(), 1e-9) << name;
  }
}

// The text of each element names the rule it exercises, so the expected list below reads as the
// list of survivors.
TEST(ImagePlainSmallFilterParser, DropsPlainAndSmallImagesOnly) {
  const Json rich = Json::array({picture("rgb.jpg")}), plain = Json::array({picture("uniform_grey.png")});
  Json elements = Json::array({
      image("rich", {{"media", rich}}),
      image("plain", {{"media", plain}}),
      image("near-plain", {{"media", Json::array({picture("near_uniform_grey.png")})}}),
      image("first item decides",
            {{"media", Json::array({picture("uniform_grey.png"), picture("rgb.jpg")})}}),
      image("thin", {{"coordinates", {0, 3.9, 0, 100}}}),
      image("at minimum", {{"coordinates", {0, 4, 0, 4}}}),
      image("swapped pair", {{"coordinates", {10, 6, 50, 0}}}),
      image("empty box", {{"coordinates", {0, 0, 0, 0}}}),
      image("no media, no box", Json::object()),
      image("empty media list", {{"media", Json::array()}, {"coordinates", Json::array()}}),
      image("undecodable is meaningful", {{"media", Json::array({{{"media_content", "https://x/y.png"}}})}}),
      image("plain and with a bad box", {{"media", plain}, {"coordinates", {1, 2, 3}}}),
      testing::element("plain text passes", "text", {{"media", plain}}),
      testing::element("upper case structure passes", "IMAGE", {{"media", plain}}),
  });
  // Must exist before the parse call to catch its lines.
  vorn_testing::LogCapture log;
  Json out = ImagePlainSmallFilterParser().parse(elements, Json::object());
  EXPECT_EQ(testing::texts(out),
            (std::vector<std::string>{"rich", "at minimum", "swapped pair", "no media, no box",
                                      "empty media list", "undecodable is meaningful", "plain text passes",
                                      "upper case structure passes"}));
  // The four are "plain", "near-plain", "first item decides" and "plain and with a bad box". The
  // last also shows that a dropped image's three-number box raises nothing.
  EXPECT_EQ(log.count("Image has very low contrast: ", vorn_core::kDebug), 4u);
  // Pins the logged figure of the near-uniform picture, which lies far below the default threshold
  // of 0.05.
  EXPECT_EQ(log.count("Image has very low contrast: 0.00117057345541955"), 1u);
  // The width 3.9 is cut to 3. "empty box" is dropped too, but its line reads 0x0.
  EXPECT_EQ(log.count("Image too small: 3x100, minimum: 4x4"), 1u);
  // An address in place of Base64 cannot be analysed, so the image stays and only a debug line
  // tells of it.
  EXPECT_EQ(log.count("Failed to analyze image content, assuming meaningful: "), 1u);
  // Thresholds: 0 drops only a single grey level, a negative one nothing.
  Json near = Json::array({image("near", {{"media", Json::array({picture("near_uniform_grey.png")})}}),
                           image("plain", {{"media", plain}})});
  // The near-uniform picture has a ratio of about 0.00117, which is above 0, while a single grey
  // level gives exactly 0 and is dropped.
  EXPECT_EQ(testing::texts(ImagePlainSmallFilterParser(4, 4, 0).parse(near, Json::object())),
            (std::vector<std::string>{"near"}));
  // Even a ratio of 0 is above -1, so both pictures stay.
  EXPECT_EQ(ImagePlainSmallFilterParser(4, 4, -1).parse(near, Json::object()).size(), 2u);
}

// The first case carries a picture with enough contrast, because a plain one would be dropped
// before its box is read. The others fail on a text entry and on a media item without content.
TEST(ImagePlainSmallFilterParser, UnreadableBoxesOrItemsFailTheCall) {
  const Json rich = Json::array({picture("rgb.jpg")});
  for (const Json& e : {image("three numbers", {{"media", rich}, {"coordinates", {1, 2, 3}}}),
                        image("text in box", {{"coordinates", {0, "a", 0, 5}}}),
                        image("no content key", {{"media", Json::array({{{"media_id", "m"}}})}})}) {
    EXPECT_THROW(ImagePlainSmallFilterParser().parse(Json::array({e}), Json::object()), UnexpectedError)
        << e["text"];
  }
}

}  // namespace
}  // namespace vorn_tessary::parser::image
