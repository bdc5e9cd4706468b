// The crawl engine: one event loop on the calling thread over libcurl multi
// (HttpMulti) and the descriptors of other download handlers, with timers.
// Each turn it checks for interrupts, starts queued requests as the slots
// allow, waits for activity, and runs the callbacks of what finished.
//   auto spider = std::make_shared<MySpider>(Json{{"start_urls", {url}}});
//   Crawler crawler(spider);
//   crawler.crawl();  // returns when no request is left or a limit ends it
// What a request goes through before it is fetched: the duplicate filter
// (SHA-1 fingerprint of method, canonical URL and body; dont_filter
// exempts), the offsite filter (the spider's allowed_domains; dont_filter
// exempts), DEPTH_LIMIT, robots.txt with ROBOTSTXT_OBEY (fetched once per
// scheme and host before that host's first request; a failed fetch allows
// everything), and the URL guard for URLs that came from fetched
// content (links, redirects, meta refreshes) and are not on a host the
// caller gave. After: redirects and meta refreshes are re-scheduled through
// the same filters (REDIRECT_MAX_TIMES), failures and retryable statuses
// retried (RETRY_TIMES, RETRY_HTTP_CODES), and only 2xx answers (or those a
// request's meta lets through) reach a callback; the others reach the
// request's errback. Per-host slots (CONCURRENT_REQUESTS_PER_DOMAIN,
// DOWNLOAD_DELAY, AutoThrottle) under CONCURRENT_REQUESTS in all.
// CLOSESPIDER_PAGECOUNT, DEPTH_LIMIT and DOWNLOAD_MAXSIZE have defaults that
// end an endless site and refuse an endless body. One crawl per Crawler;
// not for sharing between threads except stop().
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vorn_tessary/crawl/download_handler.h"
#include "vorn_tessary/crawl/settings.h"
#include "vorn_tessary/crawl/spider.h"

namespace vorn_tessary {
class HttpMulti;
}

namespace vorn_tessary::crawl {

namespace internal {
class CrawlLoop;
}

struct CrawlStats {
  size_t scheduled = 0;   // requests that passed the filters
  size_t downloaded = 0;  // answers received (any status)
  size_t pages = 0;       // answers that reached a callback
  size_t failures = 0;    // requests that reached an errback or were dropped failing
  size_t retries = 0;
  size_t redirects = 0;         // redirects and meta refreshes followed
  size_t duplicates = 0;        // dropped by the duplicate filter
  size_t offsite = 0;           // dropped by the offsite filter
  size_t too_deep = 0;          // dropped by DEPTH_LIMIT
  size_t over_link_limit = 0;   // dropped past CRAWL_MAX_LINKS_PER_PAGE
  size_t robots_forbidden = 0;  // dropped by robots.txt (ROBOTSTXT_OBEY)
  size_t bytes = 0;             // body bytes received
  std::string finish_reason;    // "finished", "closespider_pagecount", "shutdown", ...
};

class Crawler {
 public:
  // `settings` are the caller's (at "project" or "cmdline" priority); the
  // spider's custom_settings() are applied at "spider", then its
  // from_crawler() runs.
  explicit Crawler(std::shared_ptr<Spider> spider, Settings settings = Settings());
  ~Crawler();
  Crawler(const Crawler&) = delete;
  Crawler& operator=(const Crawler&) = delete;

  Settings& settings() { return settings_; }
  Spider& spider() { return *spider_; }
  // The loop's transfer engine, for download handlers that fetch over HTTP.
  HttpMulti& http();

  // The download handler named `name` ("http": the engine's own), made on
  // first use, for a handler that passes on the requests it does not take.
  // Loop thread only.
  DownloadHandler& download_handler(const std::string& name);

  // Runs the crawl to its end on the calling thread. Raises the calling
  // operation's interrupt or deadline (after closing the handlers); a
  // callback's error is logged and the crawl goes on.
  void crawl();
  // Asks the crawl to end at the next turn: nothing new starts, transfers
  // in progress are dropped. Any thread.
  void stop(const std::string& reason = "shutdown");
  // Runs `task` on the loop thread after `seconds`.
  void call_later(double seconds, std::function<void()> task);

  const CrawlStats& stats() const { return stats_; }

  // The engine's own schedule, seen as each download starts (loop thread):
  // its slot (the host), the downloads the slot then has in progress (this
  // one included), the loop clock's reading in seconds and the delay the
  // slot keeps before its next start. Set before crawl().
  struct DownloadStart {
    std::string slot;
    size_t active = 0;
    double at = 0;
    double delay = 0;
  };
  void on_download_start(std::function<void(const DownloadStart&)> observer) {
    start_observer_ = std::move(observer);
  }

  // Logs through the crawl's LOG_LEVEL (records below it are dropped) and
  // LOG_FILE (when set, lines go there instead of the logger manager).
  void log(const std::string& logger, int level, const std::string& format, const Json& args = nullptr);

 private:
  friend class internal::CrawlLoop;
  Settings settings_;
  std::shared_ptr<Spider> spider_;
  CrawlStats stats_;
  std::function<void(const DownloadStart&)> start_observer_;
  std::unique_ptr<internal::CrawlLoop> loop_;
  std::atomic<bool> stop_requested_{false};
  std::mutex stop_mu_;
  std::string stop_reason_;
};

}  // namespace vorn_tessary::crawl
