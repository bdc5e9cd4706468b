/*
 * Walks a site from its sitemap URLs down to its pages. Each response to a sitemap request is read
 * as robots.txt, a sitemap index or a URL set; the first two produce more sitemap requests, the
 * last page requests. Rules choose the callback for a page URL, and follow patterns choose which
 * nested sitemaps are fetched. Rule callbacks are resolved into a list parallel to the rules, and
 * the two must stay in step. Page responses go through parse, which reports first and then follows
 * links if asked to.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_reports.h"
#include "vorn_tessary/utils/html_dom.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/link_extractor.h"
#include "vorn_tessary/web/robots.h"

namespace vorn_tessary::downloader {

namespace {

// Follows Python's truth test: null, false, 0 and empty strings, lists or objects are false. A
// non-empty string is true whatever it says, so "false" and "0" both switch an option on.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

SitemapRule page_rule(std::string pattern, std::string callback) {
  SitemapRule rule;
  rule.pattern = UrlPattern(std::move(pattern));
  rule.callback = std::move(callback);
  return rule;
}

std::vector<SitemapRule> rules_option(const Json& options) {
  auto it = options.find("sitemap_rules");
  // A missing or null option gives one rule that matches every URL and calls parse. An empty list
  // is different: it gives no rules, so no page URL is accepted.
  if (it == options.end() || it->is_null()) return {page_rule("", "parse")};
  if (!it->is_array()) throw TypeError("\"sitemap_rules\" must be a list of (pattern, callback) pairs");
  std::vector<SitemapRule> out;
  for (const Json& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      throw TypeError("\"sitemap_rules\" must be a list of (pattern, callback) pairs");
    }
    out.push_back(page_rule(pair[0].get<std::string>(), pair[1].get<std::string>()));
  }
  return out;
}

std::vector<UrlPattern> follow_option(const Json& options) {
  auto it = options.find("sitemap_follow");
  // As with the rules, a missing or null option follows every nested sitemap, and an empty list
  // follows none.
  if (it == options.end() || it->is_null()) return {UrlPattern()};
  if (!it->is_array()) throw TypeError("\"sitemap_follow\" must be a list of patterns");
  std::vector<UrlPattern> out;
  for (const Json& p : *it) {
    if (!p.is_string()) throw TypeError("\"sitemap_follow\" must be a list of patterns");
    out.emplace_back(p.get<std::string>());
  }
  return out;
}

}  // namespace

UrlPattern::UrlPattern(std::string pattern, int flags) : text_(std::move(pattern)), flags_(flags) {
  // An empty pattern is not compiled, and found() takes the null pointer as a match for every URL.
  // Copies of a UrlPattern share one compiled expression.
  if (!text_.empty()) compiled_ = std::make_shared<const re::Pattern>(text_, flags_);
}

bool UrlPattern::found(std::string_view url) const {
  return !compiled_ || compiled_->search_span(url).has_value();
}

CrawlSitemapSpider::CrawlSitemapSpider(Json options) : PageSpider(std::move(options)) {
  cbs_ = rules_option(options_);
  follow_ = follow_option(options_);
  if (auto it = options_.find("sitemap_urls"); it != options_.end() && !it->is_null()) {
    // A single string is accepted as a list of one.
    if (it->is_string()) {
      sitemap_urls = {it->get<std::string>()};
    } else {
      sitemap_urls = it->get<std::vector<std::string>>();
    }
  }
  is_follow_page = truthy(options_.value("is_follow_page", Json()));
  sitemap_alternate_links = truthy(options_.value("sitemap_alternate_links", Json()));
  removed_components = options_.value("removed_components", Json());
}

Json CrawlSitemapSpider::custom_settings() const {
  Json settings = throttled_spider_settings(true);
  settings["ROBOTSTXT_OBEY"] = true;
  return settings;
}

crawl::Request CrawlSitemapSpider::sitemap_request(const std::string& url) {
  crawl::Request r{.url = url};
  // The callback holds a bare pointer to the spider, so the spider must outlive the requests it
  // hands out. The same holds for page_request and named_callback.
  r.callback = [this](const crawl::Response& response, crawl::Requests& follow) {
    parse_sitemap(response, follow);
  };
  return r;
}

crawl::Request CrawlSitemapSpider::page_request(const std::string& url) {
  crawl::Request r{.url = url};
  r.callback = [this](const crawl::Response& response, crawl::Requests& follow) { parse(response, follow); };
  return r;
}

void CrawlSitemapSpider::set_sitemap_rules(std::vector<SitemapRule> rules) {
  cbs_ = std::move(rules);
  // Clearing is needed because page_callback notices stale callbacks only by a difference in size;
  // new rules equal in number to the old would otherwise run the old callbacks.
  resolved_.clear();
}

crawl::Callback CrawlSitemapSpider::named_callback(const std::string& name) {
  // "parse" is the one name known here. Other handlers have to be given as a rule's callback_fn,
  // or resolving the rules raises ValueError.
  if (name == "parse") {
    return [this](const crawl::Response& response, crawl::Requests& follow) { parse(response, follow); };
  }
  throw ValueError("sitemap rule callback \"" + name + "\" is not a method of " + this->name());
}

void CrawlSitemapSpider::resolve_rules() {
  // Built aside and moved in at the end, so an unknown name that raises halfway leaves the earlier
  // list untouched. A rule's own function takes precedence over its callback name.
  std::vector<crawl::Callback> resolved;
  for (const SitemapRule& rule : cbs_) {
    resolved.push_back(rule.callback_fn ? rule.callback_fn : named_callback(rule.callback));
  }
  resolved_ = std::move(resolved);
}

void CrawlSitemapSpider::from_crawler(crawl::Crawler& crawler) {
  PageSpider::from_crawler(crawler);
  // Resolving now makes a bad callback name fail when the crawler is attached, not when the first
  // URL set arrives.
  resolve_rules();
}

const crawl::Callback* CrawlSitemapSpider::page_callback(const std::string& url) {
  // Covers use without a crawler and rules replaced since the last resolve.
  if (resolved_.size() != cbs_.size()) resolve_rules();
  for (size_t i = 0; i < cbs_.size(); ++i) {
    // The first matching rule wins, so narrow patterns must come before broad ones. The pointer
    // leads into resolved_ and holds only until the rules are resolved or replaced again.
    if (cbs_[i].pattern.found(url)) return &resolved_[i];
  }
  return nullptr;
}

bool CrawlSitemapSpider::follows_sitemap(const std::string& url) const {
  for (const UrlPattern& p : follow_) {
    if (p.found(url)) return true;
  }
  return false;
}

crawl::Requests CrawlSitemapSpider::start_requests() {
  crawl::Requests out;
  for (const std::string& url : sitemap_urls) out.push_back(sitemap_request(url));
  return out;
}

void CrawlSitemapSpider::parse(const crawl::Response& response, crawl::Requests& follow) {
  // The report comes first: if it raises, no links are queued from this page.
  handle_response(response);
  if (is_follow_page) follow_links(response, follow);
}

void CrawlSitemapSpider::handle_response(const crawl::Response& response) {
  report_page(*this, response, "Failed to parse: ");
}

std::vector<std::string> CrawlSitemapSpider::absolute_links(const crawl::Response& response) {
  // Links can only be read from text, so a binary answer raises before any parsing.
  if (response_kind(response) == web::ResponseType::kBinary) {
    throw RuntimeError("Response content isn't text");
  }
  std::vector<std::string> out;
  for (std::string& href : web::anchor_hrefs(*html::Document::parse(response.text()))) {
    const url::SplitResult parts = url::urlsplit(href);
    if (!parts.scheme.empty() && !parts.netloc.empty()) out.push_back(std::move(href));
  }
  return out;
}

void CrawlSitemapSpider::follow_links(const crawl::Response& response, crawl::Requests& follow) {
  for (const std::string& link : absolute_links(response)) {
    crawl::Request r = page_request(link);
    // page_request supplies the callback; the URL is then replaced by the one the response builds
    // for this link.
    r.url = response.follow(link).url;
    mark_for_browser(r.meta);
    follow.push_back(std::move(r));
  }
}

void CrawlSitemapSpider::parse_sitemap(const crawl::Response& response, crawl::Requests& follow) {
  // The response's URL decides, not its content. A URL with a query after "robots.txt" fails this
  // test and is read as a sitemap.
  if (response.url.ends_with("/robots.txt")) {
    parse_robots_txt(response, follow);
  } else {
    parse_sitemap_body(response, follow);
  }
}

void CrawlSitemapSpider::parse_robots_txt(const crawl::Response& response, crawl::Requests& follow) {
  for (const std::string& url : web::sitemap_urls_from_robots(response.text(), response.url)) {
    follow.push_back(sitemap_request(url));
  }
}

void CrawlSitemapSpider::parse_sitemap_body(const crawl::Response& response, crawl::Requests& follow) {
  size_t max_size = web::kDefaultSitemapMaxSize;
  if (crawler()) {
    // The crawl's own download limit also bounds the sitemap body. A value of 0 or below keeps the
    // default limit, as does running without a crawler.
    const long cap = crawler()->settings().get_int("DOWNLOAD_MAXSIZE");
    if (cap > 0) max_size = static_cast<size_t>(cap);
  }
  std::optional<std::string> body =
      web::get_sitemap_body(response_kind(response), response.url, response.body, max_size);
  // An unreadable sitemap costs a warning such as "<200 URL>" and queues nothing; it raises no
  // error, so requests already queued are unaffected.
  if (!body) {
    log(vorn_core::kWarning, "Ignoring invalid sitemap: %s",
        Json::array({"<" + std::to_string(response.status) + " " + response.url + ">"}));
    return;
  }
  const web::Sitemap sitemap(*body);
  // The filter sees the entries before any rule or follow pattern does. A root of another type
  // queues nothing and logs nothing.
  if (sitemap.type() == "sitemapindex") {
    parse_sitemap_index(sitemap_filter(sitemap.entries()), follow);
  } else if (sitemap.type() == "urlset") {
    parse_urlset(sitemap_filter(sitemap.entries()), follow);
  }
}

void CrawlSitemapSpider::parse_sitemap_index(const std::vector<web::SitemapEntry>& entries,
                                             crawl::Requests& follow) {
  for (const std::string& loc : web::iterloc(entries, sitemap_alternate_links)) {
    // A nested sitemap returns to parse_sitemap through its own request, so indexes may point to
    // further indexes without recursion here.
    if (follows_sitemap(loc)) follow.push_back(sitemap_request(loc));
  }
}

void CrawlSitemapSpider::parse_urlset(const std::vector<web::SitemapEntry>& entries,
                                      crawl::Requests& follow) {
  for (const std::string& loc : web::iterloc(entries, sitemap_alternate_links)) {
    const crawl::Callback* handler = page_callback(loc);
    if (!handler) continue;
    crawl::Request r;
    r.url = loc;
    // The callback is copied into the request, so replacing the rules later does not affect pages
    // already queued.
    r.callback = *handler;
    // Marked here because page URLs go through the browser, while the sitemap requests built above
    // carry no such mark.
    mark_for_browser(r.meta);
    follow.push_back(std::move(r));
  }
}

}  // namespace vorn_tessary::downloader
