// The crawl's browser download handler: a request whose meta holds
// "playwright" true is rendered in headless Chromium (our DevTools client)
// and answered with the document as the page's scripts left it; any other
// request goes to the engine's own HTTP handler.
//   register_browser_download_handler();
//   settings.set("DOWNLOAD_HANDLERS", {{"http", kBrowserDownloadHandler},
//                                      {"https", kBrowserDownloadHandler}}, "spider");
// The browser starts on the first marked request and is driven from the
// engine's loop through its pipe: navigations, waits and reads never block
// the loop (opening a page and closing one are short commands that do).
// Settings it reads: PLAYWRIGHT_MAX_PAGES_PER_CONTEXT (pages open at once in
// its one browser context; default CONCURRENT_REQUESTS),
// PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT (milliseconds; default the
// download time-out), PLAYWRIGHT_LAUNCH_OPTIONS ("executable_path" names the
// browser program; the browser is always headless). Meta it reads:
// "playwright", "playwright_include_page" (the page is handed to the callback
// as Response::page, and to the errback as Failure::page, and closed once
// they are done with it), "playwright_page_methods" (a list of
// {"method": "wait_for_timeout", "args": [milliseconds]} run after
// navigation). A failed navigation, a time-out or a browser that dies fails
// the request (not retried); a dead browser is replaced on the next request.
// The browser and every process it started are reaped when the crawl ends,
// also when it is interrupted.
#pragma once

namespace vorn_tessary::crawl {

// The name DOWNLOAD_HANDLERS maps a scheme to for browser pages.
inline constexpr const char* kBrowserDownloadHandler =
    "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";

// Registers the handler under kBrowserDownloadHandler; idempotent, any
// thread.
void register_browser_download_handler();

}  // namespace vorn_tessary::crawl
