#include "vorn_tessary/base/http_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <random>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/url_guard.h"

namespace vorn_tessary {
// Named, not anonymous: HttpMulti::Transfer holds a Hop and a HostTurn.
namespace http_internal {

using Clock = std::chrono::steady_clock;

bool has_scheme(const std::string& url, const char* scheme) {
  const std::string s(scheme);
  if (url.size() <= s.size() + 3) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != s[i]) return false;
  }
  return url.compare(s.size(), 3, "://") == 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------
// What every transfer shares: libcurl's set-up, one connection and DNS cache
// (connections are kept alive between clients and threads). Transfers of
// content-borne URLs keep their own: every connection they use was checked
// by the URL guard when it was opened, and none opened unchecked for a URL
// the host gave is ever handed to them.

class Shared {
 public:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mutexes_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->mutexes_[data % kLocks].unlock();
  }
  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  std::mutex mutexes_[kLocks];
  CURLSH* share_ = nullptr;
};

// Never destroyed: connections may be in use by detached threads at exit.
Shared& shared(bool guarded = false) {
  static Shared* given = new Shared();
  static Shared* checked = new Shared();
  return guarded ? *checked : *given;
}

// ---------------------------------------------------------------------------
// Per-host limits.

class HostGate {
 public:
  // Held across a fork (fork_guard.h): the child runs none of the parent's
  // requests, whose threads it does not have.
  HostGate() {
    hold_across_fork(mu_, [this] {
      for (auto& entry : hosts_) entry.second.running = 0;
    });
  }

  void set(const std::string& host, HostLimits limits) {
    std::lock_guard<std::mutex> lock(mu_);
    hosts_[lower(host)].limits = limits;
  }

  // Takes a turn for `host`; otherwise returns the seconds worth waiting
  // before asking again.
  std::optional<double> try_enter(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hosts_.find(host);
    if (it == hosts_.end()) return std::nullopt;
    Host& h = it->second;
    if (h.limits.max_concurrent > 0 && h.running >= h.limits.max_concurrent) {
      return kInterruptPollSeconds;
    }
    const auto now = Clock::now();
    if (h.limits.max_per_second > 0) {
      if (now < h.next_start) {
        return std::chrono::duration<double>(h.next_start - now).count();
      }
      h.next_start =
          std::max(now, h.next_start) + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(1.0 / h.limits.max_per_second));
    }
    ++h.running;
    return std::nullopt;
  }

  void leave(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hosts_.find(host);
    if (it != hosts_.end() && it->second.running > 0) --it->second.running;
  }

 private:
  struct Host {
    HostLimits limits;
    unsigned running = 0;
    Clock::time_point next_start{};
  };
  std::mutex mu_;
  std::map<std::string, Host> hosts_;
};

HostGate& gate() {
  static HostGate* g = new HostGate();
  return *g;
}

// The host of an http(s) URL, lower case, without port and brackets.
std::string host_of(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  char* part = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url_guard::as_browser_reads(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return lower(host);
}

// Holds a turn at a host for one transfer.
class HostTurn {
 public:
  HostTurn() = default;
  explicit HostTurn(std::string host) : host_(std::move(host)), held_(true) {}
  HostTurn(HostTurn&& o) noexcept : host_(std::move(o.host_)), held_(std::exchange(o.held_, false)) {}
  HostTurn& operator=(HostTurn&& o) noexcept {
    if (this != &o) {
      release();
      host_ = std::move(o.host_);
      held_ = std::exchange(o.held_, false);
    }
    return *this;
  }
  ~HostTurn() { release(); }
  void release() {
    if (held_) gate().leave(host_);
    held_ = false;
  }

 private:
  std::string host_;
  bool held_ = false;
};

// Waits for a turn at `host`, observing the operation.
HostTurn wait_for_turn(const std::string& host) {
  for (;;) {
    std::optional<double> wait = gate().try_enter(host);
    if (!wait) return HostTurn(host);
    sleep_observing(std::min(*wait, kInterruptPollSeconds));
  }
}

// ---------------------------------------------------------------------------
// One transfer: an easy handle set up for one hop of a request.

struct Hop {
  const HttpRequest* request = nullptr;
  std::string url;
  std::string host;  // of `url`, lower case
  bool guarded = false;
  HttpResponse response;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool over_cap = false;
  std::string refused_address;  // set when the URL guard refused a connection
  curl_slist* resolve_list = nullptr;
  CURL* handle = nullptr;
  size_t body_bytes = 0;
  bool sink_started = false;          // the sink has the final answer's head
  bool redirect_body = false;         // this body belongs to a redirect we follow
  std::exception_ptr callback_error;  // what the request's sink or source threw
  bool head_done = false;             // the answer's head has ended (its blank line came)
  Clock::time_point last_bytes{};     // when the connection was made or bytes last came

  ~Hop() {
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);
  }
};

// The answers set_resolve_overrides() gives, as libcurl takes them.
struct ResolveOverrides {
  std::mutex mu;
  std::vector<std::string> entries;
};
ResolveOverrides& resolve_overrides() {
  static ResolveOverrides* overrides = [] {
    auto* made = new ResolveOverrides();
    hold_across_fork(made->mu);  // fork_guard.h
    return made;
  }();
  return *overrides;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Hands the final answer's head to the request's sink, once.
void start_sink(Hop& hop) {
  if (hop.sink_started) return;
  hop.sink_started = true;
  hop.request->sink->begin(hop.response);
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  hop->last_bytes = Clock::now();
  if (hop->body_bytes + n > hop->request->max_body_bytes) {
    hop->over_cap = true;
    return 0;  // aborts the transfer
  }
  hop->body_bytes += n;
  BodySink* sink = hop->request->sink;
  if (sink && !hop->sink_started && !hop->redirect_body) {
    curl_easy_getinfo(hop->handle, CURLINFO_RESPONSE_CODE, &hop->response.status);
    hop->redirect_body = hop->request->max_redirects > 0 && is_redirect(hop->response.status) &&
                         hop->response.header("Location");
  }
  if (!sink || hop->redirect_body) {
    hop->response.body.append(data, n);
    return n;
  }
  try {
    start_sink(*hop);
    sink->write(std::string_view(data, n));
  } catch (...) {
    hop->callback_error = std::current_exception();
    return 0;
  }
  return n;
}

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  try {
    const size_t n = hop->request->source->read(buffer, size * count);
    hop->last_bytes = Clock::now();  // the server is taking the body
    return n;
  } catch (...) {
    hop->callback_error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int rewind_body(void* user, curl_off_t offset, int origin) {
  Hop* hop = static_cast<Hop*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  try {
    hop->request->source->rewind();
    return CURL_SEEKFUNC_OK;
  } catch (...) {
    hop->callback_error = std::current_exception();
    return CURL_SEEKFUNC_FAIL;
  }
}

size_t keep_header(char* data, size_t size, size_t count, void* user) {
  Hop* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  hop->last_bytes = Clock::now();
  if (line.empty()) {
    hop->head_done = true;
  } else if (line.rfind("HTTP/", 0) == 0) {
    hop->response.headers.clear();  // an interim answer (100 Continue) or a new hop
    hop->head_done = false;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    hop->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return n;
}

std::string numeric_address(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Every connection goes through here, on the address libcurl resolved.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  Hop* hop = static_cast<Hop*>(user);
  const sockaddr* a = &address->addr;
  if (hop->guarded && url_guard::refuses(hop->host, a)) {
    hop->refused_address = numeric_address(a);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

void check_scheme(const std::string& url) {
  if (!has_scheme(url, "http") && !has_scheme(url, "https")) {
    throw ValueError("only http and https URLs can be requested: " + redact_url(url));
  }
}

// Sets `hop` on a fresh or reset handle.
void configure(CURL* c, Hop& hop) {
  const HttpRequest& request = *hop.request;
  for (const auto& [name, value] : request.headers) {
    hop.header_list = curl_slist_append(hop.header_list, (name + ": " + value).c_str());
  }
  // An empty Expect header keeps curl from waiting for "100 Continue".
  hop.header_list = curl_slist_append(hop.header_list, "Expect:");

  hop.handle = c;
  curl_easy_setopt(c, CURLOPT_SHARE, shared(hop.guarded).share());
  curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // our own loop follows
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, hop.errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hop.header_list);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.source) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.source->size()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(c, CURLOPT_READDATA, &hop);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, rewind_body);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &hop);
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, keep_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
  {
    ResolveOverrides& overrides = resolve_overrides();
    std::lock_guard<std::mutex> lock(overrides.mu);
    for (const std::string& entry : overrides.entries) {
      hop.resolve_list = curl_slist_append(hop.resolve_list, entry.c_str());
    }
  }
  if (hop.resolve_list) curl_easy_setopt(c, CURLOPT_RESOLVE, hop.resolve_list);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_seconds * 1000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_seconds * 1000));
  if (request.read_timeout_seconds > 0) {
    // Fewer than one byte a second over the window is a silence that long.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(std::ceil(request.read_timeout_seconds))));
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!request.proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  if (request.keep_cookies) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // the handle's jar, in memory
  // No compressed answers: on loopback and local networks compressing costs
  // the server more than it saves.
}

HttpTransportError transport_error(CURL* c, CURLcode rc, const Hop& hop) {
  if (hop.over_cap) {
    return HttpTransportError(HttpTransportError::kBodyTooLarge,
                              "the answer from " + hop.host + " is longer than " +
                                  std::to_string(hop.request->max_body_bytes) + " bytes");
  }
  if (!hop.refused_address.empty()) {
    return HttpTransportError(HttpTransportError::kRefused, "refused to connect to " + hop.host +
                                                                ": its address " + hop.refused_address +
                                                                " is private (allow it with url_guard)");
  }
  // curl's messages name host and port, never the URL's user part.
  std::string message = hop.errbuf[0] ? hop.errbuf : curl_easy_strerror(rc);
  if (!hop.head_done &&
      (rc == CURLE_OUT_OF_MEMORY || rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_UNSUPPORTED_PROTOCOL)) {
    // libcurl refuses a header line over 100 KiB as "out of memory", and an
    // answer that is no HTTP as an unsupported protocol: the server broke
    // the protocol, as a connection that failed would.
    return HttpTransportError(
        HttpTransportError::kConnect,
        "the answer from " + hop.host + " is no HTTP answer libcurl accepts (" +
            (rc == CURLE_OUT_OF_MEMORY ? std::string("a header line over its 100 KiB limit") : message) +
            ")");
  }
  if (hop.request->sink && hop.head_done) {
    // A streamed download tells the phase: the retry rules of its callers
    // differ between a broken body and an answer that never came.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return HttpTransportError(HttpTransportError::kBodyTimeout, message);
    }
    if (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_GOT_NOTHING ||
        rc == CURLE_SEND_ERROR) {
      return HttpTransportError(HttpTransportError::kBodyBroken, message);
    }
  }
  if (hop.request->sink && (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
                            rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CERTPROBLEM)) {
    return HttpTransportError(HttpTransportError::kTls, message);
  }
  HttpTransportError::Kind kind = HttpTransportError::kOther;
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
      rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
      rc == CURLE_SSL_CONNECT_ERROR) {
    kind = HttpTransportError::kConnect;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    kind = connected == 0 ? HttpTransportError::kConnectTimeout : HttpTransportError::kReadTimeout;
  }
  return HttpTransportError(kind, message);
}

// Whether `hop` has waited longer than its read time-out for a byte since
// its connection was made (the first call that finds it connected starts
// the clock).
bool silent_too_long(CURL* c, Hop& hop) {
  const double limit = hop.request->read_timeout_seconds;
  if (limit <= 0) return false;
  const auto now = Clock::now();
  if (hop.last_bytes == Clock::time_point{}) {
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected > 0) hop.last_bytes = now;
    return false;
  }
  if (now - hop.last_bytes < std::chrono::duration<double>(limit)) return false;
  std::snprintf(hop.errbuf, sizeof hop.errbuf, "no data from %s for %g seconds", hop.host.c_str(), limit);
  return true;
}

// Runs one hop on `c` through `m` on the calling thread. An interrupt or
// deadline of the operation drops the transfer (its connection is closed)
// and propagates.
void perform(CURLM* m, CURL* c, Hop& hop) {
  if (curl_multi_add_handle(m, c) != CURLM_OK) {
    throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP request");
  }
  CURLcode result = CURLE_OK;
  try {
    auto last_check = Clock::now();
    for (bool done = false; !done;) {
      int running = 0;
      curl_multi_perform(m, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (silent_too_long(c, hop)) {
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      curl_multi_poll(m, nullptr, 0, static_cast<int>(kInterruptPollSeconds * 1000), nullptr);
      // Looking for an interrupt may take the host's lock: at most once a
      // poll interval, however busy the transfer.
      if (Clock::now() - last_check >= std::chrono::duration<double>(kInterruptPollSeconds)) {
        check_interrupt();
        last_check = Clock::now();
      }
    }
  } catch (...) {
    curl_multi_remove_handle(m, c);
    throw;
  }
  curl_multi_remove_handle(m, c);
  if (hop.callback_error) std::rethrow_exception(hop.callback_error);
  if (result != CURLE_OK) throw transport_error(c, result, hop);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.response.status);
}

// The absolute URL `location` names, seen from `base`; empty when it cannot
// be read.
std::string resolve(const std::string& base, const std::string& location) {
  std::string out;
  CURLU* u = curl_url();
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_credential_header(const std::string& name) {
  const std::string n = lower(name);
  return n == "authorization" || n == "cookie" || n == "proxy-authorization" || n == "api-key" ||
         n == "x-api-key";
}

}  // namespace http_internal

using namespace http_internal;

const std::string* HttpResponse::header(std::string_view name) const {
  const std::string want = lower(std::string(name));
  for (const auto& [n, v] : headers) {
    if (lower(n) == want) return &v;
  }
  return nullptr;
}

void set_host_limits(const std::string& host, HostLimits limits) { gate().set(host, limits); }

namespace http_testing {
void set_resolve_overrides(std::vector<std::string> entries) {
  ResolveOverrides& overrides = resolve_overrides();
  std::lock_guard<std::mutex> lock(overrides.mu);
  overrides.entries = std::move(entries);
}
}  // namespace http_testing

double retry_after_seconds(const HttpResponse& answer) {
  const std::string* value = answer.header("Retry-After");
  if (!value) return -1;
  const std::string v(strip(*value));
  if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return v.size() > 9 ? 1e9 : std::stod(v);
  }
  // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT".
  const time_t when = curl_getdate(v.c_str(), nullptr);
  if (when < 0) return -1;
  return std::max(0.0, std::difftime(when, std::time(nullptr)));
}

double retry_delay(const RetryPolicy& policy, int retry, const HttpResponse* answer) {
  if (answer) {
    const double asked = retry_after_seconds(*answer);
    if (asked >= 0 && asked <= 60) return asked;
  }
  double delay = policy.initial_delay * std::pow(2.0, std::max(retry - 1, 0));
  delay = std::min(delay, policy.max_delay);
  thread_local std::minstd_rand random{std::random_device{}()};
  return delay * (1 - 0.25 * std::uniform_real_distribution<double>(0, 1)(random));
}

bool is_retryable_status(long status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599 && status != 501 && status != 505);
}

double WaitClock::now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

void WaitClock::sleep(double seconds) { sleep_observing(seconds); }

WaitClock& system_wait_clock() {
  static WaitClock* clock = new WaitClock();
  return *clock;
}

HttpResponse send_with_retries(HttpClient& http, const HttpRequest& request, const RetryPolicy& policy,
                               WaitClock& clock, double deadline) {
  HttpRequest attempt = request;
  for (int retry = 0;; ++retry) {
    double left = deadline - clock.now();
    if (left <= 0) {
      throw HttpTransportError(HttpTransportError::kReadTimeout,
                               "no time left to ask " + redact_url(request.url));
    }
    attempt.timeout_seconds = std::min(request.timeout_seconds, left);
    std::optional<HttpResponse> answer;
    try {
      answer = http.send(attempt);
    } catch (const HttpTransportError& e) {
      const bool transient = e.kind() == HttpTransportError::kConnect ||
                             e.kind() == HttpTransportError::kConnectTimeout ||
                             e.kind() == HttpTransportError::kReadTimeout;
      if (!transient || retry >= policy.max_retries) throw;
      const double wait = retry_delay(policy, retry + 1, nullptr);
      if (clock.now() + wait >= deadline) throw;
      clock.sleep(wait);
      continue;
    }
    if (!is_retryable_status(answer->status) || retry >= policy.max_retries) {
      return std::move(*answer);
    }
    const double wait = retry_delay(policy, retry + 1, &*answer);
    if (clock.now() + wait >= deadline) return std::move(*answer);
    clock.sleep(wait);
  }
}

std::string redact_url(const std::string& url) {
  std::string out = url;
  size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    size_t start = scheme + 3;
    size_t end = out.find_first_of("/?#", start);
    size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= start) out = out.substr(0, start) + out.substr(at + 1);
  }
  // Signed and secret query values.
  static const char* const kSecret[] = {"token",    "signature", "sig",        "key",  "secret",
                                        "password", "passwd",    "credential", "auth", "code"};
  size_t q = out.find('?');
  if (q == std::string::npos) return out;
  const size_t fragment = out.find('#', q);
  const size_t stop = fragment == std::string::npos ? out.size() : fragment;
  std::string query;
  size_t pos = q + 1;
  while (pos <= stop) {
    size_t amp = out.find('&', pos);
    if (amp == std::string::npos || amp > stop) amp = stop;
    std::string field = out.substr(pos, amp - pos);
    const size_t eq = field.find('=');
    if (eq != std::string::npos) {
      const std::string name = lower(field.substr(0, eq));
      for (const char* s : kSecret) {
        if (name.find(s) != std::string::npos) {
          field = field.substr(0, eq + 1) + "REDACTED";
          break;
        }
      }
    }
    if (!query.empty() || pos > q + 1) query += '&';
    query += field;
    pos = amp + 1;
  }
  return out.substr(0, q + 1) + query + out.substr(stop);
}

namespace {

constexpr std::string_view kMask = "REDACTED";

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// The end of a credential value starting at `at`: a quoted value ends at its
// quote, a bare one at a space or at punctuation that closes a field.
size_t value_end(std::string_view text, size_t at, char quote) {
  size_t end = at;
  while (end < text.size()) {
    const char c = text[end];
    if (quote ? c == quote
              : (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == ',' ||
                 c == ';' || c == '&' || c == '}' || c == ')' || c == ']' || c == '>')) {
      break;
    }
    ++end;
  }
  return end;
}

// The position after `scheme` and its spaces when `text` holds it, as a
// word followed by a space, at `at`; npos otherwise.
size_t after_scheme(std::string_view text, const std::string& folded, size_t at, std::string_view scheme) {
  if (folded.compare(at, scheme.size(), scheme) != 0 || (at > 0 && is_word_char(text[at - 1]))) {
    return std::string_view::npos;
  }
  size_t v = at + scheme.size();
  if (v >= text.size() || text[v] != ' ') return std::string_view::npos;
  while (v < text.size() && text[v] == ' ') ++v;
  return v;
}

// Masks the value that follows each credential's name or scheme in `text`.
std::string mask_named_values(std::string_view text) {
  // Names end a word: "x-api-key", "api_key", "access_token", "client_secret".
  static const std::string_view kNames[] = {"authorization", "api-key",  "api_key", "apikey", "token",
                                            "secret",        "password", "passwd",  "cookie", "credential"};
  static const std::string_view kSchemes[] = {"bearer", "basic", "token", "digest"};
  const std::string folded = lower(std::string(text));
  std::string out;
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t value = std::string_view::npos;
    // "Bearer k" standing alone; a credential is one word of eight or more.
    for (std::string_view scheme : {std::string_view("bearer"), std::string_view("basic")}) {
      const size_t v = after_scheme(text, folded, i, scheme);
      if (v != std::string_view::npos && value_end(text, v, 0) >= v + 8) value = v;
    }
    for (size_t n = 0; value == std::string_view::npos && n < std::size(kNames); ++n) {
      const std::string_view name = kNames[n];
      if (folded.compare(i, name.size(), name) != 0) continue;
      size_t j = i + name.size();
      if (j < text.size() && is_word_char(text[j])) continue;  // "tokenizer"
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
      while (j < text.size() && text[j] == ' ') ++j;
      if (j >= text.size() || (text[j] != ':' && text[j] != '=')) break;
      ++j;
      while (j < text.size() && text[j] == ' ') ++j;
      value = j;
      // "Authorization: Bearer k" masks k.
      for (std::string_view scheme : kSchemes) {
        const size_t v = after_scheme(text, folded, j, scheme);
        if (v != std::string_view::npos) value = v;
      }
    }
    if (value == std::string_view::npos) {
      ++i;
      continue;
    }
    char quote = 0;
    if (value < text.size() && (text[value] == '"' || text[value] == '\'')) quote = text[value++];
    const size_t end = value_end(text, value, quote);
    if (end > value) {
      out.append(text.substr(copied, value - copied)).append(kMask);
      copied = end;
    }
    i = std::max(end, i + 1);
  }
  out.append(text.substr(copied));
  return out;
}

// Applies redact_url to every http or https URL in `text`.
std::string mask_urls(const std::string& text) {
  std::string out;
  size_t copied = 0;
  const std::string folded = lower(text);
  for (size_t at = folded.find("http"); at != std::string::npos; at = folded.find("http", at + 1)) {
    if (at < copied) continue;
    size_t scheme_end = folded.compare(at, 7, "http://") == 0    ? at + 7
                        : folded.compare(at, 8, "https://") == 0 ? at + 8
                                                                 : std::string::npos;
    if (scheme_end == std::string::npos) continue;
    const size_t end = value_end(text, scheme_end, 0);
    out.append(text, copied, at - copied).append(redact_url(text.substr(at, end - at)));
    copied = end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text, const std::vector<std::string>& known) {
  std::string out(text);
  // Longer secrets first, so that one holding another is masked whole.
  std::vector<const std::string*> secrets;
  for (const std::string& k : known) {
    if (k.size() >= 4) secrets.push_back(&k);
  }
  std::sort(secrets.begin(), secrets.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  for (const std::string* k : secrets) {
    for (size_t at = out.find(*k); at != std::string::npos; at = out.find(*k, at + kMask.size())) {
      out.replace(at, k->size(), kMask);
    }
  }
  return mask_urls(mask_named_values(out));
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(user.size() + 1 + password.size());
  credentials.append(user).append(1, ':').append(password);
  return "Basic " + base64_encode(credentials);
}

HttpClient::HttpClient() { shared(); }

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpResponse HttpClient::send(const HttpRequest& request) {
  check_scheme(request.url);
  if (request.source) {
    if (request.max_redirects > 0) {
      throw ValueError("a request whose body is read from a source follows no redirect");
    }
    request.source->rewind();  // a retried request sends its body again
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!curl_) curl_ = curl_easy_init();
  if (!multi_) multi_ = curl_multi_init();
  CURL* c = static_cast<CURL*>(curl_);
  CURLM* m = static_cast<CURLM*>(multi_);
  if (!c || !m) throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP client");

  const std::string origin = host_of(request.url);
  HttpRequest current = request;
  for (int hop_number = 0;; ++hop_number) {
    Hop hop;
    hop.request = &current;
    hop.url = url_guard::as_browser_reads(current.url);
    hop.host = host_of(hop.url);
    // A hop to a host other than the one the caller gave is content.
    hop.guarded = request.from_content || hop.host != origin;
    curl_easy_reset(c);
    configure(c, hop);
    HostTurn turn = wait_for_turn(hop.host);
    perform(m, c, hop);
    turn.release();

    const std::string* location = hop.response.header("Location");
    if (request.max_redirects <= 0 || !is_redirect(hop.response.status) || !location) {
      if (request.sink) start_sink(hop);  // an empty body still has a head
      return std::move(hop.response);
    }
    if (hop_number >= request.max_redirects) {
      throw HttpTransportError(HttpTransportError::kTooManyRedirects,
                               "more than " + std::to_string(request.max_redirects) + " redirects from " +
                                   redact_url(request.url));
    }
    const std::string next = resolve(current.url, *location);
    if (next.empty() || (!has_scheme(next, "http") && !has_scheme(next, "https"))) {
      throw HttpTransportError(
          HttpTransportError::kRefused,
          "refused a redirect from " + redact_url(current.url) + " to a URL that is not http or https");
    }
    // 303, and 301/302 after a POST, continue as GET without a body.
    const long s = hop.response.status;
    if (s == 303 || ((s == 301 || s == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.clear();
    }
    if (host_of(next) != hop.host) {
      // Credentials stay with the host they were given for.
      std::erase_if(current.headers, [](const auto& h) { return is_credential_header(h.first); });
    }
    current.url = next;
  }
}

struct HttpMulti::Transfer {
  HttpRequest request;  // the body and URL must outlive the transfer
  Hop hop;
  HostTurn turn;
  Done done;
};

HttpMulti::HttpMulti() {
  shared();
  multi_ = curl_multi_init();
  if (!multi_) throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP client");
}

HttpMulti::~HttpMulti() {
  CURLM* m = static_cast<CURLM*>(multi_);
  for (auto& [easy, t] : transfers_) {
    curl_multi_remove_handle(m, static_cast<CURL*>(easy));
    curl_easy_cleanup(static_cast<CURL*>(easy));
  }
  transfers_.clear();
  curl_multi_cleanup(m);
}

void HttpMulti::start(const HttpRequest& request, Done done) {
  check_scheme(request.url);
  if (request.source) throw ValueError("HttpMulti sends bodies held in the request only");
  auto t = std::make_unique<Transfer>();
  t->request = request;
  t->done = std::move(done);
  t->hop.request = &t->request;
  t->hop.url = url_guard::as_browser_reads(t->request.url);
  t->hop.host = host_of(t->hop.url);
  t->hop.guarded = t->request.from_content;
  waiting_.push_back(std::move(t));
  start_waiting();
}

void HttpMulti::start_waiting() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Transfer& t = **it;
    if (gate().try_enter(t.hop.host)) {
      ++it;
      continue;
    }
    t.turn = HostTurn(t.hop.host);
    CURL* c = curl_easy_init();
    if (!c) throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP request");
    configure(c, t.hop);
    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), c) != CURLM_OK) {
      curl_easy_cleanup(c);
      throw HttpTransportError(HttpTransportError::kOther, "cannot start an HTTP request");
    }
    transfers_[c] = std::move(*it);
    it = waiting_.erase(it);
  }
}

void HttpMulti::poll(double max_wait_seconds, const std::vector<int>& extra_read_fds) {
  CURLM* m = static_cast<CURLM*>(multi_);
  start_waiting();
  if (!waiting_.empty()) max_wait_seconds = std::min(max_wait_seconds, kInterruptPollSeconds);
  int running = 0;
  curl_multi_perform(m, &running);
  if ((running > 0 || !extra_read_fds.empty()) && max_wait_seconds > 0) {
    std::vector<curl_waitfd> extra(extra_read_fds.size());
    for (size_t i = 0; i < extra.size(); ++i) extra[i] = {extra_read_fds[i], CURL_WAIT_POLLIN, 0};
    curl_multi_poll(m, extra.data(), static_cast<unsigned>(extra.size()),
                    static_cast<int>(max_wait_seconds * 1000), nullptr);
    curl_multi_perform(m, &running);
  } else if (running == 0 && !waiting_.empty() && max_wait_seconds > 0) {
    sleep_observing(max_wait_seconds);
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
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t->hop.response.status);
    } else {
      error = transport_error(c, rc, t->hop);
    }
    curl_multi_remove_handle(m, c);
    curl_easy_cleanup(c);
    t->turn.release();
    finished.emplace_back(std::move(t), std::move(error));
  }
  for (auto& [t, error] : finished) {
    if (error) {
      t->done(nullptr, &*error);
    } else {
      t->done(&t->hop.response, nullptr);
    }
  }
}

}  // namespace vorn_tessary
