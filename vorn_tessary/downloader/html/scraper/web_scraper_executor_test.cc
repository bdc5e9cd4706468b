/*
 * Runs the executor end to end against a scripted local site. The fixture points the process-wide
 * probe URL at that site before each test, so a test that redirects the probe does not affect the
 * next one. Test URLs are built from the site's address plus a path, and the serial options make
 * the order of reports predictable. The tests cover what is kept and in which order, the probe,
 * and the key and URL-list rules.
 */
#include "vorn_tessary/downloader/html/scraper/web_scraper_executor.h"

#include <gtest/gtest.h>

#include "testing/scripted_site.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::downloader {
namespace {

using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

SiteAnswer typed(const char* type, std::string body) {
  return SiteAnswer{200, {{"Content-Type", type}}, std::move(body), 0, false};
}

ScriptedSite& site() {
  // One site serves all the tests and is not deleted, so hit counts add up across them; that is
  // why the check on "/page" is a lower bound.
  static ScriptedSite* s = new ScriptedSite([](const SiteRequest& r) {
    if (r.path == "/page") return typed("text/html; charset=utf-8", "<p>page</p>");
    if (r.path.starts_with("/n/")) return typed("text/html", r.path);
    if (r.path == "/moved") return SiteAnswer::redirect(301, "/final");
    if (r.path == "/final") return typed("text/html", "final");
    if (r.path == "/pdf") return typed("application/pdf", "%PDF-1.4");
    if (r.path == "/xhtml") return typed("application/xhtml+xml", "<html/>");
    if (r.path == "/caps") return typed("TEXT/HTML", "caps");
    if (r.path == "/empty") return typed("text/html", "");
    if (r.path == "/untyped") return SiteAnswer{200, {}, "untyped", 0, false};
    // The byte 0xE9 at the end of the header is not valid UTF-8 on its own, so reading the content
    // type fails and the page is reported with an error instead of a body.
    if (r.path == "/bad-type") return typed("text/html; charset=caf\xe9", "bad");
    return SiteAnswer::of(404);
  });
  return *s;
}

class Executor : public testing::Test {
 protected:
  void SetUp() override { WebScraperExecutor::set_connectivity_probe_url(site().url() + "/probe"); }
  static std::vector<std::string> urls(std::initializer_list<const char*> paths) {
    std::vector<std::string> out;
    for (const char* p : paths) out.push_back(site().url() + p);
    return out;
  }
  // One request at a time, so the report order is the request order.
  static Json serial() {
    return {{"custom_settings", {{"CONCURRENT_REQUESTS", 1}, {"LOG_LEVEL", "CRITICAL"}}}};
  }
};

// Ten URLs leave three pairs. The two "/page" reports merge, "/moved" is kept under "/final", and
// "/bad-type" is kept for its error. The PDF, XHTML, upper-case type, empty, untyped and missing
// pages leave nothing worth keeping, so they do not appear.
TEST_F(Executor, KeepsHtmlBodiesAndErrorsUnderTheReportedUrl) {
  WebScraperExecutor run(urls({"/page", "/moved", "/pdf", "/xhtml", "/caps", "/empty", "/untyped",
                               "/bad-type", "/missing", "/page"}),
                         serial());
  WebScraperExecutor::Pairs pairs = run.get_url_content_pairs();
  const std::string u = site().url();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, u + "/page");
  EXPECT_EQ(pairs[0].second.bytes, "<p>page</p>");
  EXPECT_EQ(pairs[1].first, u + "/final");  // the final URL, not the one asked for
  EXPECT_EQ(pairs[1].second.bytes, "final");
  EXPECT_EQ(pairs[2].first, u + "/bad-type");
  ASSERT_TRUE(pairs[2].second.error);
  EXPECT_THROW(std::rethrow_exception(pairs[2].second.error), UnicodeDecodeError);
  EXPECT_GE(site().hits("/page"), 2);  // both start requests are fetched

  // A second run starts afresh.
  WebScraperExecutor again(urls({"/final"}), serial());
  again.get_url_content_pairs();
  ASSERT_EQ(again.get_url_content_pairs().size(), 1u);
}

TEST_F(Executor, EachUrlIsKeptOnceWhereItWasFirstReported) {
  // Past the first sizes of the recorder's table, with URLs reported again
  // after it grew.
  std::vector<std::string> asked;
  // The index grows at the 33rd, 65th and 129th URL, from 64 slots to 512, so the four repeats
  // look up entries that were placed again by a rebuild. They must not add pairs or move the first
  // ones.
  for (int i = 0; i < 150; ++i) asked.push_back(site().url() + "/n/" + std::to_string(i));
  for (int i : {0, 75, 149, 3}) asked.push_back(site().url() + "/n/" + std::to_string(i));
  WebScraperExecutor::Pairs pairs = WebScraperExecutor(asked, serial()).get_url_content_pairs();
  ASSERT_EQ(pairs.size(), 150u);
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].first, asked[i]);
    EXPECT_EQ(pairs[i].second.bytes, "/n/" + std::to_string(i));
  }
}

TEST_F(Executor, ProbeFailureRaisesInsteadOfAnsweringNothing) {
  // Nothing is expected to listen on this loopback port, so the probe ends in a transport error
  // and not in a status.
  WebScraperExecutor::set_connectivity_probe_url("http://127.0.0.1:1/");
  WebScraperExecutor run(urls({"/page"}), serial());
  EXPECT_THROW(run.get_url_content_pairs(), RequestFailedError);
  // An error status is an answer all the same.
  WebScraperExecutor::set_connectivity_probe_url(site().url() + "/missing");
  // The same executor is used again after its failed run, which shows that the failure leaves it
  // able to crawl.
  EXPECT_EQ(run.get_url_content_pairs().size(), 1u);
}

TEST_F(Executor, ChecksTheZyteKeyFirstAndNamesTheUrlListBySpiderKind) {
  SpiderType zyte = scrape_spider_type();
  // Only the flag is changed, so the key check applies while the spider made is still the plain
  // page spider.
  zyte.needs_zyte_key = true;
  WebScraperExecutor::set_connectivity_probe_url("http://127.0.0.1:1/");  // never reached
  // An absent key and a null key are both missing. With the probe unreachable, getting ValueError
  // and not RequestFailedError shows that the key is checked first.
  for (const Json& options : {Json::object(), Json{{"zyte_api_key", nullptr}}}) {
    WebScraperExecutor run(urls({"/page"}), options, zyte);
    EXPECT_THROW(run.get_url_content_pairs(), ValueError);
  }
  WebScraperExecutor::set_connectivity_probe_url(site().url() + "/probe");
  Json keyed = serial();
  // An empty string is neither absent nor null, so it passes the check and the crawl runs.
  keyed["zyte_api_key"] = "";
  EXPECT_EQ(WebScraperExecutor(urls({"/page"}), keyed, zyte).get_url_content_pairs().size(), 1u);

  SpiderType sitemap = scrape_spider_type();
  sitemap.sitemap = true;
  // A sitemap spider gets its list under "sitemap_urls", and a "start_urls" entry given by the
  // caller stays untouched.
  WebScraperExecutor by_sitemap(urls({"/page"}), {{"start_urls", "given"}}, sitemap);
  EXPECT_TRUE(by_sitemap.kwargs().contains("sitemap_urls"));
  EXPECT_EQ(by_sitemap.kwargs()["start_urls"], "given");
  // For a page spider the given "start_urls" is overwritten by the constructor's list.
  WebScraperExecutor by_start(urls({"/page"}), {{"start_urls", "given"}});
  EXPECT_EQ(by_start.kwargs()["start_urls"], Json::array({site().url() + "/page"}));
  EXPECT_FALSE(by_start.kwargs().contains("sitemap_urls"));
}

}  // namespace
}  // namespace vorn_tessary::downloader
