/*
 * Loads an image file as elements that carry the picture in Base64. load checks that the path
 * exists and that its content is typed as an image, then reads the bytes, prepares them and opens
 * them as a CodecImage. One frame gives one element from the prepared bytes, while several frames
 * are encoded and added one by one. Failures are sorted on the way, so a missing file, a file of
 * another type and an undecodable image raise different errors.
 */
#include "vorn_tessary/loader/image/image_loader.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/magic_mime.h"

namespace vorn_tessary::loader::image {
namespace {

constexpr const char* kNotAnImage = "The file is not an image. Please provide a valid image file.";
constexpr const char* kUnreadable =
    "The image file could not be read. Please check that it is a valid image file.";

// The media item is built first because the element's text quotes its id. The metadata is a new
// object made from the base, so setting "media" on one frame does not touch the base that the
// other frames use.
model::Element image_element(const std::string& bytes, const model::ElementMetadata& base) {
  Media media = Media::image_base64(base64_encode(bytes));
  auto md = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
  md->set("media", Json::array({media.dump()}));
  return model::Element("[" + media.media_id + "]", std::string(model::IMAGE), std::move(md));
}

}  // namespace

ImageLoader::ImageLoader() = default;

vorn_core::Logger ImageLoader::logger() const {
  return vorn_core::LoggerManager().get_logger(component_name());
}

bool ImageLoader::is_image_file(const std::string& source) const {
  try {
    const std::string mime = magic_mime_from_file(source);
    logger().info("MIME type of " + source + ": " + mime);
    return is_image_type(mime);
  } catch (const std::exception& e) {
    // An interrupt passes through; any other failure to read the type counts as "not an image",
    // which load turns into an InvalidFileError.
    rethrow_if_interrupt(std::current_exception());
    logger().error(std::string("Error checking if file is a valid image file: ") + e.what());
    return false;
  }
}

model::ElementList ImageLoader::load(const std::string& source, const LoadedElements&, const Json& options) {
  const std::string component = component_name();
  return guarded([&]() -> model::ElementList {
    std::error_code ec;
    // With the error_code overload a failed lookup returns false instead of throwing, so a path
    // that cannot be examined is reported as not found.
    if (!std::filesystem::exists(source, ec)) throw SourceNotFoundError(std::nullopt, component);
    if (!is_image_file(source)) throw InvalidFileError(kNotAnImage, component);
    const vorn_core::Logger log = logger();
    log.info("Loading image file: " + source);
    const auto opts = Options(options, component).read<ImageLoaderOptions>();
    const model::ElementMetadata base = create_base_element_metadata(
        recorded_source(opts.original_source, source), model::source_type::IMAGE);
    // Read outside the try block, so a failure to read the file is not reported as undecodable
    // image data.
    const std::string bytes = read_file(source);
    std::vector<model::Element> elements;
    try {
      const std::string prepared = pdf::prepare_image_bytes_with_codecs(bytes, component);
      const pdf::CodecImage img(prepared, component);
      if (img.n_frames() > 1) {
        log.info("Image is a multi-page image.");
        img.for_each_frame([&](pdf::Frame& frame) {
          // Checked before each frame is encoded, so a long animation can be stopped part way.
          check_interrupt();
          elements.push_back(image_element(pdf::encode_frame(frame, img.format(), component), base));
        });
      } else {
        log.info("Image is a single-page image.");
        // The prepared bytes are used directly, without the encoding step that the frames above go
        // through.
        elements.push_back(image_element(prepared, base));
      }
    } catch (const std::exception& e) {
      // Undecodable data, and frames over the pixel budget together
      // (refused before any of them is decoded), make the file unreadable.
      if (!dynamic_cast<const OSError*>(&e) && !dynamic_cast<const ImageTooLargeError*>(&e)) throw;
      // Only the two error types named above get here; others, such as a missing codec dependency,
      // were rethrown unchanged. The log keeps the decoder's own message, since the error raised
      // next has a fixed text.
      log.warning("Failed to decode the image: %s", Json::array({std::string(e.what())}),
                  std::current_exception());
      // The current exception goes along as the cause. Frames already collected are lost with the
      // throw, so the caller gets all of the elements or none.
      throw InvalidFileError(kUnreadable, component, std::current_exception());
    }
    log.info("Successfully loaded image with total " + std::to_string(elements.size()) + " elements.");
    return elements;
  });
}

}  // namespace vorn_tessary::loader::image
