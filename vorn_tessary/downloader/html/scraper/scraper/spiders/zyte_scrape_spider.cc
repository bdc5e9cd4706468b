/*
 * Turns a spider's start URLs into browser-rendered page requests and hands response bodies to the
 * spider's callback. The instance hooks delegate to static functions that take any PageSpider, so
 * a spider not derived from this class can go through the same steps. Control passes from the
 * settings table to from_crawler, which registers the download handler and places the key, then to
 * start_requests, and to parse when a response arrives.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.h"

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/crawl/zyte_download_handler.h"

namespace vorn_tessary::downloader {

Json ZyteScrapeSpider::class_settings() {
  return {
      {"LOG_LEVEL", "INFO"},
      {"ITEM_PIPELINES",
       {{"scraper.pipelines.item_processor_pipeline.ItemProcessorPipeline", 300},
        {"scraper.pipelines.to_json_pipeline.ToJsonFilePipeline", 400}}},
      {"DOWNLOAD_HANDLERS", {{"http", crawl::kZyteDownloadHandler}, {"https", crawl::kZyteDownloadHandler}}},
      {"DOWNLOADER_MIDDLEWARES", {{"scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware", 1000}}},
      {"REQUEST_FINGERPRINTER_CLASS", "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter"},
      {"ZYTE_API_TRANSPARENT_MODE", true},
      {"ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED", true},
      {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
      {"CONCURRENT_REQUESTS", 100},
      {"AUTOTHROTTLE_ENABLED", true},
      {"AUTOTHROTTLE_TARGET_CONCURRENCY", 3},
      {"DNS_TIMEOUT", 180},
      {"RETRY_TIMES", 2},
      {"FEED_EXPORT_ENCODING", "utf-8"},
      {"FILE_DIRECTORY_NAME", "files"}};
}

// Registration does not depend on a key, because the class table names the handler for both
// schemes. An absent option leaves the setting as it was, while an empty string is still written.
void ZyteScrapeSpider::apply_key(const PageSpider& spider, crawl::Crawler& crawler) {
  crawl::register_zyte_download_handler();
  auto key = spider.options().find("zyte_api_key");
  if (key != spider.options().end()) crawler.settings().set("ZYTE_API_KEY", *key, crawl::kPrioritySpider);
}

void ZyteScrapeSpider::from_crawler(crawl::Crawler& crawler) {
  ScrapeSpider::from_crawler(crawler);
  apply_key(*this, crawler);
}

crawl::Requests ZyteScrapeSpider::requests_for(const PageSpider& spider) {
  crawl::Requests out;
  out.reserve(spider.start_urls.size());
  for (const std::string& url : spider.start_urls) {
    if (url.find(':') == std::string::npos) {
      spider.log(vorn_core::kError, "Error while obtaining start requests: Missing scheme in request url: %s",
                 Json::array({redact_url(url)}));
      // Leaving the loop keeps the requests already built: if the second of three URLs has no
      // colon, one request is returned and the third URL is not tried.
      break;
    }
    crawl::Request r;
    r.url = url;
    r.meta["zyte_api_automap"] = {{"browserHtml", true}};
    out.push_back(std::move(r));
  }
  return out;
}

void ZyteScrapeSpider::report(const PageSpider& spider, const crawl::Response& response) {
  PageContent content;
  // The error member stays unset and the content type is not consulted, so a PDF arrives as its
  // raw bytes.
  content.bytes = response.body;
  spider.callback(response.url, std::move(content));
}

void ZyteScrapeSpider::parse(const crawl::Response& response, crawl::Requests&) { report(*this, response); }

}  // namespace vorn_tessary::downloader
