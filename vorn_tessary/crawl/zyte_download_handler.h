// The Zyte API download handler: every request it takes is sent as one
// POST {ZYTE_API_URL}extract through the crawl's own transfer engine, and
// the page the service fetched comes back as the engine's Response.
//   register_zyte_download_handler();
//   settings.set("DOWNLOAD_HANDLERS", {{"http", kZyteDownloadHandler}, {"https", kZyteDownloadHandler}},
//   "spider"); settings.set("ZYTE_API_KEY", key, "spider");
// Settings it reads when the crawl first needs it: "ZYTE_API_KEY" (sent as
// the HTTP Basic user with an empty password; never logged) and
// "ZYTE_API_URL" (kDefaultZyteApiUrl when unset). The request's meta
// "zyte_api_automap" (true or an object of API parameters) adds to the
// parameters mapped from the request: its URL, a method other than GET and
// a body; without "browserHtml" or "screenshot" the raw body is asked for.
// The answer's "url", "statusCode", "httpResponseHeaders" and its
// "browserHtml" (as UTF-8) or Base64 "httpResponseBody" make the Response.
// Failures: no key, a service error (its problem document's status; 429
// and 5xx count as transport failures, so the engine retries them), a
// page over DOWNLOAD_MAXSIZE, or no answer at all.
#pragma once

#include "vorn_tessary/crawl/download_handler.h"

namespace vorn_tessary::crawl {

// The name DOWNLOAD_HANDLERS maps a scheme to for this handler.
inline constexpr char kZyteDownloadHandler[] = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler";
inline constexpr char kDefaultZyteApiUrl[] = "https://api.zyte.com/v1/";

// Registers the handler under kZyteDownloadHandler (once per process; any
// thread).
void register_zyte_download_handler();

}  // namespace vorn_tessary::crawl
