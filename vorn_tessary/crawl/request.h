// A crawl request and a failed download, as spiders build and receive them.
//   Request r{.url = "https://example.com/a"};
//   r.meta["depth"] = 1;
//   r.callback = [](const Response& page, Requests& follow) {...};
// A callback answers nothing: it appends the requests it wants fetched to
// `follow` (they pass the duplicate, offsite, depth and URL-guard filters
// before they are scheduled). Values; copies share nothing but the
// callbacks.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json.h"

namespace vorn_tessary::browser {
class Page;
}

namespace vorn_tessary::crawl {

class Response;
struct Request;
struct Failure;
using Requests = std::vector<Request>;

// Handles a response that reached a callback (2xx, or a status the request's
// meta "handle_httpstatus_list"/"handle_httpstatus_all" lets through).
using Callback = std::function<void(const Response& response, Requests& follow)>;
// Handles a request that ended without a response for a callback: a
// transport error after its retries, a refused or cancelled download, or a
// response whose status no callback takes.
using Errback = std::function<void(const Failure& failure, Requests& follow)>;

struct Request {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Open per-request data; keys the engine reads: "depth",
  // "redirect_times", "retry_times", "handle_httpstatus_list",
  // "handle_httpstatus_all", "dont_redirect", "dont_retry",
  // "download_timeout", "download_maxsize", "download_handler" (the name of
  // a registered handler, see download_handler.h); a handler may read more
  // (a browser handler reads "playwright").
  Json meta = Json::object();
  int priority = 0;          // higher first
  bool dont_filter = false;  // exempt from the duplicate and offsite filters
  Callback callback;         // none: the spider's parse()
  Errback errback;           // none: the failure is only logged
  // Set by the engine: the URL came from fetched content (a link, a
  // redirect, a meta refresh), so the URL guard checks it.
  bool from_content = false;
};

struct Failure {
  enum Kind {
    kTransport,   // no answer after the retries (connection, time-out, TLS,
                  // a fetching service's temporary error)
    kHttpStatus,  // an answer whose status no callback takes
    kTooLarge,    // the body passed DOWNLOAD_MAXSIZE
    kRefused,     // the URL guard refused the target, or the scheme is not http(s)
    kHandler,     // a download handler or a callback raised
  };
  Kind kind = kTransport;
  std::string message;  // secrets redacted
  Request request;
  long status = 0;           // kHttpStatus: the status answered; else a fetching service's error status
  std::exception_ptr error;  // the error raised, when there is one
  // The browser page a failed browser download had open, when the request
  // asked for it ("playwright_include_page"); the errback may close it, and
  // it is closed anyway once the failure is dropped.
  std::shared_ptr<browser::Page> page;
};

}  // namespace vorn_tessary::crawl
