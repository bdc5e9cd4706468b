// ImageMIMENormalizationParser: every Base64 image item whose type (by
// libmagic, from the bytes) is not supported is converted to the target
// type, PNG or JPEG; metafiles (EMF, WMF, and bytes typed only as
// "application/octet-stream") go through Inkscape to PNG first. Content is
// written back as plain Base64 (no data-URI prefix), converted or not; a
// conversion that fails keeps the bytes and is logged.
//   ImageMIMENormalizationParser jpeg("image/jpeg", std::nullopt);
//   Json out = jpeg.parse(elements, Json::object());
// The configuration is fixed at construction: threads may share an instance.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::image {

inline const std::set<std::string> SUPPORTED_TARGET_MIME_TYPES = {"image/jpeg", "image/png"};
inline constexpr std::string_view EMF_FILE_SUFFIX = ".emf";
inline constexpr std::string_view WMF_FILE_SUFFIX = ".wmf";
inline const std::map<std::string, std::string_view> METAFILE_MIME_SUFFIXES = {
    {"image/emf", EMF_FILE_SUFFIX},
    {"image/x-emf", EMF_FILE_SUFFIX},
    {"image/wmf", WMF_FILE_SUFFIX},
    {"image/x-wmf", WMF_FILE_SUFFIX}};
inline constexpr std::string_view OCTET_STREAM_MIME_TYPE = "application/octet-stream";
inline const std::set<std::string> INKSCAPE_METAFILE_MIME_TYPES = {"image/emf", "image/x-emf", "image/wmf",
                                                                   "image/x-wmf", "application/octet-stream"};

class ImageMIMENormalizationParser : public BaseParser, public Component {
 public:
  // Raises InvalidConfigError for a target outside
  // SUPPORTED_TARGET_MIME_TYPES (compared exactly).
  ImageMIMENormalizationParser(
      const std::string& target_mime_type = "image/png",
      const std::optional<std::vector<std::string>>& supported_mime_types = std::nullopt);

  // Raises UnexpectedError for a malformed element or media item (a key
  // missing, content that is not text or not Base64), MissingDependencyError
  // without the "image" extra.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  KeySet key_set() const override { return declared_key_set("ImageMIMENormalizationParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;

  const std::string& target_mime_type() const { return target_mime_type_; }
  const std::string& target_format() const { return target_format_; }
  const std::set<std::string>& supported_mime_types() const { return supported_mime_types_; }
  std::string class_name() const override { return "ImageMIMENormalizationParser"; }

  // The Inkscape run's time limit (tests shorten it).
  void set_inkscape_timeout(double seconds) { inkscape_timeout_ = seconds; }

 private:
  struct Log;
  std::string normalize_image(const std::string& image_base64, const Json& media_id, Log& log) const;
  std::string convert_with_codecs(const std::string& data, Log& log) const;
  std::string convert_metafile_with_inkscape(const std::string& data, std::string_view suffix,
                                             Log& log) const;

  std::string target_mime_type_;
  std::string target_format_;
  std::set<std::string> supported_mime_types_;
  double inkscape_timeout_;
};

}  // namespace vorn_tessary::parser::image
