// The library's one transfer engine over libcurl's multi interface, used by
// every HTTP user (stores, embeddings, language models, Neo4j): http and
// https only, TLS verified unless a caller turns it off, connections kept
// alive and shared between all clients, per-host limits on concurrency and
// rate, a byte cap on every answer body, redirects followed by our own loop
// with each hop checked by the URL guard (url_guard.h), secrets redacted in
// every message. Every wait observes the calling operation (interrupts.h):
// Ctrl-C or a deadline ends a transfer within kInterruptPollSeconds.
//   HttpClient http;
//   HttpResponse r = http.send({.method = "POST", .url = url, .body = body,
//                               .headers = {{"Content-Type", "application/json"}}});
// Connection failures, time-outs, refusals and over-long answers raise
// HttpTransportError; any status is answered. A client may be shared
// between threads (requests take turns).
#pragma once
#include <cstddef>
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

struct HttpResponse;

// Takes an answer body as it arrives, in place of HttpResponse::body (a
// download streamed to a file). Redirect answers that are followed never
// reach it.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final answer's status and headers, before its first body byte (also
  // when the body is empty). Throwing ends the transfer: send() raises it.
  virtual void begin(const HttpResponse& head) = 0;
  // The next bytes of the body; throwing ends the transfer as above.
  virtual void write(std::string_view bytes) = 0;
};

// Produces a request body in pieces as the transfer sends it, in place of
// HttpRequest::body (an upload read from a file rather than held whole).
// Its length is known before the first byte and sent as Content-Length. A
// request with a source follows no redirect.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length in bytes.
  virtual size_t size() const = 0;
  // Copies the next bytes of the body to `buffer`, at most `capacity`, and
  // answers how many: 0 only once the whole body has been given. Throwing
  // ends the transfer: send() raises it.
  virtual size_t read(char* buffer, size_t capacity) = 0;
  // Starts the body again from its first byte (a connection that broke
  // before the answer is retried on a fresh one); throwing ends the transfer.
  virtual void rewind() = 0;
};

// The answer body cap when a request names none.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{1} << 30;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeout_seconds = 60;          // whole request
  double connect_timeout_seconds = 10;  // connection set-up
  // Longest silence while the answer arrives (no byte received) before the
  // request fails with kReadTimeout; 0: only `timeout_seconds` bounds it.
  double read_timeout_seconds = 0;
  bool verify_tls = true;
  std::string ca_file;  // trust anchors (PEM) used instead of the system's bundle; empty: the system's
  // The proxy every hop goes through ("http://proxy:3128"); empty: libcurl's
  // own choice (the http_proxy, https_proxy and no_proxy variables).
  std::string proxy{};
  // The client keeps the cookies servers set (redirect hops included) and
  // sends them back on its later requests that keep cookies too, as a
  // browser session does; each HttpClient has a jar of its own.
  bool keep_cookies = false;
  // A longer answer body fails the request (HttpTransportError kBodyTooLarge).
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Redirects HttpClient::send follows (each hop to another host checked by
  // the URL guard); 0 answers the redirect itself.
  int max_redirects = 0;
  // The URL came from fetched or loaded content, not from the host: the URL
  // guard checks it from the first hop on.
  bool from_content = false;
  // Reads the body from there instead of `body` (HttpClient::send only).
  BodySource* source = nullptr;
  // Streams the body there instead of keeping it (the cap still applies).
  // Failures then tell the phase (kTls, kBodyBroken, kBodyTimeout).
  BodySink* sink = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Header lines of the final answer, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the first header named `name` (any case), or null.
  const std::string* header(std::string_view name) const;
};

// A request that got no answer. `kind` tells a refused or failed connection
// from a connection that timed out, an answer that timed out, an answer
// over the body cap, a target the URL guard refused and a redirect chain
// too long.
class HttpTransportError : public std::runtime_error {
 public:
  enum Kind {
    kConnect,
    kConnectTimeout,
    kReadTimeout,
    kOther,
    kBodyTooLarge,
    kRefused,
    kTooManyRedirects,
    // Only for requests with a sink: the TLS handshake or the
    // server's certificate failed; the connection broke off or the
    // server went silent after the answer had begun.
    kTls,
    kBodyBroken,
    kBodyTimeout
  };
  HttpTransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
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
  // is not http or https; an interrupt or deadline of the calling operation
  // ends the transfer and propagates.
  HttpResponse send(const HttpRequest& request);

 private:
  std::mutex mu_;
  void* curl_ = nullptr;
  void* multi_ = nullptr;
};

// Many requests at once on the calling thread. start() adds a request (it
// waits its turn when its host is at its limit); poll() moves the transfers
// on and calls each finished one's completion on the calling thread, which
// may start further requests. Redirects are answered, not followed. Not for
// sharing between threads.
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
  void poll(double max_wait_seconds) { poll(max_wait_seconds, {}); }
  // The same, also waking when one of `extra_read_fds` can be read (a
  // crawl's browser pipe); the caller reads them. With such descriptors it
  // waits even when no transfer runs.
  void poll(double max_wait_seconds, const std::vector<int>& extra_read_fds);
  // Requests started and not yet completed, waiting ones included.
  size_t active() const { return transfers_.size() + waiting_.size(); }

 private:
  struct Transfer;
  void start_waiting();
  void* multi_ = nullptr;
  std::map<void*, std::unique_ptr<Transfer>> transfers_;
  std::vector<std::unique_ptr<Transfer>> waiting_;  // for their host's turn
};

// Limits for every request to one host (by name, any case): at most
// `max_concurrent` at once and `max_per_second` started per second; 0 means
// no limit. Process-wide; a request waits (observing interrupts) for its turn.
struct HostLimits {
  unsigned max_concurrent = 0;
  double max_per_second = 0;
};
void set_host_limits(const std::string& host, HostLimits limits);

// How a caller retries: `max_retries` after the first attempt, waiting
// `initial_delay` seconds before the first retry, doubled for each further
// one up to `max_delay`.
struct RetryPolicy {
  int max_retries = 0;
  double initial_delay = 1;
  double max_delay = 10;
};

// The wait before retry number `retry` (1-based), shortened by up to a
// quarter at random so that clients do not retry in step; a server's
// Retry-After (seconds or an HTTP date, up to 60 seconds) in `answer`
// replaces it.
double retry_delay(const RetryPolicy& policy, int retry, const HttpResponse* answer);

// Whether a service answer of this status is worth asking again: 408, 429
// and the 5xx codes except 501 and 505, which no retry mends.
bool is_retryable_status(long status);

// The time a service client waits by: a monotonic clock and a sleep that
// observes the calling operation (interrupts.h). Tests inject their own to
// run poll schedules and deadlines without waiting.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  // Monotonic seconds.
  virtual double now();
  // Sleeps `seconds`, waking at least every kInterruptPollSeconds to
  // check_interrupt().
  virtual void sleep(double seconds);
};
WaitClock& system_wait_clock();

// Sends `request` and asks again, after retry_delay(), on a failed
// connection, a time-out or a status for which is_retryable_status()
// holds, at most `policy.max_retries` times. Each attempt's time-out and
// each sleep end by `deadline` (a time of `clock`); no attempt starts past
// it. Answers the last answer (a retryable status once the retries or the
// time are used up); raises the last HttpTransportError when no attempt got
// an answer, kReadTimeout when the deadline had passed before the first.
HttpResponse send_with_retries(HttpClient& http, const HttpRequest& request, const RetryPolicy& policy,
                               WaitClock& clock, double deadline);

// The seconds a Retry-After header in `answer` asks for, or -1 when there
// is none that can be read.
double retry_after_seconds(const HttpResponse& answer);

// `url` without user name and password and with the values of secret-like
// query parameters (token, signature, key, ...) masked, for messages and logs.
std::string redact_url(const std::string& url);

// `text` (a service's error message, an answer quoted in an error) with its
// credentials masked, for messages, causes and log lines: every one of
// `known` (the keys, tokens and passwords a caller sent) wherever it stands,
// the value after a credential's name ("Authorization: Bearer k",
// "x-api-key: k", "api_key=k", "\"token\": \"k\"", ...), the credential
// after "Bearer" or "Basic", and the user, password and secret query values
// of every URL in it (as redact_url masks them).
std::string redact_secrets(std::string_view text, const std::vector<std::string>& known = {});

// The Authorization header value of HTTP Basic authentication.
std::string basic_authorization(std::string_view user, std::string_view password);

namespace http_testing {
// For tests only, as no test may depend on a DNS server: answers for host
// names given ahead of the system's resolver, in libcurl's CURLOPT_RESOLVE
// form ("rebind.test:8080:203.0.113.7"); each transfer started from now on
// puts them into the DNS cache, replacing an earlier answer for the same
// name and port. Replaces the list; empty stops adding answers.
void set_resolve_overrides(std::vector<std::string> entries);
}  // namespace http_testing

}  // namespace vorn_tessary
