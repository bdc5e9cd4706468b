/*
 * Checks the spider's request building, settings and reporting without fetching anything. The
 * first test reads start_requests() directly, the second builds a Crawler only to look at the
 * settings it ends up with, and the third calls parse() with hand-made responses. No crawl is run,
 * so no probe, site or real key is needed.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/crawl/zyte_download_handler.h"

namespace vorn_tessary::downloader {
namespace {

TEST(ZyteScrapeSpider, AsksForTheRenderedPageOfEachStartUrlUntilOneHasNoScheme) {
  struct Case {
    std::vector<std::string> urls;
    std::vector<std::string> requested;
  };
  // The last case puts the URL without a scheme in the middle, which shows both halves of the
  // rule: the request before it survives and the valid URL after it is not requested.
  const Case cases[] = {
      {{"https://a.example/1", "https://a.example/2", "https://b.example/"},
       {"https://a.example/1", "https://a.example/2", "https://b.example/"}},
      {{}, {}},
      {{"https://a.example/1", "a.example/2", "https://b.example/"}, {"https://a.example/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.urls));
    vorn_testing::LogCapture log;
    ZyteScrapeSpider spider(Json{{"start_urls", c.urls}});
    crawl::Requests requests = spider.start_requests();
    // This has to be an ASSERT, since the loop below indexes c.requested by the position in
    // requests.
    ASSERT_EQ(requests.size(), c.requested.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].url, c.requested[i]);
      EXPECT_EQ(requests[i].method, "GET");
      EXPECT_EQ(requests[i].meta, Json({{"zyte_api_automap", {{"browserHtml", true}}}}));
      EXPECT_FALSE(requests[i].dont_filter);  // duplicates are filtered
      EXPECT_FALSE(requests[i].callback || requests[i].errback);
    }
    // Fewer requests than URLs means the loop stopped early and logged once. For the last case 1 <
    // 3 gives one record; for the empty list 0 < 0 is false and gives none.
    const bool stopped = c.requested.size() < c.urls.size();
    EXPECT_EQ(log.records("zyte_scrape_spider").size(), stopped ? 1u : 0u);
  }
}

TEST(ZyteScrapeSpider, TheKeyOptionWinsOverCustomSettings) {
  struct Case {
    Json options;
    Json key;  // null: no ZYTE_API_KEY setting
  };
  // The cases cover the option beating custom_settings, an empty option still counting as a value,
  // custom_settings alone supplying the key, and neither, where the lookup gives null.
  const Case cases[] = {
      {{{"zyte_api_key", "k1"}, {"custom_settings", {{"ZYTE_API_KEY", "k0"}, {"RETRY_TIMES", 5}}}}, "k1"},
      {{{"zyte_api_key", ""}}, ""},
      {{{"custom_settings", {{"ZYTE_API_KEY", "k0"}}}}, "k0"},
      {Json::object(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    crawl::Crawler crawler(std::make_shared<ZyteScrapeSpider>(c.options));
    EXPECT_EQ(crawler.settings().get("ZYTE_API_KEY"), c.key);
    EXPECT_EQ(crawler.settings().get("DOWNLOAD_HANDLERS")["https"], crawl::kZyteDownloadHandler);
    EXPECT_EQ(crawler.settings().get_int("CONCURRENT_REQUESTS"), 100);
  }
  // A custom setting replaces just its own entry of the class table: CONCURRENT_REQUESTS drops
  // from 100 to 4 while the concurrency target of 3 stays.
  crawl::Crawler overridden(std::make_shared<ZyteScrapeSpider>(
      Json{{"custom_settings", {{"CONCURRENT_REQUESTS", 4}, {"RETRY_TIMES", 5}}}}));
  EXPECT_EQ(overridden.settings().get_int("CONCURRENT_REQUESTS"), 4);
  EXPECT_EQ(overridden.settings().get_int("AUTOTHROTTLE_TARGET_CONCURRENCY"), 3);
}

TEST(ZyteScrapeSpider, ReportsEveryBodyAsItCameAndLeavesCallbackErrorsToTheEngine) {
  ZyteScrapeSpider spider;
  std::vector<std::pair<std::string, std::string>> reports;
  spider.callback = [&](const std::string& url, PageContent content) {
    EXPECT_FALSE(content.error);
    reports.emplace_back(url, content.bytes);
  };
  crawl::Requests follow;
  crawl::Response pdf;
  pdf.url = "https://a.example/doc";
  // ScrapeSpider would report empty bytes for this type; here the body must come through
  // unchanged.
  pdf.headers = {{"Content-Type", "application/pdf"}};
  pdf.body = "%PDF-1.7";
  crawl::Response empty;
  empty.url = "https://a.example/empty";
  spider.parse(pdf, follow);
  spider.parse(empty, follow);
  EXPECT_TRUE(follow.empty());
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"https://a.example/doc", "%PDF-1.7"},
                                                                       {"https://a.example/empty", ""}}));
  // parse() must let the exception out, because the executor's own callback wrapper and the engine
  // decide what a failure means.
  spider.callback = [](const std::string&, PageContent) { throw std::runtime_error("callback failed"); };
  EXPECT_THROW(spider.parse(pdf, follow), std::runtime_error);
}

}  // namespace
}  // namespace vorn_tessary::downloader
