/*
 * Supplies the settings, browser marks and page reporting that several spiders share. The settings
 * route requests to the browser handler, and the marks on each request decide whether that handler
 * renders the page or fetches it plainly. Reporting goes through the spider's callback and may
 * call it twice for one URL, the second time with the error.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_reports.h"

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/crawl/browser_download_handler.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"

namespace vorn_tessary::downloader {

web::ResponseType response_kind(const crawl::Response& response) {
  web::ResponseHeaders headers;
  // A missing header leaves its optional unset, which keeps it distinct from a header that is
  // present but empty.
  auto take = [&](const char* name, std::optional<std::string>& into) {
    if (const std::string* value = response.header(name)) into = *value;
  };
  take("Content-Type", headers.content_type);
  take("Content-Encoding", headers.content_encoding);
  take("Content-Disposition", headers.content_disposition);
  return web::response_type(headers, response.url, response.body);
}

// Registers the handler as a side effect, so the names are not handed out before the registration
// has run.
Json browser_download_handlers() {
  crawl::register_browser_download_handler();
  return {{"http", crawl::kBrowserDownloadHandler}, {"https", crawl::kBrowserDownloadHandler}};
}

Json throttled_spider_settings(bool browser) {
  Json settings = {{"LOG_LEVEL", "INFO"}};
  if (browser) {
    settings["DOWNLOAD_HANDLERS"] = browser_download_handlers();
    settings["PLAYWRIGHT_LAUNCH_OPTIONS"] = {{"headless", true}};
  }
  settings.update(Json{{"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
                       {"CONCURRENT_REQUESTS", 100},
                       {"AUTOTHROTTLE_ENABLED", true},
                       {"AUTOTHROTTLE_TARGET_CONCURRENCY", 3},
                       {"DNS_TIMEOUT", 180},
                       {"RETRY_TIMES", 2},
                       {"TWISTED_REACTOR", kAsyncioReactor},
                       {"FEED_EXPORT_ENCODING", "utf-8"}});
  if (browser) {
    settings.update(Json{{"FILE_DIRECTORY_NAME", "files"},
                         {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4},
                         {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000}});
  }
  return settings;
}

// Sets both keys outright: page methods already in the meta are replaced, while its other keys
// stay.
void mark_for_browser(Json& meta) {
  meta["playwright"] = true;
  meta["playwright_page_methods"] =
      Json::array({{{"method", "wait_for_timeout"}, {"args", Json::array({5000})}}});
}

void report_page(PageSpider& spider, const crawl::Response& response, const char* failure_prefix) {
  try {
    PageContent content;
    if (ScrapeSpider::get_content_type(response).find("text/html") != std::string::npos) {
      content.bytes = response.body;
    }
    spider.report(response.url, std::move(content));
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    // The prefix becomes part of the format string, so it must hold no percent sign of its own.
    spider.log(vorn_core::kError, std::string(failure_prefix) + "%s", Json::array({e.what()}));
    // Starts from a fresh PageContent because the first one may already have been moved into the
    // failed callback.
    PageContent failed;
    failed.error = std::current_exception();
    spider.report(response.url, std::move(failed));
  }
}

}  // namespace vorn_tessary::downloader
