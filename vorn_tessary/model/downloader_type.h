// Input-source categories, answered under DOWNLOADER_TYPE_KEY.
#pragma once
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::model {

// One list pairs each enumerator with its text and is handed to VT_STRING_ENUM to make
// DownloaderType, so a category and its spelling are added or changed in a single place.
inline constexpr std::string_view DOWNLOADER_TYPE_KEY = "downloader_type";

// clang-format off
#define VT_DOWNLOADER_TYPES(X)                \
  X(LOCAL_FILE, "local_file")                 \
  X(YOUTUBE_URL, "youtube_url")               \
  X(GOOGLE_DRIVE_URL, "google_drive_url")     \
  X(DIRECT_FILE_URL, "direct_file_url")       \
  X(WEB_PAGE_URL, "web_page_url")             \
  X(KELVO_CRAWL, "kelvo_crawl")               \
  X(UNCATEGORIZED, "uncategorized")
// clang-format on
VT_STRING_ENUM(DownloaderType, VT_DOWNLOADER_TYPES)

}  // namespace vorn_tessary::model
