// CrawlSitemapSpider: starts from sitemap URLs (a URL ending in
// "/robots.txt" is read for its Sitemap lines), walks sitemap indexes and
// URL sets (gzip ones inflated under DOWNLOAD_MAXSIZE), requests every
// listed page (and its alternates when "sitemap_alternate_links" is set)
// marked for a browser page source, and reports each page through the page
// callback: its body when the Content-Type holds "text/html", else empty
// bytes, or the error met. With "is_follow_page" the absolute links of
// each page are requested and reported the same way.
//   auto spider = std::make_shared<CrawlSitemapSpider>(
//       Json{{"sitemap_urls", {site + "/robots.txt"}}});
//   spider->callback = record;
//   crawl::Crawler(spider).crawl();
// An index that lists itself is a duplicate request; nesting ends at
// DEPTH_LIMIT and the count at CLOSESPIDER_PAGECOUNT. Every hook is
// virtual: CrawlSitemapLinkSpider replaces some of them. One crawl at a time.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"
#include "vorn_tessary/web/sitemap.h"

namespace vorn_tessary::downloader {

class CrawlSitemapSpider : public PageSpider {
 public:
  explicit CrawlSitemapSpider(Json options = Json::object());

  std::string name() const override { return "crawl_sitemap_spider"; }
  Json custom_settings() const override;
  // One plain request per sitemap URL, in order, handled by parse_sitemap().
  crawl::Requests start_requests() override;
  // A listed page: reported, then its links followed with "is_follow_page".
  void parse(const crawl::Response& response, crawl::Requests& follow) override;

  virtual void handle_response(const crawl::Response& response);
  virtual void follow_links(const crawl::Response& response, crawl::Requests& follow);
  virtual void parse_sitemap(const crawl::Response& response, crawl::Requests& follow);
  virtual void parse_robots_txt(const crawl::Response& response, crawl::Requests& follow);
  virtual void parse_sitemap_body(const crawl::Response& response, crawl::Requests& follow);
  virtual void parse_sitemap_index(const std::vector<web::SitemapEntry>& entries, crawl::Requests& follow);
  virtual void parse_urlset(const std::vector<web::SitemapEntry>& entries, crawl::Requests& follow);

  std::vector<std::string> sitemap_urls;
  bool is_follow_page = false;
  bool sitemap_alternate_links = false;
  Json removed_components;  // kept from the options; nothing reads it

 protected:
  // A request handled by this spider's parse_sitemap() or parse().
  crawl::Request sitemap_request(const std::string& url);
  crawl::Request page_request(const std::string& url);
  // The page's <a href> values that have both a scheme and a host, as
  // written; raises NotSupported for a response that is not text.
  static std::vector<std::string> absolute_links(const crawl::Response& response);
};

}  // namespace vorn_tessary::downloader
