// ImageLoader: one IMAGE element per image file, or one per frame of a
// multi-frame file (an animation, a multi-page scan); each carries the
// picture as one Base64 media item and names it in its text "[<media_id>]".
// A single-frame file keeps its own bytes; frames are re-encoded in the
// file's own format. The codecs come from the "image" extra.
//   model::ElementList elements = ImageLoader().load("scan.tif", nullptr, Json::object());
// Holds no state: threads may share an instance.
#pragma once
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader::image {

class ImageLoader : public BaseLoader, public Component {
 public:
  ImageLoader();

  // Option "original_source" names the source in metadata. Raises
  // SourceNotFoundError when nothing exists at `source`, InvalidFileError
  // when its content is not an image ("The file is not an image. ...") or
  // cannot be decoded, or when its frames together exceed the pixel budget
  // ("The image file could not be read. ..."), MissingDependencyError
  // without the "image" extra, UnexpectedError for any other failure.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // Whether libmagic types the file's content as "image/..."; false (with
  // an error line in the log) when the type cannot be read.
  bool is_image_file(const std::string& source) const;
  // The same test of a MIME type libmagic gave.
  static bool is_image_type(std::string_view mime_type) { return mime_type.starts_with("image/"); }

  std::string class_name() const override { return "ImageLoader"; }

 private:
  vorn_core::Logger logger() const;
};

}  // namespace vorn_tessary::loader::image
