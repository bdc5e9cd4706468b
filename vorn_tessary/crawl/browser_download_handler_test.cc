// The browser download handler inside a real crawl, against a loopback
// site and Debian's headless Chromium.
#include "vorn_tessary/crawl/browser_download_handler.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/child_processes.h"
#include "testing/scripted_site.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/crawl/engine.h"

namespace vorn_tessary::crawl {
namespace {

using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

Json browser_meta(Json more = Json::object()) {
  Json meta = {{"playwright", true}};
  for (const auto& [k, v] : more.items()) meta[k] = v;
  return meta;
}

Request request(std::string url, Json meta = Json::object()) {
  Request r;
  r.url = std::move(url);
  r.meta = std::move(meta);
  return r;
}

// Requests what it is given and records what comes back, by path.
class Recorder : public Spider {
 public:
  Recorder(std::string root, Requests starts) : root_(std::move(root)), starts_(std::move(starts)) {}
  Requests start_requests() override {
    for (Request& r : starts_) {
      r.errback = [this](const Failure& f, Requests&) {
        failures[path(f.request.url)] = f.message;
        if (f.page) failed_pages.push_back(f.page);
      };
    }
    return starts_;
  }
  void parse(const Response& r, Requests&) override {
    Response copy = r;
    copy.page.reset();  // only the engine's copy keeps the page
    responses[path(r.request.url)] = std::move(copy);
    if (r.page) {
      kept_pages.push_back(r.page);
      page_open_in_callback = page_open_in_callback || !r.page->document_response().url.empty();
    }
  }
  std::string path(const std::string& url) const {
    return url.rfind(root_, 0) == 0 ? url.substr(root_.size()) : url;
  }

  std::map<std::string, Response> responses;
  std::map<std::string, std::string> failures;
  std::vector<std::weak_ptr<browser::Page>> kept_pages, failed_pages;
  bool page_open_in_callback = false;

 private:
  std::string root_;
  Requests starts_;
};

Settings browser_settings(Json more = Json::object()) {
  register_browser_download_handler();
  Settings s;
  s.set("DOWNLOAD_HANDLERS", {{"http", kBrowserDownloadHandler}, {"https", kBrowserDownloadHandler}},
        "project");
  s.set("LOG_LEVEL", "CRITICAL", "project");
  s.set("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 2, "project");
  s.update(more, kPriorityProject);
  return s;
}

TEST(BrowserDownloadHandler, RendersMarkedRequestsAndFetchesTheOthersPlain) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/old") return SiteAnswer::redirect(302, "/built");
    if (r.path == "/missing") return SiteAnswer::of(404);
    return SiteAnswer::html("<body><script>document.body.append('built ' + location.pathname)</script>",
                            "text/html; charset=utf-8");
  });
  const std::string root = site.url();
  Requests starts;
  for (const char* path : {"/built", "/old", "/plain", "/kept", "/waited", "/missing", "/a", "/b"}) {
    Request r = request(root + path);
    if (std::string(path) != "/plain") r.meta = browser_meta();
    if (std::string(path) == "/kept") r.meta["playwright_include_page"] = true;
    if (std::string(path) == "/waited") {
      r.meta["playwright_page_methods"] = Json::array({{{"method", "wait_for_timeout"}, {"args", {300}}}});
    }
    starts.push_back(std::move(r));
  }
  auto spider = std::make_shared<Recorder>(root, starts);
  Crawler crawler(spider, browser_settings());
  crawler.crawl();

  ASSERT_EQ(spider->responses.size(), 7u) << testing::PrintToString(spider->failures);
  const Response& built = spider->responses["/built"];
  EXPECT_EQ(built.handler, kBrowserDownloadHandler);
  EXPECT_NE(built.body.find("</script>built /built</body>"), std::string::npos) << built.body;
  ASSERT_NE(built.header("Content-Type"), nullptr);
  EXPECT_EQ(*built.header("Content-Type"), "text/html; charset=utf-8");
  // The browser follows the redirect; the answer carries the final URL.
  EXPECT_EQ(spider->responses["/old"].url, root + "/built");
  EXPECT_EQ(spider->responses["/plain"].handler, "http");
  EXPECT_EQ(spider->responses["/plain"].body.rfind("<body><script>", 0), 0u);
  EXPECT_NE(spider->responses["/waited"].body.find("built /waited"), std::string::npos);
  // An error status reaches the errback, as over plain HTTP.
  EXPECT_EQ(spider->responses.count("/missing"), 0u);
  EXPECT_EQ(spider->failures.count("/missing"), 1u);
  // The page asked for reached the callback open and was closed after it.
  EXPECT_TRUE(spider->page_open_in_callback);
  ASSERT_EQ(spider->kept_pages.size(), 1u);
  EXPECT_TRUE(spider->kept_pages[0].expired());
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

TEST(BrowserDownloadHandler, OpensNoMorePagesThanThePoolHolds) {
  // Each document is answered only once a second one is asked for (or
  // none is left to come), so pages overlap as far as the pool lets them:
  // a waiting page holds one of the two, the other is free for the next.
  constexpr int kPages = 6;
  std::mutex mu;
  std::condition_variable changed;
  int in_flight = 0, most = 0, asked = 0;
  bool done = false;
  ScriptedSite site([&](const SiteRequest& r) {
    if (r.path.rfind("/slow", 0) != 0) return SiteAnswer::of(404);
    std::unique_lock<std::mutex> lock(mu);
    ++asked;
    most = std::max(most, ++in_flight);
    changed.notify_all();
    changed.wait(lock, [&] { return in_flight >= 2 || asked == kPages || done; });
    --in_flight;
    return SiteAnswer::html("<p>slow</p>");
  });
  Requests starts;
  for (int i = 0; i < kPages; ++i) {
    starts.push_back(request(site.url() + "/slow" + std::to_string(i), browser_meta()));
  }
  auto spider = std::make_shared<Recorder>(site.url(), starts);
  Crawler crawler(spider, browser_settings());  // two pages
  crawler.crawl();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    changed.notify_all();
  }
  EXPECT_EQ(spider->responses.size(), static_cast<size_t>(kPages));
  EXPECT_EQ(most, 2);
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

TEST(BrowserDownloadHandler, HostilePagesFailByTheirOwnBounds) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/hang") return SiteAnswer{200, {{"Content-Type", "text/html"}}, "late", 30, false};
    if (r.path == "/to-file") return SiteAnswer::html("<script>location = 'file:///etc/passwd'</script>");
    return SiteAnswer::html("<a href='x'>x</a>");
  });
  const std::string root = site.url();
  // The same server by another name: a private address never given.
  const std::string other = "http://localhost:" + root.substr(root.rfind(':') + 1);
  Request hang = request(root + "/hang", browser_meta({{"playwright_include_page", true}}));
  Request bad_method = request(
      root + "/m",
      browser_meta({{"playwright_page_methods", Json::array({{{"method", "evaluate"}, {"args", {"1"}}}})}}));
  Request file = request("file:///etc/passwd", browser_meta());
  Request to_file = request(root + "/to-file", browser_meta());
  // A followed link to the private name is refused by the URL guard.
  struct Linker : Recorder {
    using Recorder::Recorder;
    std::string other;
    void parse(const Response& r, Requests& follow) override {
      Recorder::parse(r, follow);
      if (r.request.url.ends_with("/to-file")) {
        Request next = request(other + "/private", browser_meta());
        next.errback = [this](const Failure& f, Requests&) { failures["private"] = f.message; };
        follow.push_back(next);
      }
    }
  };
  // Only the page that never loads meets the short navigation limit; the
  // others fail for their own reasons, however slow the machine.
  auto hanging = std::make_shared<Recorder>(root, Requests{hang});
  Crawler(hanging, browser_settings({{"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 1000}})).crawl();
  EXPECT_EQ(hanging->failures["/hang"], "Page.goto: Timeout 1000ms exceeded.");
  ASSERT_EQ(hanging->failed_pages.size(), 1u);  // handed to the errback, then closed
  EXPECT_TRUE(hanging->failed_pages[0].expired());

  auto linker = std::make_shared<Linker>(root, Requests{bad_method, file, to_file});
  linker->other = other;
  Crawler(linker, browser_settings()).crawl();
  EXPECT_NE(linker->failures["/m"].find("unsupported page method"), std::string::npos);
  EXPECT_NE(linker->failures["file:///etc/passwd"].find("scheme"), std::string::npos)
      << linker->failures["file:///etc/passwd"];
  // The script's navigation to a local file is refused: the page stays.
  EXPECT_EQ(linker->responses["/to-file"].body.find("root:"), std::string::npos);
  EXPECT_NE(linker->failures["private"].find("ERR_BLOCKED_BY_CLIENT"), std::string::npos)
      << linker->failures["private"];
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

TEST(BrowserDownloadHandler, InterruptedCrawlLeavesNoBrowserBehind) {
  // No page is ever answered; the first one asked for brings the interrupt.
  auto op = std::make_shared<Interruption>();
  ScriptedSite site([op](const SiteRequest&) {
    op->interrupt(std::make_exception_ptr(Interrupted()));
    return SiteAnswer{200, {{"Content-Type", "text/html"}}, "late", 3600, false};
  });
  InterruptionScope scope(op);
  auto spider = std::make_shared<Recorder>(site.url(), Requests{request(site.url() + "/a", browser_meta()),
                                                                request(site.url() + "/b", browser_meta())});
  Crawler crawler(spider, browser_settings());
  EXPECT_THROW(crawler.crawl(), Interrupted);
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

}  // namespace
}  // namespace vorn_tessary::crawl
