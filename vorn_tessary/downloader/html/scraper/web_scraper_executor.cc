/*
 * Runs a spider's crawl on the calling thread and collects or forwards what it reports. The
 * constructor only prepares the options; crawl_into() checks the key, probes the connection, makes
 * the spider, hooks its callback and runs the crawler, in that order. get_url_content_pairs() is
 * crawl_into() with a sink that records into items_, using positions_ as a hash index to find a
 * URL again. The probe URL and the missing-key hook are shared by the whole process and guarded by
 * one mutex.
 */
#include "vorn_tessary/downloader/html/scraper/web_scraper_executor.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::downloader {

namespace {
// The mutex guards both fields; callers copy a value out under the lock and use the copy after
// releasing it.
struct ProbeSettings {
  std::mutex mu;
  std::string url = "https://example.com/";
  std::function<void()> missing_key;
};
ProbeSettings& probe_settings() {
  // Allocated once and not deleted, so the settings stay usable while other static objects are
  // being destroyed at exit.
  static ProbeSettings* s = new ProbeSettings;
  return *s;
}
}  // namespace

const SpiderType& scrape_spider_type() {
  static const SpiderType type{"ScrapeSpider",
                               [](const Json& options) { return std::make_shared<ScrapeSpider>(options); }};
  return type;
}

void WebScraperExecutor::set_connectivity_probe_url(std::string url) {
  std::lock_guard<std::mutex> lock(probe_settings().mu);
  probe_settings().url = std::move(url);
}

std::string WebScraperExecutor::connectivity_probe_url() {
  std::lock_guard<std::mutex> lock(probe_settings().mu);
  return probe_settings().url;
}

void WebScraperExecutor::set_missing_zyte_key_error(std::function<void()> raise) {
  std::lock_guard<std::mutex> lock(probe_settings().mu);
  probe_settings().missing_key = std::move(raise);
}

WebScraperExecutor::WebScraperExecutor(std::vector<std::string> urls, Json options, const SpiderType& spider)
    : kwargs_(std::move(options)), spider_(spider) {
  if (kwargs_.is_null()) kwargs_ = Json::object();
  if (!kwargs_.is_object()) throw TypeError("the executor's options must be a mapping");
  kwargs_[spider_.sitemap ? "sitemap_urls" : "start_urls"] = urls;
}

bool WebScraperExecutor::_is_connected_to_internet() {
  HttpRequest probe;
  probe.url = connectivity_probe_url();
  probe.timeout_seconds = 5;
  probe.connect_timeout_seconds = 5;
  // Just transport failures count as "not connected"; an exception of another type leaves through
  // the caller.
  try {
    HttpClient().send(probe);
    return true;
  } catch (const HttpTransportError&) {
    return false;
  }
}

// Sizes run 64, 128, 256 and so on, and the power of two is what lets a mask stand in for a
// modulo. The slots depend on the mask, so the whole index is rebuilt from items_, which keeps its
// order.
void WebScraperExecutor::grow_positions() {
  positions_.assign(std::max<size_t>(64, positions_.size() * 2), 0);
  const size_t mask = positions_.size() - 1;
  for (size_t i = 0; i < items_.size(); ++i) {
    size_t h = std::hash<std::string_view>{}(items_[i].first) & mask;
    while (positions_[h] != 0) h = (h + 1) & mask;
    positions_[h] = i + 1;
  }
}

void WebScraperExecutor::_crawler_results(const std::string& url, PageContent item) {
  if (!item.kept()) return;
  // Growing before the table is more than half full guarantees a free slot, without which the
  // probe loop below would not end. With 64 slots, 32 URLs fit; the next report gives 33 * 2 = 66
  // > 64 and doubles the table.
  if ((items_.size() + 1) * 2 > positions_.size()) grow_positions();
  const size_t mask = positions_.size() - 1;
  for (size_t h = std::hash<std::string_view>{}(url)&mask;; h = (h + 1) & mask) {
    const size_t at = positions_[h];
    if (at == 0) {
      positions_[h] = items_.size() + 1;
      items_.emplace_back(url, std::move(item));
      return;
    }
    // Hashes may collide, so the URL itself is compared; a mismatch moves on to the next slot,
    // wrapping at the end.
    if (items_[at - 1].first == url) {
      items_[at - 1].second = std::move(item);
      return;
    }
  }
}

WebScraperExecutor::Pairs WebScraperExecutor::get_url_content_pairs() {
  // A run that threw may have left its reports behind, so both members are reset before the crawl
  // as well as after it.
  items_.clear();
  positions_.clear();
  crawl_into([this](const std::string& url, PageContent item) { _crawler_results(url, std::move(item)); });
  Pairs out = std::move(items_);
  items_.clear();
  // The swap gives the table's memory back, which clear() would not do.
  std::vector<size_t>().swap(positions_);
  return out;
}

void WebScraperExecutor::crawl_into(const PageSink& sink) {
  if (spider_.needs_zyte_key) {
    auto key = kwargs_.find("zyte_api_key");
    if (key == kwargs_.end() || key->is_null()) {
      // The hook is copied so that it runs without the lock: one that called a setter here would
      // otherwise deadlock on the non-recursive mutex.
      std::function<void()> raise;
      {
        std::lock_guard<std::mutex> lock(probe_settings().mu);
        raise = probe_settings().missing_key;
      }
      if (raise) raise();
      // Reached when no hook is set, or when the hook returns without throwing, so a missing key
      // cannot get past this point.
      throw ValueError("Zyte API Key not provided.");
    }
  }
  if (!_is_connected_to_internet()) {
    throw RequestFailedError("No answer from the connectivity probe " + redact_url(connectivity_probe_url()) +
                                 "; the crawl did not start.",
                             "WebScraperExecutor");
  }
  std::shared_ptr<PageSpider> spider = spider_.make(kwargs_);
  // A spider that comes with a callback of its own (a host's replacement,
  // which may hand its reports on) reports through it, every report;
  // otherwise the reports worth keeping go to the sink. The callback's or
  // the sink's failure (a record that cannot be written, an interrupt in
  // it) ends the crawl, rather than being logged as the page's.
  PageCallback own = std::move(spider->callback);
  std::exception_ptr failed;
  // The callback needs the crawler, but the crawler is built from the spider afterwards, so it is
  // reached through this pointer, which is set before crawl() starts.
  crawl::Crawler* running = nullptr;
  spider->callback = [&](const std::string& url, PageContent item) {
    // Once a failure is stored, later reports are dropped, so the first exception is the one
    // rethrown after the crawl returns.
    if (failed || (!own && !item.kept())) return;
    try {
      own ? own(url, std::move(item)) : sink(url, std::move(item));
    } catch (...) {
      failed = std::current_exception();
      running->stop();
    }
  };
  crawl::Crawler crawler(spider);
  running = &crawler;
  crawler.crawl();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace vorn_tessary::downloader
