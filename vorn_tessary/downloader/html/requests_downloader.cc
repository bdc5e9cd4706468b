/*
 * Turns one GET into a bounded series of attempts, and turns a fetched body into a JSON page
 * record on disk. PageSession::get first refuses unsendable URLs, then sends the same request
 * until an answer may be returned or the shared retry budget runs out. Transport failures and
 * listed statuses both draw on that budget, and the count of failed attempts sets the back-off
 * pause. Failures come out as TransferError under the names requests uses. The record writer
 * stands apart from the session: it takes the body, drops invalid UTF-8 and writes the file.
 */
#include "vorn_tessary/downloader/html/requests_downloader.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"
#include "vorn_tessary/downloader/html/utils/web_utils.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::downloader::html {

namespace {

constexpr int kMaxRedirects = 30;  // requests' Session.max_redirects

// What requests refuses before sending anything, in its order.
void check_sendable(const std::string& url) {
  const std::string shown = redact_url(url);
  if (url.find(':') != std::string::npos && !to_lower(url).starts_with("http")) {
    throw TransferError("InvalidSchema", "No connection adapters were found for " + repr_str(shown));
  }
  url::SplitResult parts;
  try {
    parts = url::urlsplit(url);
  } catch (const ValueError& e) {
    throw TransferError("InvalidURL", e.what());
  }
  if (parts.scheme.empty()) {
    throw TransferError(
        "MissingSchema",
        "Invalid URL " + repr_str(shown) + ": No scheme supplied. Perhaps you meant https://" + shown + "?");
  }
  // Without an '@', rfind gives npos and npos + 1 wraps to 0, so the whole netloc is kept. With
  // user info, "u:p@h:80" becomes "h:80". A netloc of ":80" has a port but no host, which the test
  // for a leading ':' catches.
  const std::string_view host = std::string_view(parts.netloc).substr(parts.netloc.rfind('@') + 1);
  if (host.empty() || host.front() == ':') {
    throw TransferError("InvalidURL", "Invalid URL " + repr_str(shown) + ": No host supplied");
  }
  if (parts.scheme != "http" && parts.scheme != "https") {
    throw TransferError("InvalidSchema", "No connection adapters were found for " + repr_str(shown));
  }
}

// Failures urllib3 counts against the budget, by the name requests gives
// them once the budget is spent; empty for those it never retries.
std::string retried_failure_name(HttpTransportError::Kind kind) {
  // An empty name tells get() to raise at once without touching the budget. kBodyTooLarge does not
  // depend on this table, because get() handles it first.
  switch (kind) {
    case HttpTransportError::kConnectTimeout:
      return "ConnectTimeout";
    case HttpTransportError::kTls:
      return "SSLError";
    case HttpTransportError::kConnect:
    case HttpTransportError::kReadTimeout:
    case HttpTransportError::kBodyBroken:
    case HttpTransportError::kBodyTimeout:
    case HttpTransportError::kOther:
      return "ConnectionError";
    default:
      return "";
  }
}

bool contains(const std::vector<long>& list, long value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string decode_utf8_dropping_invalid(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  while (!body.empty()) {
    // For "a\xe6\x97" followed by "b", the first pass finds offset 1, keeps "a" and drops \xe6.
    // The next finds \x97 at offset 0 and drops it, and the last finds nothing invalid and appends
    // "b". Each pass removes at least one byte, so the loop ends.
    const size_t bad = invalid_utf8_at(body);
    if (bad == std::string_view::npos) {
      out.append(body);
      break;
    }
    // Dropping one byte at a time drops what Python's maximal invalid
    // subparts drop: the bytes after a bad lead byte are invalid on their own.
    out.append(body.substr(0, bad));
    body.remove_prefix(bad + 1);
  }
  return out;
}

std::string local_datetime_now() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = local_time(now);
  char text[32];
  // strftime returns the number of characters written, 19 for a four-digit year, and that count
  // becomes the string's length. The buffer is filled before the constructor reads it, since
  // arguments are evaluated first.
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

std::string write_page_record(const std::string& url, std::string_view body, const std::string& output,
                              const std::string& loaded) {
  const std::string content = decode_utf8_dropping_invalid(body);
  std::string text = "{\n    \"element_metadata\": {\n        \"source\": ";
  // Only a size hint: a quarter extra for escapes and 256 bytes for the fixed text and short
  // fields. A longer record still grows as needed.
  text.reserve(content.size() + content.size() / 4 + 256);
  append_json_string(url, true, text);
  text += ",\n        \"source_type\": \"html\",\n        \"loaded_datetime\": ";
  append_json_string(loaded, true, text);
  text += "\n    },\n    \"content\": ";
  append_json_string(content, true, text);
  text += "\n}";
  create_folder(output);
  const std::string path = create_full_path(output, generate_filename_from_url(url), "json");
  write_file_atomic(path, text);
  return path;
}

double backoff_seconds(const RetryRules& rules, int consecutive_errors) {
  if (consecutive_errors <= 1) return 0;
  // The cap also covers long runs of failures: with a factor of 1, the 40th asks for 2^39 seconds
  // and gets 120.
  return std::min(kMaxRetryPauseSeconds, rules.backoff_factor * std::pow(2.0, consecutive_errors - 1));
}

PageResponse PageSession::get(const PageRequest& page, const RetryRules& rules, WaitClock& clock) {
  check_sendable(page.url);
  HttpRequest request;
  request.url = page.url;
  request.timeout_seconds = 0;  // no limit on the whole exchange, as requests
  request.connect_timeout_seconds = page.timeout.value_or(0);
  request.read_timeout_seconds = page.timeout.value_or(0);
  request.max_body_bytes = page.max_bytes;
  request.proxy = page.proxy;
  request.keep_cookies = true;
  request.max_redirects = kMaxRedirects;
  // This governs only answers with a listed status. Transport failures below are retried whether
  // or not "GET" is among the allowed methods.
  const bool method_retried = std::find(rules.allowed_methods.begin(), rules.allowed_methods.end(), "GET") !=
                              rules.allowed_methods.end();
  // The budget counts retries, not requests: a total of 3 allows four sends, and a total of 0
  // allows one. `failed` starts at 1, so at each pause it equals the number of attempts that have
  // failed so far.
  int left = rules.total;
  for (int failed = 1;; ++failed) {
    HttpResponse answer;
    try {
      answer = http_.send(request);
    } catch (const HttpTransportError& e) {
      // Checked before the name lookup so that an oversized body ends the GET without spending
      // retries or pausing.
      if (e.kind() == HttpTransportError::kBodyTooLarge) {
        throw TransferError("RequestException", "the page at " + redact_url(page.url) +
                                                    " is longer than the limit of " +
                                                    std::to_string(page.max_bytes) + " bytes");
      }
      const std::string name = retried_failure_name(e.kind());
      if (name.empty()) throw transfer_error(e);
      if (--left < 0) {
        throw TransferError(
            name, "Max retries exceeded with url: " + redact_url(page.url) + " (Caused by " + e.what() + ")");
      }
      clock.sleep(backoff_seconds(rules, failed));
      continue;
    }
    // Everything else goes back to the caller as it is, so a 404 missing from the list is a normal
    // result and not an exception.
    if (!method_retried || !contains(rules.status_forcelist, answer.status)) {
      return {.status = answer.status, .headers = std::move(answer.headers), .body = std::move(answer.body)};
    }
    if (--left < 0) {
      throw TransferError("RetryError", "Max retries exceeded with url: " + redact_url(page.url) +
                                            " (Caused by ResponseError('too many " +
                                            std::to_string(answer.status) + " error responses'))");
    }
    // A positive Retry-After replaces the back-off for this pause only, and `failed` keeps
    // counting. A first 503 asking for 3 seconds and a second without the header pause 3 and then
    // 2 seconds at a factor of 1.
    const double asked = retry_after_seconds(answer);
    clock.sleep(asked > 0 ? std::min(asked, kMaxRetryPauseSeconds) : backoff_seconds(rules, failed));
  }
}

}  // namespace vorn_tessary::downloader::html
