// The library's one HTTP client (libcurl): http and https only, TLS verified
// unless a caller turns it off, connections kept alive between requests.
//   HttpClient http;
//   HttpResponse r = http.send({.method = "POST", .url = url, .body = body,
//                               .headers = {{"Content-Type", "application/json"}}});
// Connection failures and timeouts raise HttpTransportError; any status is
// answered. A client may be shared between threads (requests take turns).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Many requests at once on the calling thread (libcurl's multi interface,
// one connection cache for all). start() adds a request; poll() moves the
// transfers on and calls each finished one's completion on the calling
// thread, which may start further requests. Not for sharing between threads.
//   HttpMulti multi;
//   multi.start(request, [](HttpResponse* r, const HttpTransportError* e) {...});
//   while (multi.active() > 0) multi.poll(0.1);
class HttpMulti {
 public:
  // Exactly one of the two is set.
  using Done = std::function<void(HttpResponse* response, const HttpTransportError* error)>;

  HttpMulti();
  ~HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  // Raises ValueError for a URL that is not http or https (nothing starts).
  void start(const HttpRequest& request, Done done);
  // Waits at most `max_wait_seconds` for network activity, then completes
  // the finished transfers. Transfers dropped by the destructor complete
  // never.
  void poll(double max_wait_seconds);
  size_t active() const { return transfers_.size(); }

 private:
  struct Transfer;
  void* multi_ = nullptr;
  std::map<void*, std::unique_ptr<Transfer>> transfers_;
};

// `url` without user name and password, for messages and logs.
std::string redact_url(const std::string& url);

// The Authorization header value of HTTP Basic authentication.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace vorn_tessary
