// The transport of RequestsDownloader: one GET as requests sends it through
// an adapter that carries urllib3's Retry, on the shared transfer engine.
//   PageSession session;
//   PageResponse r = session.get({.url = url, .timeout = 10.0},
//                                {.total = 3, .status_forcelist = {503}, .backoff_factor = 1});
// A session may be shared between threads (requests take turns on its
// connection).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/http_client.h"

namespace vorn_tessary::downloader::html {

// urllib3's Retry, as far as a GET reads it: `total` retries in all; an
// answer whose status is in `status_forcelist` is asked again when the
// method is in `allowed_methods`; failed connections and time-outs count
// against `total` too.
struct RetryRules {
  int total = 10;
  std::vector<long> status_forcelist;
  std::vector<std::string> allowed_methods = {"DELETE", "GET", "HEAD", "OPTIONS", "PUT", "TRACE"};
  double backoff_factor = 0;
};

// The longest pause between two attempts, whether from the back-off or from
// a server's Retry-After.
inline constexpr double kMaxRetryPauseSeconds = 120;

// urllib3's pause before the next attempt after `consecutive_errors` failed
// ones: none after the first, then backoff_factor * 2^(n-1), at most
// kMaxRetryPauseSeconds.
double backoff_seconds(const RetryRules& rules, int consecutive_errors);

// The longest page body a GET keeps unless the caller names another limit,
// as the crawl engine's DOWNLOAD_MAXSIZE.
inline constexpr size_t kDefaultMaxPageBytes = size_t{64} << 20;

struct PageRequest {
  std::string url;
  // Seconds to connect and of silence while the answer arrives; none: no limit.
  std::optional<double> timeout;
  std::string proxy;  // empty: libcurl's own choice
  // A longer body fails the GET (RequestException), without a retry.
  size_t max_bytes = kDefaultMaxPageBytes;
};

struct PageResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `body` decoded as UTF-8 with every byte that is not part of a valid
// sequence dropped (Python's decode("utf-8", "ignore")).
std::string decode_utf8_dropping_invalid(std::string_view body);

// The local time now as "%Y-%m-%d %H:%M:%S".
std::string local_datetime_now();

// Writes the page record of `body` fetched from `url` into `output` (made
// with its parents when missing) as save_to_json writes it: element_metadata
// (source `url`, source_type "html", loaded_datetime `loaded`) and content
// (the body decoded by decode_utf8_dropping_invalid), under the stem
// generate_filename_from_url(url) plus ".json". Answers the path.
std::string write_page_record(const std::string& url, std::string_view body, const std::string& output,
                              const std::string& loaded);

// Keeps connections and the cookies servers set between its GETs.
class PageSession {
 public:
  // Follows up to 30 redirects. Retries by `rules`, pausing by
  // backoff_seconds or a server's Retry-After (for an answer that is asked
  // again). Answers the final answer, an error status included. Raises
  // TransferError named as requests names the failure: MissingSchema,
  // InvalidSchema or InvalidURL for a URL it cannot send; RetryError when a
  // listed status outlasts the retries; ConnectTimeout, SSLError or
  // ConnectionError when connecting or reading failed every time;
  // TooManyRedirects; RequestException for a body past `max_bytes`.
  PageResponse get(const PageRequest& request, const RetryRules& rules,
                   WaitClock& clock = system_wait_clock());

 private:
  HttpClient http_;
};

}  // namespace vorn_tessary::downloader::html
