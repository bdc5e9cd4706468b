// WebScraperExecutor: runs one crawl of one spider type over a list of URLs
// and answers, for every page the spider reported, the page's bytes or the
// error that ended its handling, in the order the URLs were first reported
// (a later report for a URL replaces its content in place).
//   WebScraperExecutor run({"https://example.org/"}, Json::object());
//   for (auto& [url, content] : run.get_url_content_pairs()) ...
// The crawl runs on the calling thread, in our own engine (crawl/engine.h):
// no child process, so nothing can die without answering; Ctrl-C or the
// operation's deadline ends it within one loop turn and propagates.
// Before each crawl one GET of the connectivity probe URL (5 s) must get an
// answer, whatever its status; without one the run raises
// RequestFailedError instead of answering an empty list. Not for sharing
// between threads; one executor may run again.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"

namespace vorn_tessary::downloader {

// A spider class as the executor chooses and makes it.
struct SpiderType {
  std::string name;  // the class name ("ScrapeSpider")
  // Makes a spider from the run's options; one it gives a callback reports
  // through that callback, any other to the run's sink.
  std::function<std::shared_ptr<PageSpider>(const Json& options)> make;
  bool sitemap = false;         // takes its URLs as "sitemap_urls"
  bool needs_zyte_key = false;  // exactly the Zyte page spider: "zyte_api_key" required
};

// The page spider, the default type.
const SpiderType& scrape_spider_type();

class WebScraperExecutor {
 public:
  using Pairs = std::vector<std::pair<std::string, PageContent>>;

  // `options` (a JSON object) all reach the spider; the URL list is added
  // as "sitemap_urls" for a sitemap spider, else "start_urls", replacing a
  // given entry of that name. Starts nothing.
  WebScraperExecutor(std::vector<std::string> urls, Json options,
                     const SpiderType& spider = scrape_spider_type());

  // Runs one crawl. Raises ZyteApiKeyNotProvidedException (through
  // `missing_zyte_key`) before any traffic when the Zyte page spider has no
  // key, RequestFailedError when the probe gets no answer, and the error
  // that ended the crawl itself (not that of one page).
  Pairs get_url_content_pairs();

  // Takes each report worth keeping (non-empty bytes or an error) as the
  // crawl makes it; a URL may come again with a later item. Throwing ends
  // the crawl and propagates.
  using PageSink = std::function<void(const std::string& url, PageContent item)>;
  // Runs one crawl as get_url_content_pairs() does, but hands each report
  // to `sink` as it arrives and holds none: a crawl that ends early (an
  // interrupt, a failing sink) has delivered every page fetched before.
  void crawl_into(const PageSink& sink);

  // The recorder every spider reports through.
  void _crawler_results(const std::string& url, PageContent item);
  // One GET of the probe URL with a 5 s time-out; true on any answer.
  static bool _is_connected_to_internet();

  // The probe's target, process-wide ("https://example.com/" by default;
  // tests point it at loopback).
  static void set_connectivity_probe_url(std::string url);
  static std::string connectivity_probe_url();

  // How the missing-key error is raised (the scrape exceptions live with
  // the page downloaders); the default raises ValueError with its text.
  static void set_missing_zyte_key_error(std::function<void()> raise);

  const Json& kwargs() const { return kwargs_; }
  const SpiderType& spider() const { return spider_; }

 private:
  Json kwargs_;
  SpiderType spider_;
  // Where a URL's report is in items_: an open-addressing table of
  // positions plus one (0 for a free slot), its size a power of two at
  // least twice the reports'. It holds no copy of the URLs, so a crawl of
  // many pages allocates nothing a report beyond the report itself.
  void grow_positions();
  Pairs items_;
  std::vector<size_t> positions_;
};

}  // namespace vorn_tessary::downloader
