/*
 * Tests URLs and derives file stems from them. A stem is built by cleaning the URL, cutting it by
 * characters and by bytes, and adding part of a fresh UUID, so equal URLs still get different
 * names.
 */
#include "vorn_tessary/downloader/html/utils/web_utils.h"

#include <algorithm>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/base/uuid.h"
#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::downloader::html {

namespace {
constexpr std::string_view kUnsafeInFileName = "<>:\"/\\|?*";
constexpr size_t kSuffixLength = 9;  // "_" and 8 hex digits
}  // namespace

bool is_valid_url(std::string_view url) {
  try {
    url::SplitResult parts = url::urlsplit(url);
    return !parts.scheme.empty() && !parts.netloc.empty();
  } catch (const ValueError&) {
    return false;
  }
}

std::string clean_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (kUnsafeInFileName.find(c) != std::string_view::npos) c = '_';
    // Comparing with the last byte written folds runs as they form: "://" adds a single
    // underscore.
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out += c;
  }
  return out;
}

std::string generate_filename_from_url(std::string_view url, long max_filename_len) {
  std::string token = new_uuid4();  // "xxxxxxxx-...": the first 8 hex digits come first
  const std::string base = clean_url(url);
  // A limit of 20 leaves 11 characters for the URL, and a limit below 10 still leaves one.
  const long room = std::max<long>(1, max_filename_len - static_cast<long>(kSuffixLength));
  size_t end = 0;
  for (long kept = 0; kept < room && end < base.size(); ++kept) {
    size_t next = end;
    next_code_point(base, next);
    // Whole characters only: after "https_h_" (8 bytes), 77 three-byte characters reach 239 bytes,
    // and one more would make 242.
    if (next > kMaxStemUrlBytes) break;
    end = next;
  }
  std::string stem = base.substr(0, end);
  stem += '_';
  stem.append(token, 0, 8);
  return stem;
}

}  // namespace vorn_tessary::downloader::html
