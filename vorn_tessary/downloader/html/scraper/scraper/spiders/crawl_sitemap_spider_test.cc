/*
 * Runs whole crawls of the two sitemap spiders against a scripted loopback site, then checks both
 * sides: the reports that reached the page callback and the hits the site counted. The fixture
 * serves one small sitemap tree; its run() collects the reports as (path, content) pairs, and
 * by_path() turns them into a map when order and repeats don't matter. Hit counters belong to the
 * site and keep growing over the crawls of one test, so the order of crawls and checks matters.
 * Most crawls replace the browser download handlers with plain HTTP; one test keeps them to show
 * that pages are rendered.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "testing/child_processes.h"
#include "testing/gzip_bytes.h"
#include "testing/scripted_site.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.h"

namespace vorn_tessary::downloader {
namespace {

using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

SiteAnswer served(const char* type, std::string body) {
  return SiteAnswer{200, {{"Content-Type", type}}, std::move(body), 0, false};
}

// Each entry is spliced in as raw markup, so the caller supplies the <loc> element and escapes
// nothing. That lets an entry carry an xhtml:link alternate next to its <loc>, which is why the
// root declares the xhtml namespace.
std::string urlset(const std::vector<std::string>& entries) {
  std::string xml = R"(<?xml version="1.0"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9")"
                    R"( xmlns:xhtml="http://www.w3.org/1999/xhtml">)";
  for (const std::string& e : entries) xml += "<url>" + e + "</url>";
  return xml + "</urlset>";
}

// robots.txt names an index; the index lists itself, a gzip URL set (with
// an alternate), a plain one (with a URL twice) and one past the size cap.
class SitemapSite : public testing::Test {
 protected:
  // The handler only runs when a request arrives, so answer() can read site_.url() although site_
  // is still being built here.
  SitemapSite() : site_([this](const SiteRequest& r) { return answer(r); }) {}

  SiteAnswer answer(const SiteRequest& r) {
    const std::string u = site_.url();
    // One body serves two purposes: its Disallow line governs the crawl, and its Sitemap line is
    // where the walk begins. The Sitemap path is relative, so nothing below is reached unless the
    // spider resolves it against the robots.txt URL.
    if (r.path == "/robots.txt")
      return served("text/plain", "User-agent: *\nDisallow: /private\nSitemap: /index.xml\n");
    if (r.path == "/index.xml") {
      return served("application/xml",
                    "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                    "<sitemap><loc>" +
                        u +
                        "/index.xml</loc></sitemap>"
                        "<sitemap><loc>" +
                        u +
                        "/set.xml.gz</loc></sitemap>"
                        "<sitemap><loc>" +
                        u +
                        "/plain.xml</loc></sitemap>"
                        "<sitemap><loc>" +
                        u + "/bomb.xml.gz</loc></sitemap></sitemapindex>");
    }
    // Sent with a generic binary type, so the Content-Type does not tell the spider that this is a
    // compressed sitemap.
    if (r.path == "/set.xml.gz") {
      return served("application/octet-stream",
                    vorn_testing::gzip_bytes(urlset(
                        {"<loc>" + u + "/p1</loc><xhtml:link rel=\"alternate\" hreflang=\"id\" href=\"" + u +
                             "/p1-id\"/>",
                         "<loc>" + u + "/p2</loc>"})));
    }
    // /p3 appears twice to tell a spider that requests pages (one hit) from one that only lists
    // them (two reports). /private is the page that robots.txt disallows.
    if (r.path == "/plain.xml") {
      return served("text/xml", urlset({"<loc>" + u + "/p3</loc>", "<loc>" + u + "/p3</loc>",
                                        "<loc>" + u + "/private</loc>"}));
    }
    // The 2 MiB of trailing spaces compress to very little, so the transfer stays small and only
    // the inflated size passes the 1 MiB DOWNLOAD_MAXSIZE set in run().
    if (r.path == "/bomb.xml.gz") {
      return served(
          "application/octet-stream",
          vorn_testing::gzip_bytes(urlset({"<loc>" + u + "/bomb</loc>"}) + std::string(2 << 20, ' ')));
    }
    // One link of each kind: only /p4 has both a scheme and a host on this site. /p5 has neither,
    // /p6 has a host but no scheme, and the mail link has a scheme but no host.
    if (r.path == "/p1") {
      return served("text/html; charset=utf-8",
                    "<a href=\"" + u +
                        "/p4\">abs</a><a href=\"/p5\">rel</a><a href=\"//127.0.0.1/p6\">proto</a>"
                        "<a href=\"mailto:x@example.com\">mail</a>");
    }
    if (r.path == "/p1-id") return served("text/html", "id");
    if (r.path == "/p2") return served("application/pdf", "%PDF-1.4");
    if (r.path == "/p3" || r.path == "/p4") return served("text/html", r.path);
    if (r.path == "/private") return served("text/html", "private");
    return SiteAnswer::of(404);
  }

  // path -> reports, in order
  std::vector<std::pair<std::string, PageContent>> run(std::shared_ptr<PageSpider> spider) {
    std::vector<std::pair<std::string, PageContent>> reports;
    spider->callback = [&](const std::string& url, PageContent content) {
      // Cuts the site's origin off, so a report for site_.url() + "/p1" is stored as "/p1". This
      // relies on every reported URL starting with that origin.
      reports.emplace_back(url.substr(site_.url().size()), std::move(content));
    };
    crawl::Settings settings = quiet();
    // 1 << 20 is 1 MiB, half of what /bomb.xml.gz inflates to and far above the other bodies.
    settings.set("DOWNLOAD_MAXSIZE", 1 << 20, crawl::kPriorityCmdline);
    crawl::Crawler(spider, settings).crawl();
    return reports;
  }

  // Quiet, and without the adaptive delay that would slow a loopback site;
  // the spiders' own logic, over plain HTTP (the browser path has a test of
  // its own).
  static crawl::Settings quiet() {
    // Command-line priority makes these values win over the spiders' own custom settings. The
    // empty handler map displaces the browser handlers.
    crawl::Settings settings;
    settings.set("LOG_LEVEL", "CRITICAL", crawl::kPriorityCmdline);
    settings.set("AUTOTHROTTLE_ENABLED", false, crawl::kPriorityCmdline);
    settings.set("DOWNLOAD_HANDLERS", Json::object(), crawl::kPriorityCmdline);
    return settings;
  }

  static std::map<std::string, PageContent> by_path(
      const std::vector<std::pair<std::string, PageContent>>& r) {
    // A map keeps the first report of a path and drops later ones, and it sorts by path. Tests
    // that count repeats or check order must use the result of run() directly.
    return {r.begin(), r.end()};
  }

  Json options(Json extra = Json::object()) {
    // Written last, so a "sitemap_urls" entry in extra would be replaced.
    extra["sitemap_urls"] = Json::array({site_.url() + "/robots.txt"});
    return extra;
  }

  ScriptedSite site_;
};

TEST_F(SitemapSite, SitemapSpiderReportsEveryListedPageOnceAndFollowsAbsoluteLinksWhenAsked) {
  auto pages = by_path(run(std::make_shared<CrawlSitemapSpider>(
      options({{"sitemap_alternate_links", true}, {"custom_settings", {{"CONCURRENT_REQUESTS", 4}}}}))));
  // robots.txt is obeyed: /private is listed but never fetched.
  std::vector<std::string> paths;
  // Map keys come out sorted, so the comparison does not depend on which of the concurrent
  // downloads finished first.
  for (const auto& [path, _] : pages) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/p1", "/p1-id", "/p2", "/p3"}));
  EXPECT_EQ(pages["/p1-id"].bytes, "id");
  EXPECT_EQ(pages["/p2"].bytes, "");  // not HTML
  EXPECT_EQ(pages["/p3"].bytes, "/p3");
  EXPECT_EQ(site_.hits("/index.xml"), 1);  // listing itself is a duplicate
  EXPECT_EQ(site_.hits("/p3"), 1);
  EXPECT_EQ(site_.hits("/private"), 0);
  EXPECT_EQ(site_.hits("/bomb"), 0);  // its set inflates past the cap
  EXPECT_EQ(site_.hits("/p4"), 0);

  // A second crawl of the same site adds to the same counters. After it, only paths that neither
  // crawl may touch are checked by hits; the rest is judged by this crawl's own reports.
  auto followed = by_path(run(std::make_shared<CrawlSitemapSpider>(options({{"is_follow_page", true}}))));
  EXPECT_TRUE(followed.count("/p4"));
  EXPECT_FALSE(followed.count("/p1-id"));  // alternates only when asked
  EXPECT_EQ(site_.hits("/p5"), 0);         // relative, protocol-relative and mail links are not followed
  EXPECT_EQ(site_.hits("/p6"), 0);
}

TEST_F(SitemapSite, LinkSpiderListsUrlsAsTextWithoutDownloadingThem) {
  auto reports = run(std::make_shared<CrawlSitemapLinkSpider>(options()));
  // Counts reports per path, since by_path() would hide that /p3 is reported twice.
  std::map<std::string, int> seen;
  for (const auto& [path, content] : reports) {
    EXPECT_EQ(content.bytes, "link");
    EXPECT_TRUE(content.is_text);
    ++seen[path];
  }
  // Listed twice, reported twice; robots.txt does not stop a listing.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"/p1", 1}, {"/p2", 1}, {"/p3", 2}, {"/private", 1}}));
  EXPECT_EQ(site_.hits("/p1"), 0);
  EXPECT_EQ(site_.hits("/p3"), 0);

  // Followed: downloaded once each, reported as bytes, absolute links followed.
  auto followed = by_path(run(std::make_shared<CrawlSitemapLinkSpider>(options({{"is_follow_page", true}}))));
  for (const char* path : {"/p1", "/p2", "/p3", "/p4", "/private"}) {
    // Asserted before the lookups below, because operator[] would insert an empty report for a
    // path that is absent.
    ASSERT_TRUE(followed.count(path)) << path;
    EXPECT_EQ(followed[path].bytes, "link");
    EXPECT_FALSE(followed[path].is_text);
  }
  // The listing crawl above downloaded nothing, so the single hit comes from the followed crawl,
  // although the URL set names /p3 twice.
  EXPECT_EQ(site_.hits("/p3"), 1);
}

// A callback that throws on a page's report is called again for that page with the error. Both
// callbacks here throw only on the first form of the report, so the second call gets through and
// can be counted.
TEST_F(SitemapSite, FailingReportsAreRetriedWithTheError) {
  auto page = std::make_shared<CrawlSitemapSpider>(options());
  std::vector<std::string> page_calls;
  page->callback = [&](const std::string& url, PageContent content) {
    page_calls.push_back(url.substr(site_.url().size()) + (content.error ? ":error" : ""));
    // The test on content.error lets the retry pass: the calls for this page are "/p3", which
    // throws, and then "/p3:error".
    if (url.ends_with("/p3") && !content.error) throw ValueError("full");
  };
  crawl::Crawler(page, quiet()).crawl();
  EXPECT_EQ(std::count(page_calls.begin(), page_calls.end(), "/p3:error"), 1);

  auto link = std::make_shared<CrawlSitemapLinkSpider>(options({{"is_follow_page", true}}));
  std::vector<std::string> link_calls;
  link->callback = [&](const std::string& url, PageContent content) {
    link_calls.push_back(url.substr(site_.url().size()) + ":" + content.bytes);
    // The link spider marks the retry in the bytes instead: "link" throws, and "error link" no
    // longer equals it and is accepted.
    if (url.ends_with("/p1") && content.bytes == "link") throw ValueError("full");
  };
  crawl::Crawler(link, quiet()).crawl();
  EXPECT_EQ(std::count(link_calls.begin(), link_calls.end(), "/p1:error link"), 1);
}

// (pattern, hook) pairs as the option holds them.
Json rules(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json out = Json::array();
  // Json::array is spelled out because a braced list of pairs that start with a string would turn
  // into an object. The pair ("p[12]$", "parse") becomes [["p[12]$", "parse"]].
  for (const auto& [pattern, hook] : pairs) out.push_back(Json::array({pattern, hook}));
  return out;
}

TEST_F(SitemapSite, SitemapRulesAndFollowPatternsChooseWhatIsRequested) {
  // Only the plain set is walked; of its pages, the first matching rule
  // decides (a rule naming a missing hook would fail the crawl's start).
  auto listed = run(std::make_shared<CrawlSitemapLinkSpider>(
      options({{"sitemap_follow", {"plain\\.xml$"}},
               {"sitemap_rules", rules({{"/p[0-9]", "parse"}, {"", "parse"}})}})));
  std::vector<std::string> paths;
  for (const auto& [path, _] : listed) paths.push_back(path);
  // /p3 matches the first rule, "/p[0-9]". In /private the "/p" is followed by a letter, so it
  // falls to the second rule, whose empty pattern takes every URL.
  EXPECT_EQ(paths, (std::vector<std::string>{"/p3", "/p3", "/private"}));
  // Must be checked before the next crawl, which has no follow patterns and does fetch this set.
  EXPECT_EQ(site_.hits("/set.xml.gz"), 0);

  auto pages = by_path(
      run(std::make_shared<CrawlSitemapSpider>(options({{"sitemap_rules", rules({{"p[12]$", "parse"}})}}))));
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages.count("/p1") && pages.count("/p2"));
  EXPECT_EQ(site_.hits("/p3"), 0);

  // The patterns are compiled in the constructor: "[bad" never closes its set, and "*" has nothing
  // to repeat. The third case holds a bare string where a (pattern, hook) pair is expected, hence
  // the TypeError.
  EXPECT_THROW(CrawlSitemapSpider(Json{{"sitemap_follow", {"[bad"}}}), ValueError);
  EXPECT_THROW(CrawlSitemapSpider(Json{{"sitemap_rules", rules({{"*", "parse"}})}}), ValueError);
  EXPECT_THROW(CrawlSitemapSpider(Json{{"sitemap_rules", {"parse"}}}), TypeError);
  // Construction has to succeed with an unknown hook name; only resolving the rules raises.
  CrawlSitemapSpider unknown(Json{{"sitemap_rules", rules({{"", "parse_product"}})}});
  EXPECT_THROW(unknown.resolve_rules(), ValueError);
}

TEST_F(SitemapSite, LinkSpiderLogsIntoTheFileItsOptionNames) {
  const std::string path = vorn_testing::temp_dir() + "sitemap-links.log";
  // Removes the log of an earlier run, so that the lines found below come from this crawl.
  std::remove(path.c_str());
  auto spider = std::make_shared<CrawlSitemapLinkSpider>(options({{"LOG_FILE", path}}));
  spider->callback = [](const std::string&, PageContent) {};
  // Does not use quiet(): its CRITICAL level would outrank the spider's INFO and suppress the
  // lines this test looks for.
  crawl::Settings settings;
  settings.set("AUTOTHROTTLE_ENABLED", false, crawl::kPriorityCmdline);
  crawl::Crawler(spider, settings).crawl();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[vorn_tessary.crawl] INFO: Spider opened"), std::string::npos) << text;
  EXPECT_NE(text.find("Spider closed (finished)"), std::string::npos) << text;
  EXPECT_EQ(text.find("DEBUG"), std::string::npos) << text;  // the spider's level is INFO
}

TEST(CrawlSitemapSpider, EndsDeeplyNestedIndexesAtTheDepthLimit) {
  // Index n lists index n + 1; index 1000 lists one page.
  std::string root;
  ScriptedSite site([&](const SiteRequest& r) {
    if (r.path == "/robots.txt") return SiteAnswer::of(404);
    if (r.path.starts_with("/p/")) return served("text/html", "deep page");
    // Drops the "/s/" prefix: "/s/17" gives 17, and the answer then lists "/s/18". The other paths
    // are handled above because std::stoi throws on text that is not a number.
    const int n = std::stoi(r.path.substr(3));
    if (n == 1000) return served("application/xml", urlset({"<loc>" + root + "/p/1</loc>"}));
    return served("application/xml",
                  "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><sitemap><loc>" +
                      root + "/s/" + std::to_string(n + 1) + "</loc></sitemap></sitemapindex>");
  });
  // Set once the site has its address; the handler holds root by reference and reads it when a
  // request arrives.
  root = site.url();
  struct Case {
    Json settings;
    int deepest;  // the last index fetched
    size_t pages;
  };
  // /s/0 is a start request at depth 0, so /s/n has depth n: with the default bound /s/32 is
  // fetched and /s/33 is dropped. The bounded case must run first, because the unbounded one
  // fetches /s/33 from the same site.
  const Case cases[] = {
      {Json::object(), 32, 0},          // the default bound
      {{{"DEPTH_LIMIT", 0}}, 1000, 1},  // none: the whole chain, one request at a time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto spider = std::make_shared<CrawlSitemapSpider>(Json{{"sitemap_urls", {site.url() + "/s/0"}}});
    size_t pages = 0;
    spider->callback = [&](const std::string&, PageContent) { ++pages; };
    crawl::Settings settings;
    settings.set("LOG_LEVEL", "CRITICAL", crawl::kPriorityCmdline);
    settings.set("AUTOTHROTTLE_ENABLED", false, crawl::kPriorityCmdline);
    settings.set("DOWNLOAD_HANDLERS", Json::object(), crawl::kPriorityCmdline);  // counted hits: plain HTTP
    settings.update(c.settings, crawl::kPriorityCmdline);
    // Both cases share one site, so each measures its own share of the total: 1 + 33 + 0 = 34
    // requests for the first, 1 + 1001 + 1 = 1003 for the second.
    const int before = site.total_hits();
    crawl::Crawler crawler(spider, settings);
    crawler.crawl();
    EXPECT_EQ(site.hits("/s/" + std::to_string(c.deepest)), 1);
    EXPECT_EQ(site.hits("/s/" + std::to_string(c.deepest + 1)), 0);
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(site.total_hits() - before, 1 + c.deepest + 1 + static_cast<int>(c.pages));  // robots.txt too
  }
}

TEST(CrawlSitemapSpider, RendersListedPagesInTheBrowser) {
  std::string root;
  ScriptedSite site([&root](const SiteRequest& r) {
    if (r.path == "/sitemap.xml") {
      return SiteAnswer::html("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                                  root + "/a</loc></url></urlset>",
                              "application/xml");
    }
    if (r.path == "/a")
      return SiteAnswer::html("<body><script>document.body.append('built by script')</script>");
    return SiteAnswer::of(404);
  });
  root = site.url();
  auto spider = std::make_shared<CrawlSitemapSpider>(Json{{"sitemap_urls", {site.url() + "/sitemap.xml"}}});
  std::map<std::string, std::string> reports;
  spider->callback = [&](const std::string& url, PageContent content) { reports[url] = content.bytes; };
  // DOWNLOAD_HANDLERS is left alone here, so the spider's browser handlers stay in force.
  crawl::Settings settings;
  settings.set("LOG_LEVEL", "CRITICAL", crawl::kPriorityCmdline);
  settings.set("AUTOTHROTTLE_ENABLED", false, crawl::kPriorityCmdline);
  crawl::Crawler(spider, settings).crawl();
  ASSERT_EQ(reports.size(), 1u);
  // This sequence exists only in the rendered page: in the served source the text sits inside the
  // script, and there is no closing body tag.
  EXPECT_NE(reports[site.url() + "/a"].find("</script>built by script</body>"), std::string::npos);
  // The browser's processes must have ended by the time crawl() returns.
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

TEST(CrawlSitemapLinkSpider, LogLevelOptionWinsOverCustomSettings) {
  auto spider = std::make_shared<CrawlSitemapLinkSpider>(Json{
      {"LOG_LEVEL", "ERROR"}, {"custom_settings", {{"LOG_LEVEL", "DEBUG"}, {"CONCURRENT_REQUESTS", 10}}}});
  // Settings are merged when the crawler is built, so no crawl is needed to read them.
  crawl::Crawler crawler(spider);
  EXPECT_EQ(crawler.settings().get_string("LOG_LEVEL"), "ERROR");
  EXPECT_EQ(crawler.settings().get_int("CONCURRENT_REQUESTS"), 10);
  EXPECT_FALSE(crawler.settings().get_bool("ROBOTSTXT_OBEY"));
  crawl::Crawler plain(std::make_shared<CrawlSitemapSpider>(Json{{"allowed_domains", "example.com"}}));
  EXPECT_TRUE(plain.settings().get_bool("ROBOTSTXT_OBEY"));
  // A single string given as "allowed_domains" becomes a list of one.
  EXPECT_EQ(plain.spider().allowed_domains, std::vector<std::string>{"example.com"});
}

}  // namespace
}  // namespace vorn_tessary::downloader
