/*
 * Crawls outward from the start URLs by rules, each of which pairs a link extractor with an
 * optional page callback, request hook and follow flag. Rules come from the options or from
 * class_rules() and name their hooks; resolve_rules() turns the names into functions in resolved_,
 * which runs parallel to rules_ by index. requests_to_follow() makes requests from a page's links
 * and binds each to its rule's index, and rule_response() uses that index when the page arrives,
 * reports it and may extract links again. Whoever changes rules_ must clear or rebuild resolved_
 * too.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_spider.h"

#include <unordered_set>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_reports.h"

namespace vorn_tessary::downloader {

namespace {

// Built once on first use and shared; it also stands in for rules that have no extractor.
const web::LinkExtractor& canonical_links() {
  static const web::LinkExtractor extractor({.canonicalize = true});
  return extractor;
}

web::ExtractedLinks page_links(const web::LinkExtractor& extractor, const crawl::Response& response) {
  // A response without the header passes an empty type on to the extractor.
  const std::string* type = response.header("Content-Type");
  return extractor.extract_links(response.url, type ? *type : std::string(), response.body);
}

// Accepts "/a" as well as ["/a", "/b"], always giving a list. A missing or null key gives an empty
// one, while a number, or a list holding one, raises TypeError.
std::vector<std::string> one_or_many(const Json& rule, const char* key) {
  auto it = rule.find(key);
  if (it == rule.end() || it->is_null()) return {};
  if (it->is_string()) return {it->get<std::string>()};
  if (!it->is_array()) throw TypeError(std::string("rule option \"") + key + "\" must be a string or a list");
  std::vector<std::string> out;
  for (const Json& v : *it) {
    if (!v.is_string()) throw TypeError(std::string("rule option \"") + key + "\" must hold strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A missing or null key gives an empty name, which resolve_rules() takes as no hook. Whether a
// method of that name exists is checked only there.
std::string hook_name(const Json& rule, const char* key) {
  auto it = rule.find(key);
  if (it == rule.end() || it->is_null()) return {};
  if (!it->is_string()) throw TypeError(std::string("rule option \"") + key + "\" must name a method");
  return it->get<std::string>();
}

}  // namespace

std::vector<CrawlRule> rules_from_json(const Json& rules) {
  if (!rules.is_array()) throw TypeError("\"rules\" must be a list of rules");
  std::vector<CrawlRule> out;
  for (const Json& r : rules) {
    if (!r.is_object()) throw TypeError("a rule must be a mapping");
    web::LinkExtractorOptions links;
    links.canonicalize = r.value("canonicalize", false);
    links.allow = one_or_many(r, "allow");
    links.deny = one_or_many(r, "deny");
    links.allow_domains = one_or_many(r, "allow_domains");
    links.deny_domains = one_or_many(r, "deny_domains");
    CrawlRule rule;
    rule.link_extractor = std::make_shared<const web::LinkExtractor>(std::move(links));
    rule.callback = hook_name(r, "callback");
    rule.process_request = hook_name(r, "process_request");
    // Left unset when missing or null, so that resolve_rules() can tell "not given" from an
    // explicit false.
    if (auto it = r.find("follow"); it != r.end() && !it->is_null()) rule.follow = it->get<bool>();
    out.push_back(std::move(rule));
  }
  return out;
}

std::vector<CrawlRule> CrawlBaseSpider::class_rules() {
  CrawlRule rule;
  rule.callback = "parse_web";
  rule.process_request = "add_playwright";
  return {std::move(rule)};
}

CrawlBaseSpider::CrawlBaseSpider(Json options) : PageSpider(std::move(options)) {
  // Reads options_, the base class's copy, because the parameter has been moved from.
  removed_components = options_.value("removed_components", Json());
  auto it = options_.find("rules");
  // An explicit empty list is respected and leaves the spider without rules; only a missing or
  // null option brings in the class's own.
  rules_ = it == options_.end() || it->is_null() ? class_rules() : rules_from_json(*it);
}

void CrawlBaseSpider::set_rules(std::vector<CrawlRule> rules) {
  rules_ = std::move(rules);
  // Forces a new resolution. requests_to_follow() compares only the sizes, so without this a new
  // set of equal length would run with the old hooks.
  resolved_.clear();
}

crawl::Callback CrawlBaseSpider::named_callback(const std::string& name) {
  if (name == "parse_web") {
    return [this](const crawl::Response& page, crawl::Requests& next) { parse_web(page, next); };
  }
  if (name == "parse") {
    return [this](const crawl::Response& page, crawl::Requests& next) { parse(page, next); };
  }
  // Names are matched against a fixed list, so a new hook method needs a branch here before a rule
  // can name it.
  throw ValueError("rule callback \"" + name + "\" is not a method of " + this->name());
}

RequestHook CrawlBaseSpider::named_request_hook(const std::string& name) {
  if (name == "add_playwright") {
    return [this](crawl::Request& request, const crawl::Response&) {
      add_playwright(request);
      // True keeps the request; a hook that returns false makes requests_to_follow() drop it.
      return true;
    };
  }
  throw ValueError("rule process_request \"" + name + "\" is not a method of " + this->name());
}

void CrawlBaseSpider::resolve_rules() {
  // Filled on the side and moved in at the end, so an unknown name that raises midway leaves
  // resolved_ as it was.
  std::vector<ResolvedRule> resolved;
  for (const CrawlRule& rule : rules_) {
    ResolvedRule r;
    // A given function wins over a name; with neither, the callback stays empty and
    // rule_response() skips it.
    r.callback = rule.callback_fn        ? rule.callback_fn
                 : rule.callback.empty() ? crawl::Callback()
                                         : named_callback(rule.callback);
    r.process_request = rule.process_request_fn        ? rule.process_request_fn
                        : rule.process_request.empty() ? RequestHook()
                                                       : named_request_hook(rule.process_request);
    // Without an explicit flag, a rule that has a callback does not follow further and one without
    // does. An explicit value wins either way.
    r.follow = rule.follow.value_or(!rule.has_callback());
    resolved.push_back(std::move(r));
  }
  resolved_ = std::move(resolved);
}

void CrawlBaseSpider::from_crawler(crawl::Crawler& crawler) {
  PageSpider::from_crawler(crawler);
  // Resolving here makes a misspelled hook name fail while the crawl is being set up.
  resolve_rules();
}

Json CrawlBaseSpider::custom_settings() const {
  // The navigation timeout is in milliseconds and DOWNLOAD_TIMEOUT in seconds, so both come to
  // three minutes; change them together.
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
    // Start requests pass through no rule, so the browser mark has to be set here.
    add_playwright(r);
    out.push_back(std::move(r));
  }
  return out;
}

void CrawlBaseSpider::add_playwright(crawl::Request& request) const {
  mark_for_browser(request.meta);
  // Replaces any errback the request already had.
  request.errback = [](const crawl::Failure& failure, crawl::Requests&) { errback(failure); };
}

void CrawlBaseSpider::errback(const crawl::Failure& failure) {
  // A failed request never reaches a page callback, so its browser page is closed here; left open,
  // it would count against the limit of pages per context. There may be no page at all.
  if (failure.page) failure.page->close();
}

void CrawlBaseSpider::parse(const crawl::Response& response, crawl::Requests& follow) {
  requests_to_follow(response, follow);
}

void CrawlBaseSpider::requests_to_follow(const crawl::Response& response, crawl::Requests& follow) {
  if (response_kind(response) != web::ResponseType::kHtml) return;
  // Covers rules replaced since the last resolution; the loop below indexes both vectors with i.
  if (resolved_.size() != rules_.size()) resolve_rules();
  // Shared by all rules for this one response: a link that two rules extract belongs to the
  // earlier one.
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < rules_.size(); ++i) {
    const web::LinkExtractor& extractor =
        rules_[i].link_extractor ? *rules_[i].link_extractor : canonical_links();
    for (std::string& link : page_links(extractor, response).urls) {
      if (!seen.insert(link).second) continue;
      // Captures the index, not a reference to the rule, since rules_ may be replaced before the
      // page arrives.
      crawl::Request r = response.follow(link, [this, i](const crawl::Response& page, crawl::Requests& next) {
        rule_response(i, page, next);
      });
      // The link is already in seen, so one refused by this hook is not offered to later rules.
      if (resolved_[i].process_request && !resolved_[i].process_request(r, response)) continue;
      follow.push_back(std::move(r));
    }
  }
}

void CrawlBaseSpider::rule_response(size_t rule, const crawl::Response& response, crawl::Requests& follow) {
  if (rule >= resolved_.size()) return;  // the rules changed under a crawl
  // Copied: a callback may replace the rules.
  const ResolvedRule current = resolved_[rule];
  if (current.callback) current.callback(response, follow);
  // Runs after the callback, so requests made by the callback come first in follow.
  if (current.follow) requests_to_follow(response, follow);
}

void CrawlBaseSpider::parse_web(const crawl::Response& response, crawl::Requests& follow) {
  report_page(*this, response, "Failed to parse web: ");  // raising twice ends this page
  follow_selected_urls(response, follow);
}

// Goes around the rules: every link found by the canonical extractor leads straight back to
// parse_web(), with no request hook applied.
void CrawlBaseSpider::follow_selected_urls(const crawl::Response& response, crawl::Requests& follow) {
  for (const std::string& link : page_links(canonical_links(), response).urls) {
    follow.push_back(response.follow(
        link, [this](const crawl::Response& page, crawl::Requests& next) { parse_web(page, next); }));
  }
}

}  // namespace vorn_tessary::downloader
