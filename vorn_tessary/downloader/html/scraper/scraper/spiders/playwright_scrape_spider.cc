#include "vorn_tessary/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.h"

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_reports.h"
#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::downloader {

Json PlaywrightScrapeSpider::custom_settings() const {
  return {{"LOG_LEVEL", "INFO"},
          {"DOWNLOAD_HANDLERS", browser_download_handlers()},
          {"PLAYWRIGHT_LAUNCH_OPTIONS", {{"headless", true}}},
          {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
          {"CONCURRENT_REQUESTS", 100},
          {"AUTOTHROTTLE_ENABLED", true},
          {"AUTOTHROTTLE_TARGET_CONCURRENCY", 3},
          {"DNS_TIMEOUT", 180},
          {"RETRY_TIMES", 2},
          {"TWISTED_REACTOR", kAsyncioReactor},
          {"FEED_EXPORT_ENCODING", "utf-8"},
          {"FILE_DIRECTORY_NAME", "files"},
          {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4},
          {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000}};
}

crawl::Requests PlaywrightScrapeSpider::start_requests() {
  crawl::Requests out;
  for (const std::string& url : start_urls) {
    if (url::urlsplit(url).scheme.empty()) {
      // The request cannot be made, and the start requests end with it.
      log(vorn_core::kError, "Missing scheme in request url: %s", Json::array({url}));
      break;
    }
    crawl::Request r;
    r.url = url;
    mark_for_browser(r.meta);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vorn_tessary::downloader
