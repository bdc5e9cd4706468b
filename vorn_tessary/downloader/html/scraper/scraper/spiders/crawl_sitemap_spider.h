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
// Which listed URLs are requested: "sitemap_rules" (pairs of a regular
// expression and a hook name, default [["", "parse"]]: the first rule whose
// pattern is found in a page URL handles it) and "sitemap_follow" (the
// patterns a sub-sitemap URL must contain one of, default [""]); an empty
// pattern matches every URL, a bad one raises ValueError at construction.
// An index that lists itself is a duplicate request; nesting ends at
// DEPTH_LIMIT and the count at CLOSESPIDER_PAGECOUNT. Every hook is
// virtual: CrawlSitemapLinkSpider replaces some of them. One crawl at a time.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"
#include "vorn_tessary/web/sitemap.h"

namespace vorn_tessary::re {
class Pattern;
}

namespace vorn_tessary::downloader {

// A regular expression searched in a URL (Python syntax and flags);
// compiled once, shared by copies. The empty pattern matches every URL.
class UrlPattern {
 public:
  explicit UrlPattern(std::string pattern = "", int flags = 0);
  bool found(std::string_view url) const;
  const std::string& text() const { return text_; }
  int flags() const { return flags_; }

 private:
  std::string text_;
  int flags_ = 0;
  std::shared_ptr<const re::Pattern> compiled_;  // null for the empty pattern
};

// A page rule of a sitemap spider: the URLs it takes and the hook that
// handles their pages (by name, resolved when the crawl starts, or given).
struct SitemapRule {
  UrlPattern pattern;
  std::string callback;
  crawl::Callback callback_fn;  // wins over the name
};

class CrawlSitemapSpider : public PageSpider {
 public:
  explicit CrawlSitemapSpider(Json options = Json::object());

  std::string name() const override { return "crawl_sitemap_spider"; }
  Json custom_settings() const override;
  // One plain request per sitemap URL, in order, handled by parse_sitemap().
  crawl::Requests start_requests() override;
  // A listed page: reported, then its links followed with "is_follow_page".
  void parse(const crawl::Response& response, crawl::Requests& follow) override;
  // Resolves the page rules' hook names before the first request.
  void from_crawler(crawl::Crawler& crawler) override;

  virtual void handle_response(const crawl::Response& response);
  virtual void follow_links(const crawl::Response& response, crawl::Requests& follow);
  virtual void parse_sitemap(const crawl::Response& response, crawl::Requests& follow);
  virtual void parse_robots_txt(const crawl::Response& response, crawl::Requests& follow);
  virtual void parse_sitemap_body(const crawl::Response& response, crawl::Requests& follow);
  // The entries of one parsed sitemap that the spider walks; all of them
  // unless a subclass filters.
  virtual std::vector<web::SitemapEntry> sitemap_filter(std::vector<web::SitemapEntry> entries) {
    return entries;
  }
  virtual void parse_sitemap_index(const std::vector<web::SitemapEntry>& entries, crawl::Requests& follow);
  virtual void parse_urlset(const std::vector<web::SitemapEntry>& entries, crawl::Requests& follow);

  std::vector<std::string> sitemap_urls;
  bool is_follow_page = false;
  bool sitemap_alternate_links = false;
  Json removed_components;  // kept from the options; nothing reads it

  // The page rules (`_cbs`) and sub-sitemap patterns (`_follow`). Hook
  // names are resolved by the next crawl, or at once by resolve_rules();
  // an unknown name raises ValueError then.
  const std::vector<SitemapRule>& sitemap_rules() const { return cbs_; }
  const std::vector<UrlPattern>& sitemap_follow() const { return follow_; }
  void set_sitemap_rules(std::vector<SitemapRule> rules);
  void set_sitemap_follow(std::vector<UrlPattern> patterns) { follow_ = std::move(patterns); }
  void resolve_rules();

 protected:
  // A hook by the name a page rule gives: "parse"; raises ValueError for
  // another name.
  virtual crawl::Callback named_callback(const std::string& name);
  // The callback of the first page rule whose pattern is found in `url`;
  // none when no rule takes it.
  const crawl::Callback* page_callback(const std::string& url);
  // Whether a sub-sitemap URL is followed (`_follow`).
  bool follows_sitemap(const std::string& url) const;
  // A request handled by this spider's parse_sitemap() or parse().
  crawl::Request sitemap_request(const std::string& url);
  crawl::Request page_request(const std::string& url);
  // The page's <a href> values that have both a scheme and a host, as
  // written; raises NotSupported for a response that is not text.
  static std::vector<std::string> absolute_links(const crawl::Response& response);

 private:
  std::vector<SitemapRule> cbs_;
  std::vector<UrlPattern> follow_;
  std::vector<crawl::Callback> resolved_;  // one per rule; empty until resolved
};

}  // namespace vorn_tessary::downloader
