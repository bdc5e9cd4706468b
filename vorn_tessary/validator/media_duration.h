// The duration MediaInfo reads for a media file (the "media-info" extra).
//   std::optional<double> ms = media_duration_ms("/data/talk.mp3");
#pragma once
#include <optional>
#include <string>

namespace vorn_tessary::validator {

// The first General track's duration in milliseconds, or none when there is
// no General track or it carries no duration. Raises MissingDependencyError
// when MediaInfo is not installed, OSError when it cannot open `path`.
std::optional<double> media_duration_ms(const std::string& path);

}  // namespace vorn_tessary::validator
