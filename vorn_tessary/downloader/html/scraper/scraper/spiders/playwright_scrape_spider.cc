/*
 * Turns the start URLs into browser-marked requests, in order, and takes the throttled settings
 * with the browser handler on, without which the marks would have no effect.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.h"

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_reports.h"
#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::downloader {

Json PlaywrightScrapeSpider::custom_settings() const { return throttled_spider_settings(true); }

crawl::Requests PlaywrightScrapeSpider::start_requests() {
  crawl::Requests out;
  for (const std::string& url : start_urls) {
    if (url::urlsplit(url).scheme.empty()) {
      // The request cannot be made, and the start requests end with it.
      log(vorn_core::kError, "Missing scheme in request url: %s", Json::array({url}));
      // Requests already built for earlier URLs are still returned; later URLs are not looked at.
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
