// Request interception: every request a page makes is paused by the
// browser, fetched here by the transfer engine under the URL guard, and
// answered to the browser with what came back (or failed). This file holds
// the translation between the browser's paused requests and our HTTP
// requests and answers, and the queue that fetches them beside the pipe.
//   HttpRequest r = paused_request(params["request"], trusted_host, max_bytes);
//   queue.submit(session, std::move(r), done);  ... poll(queue.ready_fd()) ...  queue.deliver();
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::browser {

// The lower-case host of an http(s) URL as the browser writes it (userinfo,
// port, IPv6 brackets and trailing dots removed).
std::string url_host(const std::string& url);

// Header names the transfer engine sets itself, or that belong to one
// connection rather than to the answer (compared without case).
bool is_transport_header(std::string_view name);

// A header's text for the browser: bytes that are no UTF-8 are Latin-1, as
// browsers read them.
std::string header_text(const std::string& value);

// The browser's name for why a fetch got no answer ("BlockedByClient",
// "TimedOut", "NameNotResolved", "ConnectionRefused", ...); the page's
// "net::ERR_..." error follows from it.
const char* error_reason(const HttpTransportError& error);

// The request to fetch for a paused request of the browser (its "request"
// object): method, URL, headers other than transport ones, the body (from
// its post data entries or its post data). A host other than
// `trusted_host` puts the request under the URL guard.
HttpRequest paused_request(const Json& request, const std::string& trusted_host, std::size_t max_body_bytes);

// The parameters of "Fetch.fulfillRequest" answering `request_id` with
// `response`: status, headers other than transport ones, the body in
// base64.
Json fulfill_params(const std::string& request_id, const HttpResponse& response);

// Fetches requests on a thread of its own, so that a slow server never
// holds up the pipe; each finished fetch waits for the owner's deliver(),
// which runs its completion on the owner's thread. At most kMaxFetches run
// at once; the others queue. submit() and drop() may be called from any
// thread, deliver() from the owner's.
class FetchQueue {
 public:
  // Exactly one of the two is set.
  using Done = std::function<void(HttpResponse* response, const HttpTransportError* error)>;
  static constexpr std::size_t kMaxFetches = 32;

  // Throws BrowserError when its descriptors cannot be made.
  FetchQueue();
  ~FetchQueue();
  FetchQueue(const FetchQueue&) = delete;
  FetchQueue& operator=(const FetchQueue&) = delete;

  // Ends the thread; transfers still running are dropped and never
  // complete. Runs once.
  void stop();
  // Readable while finished fetches wait for deliver().
  int ready_fd() const { return ready_; }
  // Queues a fetch for `owner` (a page's session).
  void submit(const std::string& owner, HttpRequest request, Done done);
  // Drops the fetches of `owner` that have not started.
  void drop(const std::string& owner);
  // Runs the completions of the fetches finished so far.
  void deliver();

 private:
  struct Job {
    std::string owner;
    HttpRequest request;
    Done done;
  };
  struct Finished {
    Done done;
    std::optional<HttpResponse> response;
    std::optional<HttpTransportError> error;
  };
  void finish(Finished finished);
  void run();

  std::mutex mu_;
  std::deque<Job> queue_;
  std::vector<Finished> finished_;
  int wake_ = -1;   // the owner has queued work or wants the loop to stop
  int ready_ = -1;  // finished fetches wait
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorn_tessary::browser
