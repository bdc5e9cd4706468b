/*
 * Runs one HTTP request at a time over a single curl handle kept for the client's life. send()
 * checks the scheme, takes the lock, makes the handle on first use, clears the last request's
 * options, sets new ones and runs the transfer. curl passes the answer in pieces to append_body,
 * which fills the response; a transfer error becomes an HttpTransportError with a kind.
 */
#include "vorn_tessary/utils/http_client.h"

#include <curl/curl.h>

#include "vorn_tessary/utils/py_errors.h"

namespace vorn_tessary {
namespace {

std::once_flag g_curl_init;

// curl may call this many times for one answer, so it appends. Returning anything but the byte
// count makes curl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

bool has_scheme(const std::string& url, const char* scheme) {
  const std::string s(scheme);
  if (url.size() <= s.size() + 3) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != s[i]) return false;
  }
  return url.compare(s.size(), 3, "://") == 0;
}

}  // namespace

std::string redact_url(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

HttpClient::HttpClient() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpResponse HttpClient::send(const HttpRequest& request) {
  if (!has_scheme(request.url, "http") && !has_scheme(request.url, "https")) {
    throw ValueError("only http and https URLs can be requested: " + redact_url(request.url));
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!curl_) curl_ = curl_easy_init();
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP client");
  // Drops the options, among them pointers into the last call's locals, but keeps open connections
  // for reuse.
  curl_easy_reset(c);

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // An empty Expect header keeps curl from waiting for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes just the verb; without NOBODY curl would wait for a body that HEAD
  // answers lack.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // curl does not copy these bytes, so the body must outlive the transfer; the explicit size
    // lets it hold NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_seconds * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout_seconds * 1000));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // No compressed answers: on loopback and local networks compressing costs
  // the server more than it saves.

  CURLcode rc = curl_easy_perform(c);
  // curl reads the list during the transfer; freeing it before the error check covers both ways
  // out.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    // curl's messages name host and port, never the URL's user part.
    std::string message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    HttpTransportError::Kind kind = HttpTransportError::kOther;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
        rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_SEND_ERROR ||
        rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_SSL_CONNECT_ERROR) {
      kind = HttpTransportError::kConnect;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      long connect_code = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_code);
      kind = connect_code == 0 ? HttpTransportError::kConnectTimeout
                               : HttpTransportError::kReadTimeout;
    }
    throw HttpTransportError(kind, message);
  }
  // FOLLOWLOCATION stays off, so a 301 is returned just like a 200 or 500.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vorn_tessary
