// The interface of the "media-info" extra: MediaInfo's reading of a media
// file's General track, loaded on first use (utils/extras.h).
//   const auto& mi = extra_api<MediaInfoApi>("media-info", "MediaDurationValidator");
#pragma once
#include <string>

namespace vorn_tessary::validator {

struct MediaInfoApi {
  // Opens `path` with MediaInfo and puts the first General track's
  // "Duration" (milliseconds, as text; empty when absent) into `duration`.
  // False when MediaInfo cannot open the file.
  bool (*general_duration)(const char* path, std::string* duration);
};

}  // namespace vorn_tessary::validator
