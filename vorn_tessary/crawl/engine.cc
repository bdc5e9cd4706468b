/*
 * Drives a crawl from CrawlLoop::run(), with Crawler and Spider as thin fronts over it.
 * start_download() hands a request to a download handler, whose completion only appends to
 * finished_. The loop drains that list through on_finished(), which frees the slot and passes the
 * result to on_response() or on_failure(). From there a request is retried, redirected, or given
 * to its callback or errback, and what those yield goes through schedule_follow() back towards the
 * queue. Settings are copied into members as run() starts, so later changes to them do not reach
 * those copies.
 */
#include "vorn_tessary/crawl/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <openssl/evp.h>
#include <strings.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/crawl/internal/crawl_loop.h"
#include "vorn_tessary/crawl/internal/fingerprint.h"
#include "vorn_tessary/crawl/internal/meta_refresh.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/canonical_url.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/robots.h"

namespace vorn_tessary::crawl {

namespace {

// Matches names without regard to case, then accepts a plain number: "warn" gives kWarning, "15"
// gives 15, and "15x" raises because strtol stops before the end.
int level_named(const std::string& name) {
  static const std::pair<const char*, int> levels[] = {
      {"DEBUG", vorn_core::kDebug},  {"INFO", vorn_core::kInfo},   {"WARNING", vorn_core::kWarning},
      {"WARN", vorn_core::kWarning}, {"ERROR", vorn_core::kError}, {"CRITICAL", vorn_core::kCritical}};
  for (const auto& [n, level] : levels) {
    if (::strcasecmp(n, name.c_str()) == 0) return level;
  }
  char* end = nullptr;
  long numeric = std::strtol(name.c_str(), &end, 10);
  // An empty name needs its own test: strtol leaves `end` at the terminator there too, and it
  // would otherwise pass as level 0.
  if (!name.empty() && end && *end == '\0') return static_cast<int>(numeric);
  throw ValueError("unknown LOG_LEVEL '" + name + "'");
}

// Works on raw JSON from settings or meta, so an absent (null) list matches nothing. Entries that
// are not numbers are passed over: the string "404" does not match status 404.
bool has_status(const Json& list, long status) {
  if (!list.is_array()) return false;
  for (const Json& v : list) {
    if (v.is_number() && v.get<long>() == status) return true;
  }
  return false;
}

// Other 3xx answers, such as 304, are not redirects here and go on to the retry and status checks
// in on_response().
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
  // `connect_timeout` is DNS_TIMEOUT, as handler_named() passes it.
  HttpHandler(HttpMulti& multi, double connect_timeout) : multi_(multi), connect_timeout_(connect_timeout) {}

  void download(const Request& request, const DownloadLimits& limits, DownloadDone done) override {
    HttpRequest h;
    h.method = request.method;
    h.url = request.url;
    h.headers = request.headers;
    h.body = request.body;
    h.timeout_seconds = limits.timeout_seconds;
    // Connecting may not outlast the whole download: with DNS_TIMEOUT at 60 and a request timeout
    // of 10, the connect limit is 10.
    h.connect_timeout_seconds = std::min(connect_timeout_, limits.timeout_seconds);
    // A limit of 0 does not mean unbounded in this handler; it falls back to the HTTP client's
    // default cap.
    h.max_body_bytes = limits.max_body_bytes ? limits.max_body_bytes : kDefaultMaxBodyBytes;
    h.from_content = request.from_content;
    // The caller's request is only a reference, so the completion needs a copy of its own. It sits
    // behind a shared pointer because the lambda is not mutable: a Request captured by value would
    // be const there and could not be moved into the response.
    auto shared_request = std::make_shared<Request>(request);
    multi_.start(
        h, [this, shared_request, done = std::move(done)](HttpResponse* r, const HttpTransportError* e) {
          // Lowered before done() runs, so that active() no longer counts this transfer by the
          // time its result is delivered.
          --active_;
          if (r) {
            Response response;
            response.url = shared_request->url;
            response.status = r->status;
            response.headers = std::move(r->headers);
            response.body = std::move(r->body);
            // Moves the request away, so the URL has to be copied from it first, as above. It also
            // means the completion can serve only one result.
            response.request = std::move(*shared_request);
            response.handler = "http";
            done(&response, nullptr);
            return;
          }
          Failure f = transport_failure(*e, std::move(*shared_request));
          done(nullptr, &f);
        });
    // Counted after start() returns: if start() raises, no completion will lower the count, and it
    // must not have been raised.
    ++active_;
  }
  size_t active() const override { return active_; }

 private:
  // Borrowed from the loop, not owned; it has to outlive the handler.
  HttpMulti& multi_;
  double connect_timeout_;
  size_t active_ = 0;
};

}  // namespace

// Called at the start of run(), so whatever a spider's from_crawler() put into the settings
// counts. A bad LOG_LEVEL or a LOG_FILE that cannot be opened raises here, before the spider is
// opened or a request is made.
void internal::CrawlLoop::read_settings() {
  const Settings& s = c_.settings_;
  // At least 1: with a limit of 0, `active_ < concurrent_` could never hold.
  concurrent_ = static_cast<size_t>(std::max(1L, s.get_int("CONCURRENT_REQUESTS", 16)));
  per_domain_ = static_cast<size_t>(std::max(1L, s.get_int("CONCURRENT_REQUESTS_PER_DOMAIN", 8)));
  slots_.set_per_host(per_domain_);
  download_delay_ = std::max(0.0, s.get_float("DOWNLOAD_DELAY"));
  randomize_delay_ = s.get_bool("RANDOMIZE_DOWNLOAD_DELAY", true);
  timeout_ = s.get_float("DOWNLOAD_TIMEOUT", 180);
  dns_timeout_ = s.get_float("DNS_TIMEOUT", 60);
  // Negative values are raised to 0 before the cast, since -1 as a size_t would become an enormous
  // limit. The other size and count settings below are treated the same way.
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
  // Kept above zero because on_finished() divides the latency by it.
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

void internal::CrawlLoop::log(const std::string& logger, int level, const std::string& format,
                              const Json& args) {
  // Checked before any formatting, so a dropped record costs little.
  if (!log_enabled_ || level < log_level_) return;
  if (!log_file_) {
    vorn_core::Logger(logger).log(level, format, args);
    return;
  }
  char stamp[32];
  std::time_t now = std::time(nullptr);
  const std::tm tm = local_time(now);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // Keeps a record in one piece when several threads log. The stamp is made before the lock, so
  // neighbouring lines can be slightly out of time order.
  std::lock_guard<std::mutex> lock(log_mu_);
  *log_file_ << stamp << " [" << logger << "] " << vorn_core::level_name(level) << ": "
             << vorn_core::percent_format(format, args.is_null() ? Json::array() : args) << '\n';
  // Flushed after each record, so that lines already logged are not left in the stream's buffer if
  // the process dies.
  log_file_->flush();
}

// A string in the request's meta wins over the scheme map. A meta value of another type is
// ignored, and the scheme is looked up instead.
DownloadHandler* internal::CrawlLoop::handler_for(const Request& request) {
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

// Handlers are made once and kept in handlers_, which owns them; callers get a plain pointer. An
// unknown name raises, which start_download() turns into a kHandler failure of that request.
DownloadHandler* internal::CrawlLoop::handler_named(const std::string& name) {
  auto found = handlers_.find(name);
  if (found != handlers_.end()) return found->second.get();
  std::unique_ptr<DownloadHandler> made;
  // The registry is asked before the built-in name, so a handler registered as "http" replaces the
  // engine's own.
  if (DownloadHandlerFactory factory = find_download_handler(name)) {
    // The factory may itself ask the crawler for another handler, for example "http" to pass
    // requests on to. It must not ask for its own name: the handler is stored only after the
    // factory returns, so that call would recurse without end.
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

// Whichever way the download goes, its result arrives as one entry in finished_. An exception from
// the handler is turned into a failure and sent down the same path, so the counts raised here are
// lowered in one place, on_finished().
void internal::CrawlLoop::start_download(const std::string& slot_key, Slot& slot, Request request,
                                         double now) {
  // Default headers join as the request leaves the queue, so that waiting
  // requests stay small.
  if (default_headers_.is_object()) {
    for (const auto& [name, value] : default_headers_.items()) {
      const bool present = std::any_of(
          request.headers.begin(), request.headers.end(),
          [&key = name](const auto& h) { return ::strcasecmp(h.first.c_str(), key.c_str()) == 0; });
      // A header the request already carries wins, whatever its case. Values that are not strings
      // add nothing, so a null leaves that header out.
      if (!present && value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  // Tested after the defaults have joined, so a User-Agent in DEFAULT_REQUEST_HEADERS takes
  // precedence over USER_AGENT.
  if (!user_agent_.empty() && std::none_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
        return ::strcasecmp(h.first.c_str(), "User-Agent") == 0;
      })) {
    request.headers.emplace_back("User-Agent", user_agent_);
  }
  DownloadLimits limits;
  limits.timeout_seconds = static_cast<double>(meta_int(request.meta, "download_timeout", 0));
  // An absent, zero or negative "download_timeout" means the DOWNLOAD_TIMEOUT setting.
  if (limits.timeout_seconds <= 0) limits.timeout_seconds = timeout_;
  limits.max_body_bytes =
      static_cast<size_t>(meta_int(request.meta, "download_maxsize", static_cast<long>(max_size_)));
  limits.warn_body_bytes = warn_size_;
  // Both counts rise before the handler is called, since even a request it refuses ends in
  // on_finished(), which lowers them.
  ++slot.active;
  ++active_;
  double delay = slot.delay;
  // Spreads the starts: a delay of 2 seconds becomes something between 1 and 3. AutoThrottle works
  // out its own delay, which is used as it stands.
  if (delay > 0 && randomize_delay_ && !autothrottle_) {
    delay *= std::uniform_real_distribution<double>(0.5, 1.5)(random_);
  }
  // The delay runs from the start of this download, not from its end, so a slow answer does not
  // push the next start back.
  slot.next_start = now + delay;
  if (c_.start_observer_) c_.start_observer_({slot_key, slot.active, now, delay});
  // Only records the result; no spider code runs inside a handler's download() or pump(). The slot
  // is kept by key, not by reference, and looked up again in on_finished(). `now` travels along as
  // the start time for the latency.
  auto done = [this, slot_key, now](Response* response, Failure* failure) {
    Finished f;
    f.slot = slot_key;
    f.started = now;
    if (response) f.response = std::move(*response);
    if (failure) f.failure = std::move(*failure);
    finished_.push_back(std::move(f));
  };
  try {
    // The handler gets a copy of `done`, and the request by const reference, so both are still
    // usable in the catch below.
    handler_for(request)->download(request, limits, done);
  } catch (...) {
    // An interrupt must end the crawl, not be recorded as the failure of one request.
    rethrow_if_interrupt(std::current_exception());
    Failure f;
    f.kind = Failure::kHandler;
    f.error = std::current_exception();
    try {
      // Rethrown only to read a message from it; f.error already holds the exception itself for
      // the errback.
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

double internal::CrawlLoop::wait_seconds(double now) {
  // The upper bound of a wait. However quiet the crawl is, run() comes back to look at interrupts,
  // stop() and CLOSESPIDER_TIMEOUT.
  double wait = kInterruptPollSeconds;
  if (!timers_.empty()) wait = std::min(wait, timers_.top().when - now);
  // A slot that waits only for its download delay wakes the loop on time;
  // entries whose slot has moved on since only wake it early.
  if (active_ < concurrent_) {
    if (slots_.any_ready()) wait = 0;
    if (std::optional<double> wake = slots_.next_wake()) wait = std::min(wait, *wake - now);
  }
  if (!finished_.empty()) wait = 0;
  // Something already overdue gives a negative wait: a timer due at 10.0 seen at 10.2 yields -0.2,
  // which becomes 0.
  return std::max(0.0, wait);
}

// A pending timer counts as work, so a task set with call_later() keeps the crawl open until it
// has run.
bool internal::CrawlLoop::idle() const {
  return slots_.queued() == 0 && active_ == 0 && timers_.empty() && finished_.empty();
}

void internal::CrawlLoop::run() {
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
      // stop() writes the reason under this mutex, from whichever thread calls it.
      std::lock_guard<std::mutex> lock(c_.stop_mu_);
      reason = c_.stop_reason_;
      break;
    }
    // Seen only between turns. Leaving the loop abandons downloads still in progress, whose
    // callbacks then do not run.
    if (close_timeout_ > 0 && monotonic_now() - opened >= close_timeout_) {
      reason = "closespider_timeout";
      break;
    }
    // Start requests are taken as there is room for them.
    while (next_start < starts.size() && slots_.queued() < concurrent_)
      enqueue(std::move(starts[next_start++]), true);
    start_downloads();
    // Both tests are needed: the queue can be empty while start requests are still to be taken.
    if (idle() && next_start >= starts.size()) break;
    const double now = monotonic_now();
    double wait = wait_seconds(now);
    std::vector<int> fds;
    for (auto& [name, h] : handlers_) {
      std::vector<int> more = h->wait_fds();
      fds.insert(fds.end(), more.begin(), more.end());
      // Relative seconds, unlike the timers' clock readings, so it is compared with `wait`
      // directly.
      double wake = h->next_wakeup();
      if (wake >= 0) wait = std::min(wait, wake);
    }
    if (multi.active() == 0 && fds.empty()) {
      // With no transfer and no descriptor there is nothing to poll. A wait of 0 goes straight on
      // to the work that is due.
      if (wait > 0) sleep_observing(wait);
    } else {
      multi.poll(wait, fds);
    }
    for (auto& [name, h] : handlers_) h->pump();
    const double after = monotonic_now();
    // `after` is read once, so timers that fall due while these tasks run are left for the next
    // turn.
    while (!timers_.empty() && timers_.top().when <= after) {
      // Copied out and popped before it runs: pop() destroys the queue's entry, and the task may
      // add timers of its own.
      std::function<void()> task = timers_.top().task;
      timers_.pop();
      task();
    }
    std::vector<Finished> done;
    // Swapped out so that completions arriving while these are handled go to a fresh list and do
    // not disturb the iteration. wait_seconds() returns 0 while that list holds any.
    done.swap(finished_);
    for (Finished& f : done) {
      on_finished(f);
      // The result that brought the stop is handled to its end; those after it in this batch are
      // dropped.
      if (c_.stop_requested_.load()) break;
    }
  }
  // Set before Spider::closed() is called, so the spider's hook can already read it from the
  // stats.
  c_.stats_.finish_reason = reason;
  log(kEngineLogger, vorn_core::kInfo, "Closing spider (%s)", Json::array({reason}));
  close_handlers();
  spider.closed(reason);
  log(kEngineLogger, vorn_core::kInfo, "Spider closed (%s)", Json::array({reason}));
}

// One handler's error must not leave the others open, so it is swallowed; an interrupt still goes
// through. close() can run twice on a handler, since crawl() calls this again when, for example,
// Spider::closed() raises after run() has closed them.
void internal::CrawlLoop::close_handlers() {
  for (auto& [name, h] : handlers_) {
    try {
      h->close();
    } catch (...) {
      rethrow_if_interrupt(std::current_exception());
    }
  }
}

void internal::CrawlLoop::on_finished(Finished& f) {
  // The places are given back before any callback runs, and update() comes after the decrement so
  // that it is passed the slot's new count.
  auto& [host, slot] = slots_.entry(f.slot);
  --slot.active;
  --active_;
  slots_.update(host, slot, monotonic_now());
  if (autothrottle_ && f.response) {
    // Aim at AUTOTHROTTLE_TARGET_CONCURRENCY requests in flight per host:
    // the delay moves halfway towards latency / target, never below
    // DOWNLOAD_DELAY nor above the maximum, and an error answer never
    // shortens it.
    const double latency = monotonic_now() - f.started;
    const double target = latency / at_target_;
    // Going down is gradual, going up is immediate. With a delay of 2 and a target of 0.5, the
    // next delay is 1.25; with a target of 8 the midpoint is 5, but the larger value, 8, is taken
    // at once.
    double next = std::max(target, (slot.delay + target) / 2);
    next = std::min(std::max(download_delay_, next), at_max_);
    // An error page often comes quickly and says little about the load a host can bear, so a
    // status other than 200 may only lengthen the delay.
    if (f.response->status == 200 || next > slot.delay) slot.delay = next;
  }
  if (f.failure) {
    on_failure(*f.failure);
  } else {
    on_response(*f.response);
  }
}

// Returns true when a new attempt was queued and the caller must drop the result; false leaves the
// caller to report it.
bool internal::CrawlLoop::retry(const Request& request, const std::string& reason) {
  if (!retry_enabled_ || meta_flag(request.meta, "dont_retry")) return false;
  const long done = meta_int(request.meta, "retry_times", 0) + 1;
  const long allowed = meta_int(request.meta, "max_retry_times", retry_times_);
  // With RETRY_TIMES at 2, the first and second failures are retried and the third gives up, so a
  // request is fetched three times at most. A "max_retry_times" of 0 in the meta gives up at the
  // first failure.
  if (done > allowed) {
    log(kEngineLogger, vorn_core::kError, "Gave up retrying %s (failed %d times): %s",
        Json::array({describe(request), done, reason}));
    return false;
  }
  log(kEngineLogger, vorn_core::kDebug, "Retrying %s (failed %d times): %s",
      Json::array({describe(request), done, reason}));
  Request again = request;
  again.meta["retry_times"] = done;
  // The retry has the same fingerprint as the first attempt, so the duplicate filter would drop
  // it.
  again.dont_filter = true;
  // Adds up over attempts, because each copy starts from the last one's priority: with -1, a
  // priority of 0 becomes -1, then -2.
  again.priority += static_cast<int>(retry_priority_adjust_);
  ++c_.stats_.retries;
  queue_request(std::move(again));
  return true;
}

void internal::CrawlLoop::on_failure(Failure& failure) {
  // Only transport errors are worth another try; an oversized body, a refused target or a
  // handler's error goes straight to the errback.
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

// Shared by HTTP redirects and meta refreshes. The new request is a copy of `from`, so callback,
// errback and the rest of the meta carry over, including "depth": a redirect does not count as a
// level deeper.
void internal::CrawlLoop::redirect(const Request& from, const std::string& to, const char* why) {
  const long times = meta_int(from.meta, "redirect_times", 0) + 1;
  // The count travels in the meta along the chain. With REDIRECT_MAX_TIMES at 20, the 21st hop is
  // reported as a failure.
  if (times > redirect_max_) {
    log(kEngineLogger, vorn_core::kDebug, "Discarding %s: max redirections reached",
        Json::array({describe(from)}));
    Failure f;
    f.kind = Failure::kTransport;
    f.message = "max redirections reached";
    f.request = from;
    ++c_.stats_.failures;
    // Goes to the errback directly, not through on_failure(), which would retry a kTransport
    // failure and fetch the last hop again.
    run_errback(f);
    return;
  }
  Request next = from;
  next.url = to;
  next.meta["redirect_times"] = times;
  if (!next.meta.contains("redirect_urls")) next.meta["redirect_urls"] = Json::array();
  next.meta["redirect_urls"].push_back(from.url);
  // The new target gets its full number of retries, whatever the previous one used up.
  next.meta.erase("retry_times");
  next.priority += static_cast<int>(redirect_priority_adjust_);
  next.from_content = false;
  log(kEngineLogger, vorn_core::kDebug, "Redirecting (%s) to %s from %s",
      Json::array({why, describe(next), describe(from)}));
  ++c_.stats_.redirects;
  enqueue(std::move(next), false);
}

// The order of the steps decides: redirect, retry, status check, meta refresh, callback. A status
// the request asks to handle itself skips the first three, but a meta refresh in its page is still
// followed unless "dont_redirect" is set.
void internal::CrawlLoop::on_response(Response& response) {
  ++c_.stats_.downloaded;
  c_.stats_.bytes += response.body.size();
  if (warn_size_ && response.body.size() > warn_size_) {
    log(kEngineLogger, vorn_core::kWarning,
        "Received (%d) bytes larger than download warn size (%d) in request %s.",
        Json::array({response.body.size(), warn_size_, describe(response.request)}));
  }
  // Takes effect at the next check of the stop flag, so this response still goes through the steps
  // below. Answers of any status count, redirects included.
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
      // A 302 or 303 turns anything but HEAD into GET, and a 301 does so only for POST; 307 and
      // 308 repeat the method and body unchanged.
      if ((response.status == 302 || response.status == 303) && from.method != "HEAD") {
        from.method = "GET";
      }
      if (response.status == 301 && from.method == "POST") from.method = "GET";
      // Only when the method has changed: the body goes, and the headers describing it must go
      // too, or the GET would announce content it does not send.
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
        // A Location that cannot be joined is treated like a missing one: the response goes on to
        // the checks below, where a 3xx status normally ends as a failure.
        to.clear();
      }
      if (!to.empty()) {
        redirect(from, to, std::to_string(response.status).c_str());
        return;
      }
    }
  }
  // When retry() gives up, the answer falls through to the status check and so still reaches the
  // errback, or the callback if its status is allowed.
  if (has_status(retry_codes_, response.status) && !handled_here &&
      retry(request, std::to_string(response.status) + " response")) {
    return;
  }
  const bool ok = (response.status >= 200 && response.status < 300) || handled_here || allow_all_ ||
                  has_status(allowed_codes_, response.status);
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
      // The limit itself is excluded: with METAREFRESH_MAXDELAY at 100, a refresh after 100
      // seconds is not followed and the page goes to the callback.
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

// Requests the callback added before it raised are still scheduled, because schedule_follow() runs
// after the catch.
void internal::CrawlLoop::run_callback(const Response& response) {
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
    // Has to come before the logging, or an interrupt would pass for a spider error and the crawl
    // would go on.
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

void internal::CrawlLoop::run_errback(Failure& failure) {
  // The callers have already counted the failure, so without an errback there is nothing left to
  // do.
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

// `depth` is one more than that of the page the requests came from; a request without "depth" in
// its meta counts as 0.
void internal::CrawlLoop::schedule_follow(Requests& follow, long depth) {
  if (max_links_ && follow.size() > max_links_) {
    c_.stats_.over_link_limit += follow.size() - max_links_;
    log(kEngineLogger, vorn_core::kWarning,
        "Kept the first %d of %d requests of one page (CRAWL_MAX_LINKS_PER_PAGE)",
        Json::array({max_links_, follow.size()}));
    follow.resize(max_links_);
  }
  for (Request& r : follow) {
    if (!r.meta.is_object()) r.meta = Json::object();
    // Overwrites any depth the spider put there itself.
    r.meta["depth"] = depth;
    // A positive DEPTH_PRIORITY lowers deeper requests: at depth 3 with a value of 2, the priority
    // drops by 6. A negative value raises them.
    if (depth_priority_) r.priority -= static_cast<int>(depth * depth_priority_);
    // With DEPTH_LIMIT at 2, depths 1 and 2 pass and 3 is dropped; 0 means no limit.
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
  // Missing and null both mean no settings; any other value that is not a mapping is an error in
  // the spider's options and raises.
  if (it == options_.end() || it->is_null()) return;
  if (!it->is_object()) throw TypeError("custom_settings must be a mapping");
  crawler.settings().update(*it, kPrioritySpider);
}

// Outside a crawl, records go to the logger directly, without LOG_LEVEL or LOG_FILE.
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
  // Made before the spider's hook runs, since from_crawler() may already call http(), call_later()
  // or log(), which all go through the loop.
  loop_ = std::make_unique<internal::CrawlLoop>(*this);
  settings_.update(spider_->custom_settings(), kPrioritySpider);
  spider_->crawler_ = this;
  spider_->from_crawler(*this);
}

Crawler::~Crawler() {
  // The spider is shared and may since have been given to another Crawler, whose pointer must be
  // left alone.
  if (spider_ && spider_->crawler_ == this) spider_->crawler_ = nullptr;
}

HttpMulti& Crawler::http() { return loop_->multi; }

DownloadHandler& Crawler::download_handler(const std::string& name) { return *loop_->handler_named(name); }

void Crawler::crawl() {
  try {
    loop_->run();
  } catch (...) {
    // run() closes the handlers itself only on a normal end; on an exception they are released
    // here, before the error goes on to the caller.
    loop_->close_handlers();
    throw;
  }
}

void Crawler::stop(const std::string& reason) {
  std::lock_guard<std::mutex> lock(stop_mu_);
  // The first reason stands; later calls do not replace it. It is stored before the flag is set,
  // so run() finds it in place once it sees the flag.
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
