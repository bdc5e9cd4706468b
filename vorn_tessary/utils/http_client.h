// The library's one HTTP client (libcurl): http and https only, TLS verified
// unless a caller turns it off, connections kept alive between requests.
//   HttpClient http;
//   HttpResponse r = http.send({.method = "POST", .url = url, .body = body,
//                               .headers = {{"Content-Type", "application/json"}}});
// Connection failures and timeouts raise HttpTransportError; any status is
// answered. A client may be shared between threads (requests take turns).
#pragma once
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vorn_tessary {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeout_seconds = 60;          // whole request
  double connect_timeout_seconds = 10;  // connection set-up
  bool verify_tls = true;
  std::string ca_file;  // extra trust anchors (PEM); empty: the system's
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A request that got no answer. `kind` tells a refused or failed connection
// from a connection that timed out and from an answer that timed out.
class HttpTransportError : public std::runtime_error {
 public:
  enum Kind { kConnect, kConnectTimeout, kReadTimeout, kOther };
  HttpTransportError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Raises HttpTransportError when no answer came, ValueError for a URL that
  // is not http or https.
  HttpResponse send(const HttpRequest& request);

 private:
  std::mutex mu_;
  void* curl_ = nullptr;
};

// `url` without user name and password, for messages and logs.
std::string redact_url(const std::string& url);

}  // namespace vorn_tessary
