/*
 * Runs the link-following spider against a scripted site and checks which pages are reported, in
 * what form, and which are not fetched. Apart from the last test, the crawls give an empty
 * DOWNLOAD_HANDLERS and so run over plain HTTP. Callbacks store their results in locals by
 * reference, which holds because crawl() has finished before the results are read. Where no crawl
 * is needed, parse() and parse_web() are called directly on a hand-made response.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_spider.h"

#include <map>

#include <gtest/gtest.h>

#include "testing/child_processes.h"
#include "testing/scripted_site.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/engine.h"

namespace vorn_tessary::downloader {
namespace {

using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

// Sends the Content-Type exactly as given, so a test can vary its case or put a byte in it that is
// not valid UTF-8.
SiteAnswer crawled_page(const char* type, std::string body) {
  return SiteAnswer{200, {{"Content-Type", type}}, std::move(body), 0, false};
}

// `order` gains an entry for each report, while `reports` keeps just the latest content per path.
// Equal sizes therefore mean that no path was reported twice.
struct CrawlRun {
  std::map<std::string, PageContent> reports;  // by path
  std::vector<std::string> order;
  crawl::CrawlStats stats;
};

// Returns once the crawl is over. `site.url()` ends without a slash, so cutting its length off a
// page URL leaves a path such as "/a"; this works only for pages of the site itself.
CrawlRun crawl_from(const ScriptedSite& site, const std::string& path, Json settings = Json::object(),
                    Json options = Json::object()) {
  options["start_urls"] = Json::array({site.url() + path});
  // The spider's own logic, over plain HTTP; the browser path has a test of its own.
  Json custom = {
      {"LOG_LEVEL", "CRITICAL"}, {"CONCURRENT_REQUESTS", 1}, {"DOWNLOAD_HANDLERS", Json::object()}};
  // The caller's settings go on last and win key by key: {"CONCURRENT_REQUESTS", 8} replaces the 1
  // above and leaves the log level alone.
  for (const auto& [k, v] : settings.items()) custom[k] = v;
  options["custom_settings"] = custom;
  auto spider = std::make_shared<CrawlBaseSpider>(options);
  CrawlRun run;
  spider->callback = [&](const std::string& url, PageContent content) {
    const std::string path = url.substr(site.url().size());
    run.order.push_back(path);
    run.reports[path] = std::move(content);
  };
  crawl::Crawler crawler(spider);
  crawler.crawl();
  run.stats = crawler.stats();
  return run;
}

TEST(CrawlBaseSpider, ReportsEveryLevelBelowTheStartPagesOnce) {
  std::string other_host;  // the same server named "localhost": a private target never given
  std::string page_a;
  ScriptedSite site([&](const SiteRequest& r) {
    if (r.path == "/") {
      return SiteAnswer::html(
          R"(<a href="/a">a</a><a href="/a#x">again</a><a href="/">self</a>)"
          R"(<a href="/pdf">p</a><a href="/doc.pdf">ignored</a>)"
          R"(<a href="/bad">b</a><a href="/gone">g</a>)"
          R"(<a href="file:///etc/hostname">file</a><a href="ftp://127.0.0.1/x">ftp</a>)");
    }
    if (r.path == "/a") return crawled_page("text/html; charset=utf-8", page_a);
    if (r.path == "/b") return crawled_page("TEXT/HTML", R"(<a href="/c">c</a>)");
    if (r.path == "/c") return crawled_page("application/xhtml+xml", "<html/>");
    if (r.path == "/pdf") return crawled_page("application/pdf", R"(<a href="/from-pdf">f</a>)");
    if (r.path == "/from-pdf") return SiteAnswer{200, {}, "untyped", 0, false};
    // A lone 0xE9 opens a three-byte UTF-8 sequence that is not completed, so reading the content
    // type raises before any bytes are reported. The page gets its error report and its link is
    // still followed, which is how /after-bad is reached.
    if (r.path == "/bad") return crawled_page("text/html; charset=caf\xe9", R"(<a href="/after-bad">n</a>)");
    if (r.path == "/after-bad") return crawled_page("text/html", "after");
    return SiteAnswer::of(404);
  });
  // The port is known only once the site exists, so both strings are filled after the handler has
  // captured them by reference and before the first request. The port is the text after the last
  // colon.
  other_host = "http://localhost:" + site.url().substr(site.url().rfind(':') + 1) + "/elsewhere";
  page_a = R"(<a href="/b">b</a><a href="/">home</a><a href=")" + other_host + R"(">o</a>)";

  CrawlRun run = crawl_from(site, "/");
  // The start page is never reported, even though a page links back to it.
  EXPECT_FALSE(run.reports.count("/"));
  EXPECT_EQ(run.reports.at("/a").bytes, page_a);
  // Only "text/html" (as written) keeps the body; links are followed all the same.
  for (const char* empty : {"/b", "/c", "/pdf", "/from-pdf"}) {
    // /b fails on case alone, /c and /pdf name other types, and /from-pdf has no Content-Type at
    // all.
    ASSERT_TRUE(run.reports.count(empty)) << empty;
    EXPECT_EQ(run.reports.at(empty).bytes, "") << empty;
    EXPECT_FALSE(run.reports.at(empty).error) << empty;
  }
  ASSERT_TRUE(run.reports.at("/bad").error);
  EXPECT_THROW(std::rethrow_exception(run.reports.at("/bad").error), UnicodeDecodeError);
  EXPECT_EQ(run.reports.at("/after-bad").bytes, "after");
  // A 404 is no report; duplicates fetched once; ignored extensions and the
  // private host named only by a page are never fetched.
  EXPECT_FALSE(run.reports.count("/gone"));
  EXPECT_EQ(site.hits("/a"), 1);
  // The one hit is the start request itself; the links to "/" on the start page and on /a are
  // dropped as duplicates.
  EXPECT_EQ(site.hits("/"), 1);
  EXPECT_EQ(site.hits("/doc.pdf"), 0);
  EXPECT_EQ(site.hits("/elsewhere"), 0);
  EXPECT_EQ(run.order.size(), run.reports.size());
  // The extractor takes file: and ftp: links as Scrapy's does; the crawl
  // refuses them: no file is read, nothing is reported for them.
  for (const std::string& path : run.order) {
    EXPECT_EQ(path.find("hostname"), std::string::npos) << path;
    EXPECT_EQ(path.find("ftp"), std::string::npos) << path;
  }
  EXPECT_GE(run.stats.failures, 2u);
}

TEST(CrawlBaseSpider, FailingCallbackIsCalledAgainWithItsErrorAndThenStopsThePage) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") return SiteAnswer::html(R"(<a href="/a">a</a>)");
    if (r.path == "/a") return SiteAnswer::html(R"(<a href="/b">b</a>)");
    return SiteAnswer::html("b");
  });
  // With one raise, /a gives a normal report (false) and an error report (true), then its link
  // leads to /b (false). When the error report raises too, the exception leaves before the links
  // are followed and /b is not requested.
  for (bool raise_twice : {false, true}) {
    auto spider = std::make_shared<CrawlBaseSpider>(
        Json{{"start_urls", {site.url() + "/"}},
             {"custom_settings", {{"LOG_LEVEL", "CRITICAL"}, {"DOWNLOAD_HANDLERS", Json::object()}}}});
    std::vector<bool> calls;  // true: an error report
    spider->callback = [&](const std::string& url, PageContent content) {
      calls.push_back(bool(content.error));
      if (url.ends_with("/a") && (!content.error || raise_twice)) throw ValueError("store full");
    };
    crawl::Crawler(spider).crawl();
    if (raise_twice) {
      EXPECT_EQ(calls, (std::vector<bool>{false, true})) << "links of /a are not followed";
    } else {
      EXPECT_EQ(calls, (std::vector<bool>{false, true, false}));
    }
  }
}

TEST(CrawlBaseSpider, EndlessSiteEndsAtTheDepthAndPageLimits) {
  // Every page links to two new ones.
  ScriptedSite site([](const SiteRequest& r) {
    // Paths grow by one digit a level: /x links to /x0 and /x1, /x0 to /x00 and /x01. No URL
    // repeats, so the duplicate filter cannot end the crawl.
    const std::string n = r.path.substr(1);
    return SiteAnswer::html("<a href=\"/" + n + "0\">l</a><a href=\"/" + n + "1\">r</a>");
  });
  CrawlRun deep = crawl_from(site, "/x", {{"DEPTH_LIMIT", 3}, {"CONCURRENT_REQUESTS", 8}});
  EXPECT_EQ(deep.reports.size(), 2u + 4u + 8u);  // levels 1 to 3 below the start page
  // The 8 pages of level 3 still link on; requests for level 4 are counted here instead of being
  // fetched.
  EXPECT_GT(deep.stats.too_deep, 0u);
  CrawlRun counted = crawl_from(site, "/y", {{"CLOSESPIDER_PAGECOUNT", 20}, {"CONCURRENT_REQUESTS", 8}});
  EXPECT_EQ(counted.stats.finish_reason, "closespider_pagecount");
  // Reaching the limit does not take back requests already running, so up to 8 concurrent ones may
  // still be reported on top of the 20.
  EXPECT_LE(counted.reports.size(), 20u + 8u);
  // The class alone bounds nothing; the engine's defaults do.
  crawl::Crawler defaults(std::make_shared<CrawlBaseSpider>());
  EXPECT_GT(defaults.settings().get_int("DEPTH_LIMIT"), 0);
  EXPECT_GT(defaults.settings().get_int("CLOSESPIDER_PAGECOUNT"), 0);
  EXPECT_EQ(defaults.settings().get_int("CONCURRENT_REQUESTS"), 100);
}

TEST(CrawlBaseSpider, MarksStartAndRuleRequestsForTheBrowserButNotDeeperOnes) {
  CrawlBaseSpider spider(Json{{"start_urls", {"http://127.0.0.1:1/s"}}});
  crawl::Requests start = spider.start_requests();
  ASSERT_EQ(start.size(), 1u);
  EXPECT_FALSE(start[0].dont_filter);
  EXPECT_EQ(start[0].meta["playwright"], true);
  EXPECT_EQ(start[0].meta["playwright_page_methods"][0]["args"], Json::array({5000}));

  crawl::Response page;
  page.url = "http://127.0.0.1:1/s";
  page.headers = {{"Content-Type", "text/html"}};
  page.body = R"(<a href="/n?b=2&a=1">n</a>)";
  // parse_web() reports the page, and report() raises TypeError without a callback; parse()
  // reports nothing and would manage without one.
  spider.callback = [](const std::string&, PageContent) {};
  crawl::Requests rule, deeper;
  // The same page goes through both paths: parse() applies the class rule and marks its request,
  // while parse_web() makes a plain one.
  spider.parse(page, rule);
  spider.parse_web(page, deeper);
  ASSERT_EQ(rule.size(), 1u);
  ASSERT_EQ(deeper.size(), 1u);
  EXPECT_EQ(rule[0].url, "http://127.0.0.1:1/n?a=1&b=2");  // canonical
  EXPECT_EQ(rule[0].meta["playwright"], true);
  EXPECT_EQ(deeper[0].url, rule[0].url);
  EXPECT_FALSE(deeper[0].meta.contains("playwright"));
  EXPECT_TRUE(CrawlBaseSpider().start_requests().empty());
}

TEST(CrawlBaseSpider, RulesOptionChoosesLinksHooksAndFollowing) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") {
      return SiteAnswer::html(R"(<a href="/news/1">n</a><a href="/news/draft">d</a><a href="/shop/x">s</a>)"
                              R"(<a href="/other">o</a>)");
    }
    if (r.path == "/shop/x") return SiteAnswer::html(R"(<a href="/shop/y">y</a><a href="/news/2">n</a>)");
    return SiteAnswer::html("leaf");
  });
  // News pages reported without the browser marks; shop pages only walked.
  Json rules =
      Json::array({{{"allow", "/news/"}, {"deny", Json::array({"draft"})}, {"callback", "parse_web"}},
                   {{"allow", Json::array({"/shop/"})}, {"follow", true}}});
  std::map<std::string, Json> metas;
  auto spider = std::make_shared<CrawlBaseSpider>(
      Json{{"start_urls", {site.url() + "/"}},
           {"rules", rules},
           {"custom_settings", {{"LOG_LEVEL", "CRITICAL"}, {"DOWNLOAD_HANDLERS", Json::object()}}}});
  spider->callback = [&](const std::string& url, PageContent) { metas[url.substr(site.url().size())] = {}; };
  crawl::Crawler(spider).crawl();
  // /news/2 comes from a page of the follow-only rule; parse_web follows
  // links on its own, so its leaf pages have none to add.
  EXPECT_EQ(metas.size(), 2u);
  EXPECT_TRUE(metas.count("/news/1") && metas.count("/news/2"));
  EXPECT_EQ(site.hits("/news/draft"), 0);
  EXPECT_EQ(site.hits("/other"), 0);
  // /shop/y is fetched because `follow` is true, though neither shop page is reported, their rule
  // having no callback.
  EXPECT_EQ(site.hits("/shop/y"), 1);

  // No rules: the start page yields nothing.
  CrawlBaseSpider none(Json{{"rules", Json::array()}});
  crawl::Response page;
  page.url = site.url() + "/";
  page.headers = {{"Content-Type", "text/html"}};
  page.body = R"(<a href="/a">a</a>)";
  crawl::Requests follow;
  // An empty rules array means no links at all; it does not fall back to the class rule, so the
  // link in the body is ignored.
  none.parse(page, follow);
  EXPECT_TRUE(follow.empty());

  // Bad patterns fail at construction; unknown hook names when resolved.
  EXPECT_THROW(CrawlBaseSpider(Json{{"rules", Json::array({{{"allow", "(unclosed"}}})}}), ValueError);
  EXPECT_THROW(CrawlBaseSpider(Json{{"rules", Json::array({{{"deny", Json::array({1})}}})}}), TypeError);
  // Construction accepts the unknown name, since hook names are looked up only when the rules are
  // resolved.
  CrawlBaseSpider unknown(Json{{"rules", Json::array({{{"callback", "parse_item"}}})}});
  EXPECT_THROW(unknown.resolve_rules(), ValueError);
}

TEST(CrawlBaseSpider, RendersTheFirstLevelInTheBrowserAndFetchesDeeperPagesPlain) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") return SiteAnswer::html(R"(<a href="/a">a</a>)");
    if (r.path == "/a") {
      return SiteAnswer::html(
          "<body><script>document.body.innerHTML = '<a href=\"/b\">built by script</a>'"
          "</script></body>");
    }
    return SiteAnswer::html("<script>document.write('never run')</script>");
  });
  // DOWNLOAD_HANDLERS is left out of these options, so the browser handler from the spider's own
  // settings stays in use.
  auto spider = std::make_shared<CrawlBaseSpider>(
      Json{{"start_urls", {site.url() + "/"}}, {"custom_settings", {{"LOG_LEVEL", "CRITICAL"}}}});
  std::map<std::string, std::string> reports;
  spider->callback = [&](const std::string& url, PageContent content) {
    reports[url.substr(site.url().size())] = content.bytes;
  };
  crawl::Crawler(spider).crawl();
  ASSERT_EQ(reports.size(), 2u);
  // The link to /b exists only once the script has run.
  EXPECT_NE(reports["/a"].find("built by script</a>"), std::string::npos) << reports["/a"];
  // The raw source with its script unrun shows that /b, two levels down, came over plain HTTP.
  EXPECT_EQ(reports["/b"], "<script>document.write('never run')</script>");
  // A browser process left running after the crawl would show up here.
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

}  // namespace
}  // namespace vorn_tessary::downloader
