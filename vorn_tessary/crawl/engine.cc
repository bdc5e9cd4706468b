#include "vorn_tessary/crawl/engine.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <random>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/internal/fingerprint.h"
#include "vorn_tessary/crawl/internal/meta_refresh.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/canonical_url.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/robots.h"

namespace vorn_tessary::crawl {

namespace {

const char kEngineLogger[] = "vorn_tessary.crawl";

double monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int level_named(const std::string& name) {
  static const std::pair<const char*, int> levels[] = {
      {"DEBUG", vorn_core::kDebug}, {"INFO", vorn_core::kInfo},
      {"WARNING", vorn_core::kWarning}, {"WARN", vorn_core::kWarning},
      {"ERROR", vorn_core::kError}, {"CRITICAL", vorn_core::kCritical}};
  for (const auto& [n, level] : levels) {
    if (::strcasecmp(n, name.c_str()) == 0) return level;
  }
  char* end = nullptr;
  long numeric = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && end && *end == '\0') return static_cast<int>(numeric);
  throw ValueError("unknown LOG_LEVEL '" + name + "'");
}

const char* level_label(int level) {
  if (level >= vorn_core::kCritical) return "CRITICAL";
  if (level >= vorn_core::kError) return "ERROR";
  if (level >= vorn_core::kWarning) return "WARNING";
  if (level >= vorn_core::kInfo) return "INFO";
  return "DEBUG";
}

bool has_status(const Json& list, long status) {
  if (!list.is_array()) return false;
  for (const Json& v : list) {
    if (v.is_number() && v.get<long>() == status) return true;
  }
  return false;
}

bool meta_flag(const Json& meta, const char* key) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_boolean() && it->get<bool>();
}

long meta_int(const Json& meta, const char* key, long fallback) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_number() ? it->get<long>() : fallback;
}

bool is_http_scheme(const std::string& url) {
  const std::string scheme = url::urlsplit(url).scheme;
  return scheme == "http" || scheme == "https";
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string describe(const Request& r) { return "<" + r.method + " " + redact_url(r.url) + ">"; }

// What a Python crawl would make of the response: HTML, XML, text or bytes.
web::ResponseType response_kind(const Response& r) {
  web::ResponseHeaders headers;
  if (const std::string* v = r.header("Content-Type")) headers.content_type = *v;
  if (const std::string* v = r.header("Content-Encoding")) headers.content_encoding = *v;
  if (const std::string* v = r.header("Content-Disposition")) headers.content_disposition = *v;
  return web::response_type(headers, r.url, r.body);
}

// The engine's own handler: libcurl multi, redirects answered.
class HttpHandler : public DownloadHandler {
 public:
  HttpHandler(HttpMulti& multi, double connect_timeout)
      : multi_(multi), connect_timeout_(connect_timeout) {}

  void download(const Request& request, const DownloadLimits& limits, DownloadDone done) override {
    HttpRequest h;
    h.method = request.method;
    h.url = request.url;
    h.headers = request.headers;
    h.body = request.body;
    h.timeout_seconds = limits.timeout_seconds;
    h.connect_timeout_seconds = std::min(connect_timeout_, limits.timeout_seconds);
    h.max_body_bytes = limits.max_body_bytes ? limits.max_body_bytes : kDefaultMaxBodyBytes;
    h.from_content = request.from_content;
    auto shared_request = std::make_shared<Request>(request);
    multi_.start(h, [this, shared_request, done = std::move(done)](HttpResponse* r,
                                                                   const HttpTransportError* e) {
      --active_;
      if (r) {
        Response response;
        response.url = shared_request->url;
        response.status = r->status;
        response.headers = std::move(r->headers);
        response.body = std::move(r->body);
        response.request = std::move(*shared_request);
        response.handler = "http";
        done(&response, nullptr);
        return;
      }
      Failure f = transport_failure(*e, std::move(*shared_request));
      done(nullptr, &f);
    });
    ++active_;
  }
  size_t active() const override { return active_; }

 private:
  HttpMulti& multi_;
  double connect_timeout_;
  size_t active_ = 0;
};

}  // namespace

class Crawler::Loop {
 public:
  explicit Loop(Crawler& crawler) : c_(crawler) {}

  HttpMulti multi;

  void run();
  void log(const std::string& logger, int level, const std::string& format, const Json& args);
  void call_later(double seconds, std::function<void()> task) {
    timers_.push(Timer{monotonic_now() + seconds, timer_seq_++, std::move(task)});
  }
  void close_handlers();
  DownloadHandler* handler_named(const std::string& name);

 private:
  struct Slot {
    std::map<std::pair<long, uint64_t>, Request> queue;  // (-priority, order) -> request
    size_t active = 0;
    double next_start = 0;  // earliest time the next download may start
    double delay = 0;       // between starts (DOWNLOAD_DELAY or AutoThrottle's)
    bool ready = false;     // in ready_, under `ready_active`
    size_t ready_active = 0;
    double wake_at = -1;    // next_start of its entry in wakes_, if any
  };
  // Slots that may start a download now, the one with the fewest downloads
  // in progress first and then by host name: the order a scan of all slots
  // would give, without the scan.
  struct ReadyKey {
    size_t active;
    const std::string* host;
    bool operator<(const ReadyKey& o) const {
      return active != o.active ? active < o.active : *host < *o.host;
    }
  };
  // A slot with queued requests and a free place that waits for its
  // download delay, woken when the delay is over.
  struct Wake {
    double when;
    const std::string* host;
    bool operator>(const Wake& o) const { return when > o.when; }
  };
  struct Timer {
    double when;
    uint64_t seq;
    std::function<void()> task;
    bool operator>(const Timer& o) const { return when != o.when ? when > o.when : seq > o.seq; }
  };
  struct Finished {
    std::string slot;
    double started;
    std::optional<Response> response;
    std::optional<Failure> failure;
  };

  struct RobotsState {
    bool answered = false;
    std::optional<web::RobotsTxt> rules;  // none: everything allowed
    std::vector<Request> waiting;         // for the answer
  };

  void read_settings();
  void enqueue(Request request, bool from_start);
  void queue_request(Request request);
  bool robots_admit(Request& request);
  void fetch_robots(const std::string& site);
  void robots_answered(const std::string& site, const Response* answer);
  void start_downloads();
  void update_slot(const std::string& host, Slot& slot, double now);
  void wake_slots(double now);
  // Starts `request` at `now`, the time its slot was found ready.
  void start_download(const std::string& slot_key, Slot& slot, Request request, double now);
  DownloadHandler* handler_for(const Request& request);
  void on_finished(Finished& f);
  void on_failure(Failure& failure);
  void on_response(Response& response);
  void redirect(const Request& from, const std::string& to, const char* why);
  bool retry(const Request& request, const std::string& reason);
  void run_callback(const Response& response);
  void run_errback(Failure& failure);
  void schedule_follow(Requests& follow, long depth);
  double wait_seconds(double now);
  bool idle() const;

  Crawler& c_;
  std::unordered_map<std::string, Slot> slots_;  // by host; entries stay put
  std::set<ReadyKey> ready_;
  std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes_;
  size_t queued_ = 0;
  size_t active_ = 0;
  uint64_t order_ = 0;
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> given_hosts_;
  std::unordered_map<std::string, RobotsState> robots_;  // by scheme://netloc
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  uint64_t timer_seq_ = 0;
  std::vector<Finished> finished_;
  std::map<std::string, std::unique_ptr<DownloadHandler>> handlers_;
  std::mt19937 random_{std::random_device{}()};

  // Settings read once when the crawl starts.
  size_t concurrent_ = 16, per_domain_ = 8;
  double download_delay_ = 0;
  bool randomize_delay_ = true;
  double timeout_ = 180, dns_timeout_ = 60;
  size_t max_size_ = 0, warn_size_ = 0;
  bool retry_enabled_ = true;
  long retry_times_ = 2, retry_priority_adjust_ = -1;
  Json retry_codes_;
  bool redirect_enabled_ = true;
  long redirect_max_ = 20, redirect_priority_adjust_ = 2;
  bool metarefresh_enabled_ = true;
  double metarefresh_maxdelay_ = 100;
  Json allowed_codes_;
  bool allow_all_ = false;
  long depth_limit_ = 0, depth_priority_ = 0;
  size_t pagecount_ = 0, max_links_ = 0, max_pending_ = 0;
  double close_timeout_ = 0;
  bool robots_obey_ = false;
  bool autothrottle_ = false;
  double at_start_ = 5, at_max_ = 60, at_target_ = 1;
  Json default_headers_;
  std::string user_agent_;
  Json handler_names_;
  int log_level_ = vorn_core::kDebug;
  bool log_enabled_ = true;
  std::unique_ptr<std::ofstream> log_file_;
  std::mutex log_mu_;
  std::string logger_name_;
};

void Crawler::Loop::read_settings() {
  const Settings& s = c_.settings_;
  concurrent_ = static_cast<size_t>(std::max(1L, s.get_int("CONCURRENT_REQUESTS", 16)));
  per_domain_ = static_cast<size_t>(std::max(1L, s.get_int("CONCURRENT_REQUESTS_PER_DOMAIN", 8)));
  download_delay_ = std::max(0.0, s.get_float("DOWNLOAD_DELAY"));
  randomize_delay_ = s.get_bool("RANDOMIZE_DOWNLOAD_DELAY", true);
  timeout_ = s.get_float("DOWNLOAD_TIMEOUT", 180);
  dns_timeout_ = s.get_float("DNS_TIMEOUT", 60);
  max_size_ = static_cast<size_t>(std::max(0L, s.get_int("DOWNLOAD_MAXSIZE")));
  warn_size_ = static_cast<size_t>(std::max(0L, s.get_int("DOWNLOAD_WARNSIZE")));
  retry_enabled_ = s.get_bool("RETRY_ENABLED", true);
  retry_times_ = s.get_int("RETRY_TIMES", 2);
  retry_priority_adjust_ = s.get_int("RETRY_PRIORITY_ADJUST", -1);
  retry_codes_ = s.get("RETRY_HTTP_CODES");
  redirect_enabled_ = s.get_bool("REDIRECT_ENABLED", true);
  redirect_max_ = s.get_int("REDIRECT_MAX_TIMES", 20);
  redirect_priority_adjust_ = s.get_int("REDIRECT_PRIORITY_ADJUST", 2);
  metarefresh_enabled_ = s.get_bool("METAREFRESH_ENABLED", true);
  metarefresh_maxdelay_ = s.get_float("METAREFRESH_MAXDELAY", 100);
  allowed_codes_ = s.get("HTTPERROR_ALLOWED_CODES");
  allow_all_ = s.get_bool("HTTPERROR_ALLOW_ALL");
  depth_limit_ = s.get_int("DEPTH_LIMIT");
  depth_priority_ = s.get_int("DEPTH_PRIORITY");
  pagecount_ = static_cast<size_t>(std::max(0L, s.get_int("CLOSESPIDER_PAGECOUNT")));
  close_timeout_ = s.get_float("CLOSESPIDER_TIMEOUT");
  max_links_ = static_cast<size_t>(std::max(0L, s.get_int("CRAWL_MAX_LINKS_PER_PAGE")));
  max_pending_ = static_cast<size_t>(std::max(0L, s.get_int("SCHEDULER_MAX_PENDING")));
  robots_obey_ = s.get_bool("ROBOTSTXT_OBEY");
  autothrottle_ = s.get_bool("AUTOTHROTTLE_ENABLED");
  at_start_ = s.get_float("AUTOTHROTTLE_START_DELAY", 5);
  at_max_ = s.get_float("AUTOTHROTTLE_MAX_DELAY", 60);
  at_target_ = std::max(0.01, s.get_float("AUTOTHROTTLE_TARGET_CONCURRENCY", 1));
  default_headers_ = s.get("DEFAULT_REQUEST_HEADERS");
  user_agent_ = s.get_string("USER_AGENT");
  handler_names_ = s.get("DOWNLOAD_HANDLERS");
  log_enabled_ = s.get_bool("LOG_ENABLED", true);
  log_level_ = level_named(s.get_string("LOG_LEVEL", "DEBUG"));
  const std::string file = s.get_string("LOG_FILE");
  if (!file.empty()) {
    log_file_ = std::make_unique<std::ofstream>(file, std::ios::app);
    if (!*log_file_) throw OSError("cannot open LOG_FILE " + file);
  }
}

void Crawler::Loop::log(const std::string& logger, int level, const std::string& format,
                        const Json& args) {
  if (!log_enabled_ || level < log_level_) return;
  if (!log_file_) {
    vorn_core::Logger(logger).log(level, format, args);
    return;
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  const std::tm tm = local_time(now);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::lock_guard<std::mutex> lock(log_mu_);
  *log_file_ << stamp << " [" << logger << "] " << level_label(level) << ": "
             << vorn_core::percent_format(format, args.is_null() ? Json::array() : args) << '\n';
  log_file_->flush();
}

void Crawler::Loop::enqueue(Request r, bool from_start) {
  if (!is_http_scheme(r.url)) {
    Failure f;
    f.kind = Failure::kRefused;
    f.message = "Unsupported URL scheme: " + redact_url(r.url);
    f.request = std::move(r);
    log(kEngineLogger, vorn_core::kError, "Error downloading %s: %s",
        Json::array({describe(f.request), f.message}));
    ++c_.stats_.failures;
    run_errback(f);
    return;
  }
  try {
    r.url = web::request_url(r.url);
  } catch (const ValueError& e) {
    Failure f;
    f.kind = Failure::kRefused;
    f.message = e.what();
    f.request = std::move(r);
    ++c_.stats_.failures;
    run_errback(f);
    return;
  }
  const std::string host = internal::url_host(r.url);
  if (from_start) {
    given_hosts_.insert(host);
  } else {
    const std::vector<std::string>& allowed = c_.spider_->allowed_domains;
    if (!r.dont_filter && !allowed.empty() && !internal::host_allowed(host, allowed)) {
      ++c_.stats_.offsite;
      log(kEngineLogger, vorn_core::kDebug, "Filtered offsite request to %r: %s",
          Json::array({host, describe(r)}));
      return;
    }
    if (!given_hosts_.count(host)) r.from_content = true;
  }
  if (!r.dont_filter && !seen_.insert(internal::request_fingerprint(r)).second) {
    ++c_.stats_.duplicates;
    log(kEngineLogger, vorn_core::kDebug, "Filtered duplicate request: %s", Json::array({describe(r)}));
    return;
  }
  if (max_pending_ && queued_ >= max_pending_) {
    log(kEngineLogger, vorn_core::kWarning, "Dropped %s: %d requests are already waiting",
        Json::array({describe(r), queued_}));
    return;
  }
  if (!r.meta.is_object()) r.meta = Json::object();
  if (robots_obey_ && !meta_flag(r.meta, "dont_obey_robotstxt") && !robots_admit(r)) return;
  queue_request(std::move(r));
}

void Crawler::Loop::queue_request(Request r) {
  ++c_.stats_.scheduled;
  ++queued_;
  auto it = slots_.try_emplace(internal::url_host(r.url)).first;
  Slot& slot = it->second;
  if (slot.queue.empty() && slot.active == 0 && slot.delay == 0) {
    slot.delay = autothrottle_ ? std::max(at_start_, download_delay_) : download_delay_;
  }
  slot.queue.emplace(std::make_pair(-static_cast<long>(r.priority), order_++), std::move(r));
  if (slot.queue.size() == 1) update_slot(it->first, slot, monotonic_now());
}

void Crawler::Loop::update_slot(const std::string& host, Slot& slot, double now) {
  if (slot.ready) {
    ready_.erase(ReadyKey{slot.ready_active, &host});
    slot.ready = false;
  }
  if (slot.queue.empty() || slot.active >= per_domain_) return;
  if (slot.next_start <= now) {
    slot.ready = true;
    slot.ready_active = slot.active;
    ready_.insert(ReadyKey{slot.active, &host});
  } else if (slot.wake_at != slot.next_start) {
    slot.wake_at = slot.next_start;
    wakes_.push(Wake{slot.next_start, &host});
  }
}

void Crawler::Loop::wake_slots(double now) {
  while (!wakes_.empty() && wakes_.top().when <= now) {
    const std::string& host = *wakes_.top().host;
    wakes_.pop();
    Slot& slot = slots_.find(host)->second;
    slot.wake_at = -1;
    update_slot(host, slot, now);
  }
}

bool Crawler::Loop::robots_admit(Request& r) {
  const url::SplitResult parts = url::urlsplit(r.url);
  const std::string site = parts.scheme + "://" + parts.netloc;
  auto [it, fresh] = robots_.try_emplace(site);
  RobotsState& state = it->second;
  if (!state.answered) {
    state.waiting.push_back(std::move(r));
    if (fresh) fetch_robots(site);
    return false;
  }
  if (!state.rules || state.rules->can_fetch(r.url, user_agent_)) return true;
  ++c_.stats_.robots_forbidden;
  log(kEngineLogger, vorn_core::kDebug, "Forbidden by robots.txt: %s", Json::array({describe(r)}));
  Failure f;
  f.kind = Failure::kRefused;
  f.message = "Forbidden by robots.txt";
  f.request = std::move(r);
  ++c_.stats_.failures;
  run_errback(f);
  return false;
}

void Crawler::Loop::fetch_robots(const std::string& site) {
  Request robots;
  robots.url = site + "/robots.txt";
  robots.dont_filter = true;
  robots.priority = 1000;
  robots.meta["dont_obey_robotstxt"] = true;
  // The parser reads the first web::kMaxRobotsBytes; a longer file is not
  // downloaded whole.
  robots.meta["download_maxsize"] = 2 * web::kMaxRobotsBytes;
  robots.callback = [this, site](const Response& answer, Requests&) { robots_answered(site, &answer); };
  robots.errback = [this, site](const Failure& failure, Requests&) {
    if (failure.kind == Failure::kTooLarge) {
      log(kEngineLogger, vorn_core::kWarning, "robots.txt of %s is over %d bytes; its rules are not read",
          Json::array({redact_url(site), 2 * web::kMaxRobotsBytes}));
    }
    robots_answered(site, nullptr);
  };
  enqueue(std::move(robots), false);
}

void Crawler::Loop::robots_answered(const std::string& site, const Response* answer) {
  RobotsState& state = robots_[site];
  if (state.answered) return;
  state.answered = true;
  if (answer) {
    state.rules = web::RobotsTxt::from_body(answer->body);
  }
  std::vector<Request> waiting = std::move(state.waiting);
  state.waiting.clear();
  for (Request& r : waiting) {
    if (robots_admit(r)) queue_request(std::move(r));
  }
}

DownloadHandler* Crawler::Loop::handler_for(const Request& request) {
  std::string name;
  auto it = request.meta.find("download_handler");
  if (it != request.meta.end() && it->is_string()) {
    name = it->get<std::string>();
  } else if (handler_names_.is_object()) {
    auto by_scheme = handler_names_.find(url::urlsplit(request.url).scheme);
    if (by_scheme != handler_names_.end() && by_scheme->is_string()) name = by_scheme->get<std::string>();
  }
  if (name.empty()) name = "http";
  return handler_named(name);
}

DownloadHandler* Crawler::Loop::handler_named(const std::string& name) {
  auto found = handlers_.find(name);
  if (found != handlers_.end()) return found->second.get();
  std::unique_ptr<DownloadHandler> made;
  if (DownloadHandlerFactory factory = find_download_handler(name)) {
    made = factory(c_);
  } else if (name == "http") {
    made = std::make_unique<HttpHandler>(multi, dns_timeout_);
  } else {
    throw ValueError("no download handler named '" + name + "'");
  }
  DownloadHandler* raw = made.get();
  handlers_.emplace(name, std::move(made));
  return raw;
}

void Crawler::Loop::start_download(const std::string& slot_key, Slot& slot, Request request, double now) {
  // Default headers join as the request leaves the queue, so that waiting
  // requests stay small.
  if (default_headers_.is_object()) {
    for (const auto& [name, value] : default_headers_.items()) {
      const bool present = std::any_of(request.headers.begin(), request.headers.end(), [&key = name](const auto& h) {
        return ::strcasecmp(h.first.c_str(), key.c_str()) == 0;
      });
      if (!present && value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (!user_agent_.empty() &&
      std::none_of(request.headers.begin(), request.headers.end(),
                   [](const auto& h) { return ::strcasecmp(h.first.c_str(), "User-Agent") == 0; })) {
    request.headers.emplace_back("User-Agent", user_agent_);
  }
  DownloadLimits limits;
  limits.timeout_seconds = static_cast<double>(meta_int(request.meta, "download_timeout", 0));
  if (limits.timeout_seconds <= 0) limits.timeout_seconds = timeout_;
  limits.max_body_bytes = static_cast<size_t>(meta_int(request.meta, "download_maxsize",
                                                       static_cast<long>(max_size_)));
  limits.warn_body_bytes = warn_size_;
  ++slot.active;
  ++active_;
  double delay = slot.delay;
  if (delay > 0 && randomize_delay_ && !autothrottle_) {
    delay *= std::uniform_real_distribution<double>(0.5, 1.5)(random_);
  }
  slot.next_start = now + delay;
  if (c_.start_observer_) c_.start_observer_({slot_key, slot.active, now, delay});
  auto done = [this, slot_key, now](Response* response, Failure* failure) {
    Finished f;
    f.slot = slot_key;
    f.started = now;
    if (response) f.response = std::move(*response);
    if (failure) f.failure = std::move(*failure);
    finished_.push_back(std::move(f));
  };
  try {
    handler_for(request)->download(request, limits, done);
  } catch (...) {
    rethrow_if_interrupt(std::current_exception());
    Failure f;
    f.kind = Failure::kHandler;
    f.error = std::current_exception();
    try {
      throw;
    } catch (const std::exception& e) {
      f.message = e.what();
    } catch (...) {
      f.message = "download handler failed";
    }
    f.request = std::move(request);
    done(nullptr, &f);
  }
}

void Crawler::Loop::start_downloads() {
  const double now = monotonic_now();
  wake_slots(now);
  while (active_ < concurrent_ && !ready_.empty()) {
    const std::string& host = *ready_.begin()->host;
    Slot& slot = slots_.find(host)->second;
    auto first = slot.queue.begin();
    Request request = std::move(first->second);
    slot.queue.erase(first);
    --queued_;
    // One time for the whole pass: a slot without a delay stays ready for
    // its next request at once, up to its concurrency.
    start_download(host, slot, std::move(request), now);
    update_slot(host, slot, now);
  }
}

double Crawler::Loop::wait_seconds(double now) {
  double wait = kInterruptPollSeconds;
  if (!timers_.empty()) wait = std::min(wait, timers_.top().when - now);
  // A slot that waits only for its download delay wakes the loop on time;
  // entries whose slot has moved on since only wake it early.
  if (active_ < concurrent_) {
    if (!ready_.empty()) wait = 0;
    if (!wakes_.empty()) wait = std::min(wait, wakes_.top().when - now);
  }
  if (!finished_.empty()) wait = 0;
  return std::max(0.0, wait);
}

bool Crawler::Loop::idle() const {
  return queued_ == 0 && active_ == 0 && timers_.empty() && finished_.empty();
}

void Crawler::Loop::run() {
  read_settings();
  Spider& spider = *c_.spider_;
  log(kEngineLogger, vorn_core::kInfo, "Spider opened", nullptr);
  Requests starts = spider.start_requests();
  size_t next_start = 0;
  const double opened = monotonic_now();
  std::string reason = "finished";
  while (true) {
    check_interrupt();
    if (c_.stop_requested_.load()) {
      std::lock_guard<std::mutex> lock(c_.stop_mu_);
      reason = c_.stop_reason_;
      break;
    }
    if (close_timeout_ > 0 && monotonic_now() - opened >= close_timeout_) {
      reason = "closespider_timeout";
      break;
    }
    // Start requests are taken as there is room for them.
    while (next_start < starts.size() && queued_ < concurrent_) enqueue(std::move(starts[next_start++]), true);
    start_downloads();
    if (idle() && next_start >= starts.size()) break;
    const double now = monotonic_now();
    double wait = wait_seconds(now);
    std::vector<int> fds;
    for (auto& [name, h] : handlers_) {
      std::vector<int> more = h->wait_fds();
      fds.insert(fds.end(), more.begin(), more.end());
      double wake = h->next_wakeup();
      if (wake >= 0) wait = std::min(wait, wake);
    }
    if (multi.active() == 0 && fds.empty()) {
      if (wait > 0) sleep_observing(wait);
    } else {
      multi.poll(wait, fds);
    }
    for (auto& [name, h] : handlers_) h->pump();
    const double after = monotonic_now();
    while (!timers_.empty() && timers_.top().when <= after) {
      std::function<void()> task = timers_.top().task;
      timers_.pop();
      task();
    }
    std::vector<Finished> done;
    done.swap(finished_);
    for (Finished& f : done) {
      on_finished(f);
      if (c_.stop_requested_.load()) break;
    }
  }
  c_.stats_.finish_reason = reason;
  log(kEngineLogger, vorn_core::kInfo, "Closing spider (%s)", Json::array({reason}));
  close_handlers();
  spider.closed(reason);
  log(kEngineLogger, vorn_core::kInfo, "Spider closed (%s)", Json::array({reason}));
}

void Crawler::Loop::close_handlers() {
  for (auto& [name, h] : handlers_) {
    try {
      h->close();
    } catch (...) {
      rethrow_if_interrupt(std::current_exception());
    }
  }
}

void Crawler::Loop::on_finished(Finished& f) {
  auto slot_at = slots_.find(f.slot);
  Slot& slot = slot_at->second;
  --slot.active;
  --active_;
  update_slot(slot_at->first, slot, monotonic_now());
  if (autothrottle_ && f.response) {
    // Aim at AUTOTHROTTLE_TARGET_CONCURRENCY requests in flight per host:
    // the delay moves halfway towards latency / target, never below
    // DOWNLOAD_DELAY nor above the maximum, and an error answer never
    // shortens it.
    const double latency = monotonic_now() - f.started;
    const double target = latency / at_target_;
    double next = std::max(target, (slot.delay + target) / 2);
    next = std::min(std::max(download_delay_, next), at_max_);
    if (f.response->status == 200 || next > slot.delay) slot.delay = next;
  }
  if (f.failure) {
    on_failure(*f.failure);
  } else {
    on_response(*f.response);
  }
}

bool Crawler::Loop::retry(const Request& request, const std::string& reason) {
  if (!retry_enabled_ || meta_flag(request.meta, "dont_retry")) return false;
  const long done = meta_int(request.meta, "retry_times", 0) + 1;
  const long allowed = meta_int(request.meta, "max_retry_times", retry_times_);
  if (done > allowed) {
    log(kEngineLogger, vorn_core::kError, "Gave up retrying %s (failed %d times): %s",
        Json::array({describe(request), done, reason}));
    return false;
  }
  log(kEngineLogger, vorn_core::kDebug, "Retrying %s (failed %d times): %s",
      Json::array({describe(request), done, reason}));
  Request again = request;
  again.meta["retry_times"] = done;
  again.dont_filter = true;
  again.priority += static_cast<int>(retry_priority_adjust_);
  ++c_.stats_.retries;
  queue_request(std::move(again));
  return true;
}

void Crawler::Loop::on_failure(Failure& failure) {
  if (failure.kind == Failure::kTransport && retry(failure.request, failure.message)) return;
  if (failure.kind == Failure::kTooLarge) {
    log(kEngineLogger, vorn_core::kWarning,
        "Cancelling download of %s: response size larger than download max size (%d).",
        Json::array({redact_url(failure.request.url), max_size_}));
  } else if (failure.kind != Failure::kTransport) {
    log(kEngineLogger, vorn_core::kError, "Error downloading %s: %s",
        Json::array({describe(failure.request), failure.message}));
  }
  ++c_.stats_.failures;
  run_errback(failure);
}

void Crawler::Loop::redirect(const Request& from, const std::string& to, const char* why) {
  const long times = meta_int(from.meta, "redirect_times", 0) + 1;
  if (times > redirect_max_) {
    log(kEngineLogger, vorn_core::kDebug, "Discarding %s: max redirections reached",
        Json::array({describe(from)}));
    Failure f;
    f.kind = Failure::kTransport;
    f.message = "max redirections reached";
    f.request = from;
    ++c_.stats_.failures;
    run_errback(f);
    return;
  }
  Request next = from;
  next.url = to;
  next.meta["redirect_times"] = times;
  if (!next.meta.contains("redirect_urls")) next.meta["redirect_urls"] = Json::array();
  next.meta["redirect_urls"].push_back(from.url);
  next.meta.erase("retry_times");
  next.priority += static_cast<int>(redirect_priority_adjust_);
  next.from_content = false;
  log(kEngineLogger, vorn_core::kDebug, "Redirecting (%s) to %s from %s",
      Json::array({why, describe(next), describe(from)}));
  ++c_.stats_.redirects;
  enqueue(std::move(next), false);
}

void Crawler::Loop::on_response(Response& response) {
  ++c_.stats_.downloaded;
  c_.stats_.bytes += response.body.size();
  if (warn_size_ && response.body.size() > warn_size_) {
    log(kEngineLogger, vorn_core::kWarning, "Received (%d) bytes larger than download warn size (%d) in request %s.",
        Json::array({response.body.size(), warn_size_, describe(response.request)}));
  }
  if (pagecount_ && c_.stats_.downloaded >= pagecount_) c_.stop("closespider_pagecount");
  const Request& request = response.request;
  const Json& meta = request.meta;
  const bool handled_here = meta_flag(meta, "handle_httpstatus_all") ||
                            has_status(meta.value("handle_httpstatus_list", Json()), response.status);
  log(kEngineLogger, vorn_core::kDebug, "Crawled (%d) %s", Json::array({response.status, describe(request)}));

  if (redirect_enabled_ && is_redirect_status(response.status) && !handled_here &&
      !meta_flag(meta, "dont_redirect")) {
    if (const std::string* location = response.header("Location")) {
      Request from = request;
      if ((response.status == 302 || response.status == 303) && from.method != "HEAD") {
        from.method = "GET";
      }
      if (response.status == 301 && from.method == "POST") from.method = "GET";
      if (from.method == "GET" && request.method != "GET") {
        from.body.clear();
        std::erase_if(from.headers, [](const auto& h) {
          return ::strcasecmp(h.first.c_str(), "Content-Type") == 0 ||
                 ::strcasecmp(h.first.c_str(), "Content-Length") == 0;
        });
      }
      std::string to;
      try {
        to = url::urljoin(response.url, *location);
      } catch (const ValueError&) {
        to.clear();
      }
      if (!to.empty()) {
        redirect(from, to, std::to_string(response.status).c_str());
        return;
      }
    }
  }
  if (has_status(retry_codes_, response.status) && !handled_here &&
      retry(request, std::to_string(response.status) + " response")) {
    return;
  }
  const bool ok = (response.status >= 200 && response.status < 300) || handled_here ||
                  allow_all_ || has_status(allowed_codes_, response.status);
  if (!ok) {
    log(kEngineLogger, vorn_core::kInfo,
        "Ignoring response <%d %s>: HTTP status code is not handled or not allowed",
        Json::array({response.status, redact_url(response.url)}));
    Failure f;
    f.kind = Failure::kHttpStatus;
    f.status = response.status;
    f.message = "Ignoring non-200 response";
    f.request = request;
    f.page = response.page;  // a browser page the request asked for reaches the errback too
    ++c_.stats_.failures;
    run_errback(f);
    return;
  }
  if (metarefresh_enabled_ && !meta_flag(meta, "dont_redirect")) {
    if (response_kind(response) == web::ResponseType::kHtml) {
      internal::MetaRefresh refresh;
      try {
        refresh = internal::meta_refresh(response.body, response.url);
      } catch (const ValueError&) {
        refresh = {};
      }
      if (!refresh.url.empty() && refresh.delay < metarefresh_maxdelay_) {
        Request from = request;
        from.method = "GET";
        from.body.clear();
        redirect(from, refresh.url, "meta refresh");
        return;
      }
    }
  }
  run_callback(response);
}

void Crawler::Loop::run_callback(const Response& response) {
  ++c_.stats_.pages;
  Requests follow;
  try {
    if (response.request.callback) {
      response.request.callback(response, follow);
    } else {
      c_.spider_->parse(response, follow);
    }
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    rethrow_if_interrupt(error);
    std::string what = "error";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log(c_.spider_->name(), vorn_core::kError, "Spider error processing %s: %s",
        Json::array({describe(response.request), what}));
  }
  schedule_follow(follow, meta_int(response.meta(), "depth", 0) + 1);
}

void Crawler::Loop::run_errback(Failure& failure) {
  if (!failure.request.errback) return;
  Requests follow;
  try {
    failure.request.errback(failure, follow);
  } catch (...) {
    rethrow_if_interrupt(std::current_exception());
    log(c_.spider_->name(), vorn_core::kError, "Spider error processing the failure of %s",
        Json::array({describe(failure.request)}));
  }
  schedule_follow(follow, meta_int(failure.request.meta, "depth", 0) + 1);
}

void Crawler::Loop::schedule_follow(Requests& follow, long depth) {
  if (max_links_ && follow.size() > max_links_) {
    c_.stats_.over_link_limit += follow.size() - max_links_;
    log(kEngineLogger, vorn_core::kWarning,
        "Kept the first %d of %d requests of one page (CRAWL_MAX_LINKS_PER_PAGE)",
        Json::array({max_links_, follow.size()}));
    follow.resize(max_links_);
  }
  for (Request& r : follow) {
    if (!r.meta.is_object()) r.meta = Json::object();
    r.meta["depth"] = depth;
    if (depth_priority_) r.priority -= static_cast<int>(depth * depth_priority_);
    if (depth_limit_ > 0 && depth > depth_limit_) {
      ++c_.stats_.too_deep;
      log(kEngineLogger, vorn_core::kDebug, "Ignoring link (depth > %d): %s",
          Json::array({depth_limit_, redact_url(r.url)}));
      continue;
    }
    enqueue(std::move(r), false);
  }
}

// The spider's hooks that need its crawl.
void Spider::from_crawler(Crawler& crawler) {
  auto it = options_.find("custom_settings");
  if (it == options_.end() || it->is_null()) return;
  if (!it->is_object()) throw TypeError("custom_settings must be a mapping");
  crawler.settings().update(*it, kPrioritySpider);
}

void Spider::log(int level, const std::string& format, const Json& args) const {
  if (crawler_) {
    crawler_->log(name(), level, format, args);
  } else {
    vorn_core::Logger(name()).log(level, format, args);
  }
}

Crawler::Crawler(std::shared_ptr<Spider> spider, Settings settings)
    : settings_(std::move(settings)), spider_(std::move(spider)) {
  if (!spider_) throw ValueError("a crawl needs a spider");
  loop_ = std::make_unique<Loop>(*this);
  settings_.update(spider_->custom_settings(), kPrioritySpider);
  spider_->crawler_ = this;
  spider_->from_crawler(*this);
}

Crawler::~Crawler() {
  if (spider_ && spider_->crawler_ == this) spider_->crawler_ = nullptr;
}

HttpMulti& Crawler::http() { return loop_->multi; }

DownloadHandler& Crawler::download_handler(const std::string& name) { return *loop_->handler_named(name); }

void Crawler::crawl() {
  try {
    loop_->run();
  } catch (...) {
    loop_->close_handlers();
    throw;
  }
}

void Crawler::stop(const std::string& reason) {
  std::lock_guard<std::mutex> lock(stop_mu_);
  if (!stop_requested_.load()) stop_reason_ = reason;
  stop_requested_ = true;
}

void Crawler::call_later(double seconds, std::function<void()> task) {
  loop_->call_later(seconds, std::move(task));
}

void Crawler::log(const std::string& logger, int level, const std::string& format, const Json& args) {
  loop_->log(logger, level, format, args);
}

}  // namespace vorn_tessary::crawl
