/*
 * Asks the media-info extra for a file's duration text and parses it as milliseconds, keeping an
 * absent duration apart from a file that cannot be opened.
 */
#include "vorn_tessary/validator/media_duration.h"

#include <cstdlib>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/extras.h"
#include "vorn_tessary/validator/media_info_api.h"

namespace vorn_tessary::validator {

std::optional<double> media_duration_ms(const std::string& path) {
  const auto& api = extra_api<MediaInfoApi>("media-info", "MediaDurationValidator");
  std::string text;
  if (!api.general_duration(path.c_str(), &text)) {
    throw OSError("MediaInfo could not open '" + path + "'");
  }
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double ms = std::strtod(text.c_str(), &end);
  // strtod leaves `end` at the start when it parsed nothing; text after a leading number is
  // ignored.
  if (end == text.c_str()) throw ValueError("MediaInfo gave a duration that is no number: " + text);
  return ms;
}

}  // namespace vorn_tessary::validator
