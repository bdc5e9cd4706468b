/*
 * Crawls a scripted site through the real browser handler and checks that the reported bytes are
 * the document after its scripts ran. One crawl covers rendering, the wait after loading, dropped
 * duplicates and the stop at a URL without a scheme.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.h"

#include <map>

#include <gtest/gtest.h>

#include "testing/child_processes.h"
#include "testing/scripted_site.h"
#include "vorn_tessary/crawl/engine.h"

namespace vorn_tessary::downloader {
namespace {

using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

TEST(PlaywrightScrapeSpider, ReportsEachStartPageOnceAsItsScriptsLeftIt) {
  ScriptedSite site([](const SiteRequest& r) {
    // The 1000 ms timer falls well inside the 5000 ms wait, so the text is missing only if the
    // page is read too early.
    if (r.path == "/late") {
      return SiteAnswer::html(
          "<body><script>setTimeout(() => document.body.append('after a second'), 1000)"
          "</script></body>");
    }
    return SiteAnswer::html(
        "<body><script>document.body.append('built ' + location.pathname)</script></body>");
  });
  const std::string root = site.url();
  // The duplicate is dropped; the URL without a scheme ends the start
  // requests, so /never is not requested.
  auto spider = std::make_shared<PlaywrightScrapeSpider>(
      Json{{"start_urls", {root + "/a", root + "/late", root + "/a", "no-scheme.example/x", root + "/never"}},
           {"custom_settings", {{"LOG_LEVEL", "CRITICAL"}, {"AUTOTHROTTLE_ENABLED", false}}}});
  // Keeps a list per path, so a second report of /a would show as a size of 2 instead of
  // overwriting the first.
  std::map<std::string, std::vector<std::string>> reports;
  spider->callback = [&](const std::string& url, PageContent content) {
    reports[url.substr(root.size())].push_back(content.bytes);
  };
  crawl::Crawler crawler(spider);
  EXPECT_EQ(crawler.settings().get("DOWNLOAD_HANDLERS")["https"],
            "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler");
  crawler.crawl();

  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(reports["/a"].size(), 1u);
  // The text sits after the closing script tag because append() adds it at the end of the body;
  // the source as sent has none there.
  EXPECT_NE(reports["/a"][0].find("</script>built /a</body>"), std::string::npos) << reports["/a"][0];
  // The page ran for its 5000 ms before it was read.
  EXPECT_NE(reports["/late"][0].find("after a second"), std::string::npos) << reports["/late"][0];
  EXPECT_EQ(site.hits("/never"), 0);
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

}  // namespace
}  // namespace vorn_tessary::downloader
