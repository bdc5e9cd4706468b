/*
 * Turns a paused browser request into an HTTP request, fetches it on a worker thread and turns the
 * answer or failure back into what the browser expects. A fetch goes from submit() through
 * `queue_` to run(), and its outcome through finish() and `finished_` to deliver(), which calls
 * the completion on the caller's thread. One mutex guards both lists, and an eventfd for each
 * direction wakes the side that waits. Data is stored before its eventfd is signalled, and an
 * eventfd is drained before its list is read, so no wake-up is lost.
 */
#include "vorn_tessary/browser/interception.h"

#include <cctype>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/url_guard.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/browser/browser_error.h"
#include "vorn_tessary/utils/url_parse.h"

namespace vorn_tessary::browser {
namespace {

// Resetting the descriptor to -1 makes a second call harmless.
void close_event_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Signals add up in the eventfd's counter, so several before one read wake the reader once. A
// write fails only when the counter is full, and then it is readable anyway.
void signal_fd(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// One read resets the counter to zero; on these non-blocking descriptors it returns at once when
// there is nothing to read.
void drain_fd(int fd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string url_host(const std::string& url) {
  std::string netloc = url::urlsplit(url_guard::as_browser_reads(url)).netloc;
  if (size_t at = netloc.rfind('@'); at != std::string::npos) netloc.erase(0, at + 1);
  std::string host;
  if (!netloc.empty() && netloc[0] == '[') {
    size_t end = netloc.find(']');
    host = netloc.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  } else {
    host = netloc.substr(0, netloc.find(':'));
  }
  host = lower_ascii(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

bool is_transport_header(std::string_view name) {
  const std::string n = lower_ascii(name);
  return n == "host" || n == "connection" || n == "keep-alive" || n == "content-length" ||
         n == "transfer-encoding" || n == "accept-encoding" || n == "proxy-connection" || n == "upgrade" ||
         n == "te" || n == "trailer";
}

std::string header_text(const std::string& value) {
  // One invalid byte makes the whole value Latin-1: in "caf\xe9" the last byte becomes U+00E9,
  // written as C3 A9.
  if (invalid_utf8_at(value) == std::string::npos) return value;
  std::string out;
  for (unsigned char c : value) append_utf8(c, out);
  return out;
}

const char* error_reason(const HttpTransportError& error) {
  switch (error.kind()) {
    case HttpTransportError::kRefused:
    case HttpTransportError::kBodyTooLarge:
      return "BlockedByClient";
    case HttpTransportError::kConnectTimeout:
    case HttpTransportError::kReadTimeout:
    case HttpTransportError::kBodyTimeout:
      return "TimedOut";
    case HttpTransportError::kConnect: {
      // A failed connection has a single kind, so the error's text decides among the reasons.
      const std::string_view text = error.what();
      if (text.find("resolve host") != std::string_view::npos) return "NameNotResolved";
      if (text.find("Connection refused") != std::string_view::npos ||
          text.find("Failed to connect") != std::string_view::npos) {
        return "ConnectionRefused";
      }
      return "ConnectionFailed";
    }
    default:
      return "Failed";
  }
}

HttpRequest paused_request(const Json& request, const std::string& trusted_host, std::size_t max_body_bytes) {
  HttpRequest fetch;
  fetch.method = request.value("method", "GET");
  fetch.url = request.value("url", "");
  if (auto h = request.find("headers"); h != request.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      if (value.is_string() && !is_transport_header(name))
        fetch.headers.emplace_back(name, value.get<std::string>());
    }
  }
  // Entries win over "postData" even when the array is empty. Each is decoded by itself, since
  // each carries its own base64 padding.
  if (auto entries = request.find("postDataEntries"); entries != request.end() && entries->is_array()) {
    for (const Json& entry : *entries) {
      if (entry.is_object()) fetch.body += base64_decode(entry.value("bytes", ""));
    }
  } else {
    fetch.body = request.value("postData", "");
  }
  // Another host than the caller's comes from the page: the URL guard
  // checks every address its connections go to.
  fetch.from_content = url_host(fetch.url) != trusted_host;
  fetch.max_body_bytes = max_body_bytes;
  return fetch;
}

Json fulfill_params(const std::string& request_id, const HttpResponse& response) {
  Json headers = Json::array();
  for (const auto& [name, value] : response.headers) {
    if (is_transport_header(name)) continue;
    Json header = Json::object();
    header["name"] = header_text(name);
    header["value"] = header_text(value);
    headers.push_back(std::move(header));
  }
  Json params = Json::object();
  params["requestId"] = request_id;
  params["responseCode"] = response.status;
  params["responseHeaders"] = std::move(headers);
  params["body"] = base64_encode(response.body);
  return params;
}

// ------------------------------------------------------------- FetchQueue

FetchQueue::FetchQueue() {
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ready_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // A throwing constructor runs no destructor, so whichever descriptor was made is closed here.
  if (wake_ < 0 || ready_ < 0) {
    close_event_fd(wake_);
    close_event_fd(ready_);
    throw BrowserError("cannot make the browser's fetch queue");
  }
  thread_ = std::thread([this] { run(); });
}

FetchQueue::~FetchQueue() {
  // The thread must end first, because it uses both descriptors.
  stop();
  close_event_fd(wake_);
  close_event_fd(ready_);
}

void FetchQueue::stop() {
  if (!thread_.joinable()) return;
  // The flag is set before the signal, so the woken loop sees it.
  stop_ = true;
  signal_fd(wake_);
  thread_.join();
}

void FetchQueue::submit(const std::string& owner, HttpRequest request, Done done) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back({owner, std::move(request), std::move(done)});
  }
  signal_fd(wake_);
}

// Fetches that run() has already taken are not in `queue_`; they go on and still complete.
void FetchQueue::drop(const std::string& owner) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(queue_, [&](const Job& job) { return job.owner == owner; });
}

void FetchQueue::deliver() {
  // Draining comes before the swap: a fetch that finishes in between signals again, whereas the
  // reverse order could erase the signal of one not yet taken.
  drain_fd(ready_);
  std::vector<Finished> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished.swap(finished_);
  }
  // The lock is released by now, so a completion may call submit() or drop() without deadlock. Its
  // pointers are good only during the call.
  for (Finished& f : finished) {
    f.done(f.response ? &*f.response : nullptr, f.error ? &*f.error : nullptr);
  }
}

void FetchQueue::finish(Finished finished) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_.push_back(std::move(finished));
  }
  signal_fd(ready_);
}

void FetchQueue::run() {
  HttpMulti multi;
  size_t running = 0;
  while (!stop_) {
    std::vector<Job> starting;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With 30 running and 5 queued, 2 are taken; the rest wait for a later round.
      while (running + starting.size() < kMaxFetches && !queue_.empty()) {
        starting.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    for (Job& job : starting) {
      // The completion is shared so that the handler below can still report a start() that throws.
      auto done = std::make_shared<Done>(std::move(job.done));
      ++running;
      try {
        multi.start(job.request, [this, done, &running](HttpResponse* r, const HttpTransportError* e) {
          --running;
          Finished f{std::move(*done), std::nullopt, std::nullopt};
          if (r) f.response = std::move(*r);
          if (e) f.error = *e;
          finish(std::move(f));
        });
      } catch (const std::exception& e) {
        --running;
        finish({std::move(*done), std::nullopt, HttpTransportError(HttpTransportError::kOther, e.what())});
      }
    }
    try {
      multi.poll(1.0, {wake_});
    } catch (...) {
      // An interrupt meant for the host's thread, whose unwinding closes
      // the browser and stops this loop.
      pollfd p{wake_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(kInterruptPollSeconds * 1000));
    }
    // Drained before `queue_` is read again, so a job submitted from here on leaves its signal
    // standing for the next poll.
    drain_fd(wake_);
  }
}

}  // namespace vorn_tessary::browser
