// MediaFilterParser: removes the media items a caller does not want (by
// data-URI MIME type, or by the file extension of a URL's path or of the
// path of its nested "url" query parameter) from each element's metadata
// "media", deletes their "[<media_id>]" references from the text, and drops
// image, video and audio elements left without media. Nothing is fetched:
// only the text of a URL decides.
//   MediaFilterParser svg({"image/svg+xml"}, {".svg"});
//   Json kept = svg.parse(elements, Json::object());
// The configuration is fixed at construction: threads may share an instance.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::parser {

// Characters of media content shown in the debug line of a removed item.
inline constexpr size_t MAX_MEDIA_CONTENT_LOG_LENGTH = 50;
// What a removed reference leaves behind is tidied with these: a run of
// whitespace holding two line breaks becomes one line break, a run of
// spaces one space.
const re::Pattern& newline_pattern();
const re::Pattern& space_pattern();

class MediaFilterParser : public BaseParser, public Component {
 public:
  // Both lists are lower-cased and kept in order. Raises InvalidConfigError
  // when both are empty.
  MediaFilterParser(const std::vector<std::string>& filtered_mime_types,
                    const std::vector<std::string>& filtered_extensions);

  // Raises UnexpectedError for a malformed element or media item (a key of
  // media_content, media_content_type, media_id missing; content not text).
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // Reads the metadata key "media".
  KeySet key_set() const override { return declared_key_set("MediaFilterParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;

  // Whether the item is removed; a URL that cannot be split is logged and kept.
  bool should_filter_media(const std::string& src, const Json& media_content_type,
                           const Json& media_id) const;
  bool matches_mime_type(std::string_view mime_string) const;
  // Raises ValueError for a URL that cannot be split (an unbalanced or
  // invalid bracketed host).
  bool file_extension_in_url(std::string_view url) const;
  bool matches_extension(std::string_view path) const;
  static std::string remove_media_references(const std::string& text,
                                             const std::vector<std::string>& filtered_media_ids);

  const std::vector<std::string>& filtered_mime_types() const { return filtered_mime_types_; }
  const std::vector<std::string>& filtered_extensions() const { return filtered_extensions_; }
  std::string class_name() const override { return "MediaFilterParser"; }

 private:
  std::vector<std::string> filtered_mime_types_;
  std::vector<std::string> filtered_extensions_;
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::parser
