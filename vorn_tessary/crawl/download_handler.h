// The seam where downloads are made. The engine picks a handler for each
// request: the one named by the request's meta "download_handler", else the
// one the setting DOWNLOAD_HANDLERS maps the URL's scheme to, else its own
// HTTP handler over libcurl multi ("http"). A handler lives on the crawl's
// loop thread; it is made the first time a request needs it (a browser
// starts only when a page asks for it) and closed when the crawl ends.
//   register_download_handler("browser", [](Crawler& c) { return std::make_unique<BrowserHandler>(c); });
//   settings.set("DOWNLOAD_HANDLERS", {{"https", "browser"}}, "spider");
// A handler that talks to a child process or socket hands its descriptors
// to the loop through wait_fds(): the loop waits on them beside libcurl's
// sockets and calls pump() every turn.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorn_tessary/crawl/response.h"

namespace vorn_tessary {
class HttpTransportError;
}

namespace vorn_tessary::crawl {

class Crawler;

// The limits of one download, from the settings and the request's meta.
struct DownloadLimits {
  double timeout_seconds = 180;
  size_t max_body_bytes = 0;  // 0: none
  size_t warn_body_bytes = 0;
};

// Exactly one of the two is set. Runs on the loop thread, never inside
// download() itself.
using DownloadDone = std::function<void(Response* response, Failure* failure)>;

class DownloadHandler {
 public:
  virtual ~DownloadHandler() = default;
  // Starts fetching `request` (redirects are answered, not followed: the
  // engine re-schedules them). May raise for a request it cannot take; the
  // engine reports that as a kHandler failure.
  virtual void download(const Request& request, const DownloadLimits& limits, DownloadDone done) = 0;
  // Downloads started and not yet completed.
  virtual size_t active() const = 0;
  // Descriptors the loop waits on for reading, beside libcurl's sockets.
  virtual std::vector<int> wait_fds() { return {}; }
  // Seconds until the handler needs pump() again without descriptor
  // activity (a timer of its own); negative: no such need.
  virtual double next_wakeup() { return -1; }
  // Every loop turn, after the wait: move work on and run completions.
  virtual void pump() {}
  // The crawl is over (or failed): release processes, pages and sockets.
  // Completions not yet run are dropped.
  virtual void close() {}
};

// The failure of `request` that a transfer error makes: kTooLarge for an
// answer over its cap, kRefused for a target the URL guard refused, else
// kTransport; the message and error are the transfer error's.
Failure transport_failure(const HttpTransportError& error, Request request);

using DownloadHandlerFactory = std::function<std::unique_ptr<DownloadHandler>(Crawler& crawler)>;

// Makes `name` a handler that DOWNLOAD_HANDLERS or meta "download_handler"
// can name, process-wide (a later registration replaces an earlier one).
// Threads may register while crawls run.
void register_download_handler(const std::string& name, DownloadHandlerFactory factory);
// The factory registered under `name`, or an empty one.
DownloadHandlerFactory find_download_handler(const std::string& name);

}  // namespace vorn_tessary::crawl
