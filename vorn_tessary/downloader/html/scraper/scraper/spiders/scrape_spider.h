// ScrapeSpider: requests each start URL once (exempt from duplicate
// filtering), follows no links, and reports every response that reaches it
// through its page callback: the body of an HTML page, empty bytes for any
// other content, or the error met while reading the response's content
// type (logged as "Error parsing response: ...").
//   auto spider = std::make_shared<ScrapeSpider>(Json{{"start_urls", {url}}});
//   spider->callback = record;
//   crawl::Crawler(spider).crawl();
// Options it reads: "start_urls", "allowed_domains", "custom_settings"
// (applied at "spider" priority over its class table), "removed_components"
// (kept, unread). One crawl at a time.
#pragma once
#include <string>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"

namespace vorn_tessary::downloader {

class ScrapeSpider : public PageSpider {
 public:
  explicit ScrapeSpider(Json options = Json::object());

  std::string name() const override { return "scrape_spider"; }
  Json custom_settings() const override;
  void parse(const crawl::Response& response, crawl::Requests& follow) override;

  // The last "Content-Type" header (empty when absent), checked as UTF-8;
  // raises UnicodeDecodeError as Python's strict decoding would.
  static std::string get_content_type(const crawl::Response& response);

  Json removed_components;  // kept from the options; nothing reads it
};

}  // namespace vorn_tessary::downloader
