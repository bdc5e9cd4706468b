// Naming pages after their URLs: a validity test (Python's urlsplit rules),
// a file-name-safe rewrite of a URL and a unique, bounded file stem made
// from it. Pure functions; any thread may call them.
//   if (is_valid_url(url)) path = dir + "/" + generate_filename_from_url(url) + ".json";
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary::downloader::html {

// The stem length generate_filename_from_url keeps when the caller names none.
inline constexpr long kDefaultMaxFilenameLen = 128;
// The most bytes of cleaned URL a stem keeps, whatever the length in
// characters: with the 9-byte suffix and ".json" a name stays under the
// 255-byte limit of common file systems.
inline constexpr size_t kMaxStemUrlBytes = 240;

// True when urlsplit finds both a scheme and a network location; false also
// when urlsplit rejects the text (an unclosed "[", a bad bracketed host, a
// host that NFKC turns into a separator). Never raises.
bool is_valid_url(std::string_view url);

// `url` with each of < > : " / \ | ? * replaced by "_", then every run of
// underscores shortened to one. Nothing else changes.
std::string clean_url(std::string_view url);

// The cleaned URL cut to max(1, max_filename_len - 9) characters (and to at
// most kMaxStemUrlBytes bytes, on a character boundary), then "_" and 8
// random lower-case hex digits. A new stem on every call.
std::string generate_filename_from_url(std::string_view url, long max_filename_len = kDefaultMaxFilenameLen);

}  // namespace vorn_tessary::downloader::html
