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
// "allowed_domains", "rules" (see rules_from_json), "custom_settings",
// "removed_components" (kept, unread). One crawl at a time.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"
#include "vorn_tessary/web/link_extractor.h"

namespace vorn_tessary::downloader {

// A request hook: adjusts a rule's request (`source` is the page the link
// came from); answering false drops the request.
using RequestHook = std::function<bool(crawl::Request& request, const crawl::Response& source)>;

// One link rule: which links of a page it takes, the hook that handles
// their pages and the hook each of its requests passes through. Hooks are
// named (a spider method, resolved when the crawl starts) or given as
// functions, which win over names.
struct CrawlRule {
  std::shared_ptr<const web::LinkExtractor> link_extractor;  // null: every link, canonicalised
  std::string callback;                                      // "" with no callback_fn: no callback
  std::string process_request;                               // "" with no process_request_fn: none
  std::optional<bool> follow;  // unset: follow the links of the rule's pages when it has no callback
  crawl::Callback callback_fn;
  RequestHook process_request_fn;

  bool has_callback() const { return callback_fn || !callback.empty(); }
};

// Rules from JSON: an array of objects with the LinkExtractor options
// "allow", "deny", "allow_domains", "deny_domains" (a string or a list),
// "canonicalize", and "callback", "process_request" (hook names),
// "follow". Raises ValueError for a bad pattern, TypeError for a bad shape.
std::vector<CrawlRule> rules_from_json(const Json& rules);

class CrawlBaseSpider : public PageSpider {
 public:
  explicit CrawlBaseSpider(Json options = Json::object());

  std::string name() const override { return "crawl_spider"; }
  Json custom_settings() const override;
  // One GET per start URL through add_playwright(), filtered like any
  // other request; the answer goes to parse().
  crawl::Requests start_requests() override;
  // A start page: not reported; on an HTML page each rule's links become
  // requests (with the class rule: handled by parse_web() and marked by
  // add_playwright()).
  void parse(const crawl::Response& response, crawl::Requests& follow) override;
  // Resolves the rules' hook names before the first request.
  void from_crawler(crawl::Crawler& crawler) override;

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

  // The rules the crawl applies (the class rule unless the option "rules"
  // or set_rules() gave others). Hook names are resolved by the next crawl,
  // or at once by resolve_rules(); an unknown name raises ValueError then.
  const std::vector<CrawlRule>& rules() const { return rules_; }
  void set_rules(std::vector<CrawlRule> rules);
  void resolve_rules();
  // The class rule: every link, canonicalised, to parse_web() through
  // add_playwright().
  static std::vector<CrawlRule> class_rules();

  Json removed_components;  // kept from the options; nothing reads it

 protected:
  // A hook by the name a rule gives: "parse_web" and "parse" (callbacks),
  // "add_playwright" (request hook). Raises ValueError for another name.
  virtual crawl::Callback named_callback(const std::string& name);
  virtual RequestHook named_request_hook(const std::string& name);

 private:
  struct ResolvedRule {
    crawl::Callback callback;
    RequestHook process_request;
    bool follow = false;
  };
  // Each rule's links of an HTML page as requests, each link once.
  void requests_to_follow(const crawl::Response& response, crawl::Requests& follow);
  void rule_response(size_t rule, const crawl::Response& response, crawl::Requests& follow);

  std::vector<CrawlRule> rules_;
  std::vector<ResolvedRule> resolved_;  // empty until resolved
};

}  // namespace vorn_tessary::downloader
