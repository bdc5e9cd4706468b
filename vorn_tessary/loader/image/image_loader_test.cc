#include "vorn_tessary/loader/image/image_loader.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"

namespace vorn_tessary::loader::image {
namespace {

const std::string kDir = "testdata/image/";

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string media_bytes(const model::Element& e) {
  const Json& media = e.metadata->get("media");
  EXPECT_EQ(media.size(), 1u);
  const std::string id = media[0]["media_id"].get<std::string>();
  EXPECT_EQ(e.text, "[" + id + "]");
  // A new image id begins with its media type's prefix, then a version-4 UUID.
  EXPECT_TRUE(id.starts_with("image_")) << id;
  EXPECT_EQ(id.size(), 6u + 36u) << id;
  return base64_decode(media[0]["media_content"].get<std::string>());
}

TEST(ImageLoader, SingleFrameFilesKeepTheirOwnBytes) {
  ImageLoader loader;
  for (const char* name : {"rgb.jpg", "cmyk.jpg", "single.gif", "alpha.webp", "rgba.png"}) {
    SCOPED_TRACE(name);
    model::ElementList out = loader.load(kDir + name, nullptr, Json::object());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].structure, "image");
    EXPECT_EQ(out[0].metadata->get("source"), name);
    EXPECT_EQ(out[0].metadata->get("source_type"), "image");
    EXPECT_EQ(media_bytes(out[0]), bytes_of(kDir + name));
  }
  // A PNG the codecs open only without its zTXt chunks is stored without them.
  model::ElementList repaired =
      loader.load(kDir + "ztxt_blocks.png", nullptr, {{"original_source", "x.png"}});
  EXPECT_EQ(media_bytes(repaired[0]), pdf::strip_png_ztxt_chunks(bytes_of(kDir + "ztxt_blocks.png")).first);
  EXPECT_EQ(repaired[0].metadata->get("source"), "x.png");
}

TEST(ImageLoader, EachFrameBecomesAnElementInTheFilesFormat) {
  for (const char* name : {"three.gif", "three.tif", "three.webp", "three.apng", "two.mpo"}) {
    SCOPED_TRACE(name);
    const std::string file = bytes_of(kDir + name);
    const pdf::CodecImage original(file, "test");
    std::vector<pdf::Frame> frames;
    original.for_each_frame([&](pdf::Frame& f) { frames.push_back(std::move(f)); });
    model::ElementList out = ImageLoader().load(kDir + name, nullptr, Json::object());
    ASSERT_EQ(out.size(), frames.size());
    EXPECT_NE(out[0].text, out[1].text);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].metadata->get("loaded_datetime"), out[0].metadata->get("loaded_datetime"));
      const std::string encoded = media_bytes(out[i]);
      const pdf::CodecImage frame(encoded, "test");
      // An MPO frame is written as the JPEG it is.
      EXPECT_EQ(frame.format(), original.format() == "MPO" ? "JPEG" : original.format());
      EXPECT_EQ(frame.n_frames(), 1);
      if (original.format() != "WEBP" && original.format() != "MPO") {  // lossy re-encoding, as in Pillow
        const pdf::Frame back = frame.first_frame();
        EXPECT_EQ(back.width, frames[i].width);
        EXPECT_EQ(pdf::grey_levels(back), pdf::grey_levels(frames[i])) << "frame " << i;
      }
    }
  }
}

TEST(ImageLoader, BadFilesRaiseTheirErrors) {
  struct Case {
    std::string path;
    std::string message;  // empty: SourceNotFoundError
  };
  const std::string not_image = "The file is not an image. Please provide a valid image file.";
  const std::string unreadable =
      "The image file could not be read. Please check that it is a valid image file.";
  // A JPEG cut in the middle of its picture data: decoded line by line,
  // it fails where the data ends.
  const std::string rgb = bytes_of(kDir + "rgb.jpg");
  const std::string truncated_jpeg = vorn_testing::temp_dir() + "truncated.jpg";
  const size_t scan = rgb.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  std::ofstream(truncated_jpeg, std::ios::binary) << rgb.substr(0, scan + (rgb.size() - scan) / 2);
  const Case cases[] = {
      {kDir + "absent.png", ""},
      {truncated_jpeg, unreadable},
      {kDir, not_image},  // a directory exists but is no image
      {kDir + "make_fixtures.py", not_image},
      {kDir + "truncated.png", unreadable},
      {kDir + "huge_declared.png", unreadable},  // over the pixel budget, nothing decoded
      {kDir + "many_frames.gif", unreadable},    // frames that sum past the budget
      {kDir + "zero_screen.gif", unreadable},
      {kDir + "shapes.wmf", unreadable},  // an image type the codecs do not read
  };
  vorn_testing::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ImageLoader().load(c.path, nullptr, Json::object());
      ADD_FAILURE() << "no error";
    } catch (const SourceNotFoundError&) {
      EXPECT_EQ(c.message, "");
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.component(), "ImageLoader");
    }
  }
  EXPECT_EQ(log.count("Failed to decode the image: image file is truncated", vorn_core::kWarning),
            2u);  // PNG and JPEG
  EXPECT_EQ(log.count("Failed to decode the image: ", vorn_core::kWarning), 6u);
  EXPECT_FALSE(ImageLoader().is_image_file(kDir + "absent.png"));
  EXPECT_EQ(log.count("Error checking if file is a valid image file: ", vorn_core::kError), 1u);
}

}  // namespace
}  // namespace vorn_tessary::loader::image
