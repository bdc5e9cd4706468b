#include "vorn_tessary/base/http_client.h"

#include <curl/curl.h>

#include <optional>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary {
namespace {

std::once_flag g_curl_init;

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

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(user.size() + 1 + password.size());
  credentials.append(user).append(1, ':').append(password);
  return "Basic " + base64_encode(credentials);
}

HttpClient::HttpClient() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

namespace {

void check_scheme(const HttpRequest& request) {
  if (!has_scheme(request.url, "http") && !has_scheme(request.url, "https")) {
    throw ValueError("only http and https URLs can be requested: " + redact_url(request.url));
  }
}

// Sets `request` on a fresh or reset handle; the answer goes to `body`. The
// returned header list lives until the transfer ends.
curl_slist* configure(CURL* c, const HttpRequest& request, std::string* body, char* errbuf) {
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
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_seconds * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout_seconds * 1000));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // No compressed answers: on loopback and local networks compressing costs
  // the server more than it saves.
  return headers;
}

HttpTransportError transport_error(CURL* c, CURLcode rc, const char* errbuf) {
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
  return HttpTransportError(kind, message);
}

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request) {
  check_scheme(request);
  std::lock_guard<std::mutex> lock(mu_);
  if (!curl_) curl_ = curl_easy_init();
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP client");
  curl_easy_reset(c);

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = configure(c, request, &response.body, errbuf);
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) throw transport_error(c, rc, errbuf);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

struct HttpMulti::Transfer {
  HttpRequest request;  // the body and URL must outlive the transfer
  HttpResponse response;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Done done;
};

HttpMulti::HttpMulti() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  if (!multi_) throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP client");
}

HttpMulti::~HttpMulti() {
  CURLM* m = static_cast<CURLM*>(multi_);
  for (auto& [easy, t] : transfers_) {
    curl_multi_remove_handle(m, static_cast<CURL*>(easy));
    curl_easy_cleanup(static_cast<CURL*>(easy));
    curl_slist_free_all(t->headers);
  }
  curl_multi_cleanup(m);
}

void HttpMulti::start(const HttpRequest& request, Done done) {
  check_scheme(request);
  CURL* c = curl_easy_init();
  if (!c) throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP request");
  auto t = std::make_unique<Transfer>();
  t->request = request;
  t->done = std::move(done);
  t->headers = configure(c, t->request, &t->response.body, t->errbuf);
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), c) != CURLM_OK) {
    curl_slist_free_all(t->headers);
    curl_easy_cleanup(c);
    throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP request");
  }
  transfers_[c] = std::move(t);
}

void HttpMulti::poll(double max_wait_seconds) {
  CURLM* m = static_cast<CURLM*>(multi_);
  int running = 0;
  curl_multi_perform(m, &running);
  if (running > 0 && max_wait_seconds > 0) {
    curl_multi_poll(m, nullptr, 0, static_cast<int>(max_wait_seconds * 1000), nullptr);
    curl_multi_perform(m, &running);
  }
  // Detach every finished transfer first: completions may start new ones.
  std::vector<std::pair<std::unique_ptr<Transfer>, std::optional<HttpTransportError>>> finished;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* c = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    auto it = transfers_.find(c);
    if (it == transfers_.end()) continue;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    std::optional<HttpTransportError> error;
    if (rc == CURLE_OK) {
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t->response.status);
    } else {
      error = transport_error(c, rc, t->errbuf);
    }
    curl_multi_remove_handle(m, c);
    curl_easy_cleanup(c);
    curl_slist_free_all(t->headers);
    t->headers = nullptr;
    finished.emplace_back(std::move(t), std::move(error));
  }
  for (auto& [t, error] : finished) {
    if (error) {
      t->done(nullptr, &*error);
    } else {
      t->done(&t->response, nullptr);
    }
  }
}

}  // namespace vorn_tessary
