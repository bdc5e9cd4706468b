// CrawlBaseSpider: follows links outward from its start URLs. The start
// pages are not reported; the links found on them (the class rule: a
// canonicalising LinkExtractor) become the first level, marked for a
// browser page source through their meta; every page of that level and
// below is reported through the page callback and its links are followed
// again over plain HTTP by follow_selected_urls(), level after level.
//   auto spider = std::make_shared<CrawlBaseSpider>(Json{{"start_urls", {url}}});
//   spider->callback = record;
//   crawl::Crawler(spider).crawl();
// The engine bounds the crawl: duplicates, allowed_domains, the URL guard
// on every followed link, DEPTH_LIMIT and CLOSESPIDER_PAGECOUNT (defaults
// that end an endless site). Options it reads: "start_urls",
// "allowed_domains", "custom_settings", "removed_components" (kept,
// unread). One crawl at a time.
#pragma once
#include <string>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"

namespace vorn_tessary::downloader {

class CrawlBaseSpider : public PageSpider {
 public:
  explicit CrawlBaseSpider(Json options = Json::object());

  std::string name() const override { return "crawl_spider"; }
  Json custom_settings() const override;
  // One GET per start URL through add_playwright(), filtered like any
  // other request; the answer goes to parse().
  crawl::Requests start_requests() override;
  // A start page: not reported; on an HTML page the rule's links become
  // requests handled by parse_web() and marked by add_playwright().
  void parse(const crawl::Response& response, crawl::Requests& follow) override;

  // The rule's request hook (start requests pass it too): adds
  // "playwright" and "playwright_page_methods" to the request's meta,
  // keeping what is there, and errback() as its errback.
  virtual void add_playwright(crawl::Request& request) const;
  // Closes the browser page a failed request kept open (a request that
  // asked for "playwright_include_page"); reports and logs nothing.
  static void errback(const crawl::Failure& failure);
  // Reports the page (its body when the content type holds "text/html",
  // else empty bytes; a failed report is logged as "Failed to parse web: "
  // and reported again with the error), then follows its links.
  virtual void parse_web(const crawl::Response& response, crawl::Requests& follow);
  // One plain request per link of the page, handled by parse_web().
  void follow_selected_urls(const crawl::Response& response, crawl::Requests& follow);

  Json removed_components;  // kept from the options; nothing reads it
};

}  // namespace vorn_tessary::downloader
