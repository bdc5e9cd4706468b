// Input-source categories, answered under DOWNLOADER_TYPE_KEY.
#pragma once
#include "vorn_tessary/model/string_enum.h"

namespace vorn_tessary::model {

inline constexpr std::string_view DOWNLOADER_TYPE_KEY = "downloader_type";

#define VT_DOWNLOADER_TYPES(X, E)                \
  X(E, LOCAL_FILE, "local_file")                 \
  X(E, YOUTUBE_URL, "youtube_url")               \
  X(E, GOOGLE_DRIVE_URL, "google_drive_url")     \
  X(E, DIRECT_FILE_URL, "direct_file_url")       \
  X(E, WEB_PAGE_URL, "web_page_url")             \
  X(E, KELVO_CRAWL, "kelvo_crawl")               \
  X(E, UNCATEGORIZED, "uncategorized")
VT_STRING_ENUM(DownloaderType, VT_DOWNLOADER_TYPES)

}  // namespace vorn_tessary::model
