/*
 * Reports each fetched page once: its body for a "text/html" type, empty bytes for another type,
 * or the error when the type cannot be read. No links are followed.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"

#include <strings.h>

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::downloader {

// Reads from `options_`, since `options` has been moved into the base; a missing key gives null.
ScrapeSpider::ScrapeSpider(Json options) : PageSpider(std::move(options)) {
  removed_components = options_.value("removed_components", Json());
}

Json ScrapeSpider::custom_settings() const {
  return {{"LOG_LEVEL", "INFO"},
          {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
          {"CONCURRENT_REQUESTS", 100},
          {"DNS_TIMEOUT", 180},
          {"RETRY_TIMES", 2},
          {"FEED_EXPORT_ENCODING", "utf-8"},
          {"FILE_DIRECTORY_NAME", "files"}};
}

// Header names match in any case and the last of several wins. A missing header gives "", and a
// value that is not UTF-8 raises.
std::string ScrapeSpider::get_content_type(const crawl::Response& response) {
  const std::string* last = nullptr;
  for (const auto& [name, value] : response.headers) {
    if (::strcasecmp(name.c_str(), "Content-Type") == 0) last = &value;
  }
  return last ? checked_utf8(*last) : std::string();
}

void ScrapeSpider::parse(const crawl::Response& response, crawl::Requests&) {
  PageContent content;
  try {
    if (get_content_type(response).find("text/html") != std::string::npos) content.bytes = response.body;
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    log(vorn_core::kError, "Error parsing response: %s", Json::array({e.what()}));
    // The error travels in the content, so the page is still reported below.
    content.error = std::current_exception();
  }
  // Outside the guard: a failing callback is the engine's to log.
  report(response.url, std::move(content));
}

}  // namespace vorn_tessary::downloader
