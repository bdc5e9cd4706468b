/*
 * Reports the page URLs found in sitemaps, using short markers in place of page content. The
 * inherited sitemap walk hands each URL set to parse_urlset, which either reports the matching
 * entries directly or queues them for download. Downloaded pages come back through the inherited
 * parse, which calls handle_response and then follow_links here.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.h"

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_reports.h"

namespace vorn_tessary::downloader {

namespace {

// The markers differ in is_text: entries reported straight from a sitemap set it, and downloaded
// pages do not.
PageContent marker(const char* text, bool is_text) {
  PageContent content;
  content.bytes = text;
  content.is_text = is_text;
  return content;
}

}  // namespace

Json CrawlSitemapLinkSpider::custom_settings() const {
  Json settings = throttled_spider_settings(false);
  settings["ROBOTSTXT_OBEY"] = false;
  return settings;
}

void CrawlSitemapLinkSpider::from_crawler(crawl::Crawler& crawler) {
  CrawlSitemapSpider::from_crawler(crawler);
  for (const char* key : {"LOG_LEVEL", "LOG_FILE"}) {
    if (options_.contains(key)) crawler.settings().set(key, options_[key], crawl::kPrioritySpider);
  }
}

void CrawlSitemapLinkSpider::parse_urlset(const std::vector<web::SitemapEntry>& entries,
                                          crawl::Requests& follow) {
  for (const std::string& loc : web::iterloc(entries, sitemap_alternate_links)) {
    // Without is_follow_page the handler serves only as a filter: entries that match no rule are
    // skipped, and the callback is never run.
    const crawl::Callback* handler = page_callback(loc);
    if (!handler) continue;
    if (is_follow_page) {
      crawl::Request r;
      r.url = loc;
      r.callback = *handler;
      follow.push_back(std::move(r));
    } else {
      report(loc, marker("link", true));
    }
  }
}

void CrawlSitemapLinkSpider::handle_response(const crawl::Response& response) {
  try {
    // The report itself may raise. An interrupt is passed on, and other errors are logged and
    // reported once more; that second report is outside the try, so what it raises reaches the
    // caller.
    report(response.url, marker("link", false));
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    log(vorn_core::kError, "Failed to parse: %s", Json::array({response.url}));
    log(vorn_core::kError, "Failed to parse: %s", Json::array({e.what()}));
    report(response.url, marker("error link", false));
  }
}

void CrawlSitemapLinkSpider::follow_links(const crawl::Response& response, crawl::Requests& follow) {
  for (const std::string& link : absolute_links(response)) {
    // Unlike the base version, this leaves the request unmarked for the browser.
    crawl::Request r = page_request(link);
    r.url = response.follow(link).url;
    follow.push_back(std::move(r));
  }
}

}  // namespace vorn_tessary::downloader
