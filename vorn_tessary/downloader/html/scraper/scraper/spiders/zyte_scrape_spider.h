// ZyteScrapeSpider: the page spider that fetches through the Zyte API. Each
// start URL is requested once (duplicates filtered) with meta
// "zyte_api_automap" {"browserHtml": true}, so the service answers the
// browser-rendered page, and every response that reaches it is reported
// through the page callback as (URL, body) whatever its content type. Its
// class table sends both schemes to the Zyte handler
// (crawl/zyte_download_handler.h); the option "zyte_api_key" becomes the
// setting ZYTE_API_KEY, over one a "custom_settings" option gives.
//   auto spider = std::make_shared<ZyteScrapeSpider>(
//       Json{{"start_urls", {url}}, {"zyte_api_key", key}});
//   spider->callback = record;
//   crawl::Crawler(spider).crawl();
// One crawl at a time.
#pragma once
#include <string>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"

namespace vorn_tessary::downloader {

class ZyteScrapeSpider : public ScrapeSpider {
 public:
  using ScrapeSpider::ScrapeSpider;

  std::string name() const override { return "zyte_scrape_spider"; }
  Json custom_settings() const override { return class_settings(); }
  void from_crawler(crawl::Crawler& crawler) override;
  crawl::Requests start_requests() override { return requests_for(*this); }
  void parse(const crawl::Response& response, crawl::Requests& follow) override;

  // The class table.
  static Json class_settings();
  // What the hooks do, for a spider of another class that stands in for
  // this one (a Python subclass): the key into the crawl's settings (and
  // the handler registered), then the start requests of `spider`'s
  // start_urls, stopping with a logged error at the first URL without a
  // scheme; then the report of one response.
  static void apply_key(const PageSpider& spider, crawl::Crawler& crawler);
  static crawl::Requests requests_for(const PageSpider& spider);
  static void report(const PageSpider& spider, const crawl::Response& response);
};

}  // namespace vorn_tessary::downloader
