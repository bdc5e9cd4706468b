// CrawlSitemapLinkSpider: lists the page URLs of a site's sitemaps. It walks
// robots.txt files, sitemap indexes and URL sets as CrawlSitemapSpider does,
// but reports each listed URL with the text marker "link" without
// downloading it; with "is_follow_page" each listed page is downloaded
// over plain HTTP and reported with the bytes "link" ("error link" when
// that report failed), and its absolute links are followed the same way.
// No browser is used and robots.txt is not obeyed. The options "LOG_LEVEL"
// and "LOG_FILE" set the crawl's log at "spider" priority, over
// "custom_settings".
//   auto spider = std::make_shared<CrawlSitemapLinkSpider>(
//       Json{{"sitemap_urls", {site + "/sitemap.xml"}}});
//   spider->callback = [&](const std::string& url, PageContent c) { urls.push_back(url); };
//   crawl::Crawler(spider).crawl();
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.h"

namespace vorn_tessary::downloader {

class CrawlSitemapLinkSpider : public CrawlSitemapSpider {
 public:
  using CrawlSitemapSpider::CrawlSitemapSpider;

  std::string name() const override { return "crawl_sitemap_link_spider"; }
  Json custom_settings() const override;
  void from_crawler(crawl::Crawler& crawler) override;

  void parse_urlset(const std::vector<web::SitemapEntry>& entries, crawl::Requests& follow) override;
  void handle_response(const crawl::Response& response) override;
  void follow_links(const crawl::Response& response, crawl::Requests& follow) override;
};

}  // namespace vorn_tessary::downloader
