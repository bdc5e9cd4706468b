#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_spider.h"

#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_reports.h"
#include "vorn_tessary/web/link_extractor.h"

namespace vorn_tessary::downloader {

namespace {

web::ExtractedLinks page_links(const crawl::Response& response) {
  static const web::LinkExtractor extractor({.canonicalize = true});
  const std::string* type = response.header("Content-Type");
  return extractor.extract_links(response.url, type ? *type : std::string(), response.body);
}

}  // namespace

CrawlBaseSpider::CrawlBaseSpider(Json options) : PageSpider(std::move(options)) {
  removed_components = options_.value("removed_components", Json());
}

Json CrawlBaseSpider::custom_settings() const {
  return {{"LOG_LEVEL", "INFO"},
          {"DOWNLOAD_HANDLERS", browser_download_handlers()},
          {"PLAYWRIGHT_LAUNCH_OPTIONS", {{"headless", true}}},
          {"TWISTED_REACTOR", kAsyncioReactor},
          {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 8},
          {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000},
          {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
          {"CONCURRENT_REQUESTS", 100},
          {"DNS_TIMEOUT", 180},
          {"RETRY_TIMES", 2},
          {"FEED_EXPORT_ENCODING", "utf-8"},
          {"FILE_DIRECTORY_NAME", "files"},
          {"DOWNLOAD_TIMEOUT", 180}};
}

crawl::Requests CrawlBaseSpider::start_requests() {
  crawl::Requests out;
  for (const std::string& url : start_urls) {
    crawl::Request r{.url = url};
    add_playwright(r);
    out.push_back(std::move(r));
  }
  return out;
}

void CrawlBaseSpider::add_playwright(crawl::Request& request) const {
  mark_for_browser(request.meta);
  request.errback = [](const crawl::Failure& failure, crawl::Requests&) { errback(failure); };
}

void CrawlBaseSpider::errback(const crawl::Failure& failure) {
  if (failure.page) failure.page->close();
}

void CrawlBaseSpider::parse(const crawl::Response& response, crawl::Requests& follow) {
  if (response_kind(response) != web::ResponseType::kHtml) return;
  for (const std::string& link : page_links(response).urls) {
    crawl::Request r = response.follow(link, [this](const crawl::Response& page, crawl::Requests& next) {
      parse_web(page, next);
    });
    add_playwright(r);
    follow.push_back(std::move(r));
  }
}

void CrawlBaseSpider::parse_web(const crawl::Response& response, crawl::Requests& follow) {
  report_page(*this, response, "Failed to parse web: ");  // raising twice ends this page
  follow_selected_urls(response, follow);
}

void CrawlBaseSpider::follow_selected_urls(const crawl::Response& response, crawl::Requests& follow) {
  for (const std::string& link : page_links(response).urls) {
    follow.push_back(response.follow(link, [this](const crawl::Response& page, crawl::Requests& next) {
      parse_web(page, next);
    }));
  }
}

}  // namespace vorn_tessary::downloader
