// PlaywrightScrapeSpider: the page spider for pages that scripts build. Each
// start URL is requested once (duplicates dropped) through the crawl's
// browser download handler, left to run for 5000 ms after loading, and the
// rendered document is reported as ScrapeSpider reports a page.
//   auto spider = std::make_shared<PlaywrightScrapeSpider>(Json{{"start_urls", {url}}});
//   spider->callback = record;
//   crawl::Crawler(spider).crawl();
// A start URL without a scheme ends the start requests there (logged);
// everything else is ScrapeSpider's. One crawl at a time.
#pragma once
#include <string>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"

namespace vorn_tessary::downloader {

class PlaywrightScrapeSpider : public ScrapeSpider {
 public:
  using ScrapeSpider::ScrapeSpider;

  std::string name() const override { return "playwright_scrape_spider"; }
  Json custom_settings() const override;
  crawl::Requests start_requests() override;
};

}  // namespace vorn_tessary::downloader
