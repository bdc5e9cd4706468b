// Helpers the link-following spiders share: what kind of response a page
// is, and reporting a page through the page callback with the retry on
// failure those spiders make.
#pragma once
#include <string>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"
#include "vorn_tessary/web/response_encoding.h"

namespace vorn_tessary::downloader {

// The response's kind by its headers, URL and body.
web::ResponseType response_kind(const crawl::Response& response);

// The event loop the browser spiders name in their settings.
inline constexpr const char* kAsyncioReactor = "twisted.internet.asyncioreactor.AsyncioSelectorReactor";
// DOWNLOAD_HANDLERS sending http and https through the browser download
// handler (which fetches requests without the browser marks over plain
// HTTP).
Json browser_download_handlers();

// The settings table the throttled spiders share (the sitemap spider, the
// sitemap link spider and the browser page spider): INFO logs, the
// scheduler queue, 100 concurrent requests auto-throttled to 3, a 180 s DNS
// time-out, 2 retries, the asyncio reactor and UTF-8 feeds. `browser` adds
// the browser download handler with its headless launch, 4 pages per
// context and a 180 s navigation time-out, and the files folder.
Json throttled_spider_settings(bool browser);

// Adds the browser page source's marks to a request's meta: render, then
// wait 5000 ms before the content is taken.
void mark_for_browser(Json& meta);

// Reports the page: its body when its Content-Type holds "text/html" (as
// written), else empty bytes. When reading the type or the callback
// raises, logs `failure_prefix` and the error at ERROR and reports the
// error instead; a second raise leaves to the caller.
void report_page(PageSpider& spider, const crawl::Response& response, const char* failure_prefix);

}  // namespace vorn_tessary::downloader
