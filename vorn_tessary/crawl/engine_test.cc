/*
 * Runs whole crawls against scripted sites and judges the engine by what reached the spider, what
 * the site was asked for and what the crawler counted. A crawl test writes the site as a function
 * from request to answer, points a spider's start URL at it, gives spider and settings to a
 * Crawler and calls crawl(), which must have returned before the checks read anything. LinkSpider
 * turns every href into a further request, so the site's answers alone steer the crawl. Delays and
 * per-host limits are checked on the start times the engine reports through StartLog, because
 * arrival times at the site would also contain network and thread noise.
 */
#include "vorn_tessary/crawl/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/scripted_site.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/base/url_guard.h"

namespace vorn_tessary::crawl {
namespace {

using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

// Follows every href="..." of a page and records what reached it.
class LinkSpider : public Spider {
 public:
  using Spider::Spider;
  std::string name() const override { return "links"; }
  Requests start_requests() override {
    // Filtered like any other request, so a link back to a start page is a duplicate.
    Requests out = Spider::start_requests();
    // The errback captures this, so the spider has to outlive the crawl; the tests hold it in a
    // shared_ptr made before the Crawler.
    for (Request& r : out) {
      r.dont_filter = false;
      r.errback = [this](const Failure& f, Requests&) { failures.push_back(f); };
    }
    return out;
  }
  // Records the page first and then queues its links in document order, which the checks on page
  // order depend on.
  void parse(const Response& r, Requests& follow) override {
    pages.push_back(r.url);
    bodies.push_back(r.body);
    texts.push_back(r.encoding() + ":" + r.text());
    size_t at = 0;
    while ((at = r.body.find("href=\"", at)) != std::string::npos) {
      // Stepping over the six characters of href=" puts `at` on the first character of the link,
      // so the closing quote is found behind it and the next search cannot match the same link
      // again.
      at += 6;
      Request next = r.follow(r.body.substr(at, r.body.find('"', at) - at));
      next.errback = [this](const Failure& f, Requests&) { failures.push_back(f); };
      follow.push_back(std::move(next));
    }
  }
  std::vector<std::string> pages;
  std::vector<std::string> bodies;
  std::vector<std::string> texts;  // "encoding:text"
  std::vector<Failure> failures;
};

// The extra options are written after start_urls, so a test can add an option such as
// allowed_domains or replace the start URLs themselves.
std::shared_ptr<LinkSpider> spider_for(const std::string& url, Json extra = Json::object()) {
  Json options = {{"start_urls", Json::array({url})}};
  for (const auto& [k, v] : extra.items()) options[k] = v;
  return std::make_shared<LinkSpider>(options);
}

// Files a test's values under project priority, which beats the built-in defaults, and holds the
// log at ERROR so that expected failures do not fill the test output.
Settings quiet(Json values = Json::object()) {
  Settings s;
  s.set("LOG_LEVEL", "ERROR", "project");
  s.update(values, kPriorityProject);
  return s;
}

// The page order follows from the priorities. The start page queues /a, /b, /missing, /flaky and
// /latin; /b redirects and its target /c is fetched before /missing; the 503 of /flaky sends the
// retry behind /latin, so /flaky comes last.
TEST(Crawler, CrawlsASiteInOrderWithRedirectsRetriesAndErrorStatuses) {
  // Lives outside the site function because it has to survive from one request to the next.
  int flaky = 0;
  ScriptedSite site([&](const SiteRequest& r) {
    if (r.path == "/") {
      return SiteAnswer::html(R"(<a href="/a">a</a><a href="/b">b</a><a href="/missing">m</a>)"
                              R"(<a href="/flaky">f</a><a href="/latin">l</a>)");
    }
    if (r.path == "/a") return SiteAnswer::html(R"(<a href="/">home</a><a href="/a#top">self</a>)");
    if (r.path == "/b") return SiteAnswer::redirect(302, "/c");
    if (r.path == "/c") return SiteAnswer::html("c");
    // The first hit answers 503 and the second succeeds, so the page costs two hits and still
    // reaches parse().
    if (r.path == "/flaky") return ++flaky == 1 ? SiteAnswer::of(503) : SiteAnswer::html("up");
    if (r.path == "/latin") return SiteAnswer::html("caf\xe9", "text/html; charset=iso-8859-1");
    return SiteAnswer::of(404);
  });
  auto spider = spider_for(site.url() + "/");
  Crawler crawler(spider, quiet({{"CONCURRENT_REQUESTS", 1}}));
  crawler.crawl();

  const std::string u = site.url();
  // One at a time: redirects jump the queue, retries go behind it.
  EXPECT_EQ(spider->pages,
            (std::vector<std::string>{u + "/", u + "/a", u + "/c", u + "/latin", u + "/flaky"}));
  EXPECT_EQ(spider->bodies[3], "caf\xe9");          // bytes as sent
  EXPECT_EQ(spider->texts[3], "cp1252:caf\u00e9");  // read as browsers read Latin-1
  EXPECT_EQ(site.hits("/a"), 1);                    // the link back and the fragment are duplicates
  EXPECT_EQ(site.hits("/"), 1);
  EXPECT_EQ(site.hits("/flaky"), 2);
  // Only /missing fails for good: the 503 of /flaky is retried and so never reaches the errback.
  ASSERT_EQ(spider->failures.size(), 1u);
  EXPECT_EQ(spider->failures[0].kind, Failure::kHttpStatus);
  EXPECT_EQ(spider->failures[0].status, 404);
  EXPECT_EQ(crawler.stats().finish_reason, "finished");
  // Both come from page /a: its link to / and its link to /a#top, which differs from /a by the
  // fragment alone.
  EXPECT_EQ(crawler.stats().duplicates, 2u);
}

// The answer takes 2 s and the timeout is 0.3 s, so each try times out. RETRY_TIMES counts the
// tries after the first, which makes 1 + 2 = 3 hits, and the errback hears of the failure once,
// after the last try.
TEST(Crawler, GivesUpAfterTheRetriesOfASlowPage) {
  ScriptedSite site([](const SiteRequest&) { return SiteAnswer{200, {}, "late", 2.0, false}; });
  auto spider = spider_for(site.url() + "/slow");
  Crawler crawler(spider, quiet({{"DOWNLOAD_TIMEOUT", 0.3}, {"RETRY_TIMES", 2}}));
  crawler.crawl();
  EXPECT_TRUE(spider->pages.empty());
  ASSERT_EQ(spider->failures.size(), 1u);
  EXPECT_EQ(spider->failures[0].kind, Failure::kTransport);
  EXPECT_EQ(site.hits("/slow"), 3);
}

// Table of sites that never run out of content, each with the settings that bound it and the
// checks that show which bound ended the crawl. The loop at the end gives every case its own site,
// spider and crawler.
TEST(Crawler, EndsOnHostileSites) {
  // Each site would run for ever or exhaust memory without the bounds.
  struct Case {
    const char* name;
    std::function<SiteAnswer(const SiteRequest&)> site;
    Json settings;
    std::function<void(const LinkSpider&, const Crawler&, ScriptedSite&)> check;
  };
  const Case cases[] = {
      {"endless body",
       [](const SiteRequest&) {
         SiteAnswer a = SiteAnswer::html("");
         a.endless = true;
         return a;
       },
       {{"DOWNLOAD_MAXSIZE", 1 << 20}},
       [](const LinkSpider& s, const Crawler&, ScriptedSite&) {
         // A failing ASSERT_EQ returns from this lambda only. That protects the index into
         // failures on the next line and still lets the remaining cases run.
         ASSERT_EQ(s.failures.size(), 1u);
         EXPECT_EQ(s.failures[0].kind, Failure::kTooLarge);
       }},
      {"endless redirects", [](const SiteRequest& r) { return SiteAnswer::redirect(302, r.path + "x"); },
       Json::object(),
       [](const LinkSpider& s, const Crawler&, ScriptedSite& site) {
         // Every hop has a new path (/, /x, /xx and so on), so the duplicate filter cannot end the
         // chain; only the limit on hops does.
         EXPECT_TRUE(s.pages.empty());
         EXPECT_EQ(site.total_hits(), 21);  // the first request and REDIRECT_MAX_TIMES hops
       }},
      {"meta refresh loop",
       [](const SiteRequest& r) {
         // The two pages refresh to each other with a delay of 0 s. The refresh is followed in
         // place of a call to parse(), hence no pages, and the hop from /two back to / meets the
         // duplicate filter.
         return SiteAnswer::html(std::string("<meta http-equiv=\"refresh\" content=\"0; url=") +
                                 (r.path == "/" ? "/two" : "/") + "\">");
       },
       Json::object(),
       [](const LinkSpider& s, const Crawler& c, ScriptedSite& site) {
         EXPECT_TRUE(s.pages.empty());
         EXPECT_EQ(site.total_hits(), 2);  // back at the start page: a duplicate
         EXPECT_EQ(c.stats().duplicates, 1u);
       }},
      {"endless depth, default limit",
       [](const SiteRequest& r) { return SiteAnswer::html("<a href=\"" + r.path + "x/\">deeper</a>"); },
       Json::object(),
       [](const LinkSpider& s, const Crawler& c, ScriptedSite&) {
         // The page at depth 32 is still parsed, but its link would lie at depth 33; that one
         // request is dropped and counted as too deep.
         EXPECT_EQ(s.pages.size(), 33u);  // depths 0 to 32
         EXPECT_EQ(c.stats().too_deep, 1u);
       }},
      {"endless slow site, time limit",
       [](const SiteRequest& r) {
         SiteAnswer a = SiteAnswer::html("<a href=\"" + r.path + "x/\">deeper</a>");
         // At 0.1 s a page, each known only from the one before, 0.5 s leaves room for about five
         // pages, far from the 33 the depth limit would allow.
         a.delay_seconds = 0.1;
         return a;
       },
       {{"CLOSESPIDER_TIMEOUT", 0.5}},
       [](const LinkSpider& s, const Crawler& c, ScriptedSite&) {
         EXPECT_EQ(c.stats().finish_reason, "closespider_timeout");
         EXPECT_LT(s.pages.size(), 33u);  // ended before the depth limit would end it
       }},
      {"endless breadth, page count",
       [](const SiteRequest& r) {
         // Two links a page would allow 2^33 - 1 pages within depths 0 to 32, so the depth limit
         // is no practical bound here and the page count has to end the crawl.
         return SiteAnswer::html("<a href=\"" + r.path + "a/\">a</a><a href=\"" + r.path + "b/\">b</a>");
       },
       {{"CLOSESPIDER_PAGECOUNT", 40}},
       [](const LinkSpider& s, const Crawler& c, ScriptedSite&) {
         EXPECT_EQ(c.stats().finish_reason, "closespider_pagecount");
         EXPECT_EQ(s.pages.size(), 40u);
       }},
  };
  for (const Case& c : cases) {
    // Adds the case's name to any failure reported below, including those raised inside its check.
    SCOPED_TRACE(c.name);
    // A new site for each case starts its hit counts at zero, which the exact totals in the checks
    // need.
    ScriptedSite site(c.site);
    auto spider = spider_for(site.url() + "/");
    Crawler crawler(spider, quiet(c.settings));
    crawler.crawl();
    c.check(*spider, crawler, site);
  }
}

TEST(Crawler, KeepsABoundedNumberOfRequestsFromOnePage) {
  // Returns far more links from one callback than the crawl may keep.
  class Flood : public Spider {
   public:
    using Spider::Spider;
    void parse(const Response& r, Requests& follow) override {
      // Only the start page's URL ends in a slash. Leaves such as /l/17 do not, so the flood
      // happens once and the totals below are exact.
      if (r.url.ends_with("/")) {
        for (int i = 0; i < 100000; ++i) follow.push_back(r.follow("/l/" + std::to_string(i)));
      }
    }
  };
  ScriptedSite site([](const SiteRequest&) { return SiteAnswer::html("x"); });
  auto spider = std::make_shared<Flood>(Json{{"start_urls", Json::array({site.url() + "/"})}});
  Crawler crawler(spider, quiet({{"CRAWL_MAX_LINKS_PER_PAGE", 30}}));
  crawler.crawl();
  // Of 100000 links the first 30 are kept and 99970 are counted as dropped; the site then sees the
  // start page and 30 leaves, 31 hits.
  EXPECT_EQ(crawler.stats().over_link_limit, 100000u - 30u);
  EXPECT_EQ(site.total_hits(), 31);
}

// Three crawls of the same page show which rule stops its link: the target guard with default
// settings, the offsite filter once allowed_domains is given, and neither when private targets are
// allowed.
TEST(Crawler, FiltersOffsiteLinksAndGuardsPrivateTargetsFromContent) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") return SiteAnswer::html("");
    return SiteAnswer::html("other host");
  });
  // The last colon is the one before the port, as the first belongs to the scheme. The result
  // names the same server and port, but as localhost.
  const std::string other = "http://localhost:" + site.url().substr(site.url().rfind(':') + 1) + "/other";
  // The page links to the same server under another host name: a private
  // address that the caller never named.
  ScriptedSite page([&](const SiteRequest&) { return SiteAnswer::html("<a href=\"" + other + "\">x</a>"); });
  {
    auto spider = spider_for(page.url() + "/");
    Crawler crawler(spider, quiet());
    crawler.crawl();
    // A refused target is reported to the errback as a failure, unlike an offsite link, which is
    // only counted.
    ASSERT_EQ(spider->failures.size(), 1u);
    EXPECT_EQ(spider->failures[0].kind, Failure::kRefused);
    EXPECT_EQ(site.hits("/other"), 0);
  }
  {
    auto spider = spider_for(page.url() + "/", {{"allowed_domains", Json::array({"127.0.0.1"})}});
    Crawler crawler(spider, quiet());
    crawler.crawl();
    // The offsite filter acts before any download is tried, so the guard is not reached and the
    // errback stays silent.
    EXPECT_EQ(crawler.stats().offsite, 1u);
    EXPECT_TRUE(spider->failures.empty());
  }
  // This switch is not tied to one Crawler. It is set back at the end of the test so that later
  // tests run with the guard on.
  url_guard::allow_private_targets(true);
  {
    auto spider = spider_for(page.url() + "/");
    Crawler crawler(spider, quiet());
    crawler.crawl();
    EXPECT_EQ(site.hits("/other"), 1);
  }
  url_guard::allow_private_targets(false);
}

// The starts of a crawl's downloads as the engine schedules them.
struct StartLog {
  std::vector<Crawler::DownloadStart> starts;
  // Must be called before crawl() to see the first start. The callback captures this, so the log
  // has to stay alive until crawl() has returned.
  void watch(Crawler& crawler) {
    crawler.on_download_start([this](const Crawler::DownloadStart& s) { starts.push_back(s); });
  }
  // The starts of one slot.
  std::vector<Crawler::DownloadStart> of(const std::string& slot) const {
    std::vector<Crawler::DownloadStart> out;
    for (const auto& s : starts) {
      if (s.slot == slot) out.push_back(s);
    }
    return out;
  }
};

// Doubles of one schedule: a start `delay` after another may read a hair
// less after rounding.
constexpr double kRounding = 1e-9;

// The first crawl leaves the per-host limit as the only brake and checks how many downloads
// overlap; the second checks the gaps between starts under a fixed delay.
TEST(Crawler, KeepsPerHostConcurrencyAndDelay) {
  std::atomic<int> in_flight{0}, most{0};
  ScriptedSite site([&](const SiteRequest&) {
    int now = ++in_flight;
    int seen = most.load();
    // Raises the maximum without a lock. When the exchange fails, `seen` is reloaded with the
    // current value, so the loop ends either by storing `now` or on finding that another thread
    // has stored at least as much.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    --in_flight;
    return SiteAnswer::html("x");
  });
  Json urls = Json::array();
  for (int i = 0; i < 12; ++i) urls.push_back(site.url() + "/" + std::to_string(i));
  {
    auto spider = std::make_shared<LinkSpider>(Json{{"start_urls", urls}});
    // The crawl-wide limit of 100 is far above the 12 URLs, so only the limit of 3 per host can
    // hold a download back.
    Crawler crawler(spider, quiet({{"CONCURRENT_REQUESTS", 100}, {"CONCURRENT_REQUESTS_PER_DOMAIN", 3}}));
    StartLog log;
    log.watch(crawler);
    crawler.crawl();
    EXPECT_EQ(spider->pages.size(), 12u);
    ASSERT_EQ(log.starts.size(), 12u);
    // The first three start together, in one pass of the loop however soon
    // the site answers; no fourth beside them.
    for (size_t i = 0; i < 3; ++i) {
      // The reported count includes the download being started, so the three read 1, 2 and 3.
      EXPECT_EQ(log.starts[i].active, i + 1);
      EXPECT_EQ(log.starts[i].at, log.starts[0].at) << "start " << i;
    }
    size_t busiest = 0;
    for (const auto& start : log.starts) busiest = std::max(busiest, start.active);
    // The engine's own count has to reach the limit exactly. The site's count below may only be
    // bounded by it, since quick answers need not overlap there.
    EXPECT_EQ(busiest, 3u);
    EXPECT_LE(most.load(), 3);
  }
  {
    auto spider =
        std::make_shared<LinkSpider>(Json{{"start_urls", Json::array({urls[0], urls[1], urls[2]})}});
    // With randomizing off every start keeps exactly 0.2 s, so the three starts are due at about
    // 0, 0.2 and 0.4 s.
    Crawler crawler(spider, quiet({{"DOWNLOAD_DELAY", 0.2}, {"RANDOMIZE_DOWNLOAD_DELAY", false}}));
    StartLog log;
    log.watch(crawler);
    crawler.crawl();
    ASSERT_EQ(log.starts.size(), 3u);
    for (size_t i = 1; i < log.starts.size(); ++i) {
      EXPECT_EQ(log.starts[i - 1].delay, 0.2);
      EXPECT_GE(log.starts[i].at - log.starts[i - 1].at, 0.2 - kRounding) << "start " << i;
    }
  }
}

TEST(Crawler, AutoThrottleFollowsLatencyWithinItsBounds) {
  // One download at a time: a slow first page (0.4 s), then fast ones. The
  // delay a start keeps jumps to the slow latency (at most
  // AUTOTHROTTLE_MAX_DELAY), then moves at most halfway down towards the
  // fast latency at each answer (never below DOWNLOAD_DELAY); a delay is
  // set when a download starts, so start i+1 keeps what answer i taught.
  struct Case {
    const char* name;
    Json settings;
    // The lowest delay any start of the case may keep, which is its DOWNLOAD_DELAY.
    double floor;
    double taught_by_the_slow_page;  // -1: at least its latency
  };
  const Case cases[] = {
      {"unbounded", Json::object(), 0, -1},
      {"capped", {{"AUTOTHROTTLE_MAX_DELAY", 0.15}}, 0, 0.15},
      {"floored", {{"DOWNLOAD_DELAY", 0.15}}, 0.15, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSite site([&](const SiteRequest& r) {
      SiteAnswer a = SiteAnswer::html("x");
      // Only the first URL is slow; one download at a time guarantees that its latency is known
      // before the second start.
      if (r.path == "/0") a.delay_seconds = 0.4;
      return a;
    });
    Json urls = Json::array();
    for (int i = 0; i < 5; ++i) urls.push_back(site.url() + "/" + std::to_string(i));
    Json settings = {{"AUTOTHROTTLE_ENABLED", true},
                     {"AUTOTHROTTLE_START_DELAY", 0.01},
                     {"AUTOTHROTTLE_MAX_DELAY", 5},
                     {"CONCURRENT_REQUESTS_PER_DOMAIN", 1}};
    // The case's values replace the common ones, so "capped" runs with a maximum of 0.15 instead
    // of 5.
    settings.update(c.settings);
    auto spider = std::make_shared<LinkSpider>(Json{{"start_urls", urls}});
    Crawler crawler(spider, quiet(settings));
    StartLog log;
    log.watch(crawler);
    crawler.crawl();
    const auto& starts = log.starts;
    ASSERT_EQ(starts.size(), 5u);
    // Nothing has been measured yet, so the first start keeps the larger of the start delay and
    // the floor: 0.01, 0.01 and 0.15 for the three cases.
    EXPECT_EQ(starts[0].delay, std::max(0.01, c.floor));
    if (c.taught_by_the_slow_page >= 0) {
      // Exact, because the latency of at least 0.4 s lies above the cap of 0.15.
      EXPECT_EQ(starts[1].delay, c.taught_by_the_slow_page);
    } else {
      EXPECT_GE(starts[1].delay, 0.4);
    }
    for (size_t i = 1; i < starts.size(); ++i) {
      SCOPED_TRACE(i);
      // A gap is owed to the earlier of two starts, so it is compared with the delay that start i
      // - 1 kept, not with that of start i.
      EXPECT_GE(starts[i].at - starts[i - 1].at, starts[i - 1].delay - kRounding);
      EXPECT_GE(starts[i].delay, c.floor);
      // Start 1 carries the jump up from the slow page, so the limit on moving down applies from
      // start 2 on: after 0.4 the next delay may be 0.2 at the lowest, then 0.1.
      if (i >= 2) {
        EXPECT_GE(starts[i].delay, starts[i - 1].delay / 2);  // at most halfway down
      }
    }
    // Three fast answers have brought it down from the slow page's.
    EXPECT_LT(starts[4].delay, starts[1].delay);
  }
}

TEST(Crawler, SchedulesThousandsOfHostsPolitely) {
  // Every host has a start page linking to a second page; each host's two
  // downloads start DOWNLOAD_DELAY apart in the engine's schedule while the
  // hosts share the crawl.
  constexpr int kHosts = 2000;
  constexpr double kDelay = 0.4;
  std::mutex mu;
  std::map<std::string, int> arrivals;
  std::atomic<int> in_flight{0}, most{0};
  ScriptedSite site([&](const SiteRequest& r) {
    int now = ++in_flight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Takes the name between "Host: " and the colon of the port, so "Host: h17.localhost:8080"
    // gives h17.localhost.
    const size_t at = r.head.find("Host: ") + 6;
    const std::string host = r.head.substr(at, r.head.find(':', at) - at);
    {
      // The map is shared by all answers and, unlike the two atomic counters, needs the lock.
      std::lock_guard<std::mutex> lock(mu);
      ++arrivals[host];
    }
    --in_flight;
    return SiteAnswer::html(r.path == "/" ? "<a href=\"/next\">n</a>" : "leaf");
  });
  // Keeps the colon, so the text can be appended to a host name as it is.
  const std::string port = site.url().substr(site.url().rfind(':'));
  Json urls = Json::array();
  // The names differ but the server is one, so the engine has to keep 2000 separate slots.
  for (int i = 0; i < kHosts; ++i) urls.push_back("http://h" + std::to_string(i) + ".localhost" + port + "/");
  auto spider = std::make_shared<LinkSpider>(Json{{"start_urls", urls}});
  Crawler crawler(
      spider,
      quiet({{"CONCURRENT_REQUESTS", 100}, {"DOWNLOAD_DELAY", kDelay}, {"RANDOMIZE_DOWNLOAD_DELAY", false}}));
  StartLog log;
  log.watch(crawler);
  crawler.crawl();

  EXPECT_EQ(spider->pages.size(), 2u * kHosts);
  EXPECT_TRUE(spider->failures.empty());
  EXPECT_LE(most.load(), 100);
  ASSERT_EQ(arrivals.size(), static_cast<size_t>(kHosts));
  for (const auto& [host, count] : arrivals) EXPECT_EQ(count, 2) << host;
  // Starts are logged as they happen, so each slot's list is already in time order and its second
  // entry minus its first is the gap.
  std::map<std::string, std::vector<double>> by_slot;
  for (const auto& start : log.starts) by_slot[start.slot].push_back(start.at);
  ASSERT_EQ(by_slot.size(), static_cast<size_t>(kHosts));
  for (const auto& [slot, times] : by_slot) {
    // Guards the two indexes on the next line.
    ASSERT_EQ(times.size(), 2u) << slot;
    EXPECT_GE(times[1] - times[0], kDelay - kRounding) << slot;
  }
}

TEST(Crawler, LogsToItsOwnFileAtItsOwnLevelWithoutSettingValues) {
  const std::string path = vorn_testing::temp_dir() + "crawl-log.txt";
  // A log left by an earlier run could otherwise satisfy the searches below.
  std::remove(path.c_str());
  ScriptedSite site([](const SiteRequest& r) {
    return r.path == "/" ? SiteAnswer::html("<a href=\"/gone\">x</a>") : SiteAnswer::of(404);
  });
  auto spider = spider_for(site.url() + "/");
  // Built by hand because quiet() sets the level to ERROR, which would hide the INFO lines
  // searched for.
  Settings settings;
  settings.set("LOG_FILE", path, "project");
  settings.set("LOG_LEVEL", "INFO", "project");
  settings.set("API_SECRET", "s3cr3t-value", "project");
  Crawler crawler(spider, settings);
  crawler.crawl();
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("INFO: Ignoring response <404 " + site.url() + "/gone>"), std::string::npos) << text;
  EXPECT_NE(text.find("Spider closed (finished)"), std::string::npos);
  EXPECT_EQ(text.find("DEBUG"), std::string::npos);  // below the crawl's level
  // The API_SECRET set above is no concern of the log: settings must not be written there with
  // their values.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

TEST(Crawler, ObeysRobotsTxtFetchedOncePerHost) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/robots.txt") return SiteAnswer{200, {}, "User-agent: *\nDisallow: /private\n", 0, false};
    if (r.path == "/") return SiteAnswer::html(R"(<a href="/private/x">p</a><a href="/open">o</a>)");
    return SiteAnswer::html("leaf");
  });
  auto spider = spider_for(site.url() + "/");
  Crawler crawler(spider, quiet({{"ROBOTSTXT_OBEY", true}}));
  crawler.crawl();
  EXPECT_EQ(spider->pages, (std::vector<std::string>{site.url() + "/", site.url() + "/open"}));
  // Two page URLs and the refused link are all judged by one fetch of robots.txt.
  EXPECT_EQ(site.hits("/robots.txt"), 1);
  EXPECT_EQ(site.hits("/private/x"), 0);
  // A disallowed link is never requested, yet its errback hears of it, with this message.
  ASSERT_EQ(spider->failures.size(), 1u);
  EXPECT_EQ(spider->failures[0].message, "Forbidden by robots.txt");

  // An endless robots.txt is cut off; the crawl goes on as if there were none.
  ScriptedSite endless([](const SiteRequest& r) {
    SiteAnswer a = SiteAnswer::html(r.path == "/robots.txt" ? "" : "page");
    // Only robots.txt is endless; the start page ends normally, so its arrival shows that the
    // crawl got past the rules file.
    a.endless = r.path == "/robots.txt";
    return a;
  });
  auto other = spider_for(endless.url() + "/");
  Crawler second(other, quiet({{"ROBOTSTXT_OBEY", true}}));
  second.crawl();
  EXPECT_EQ(other->pages.size(), 1u);
}

// Sets the same keys at several priorities and reads what the Crawler has merged. No crawl is run;
// constructing the Crawler is enough.
TEST(Settings, LaterPrioritiesWinAndLowerOnesAreIgnored) {
  class Tuned : public Spider {
   public:
    using Spider::Spider;
    Json custom_settings() const override { return {{"CONCURRENT_REQUESTS", 100}, {"RETRY_TIMES", 2}}; }
  };
  Settings project;
  project.set("CONCURRENT_REQUESTS", 4, "project");
  // RETRY_TIMES comes from the command line here, so the spider's value of 2 must lose even though
  // it is applied later.
  project.set("RETRY_TIMES", 9, "cmdline");
  // The run's own custom_settings option replaces the 100 of the class table for this key.
  auto spider = std::make_shared<Tuned>(Json{{"custom_settings", {{"CONCURRENT_REQUESTS", 8}}}});
  Crawler crawler(spider, project);
  EXPECT_EQ(crawler.settings().get_int("CONCURRENT_REQUESTS"), 8);  // run option over class table
  EXPECT_EQ(crawler.settings().get_int("RETRY_TIMES"), 9);          // cmdline over spider
  EXPECT_EQ(crawler.settings().get_int("DOWNLOAD_TIMEOUT"), 180);   // default
  EXPECT_EQ(Tuned().custom_settings()["CONCURRENT_REQUESTS"], 100);
  // An unknown priority name is an error rather than a silent default.
  EXPECT_THROW(settings_priority("addon"), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::crawl
