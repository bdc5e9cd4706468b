/*
 * Decides which requests of a crawl get queued, and moves queued ones into downloads while there
 * is room. enqueue() applies the filters in order and ends in queue_request(), unless
 * robots_admit() refuses the request or parks it. Parked requests wait in their site's RobotsState
 * until robots_answered() passes them through robots_admit() again. The robots.txt download itself
 * goes through enqueue(), marked so that it skips that check.
 */
#include <algorithm>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/crawl/internal/crawl_loop.h"
#include "vorn_tessary/crawl/internal/fingerprint.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/canonical_url.h"

namespace vorn_tessary::crawl {

namespace {

bool is_http_scheme(const std::string& url) {
  const std::string scheme = url::urlsplit(url).scheme;
  return scheme == "http" || scheme == "https";
}

}  // namespace

void internal::CrawlLoop::enqueue(Request r, bool from_start) {
  if (!is_http_scheme(r.url)) {
    Failure f;
    f.kind = Failure::kRefused;
    // The message is built before `r` is moved into the failure, because it needs the URL.
    f.message = "Unsupported URL scheme: " + redact_url(r.url);
    f.request = std::move(r);
    log(kEngineLogger, vorn_core::kError, "Error downloading %s: %s",
        Json::array({describe(f.request), f.message}));
    ++c_.stats_.failures;
    run_errback(f);
    return;
  }
  try {
    // The URL is rewritten before the host and the fingerprint are taken, so the filters below
    // work on the form that gets queued.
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
    // Hosts of start requests are remembered; a later request to a host outside this set is marked
    // from_content below.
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
  // The test short-circuits, so a request with dont_filter leaves no fingerprint in seen_ and a
  // later plain request for the same URL is not its duplicate.
  if (!r.dont_filter && !seen_.insert(internal::request_fingerprint(r)).second) {
    ++c_.stats_.duplicates;
    log(kEngineLogger, vorn_core::kDebug, "Filtered duplicate request: %s", Json::array({describe(r)}));
    return;
  }
  // A max_pending_ of 0 means no bound.
  if (max_pending_ && slots_.queued() >= max_pending_) {
    log(kEngineLogger, vorn_core::kWarning, "Dropped %s: %d requests are already waiting",
        Json::array({describe(r), slots_.queued()}));
    return;
  }
  if (!r.meta.is_object()) r.meta = Json::object();
  // When robots_admit() answers false it has already moved `r` away, so nothing may touch the
  // request after that.
  if (robots_obey_ && !meta_flag(r.meta, "dont_obey_robotstxt") && !robots_admit(r)) return;
  queue_request(std::move(r));
}

void internal::CrawlLoop::queue_request(Request r) {
  ++c_.stats_.scheduled;
  // Under autothrottle the larger delay wins: 5 at the start and a download delay of 2 give 5.
  slots_.push(std::move(r), autothrottle_ ? std::max(at_start_, download_delay_) : download_delay_);
}

// Answers true when `r` may be queued now, leaving it intact. On false, `r` has been moved, either
// into the site's waiting list or into a Failure.
bool internal::CrawlLoop::robots_admit(Request& r) {
  const url::SplitResult parts = url::urlsplit(r.url);
  const std::string site = parts.scheme + "://" + parts.netloc;
  // The key is scheme and netloc, so http and https on one host, or two ports, each have their own
  // rules. Only the request that creates the entry starts the fetch; others arriving before the
  // answer just wait.
  auto [it, fresh] = robots_.try_emplace(site);
  RobotsState& state = it->second;
  if (!state.answered) {
    state.waiting.push_back(std::move(r));
    if (fresh) fetch_robots(site);
    return false;
  }
  // A site that was answered without rules admits every URL.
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

void internal::CrawlLoop::fetch_robots(const std::string& site) {
  Request robots;
  robots.url = site + "/robots.txt";
  robots.dont_filter = true;
  robots.priority = 1000;
  // Without this flag the robots.txt request would be parked behind its own answer when it passes
  // through enqueue().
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
    // A null answer marks the site as answered without rules, which releases the waiting requests.
    robots_answered(site, nullptr);
  };
  enqueue(std::move(robots), false);
}

void internal::CrawlLoop::robots_answered(const std::string& site, const Response* answer) {
  RobotsState& state = robots_[site];
  if (state.answered) return;
  // Set before the loop below, or robots_admit() would park each request again.
  state.answered = true;
  if (answer) {
    state.rules = web::RobotsTxt::from_body(answer->body);
  }
  // The list is moved out first, so the loop does not walk a member that other code can reach
  // through robots_.
  std::vector<Request> waiting = std::move(state.waiting);
  state.waiting.clear();
  for (Request& r : waiting) {
    if (robots_admit(r)) queue_request(std::move(r));
  }
}

void internal::CrawlLoop::start_downloads() {
  const double now = monotonic_now();
  slots_.wake(now);
  // The pass ends when concurrent_ downloads are active or no slot is ready.
  while (active_ < concurrent_ && slots_.any_ready()) {
    const std::string& host = slots_.first_ready();
    Slot& slot = slots_.entry(host).second;
    Request request = slots_.pop(slot);
    // One time for the whole pass: a slot without a delay stays ready for
    // its next request at once, up to its concurrency.
    start_download(host, slot, std::move(request), now);
    slots_.update(host, slot, now);
  }
}

}  // namespace vorn_tessary::crawl
