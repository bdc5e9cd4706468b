/*
 * Opens tabs in an isolated browser context over the DevTools protocol, loads documents in them
 * and reads them back as HTML or PDF. Each Page holds its own session; on_event() takes that
 * session's events and fills the state other methods read: lifecycle_ for load states, document_
 * for the response, crashed_ for a dead target. Navigation comes in two forms, goto_url(), which
 * blocks and polls lifecycle_, and navigate(), which returns at once and calls back from event
 * handling. Requests pause in the browser until answer() or refuse() replies. A context closes its
 * pages before it is disposed of.
 */
#include <algorithm>

#include <fmt/format.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/browser/interception.h"
#include "vorn_tessary/browser/internal/wait_clock.h"

namespace vorn_tessary::browser {

using internal::Clock;
using internal::since;

namespace {

// The strings are compared as they stand with the `name` of Page.lifecycleEvent, so their case
// matters. A value outside the enumerators counts as "load".
const char* lifecycle_name(LoadState state) {
  switch (state) {
    case LoadState::kCommit:
      return "commit";
    case LoadState::kDomContentLoaded:
      return "DOMContentLoaded";
    case LoadState::kLoad:
      return "load";
    case LoadState::kNetworkIdle:
      return "networkIdle";
  }
  return "load";
}

// The serialised document, as Playwright's `content()` builds it.
constexpr const char* kContentScript = R"JS((() => {
  let html = '';
  if (document.doctype) html = new XMLSerializer().serializeToString(document.doctype);
  if (document.documentElement) html += document.documentElement.outerHTML;
  return html;
})())JS";

// Resolves true once an element matching the selector is visible; polls,
// since visibility can change without a DOM mutation. Gives up after `ms`
// so that no promise outlives the wait.
constexpr const char* kSelectorScript = R"JS(((selector, ms) => new Promise((resolve, reject) => {
  const deadline = ms > 0 ? Date.now() + ms : Infinity;
  const visible = (e) => {
    const style = getComputedStyle(e);
    if (style.visibility === 'hidden') return false;
    const box = e.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  };
  const poll = () => {
    let found;
    try { found = document.querySelector(selector); } catch (e) { reject(e); return; }
    if (found && visible(found)) resolve(true);
    else if (Date.now() > deadline) resolve(false);
    else setTimeout(poll, 20);
  };
  poll();
})))JS";

// Letter paper, no margins.
Json print_params() {
  // Lengths are in inches. pdf() and print_async() share these settings, so the blocking and the
  // callback form print alike.
  Json params = Json::object();
  params["paperWidth"] = 8.5;
  params["paperHeight"] = 11;
  params["marginTop"] = 0;
  params["marginBottom"] = 0;
  params["marginLeft"] = 0;
  params["marginRight"] = 0;
  params["printBackground"] = false;
  params["preferCSSPageSize"] = false;
  return params;
}

}  // namespace

// ---------------------------------------------------------- BrowserContext

BrowserContext::BrowserContext(std::shared_ptr<Browser> browser, std::string user_agent)
    : browser_(std::move(browser)), user_agent_(std::move(user_agent)) {
  Json params = Json::object();
  params["disposeOnDetach"] = true;
  Json r = browser_->call("Target.createBrowserContext", params);
  id_ = r.value("browserContextId", "");
}

BrowserContext::~BrowserContext() { close(); }

// An emptied id_ marks the context as closed, so the destructor's call after an explicit one does
// nothing. Page::close() takes the page out of pages_, which ends this loop and rules out
// iterating over the set. The Page objects are not deleted here; their destructors later find
// context_ null.
void BrowserContext::close() {
  while (!pages_.empty()) (*pages_.begin())->close();
  if (id_.empty()) return;
  Json params = Json::object();
  params["browserContextId"] = id_;
  id_.clear();
  browser_->call_quietly("Target.disposeBrowserContext", params, {}, 2.0);
}

// --------------------------------------------------------------------- Page

Page::Page(BrowserContext& context) : context_(&context), browser_(context.browser_) {
  // Nothing has to be undone if this first command throws: the page is not in pages_ yet. From the
  // insert on, the catch below cleans up.
  Json params = Json::object();
  params["url"] = "about:blank";
  params["browserContextId"] = context.id_;
  target_ = browser_->call("Target.createTarget", params).value("targetId", "");
  context_->pages_.insert(this);
  try {
    Json attach = Json::object();
    attach["targetId"] = target_;
    attach["flatten"] = true;
    session_ = browser_->call("Target.attachToTarget", attach).value("sessionId", "");
    // Registered before the domains are enabled, since enabling them starts the events. The
    // handler holds a bare `this`, so close() has to drop it before the page goes.
    browser_->on_events(session_, [this](const std::string& m, const Json& p) { on_event(m, p); });
    browser_->call("Page.enable", Json::object(), session_);
    browser_->call("Inspector.enable", Json::object(), session_);
    Json lifecycle = Json::object();
    lifecycle["enabled"] = true;
    browser_->call("Page.setLifecycleEventsEnabled", lifecycle, session_);
    Json fetch = Json::object();
    // The pattern matches every URL. A paused request waits until Fetch.fulfillRequest or
    // Fetch.failRequest names it, so a path through intercept() that sent neither would leave the
    // load hanging.
    fetch["patterns"] = Json::array({Json::object({{"urlPattern", "*"}})});
    browser_->call("Fetch.enable", fetch, session_);
    if (!context.user_agent_.empty()) {
      Json ua = Json::object();
      ua["userAgent"] = context.user_agent_;
      browser_->call("Emulation.setUserAgentOverride", ua, session_);
    }
    // on_event() compares events with this main frame id, so that the load states of iframes do
    // not count for the page.
    Json tree = browser_->call("Page.getFrameTree", Json::object(), session_);
    frame_ = tree["frameTree"]["frame"].value("id", "");
  } catch (...) {
    // A constructor that throws gets no destructor call; without this the context would keep a
    // dangling pointer in pages_.
    close();
    throw;
  }
}

Page::~Page() { close(); }

// A null context_ marks the page as closed, so further calls return at once. The constructor also
// calls this halfway through, hence the tests for an empty session_ and target_.
void Page::close() {
  if (!context_) return;
  context_->pages_.erase(this);
  context_ = nullptr;
  // A navigation still under way ends here without its callback being called.
  navigation_.reset();
  if (!session_.empty()) {
    browser_->drop_events(session_);
    browser_->drop_fetches(session_);
  }
  if (!target_.empty()) {
    Json params = Json::object();
    params["targetId"] = target_;
    browser_->call_quietly("Target.closeTarget", params, {}, 2.0);
  }
  target_.clear();
  session_.clear();
}

// A closed page is reported as closed even if it had crashed before. Navigating again does not
// clear crashed_.
void Page::check_alive() const {
  if (!context_ || session_.empty()) throw BrowserError("Target page, context or browser has been closed");
  if (crashed_) throw BrowserError("Target crashed");
}

// 1500 becomes 1.5; zero and negative values become 0, which goto_url() reads as no limit.
double Page::seconds(int timeout_ms) const { return timeout_ms > 0 ? timeout_ms / 1000.0 : 0; }

void Page::on_event(const std::string& method, const Json& params) {
  if (method == "Fetch.requestPaused") {
    intercept(params);
  } else if (method == "Page.lifecycleEvent") {
    if (params.value("frameId", "") == frame_) {
      const std::string loader = params.value("loaderId", "");
      // Kept per loader, the id of one document load, so that the previous document's "load"
      // cannot pass for the next one's. Events that come before the reply to Page.navigate has
      // named the loader are kept too, and the reply handler looks them up.
      lifecycle_[loader].insert(params.value("name", ""));
      if (navigation_ && navigation_->loader == loader && reached(loader, navigation_->state)) {
        finish_navigation(nullptr);
      }
    }
  } else if (method == "Network.responseReceived") {
    // An iframe's response has the type Document as well, hence the test of the frame.
    if (params.value("type", "") == "Document" && params.value("frameId", "") == frame_) {
      auto response = params.find("response");
      if (response != params.end() && response->is_object()) {
        document_ = DocumentResponse();
        document_.url = response->value("url", "");
        if (auto status = response->find("status"); status != response->end() && status->is_number()) {
          document_.status = static_cast<long>(status->get<double>());
        }
        if (auto headers = response->find("headers"); headers != response->end() && headers->is_object()) {
          for (const auto& [name, value] : headers->items()) {
            if (!value.is_string()) continue;
            const std::string text = value.get<std::string>();
            size_t start = 0;
            // Repeated headers arrive as one value joined by newlines. For "a\nb" the first round
            // takes "a" and sets start to 2, the second takes "b" and sets it to 4, past the size
            // of 3. The <= lets an empty value through as one empty entry.
            while (start <= text.size()) {
              size_t end = text.find('\n', start);
              if (end == std::string::npos) end = text.size();
              document_.headers.emplace_back(name, text.substr(start, end - start));
              start = end + 1;
            }
          }
        }
      }
    }
  } else if (method == "Inspector.targetCrashed") {
    // goto_url() learns of the crash through check_alive() on its next round, navigate() through
    // its callback.
    crashed_ = true;
    finish_navigation(std::make_exception_ptr(BrowserError("Page.goto: Target crashed")));
  }
}

bool Page::reached(const std::string& loader, LoadState state) const {
  auto seen = lifecycle_.find(loader);
  if (seen == lifecycle_.end()) return false;
  // A quiet network is not enough: the load event must have been seen as well, in whichever order
  // the two came.
  if (state == LoadState::kNetworkIdle) {
    return seen->second.count("load") && seen->second.count("networkIdle");
  }
  return seen->second.count(lifecycle_name(state)) > 0;
}

// Both navigation forms pass through here before they send a command. It throws for a scheme other
// than http and https; `operation` just heads the message.
std::string Page::begin_navigation(const std::string& url, const char* operation) {
  // The browser drops leading and trailing spaces and control characters.
  const size_t first =
      url.find_first_not_of(std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10"
                                             "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                                             33));
  const std::string trimmed = first == std::string::npos ? std::string() : url.substr(first);
  std::string lower_scheme = trimmed.substr(0, trimmed.find(':'));
  for (char& c : lower_scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower_scheme != "http" && lower_scheme != "https") {
    throw BrowserError(fmt::format("{}: net::ERR_BLOCKED_BY_CLIENT at {}", operation, url));
  }
  // intercept() hands this host to paused_request() with each request it fetches; navigate()
  // empties it again when trust_host is false.
  trusted_host_ = url_host(trimmed);
  return trimmed;
}

BrowserError Page::navigation_error(const std::string& error_text, const std::string& url) const {
  // The browser's error text names only the block. The reason was noted by refuse(), and searching
  // from the back finds the latest one for this URL.
  std::string message = fmt::format("Page.goto: {} at {}", error_text, url);
  if (error_text.find("ERR_BLOCKED_BY_CLIENT") != std::string::npos) {
    // The document's own refusal, else the last one (a redirect's hop).
    auto refusal =
        std::find_if(refused_.rbegin(), refused_.rend(), [&](const auto& r) { return r.first == url; });
    // If /old redirects to a refused /new, no entry matches /old and the reason noted for /new is
    // taken. With nothing noted the message stays without a reason.
    if (refusal == refused_.rend() && !refused_.empty()) refusal = refused_.rbegin();
    if (refusal != refused_.rend()) message += " (" + refusal->second + ")";
  }
  return BrowserError(message);
}

void Page::finish_navigation(std::exception_ptr error) {
  if (!navigation_) return;
  // The callback is moved out and navigation_ emptied before the call, so that the callback may
  // start another navigate() without having it wiped here, and a later event cannot finish this
  // one twice.
  NavigationDone done = std::move(navigation_->done);
  navigation_.reset();
  if (done) done(error);
}

// A dead page or a refused scheme throws from here, and `done` is then not called. Starting a
// navigation while another is pending replaces that one and drops its callback uncalled.
void Page::navigate(const std::string& url, LoadState state, NavigationDone done, bool trust_host) {
  check_alive();
  begin_navigation(url, "Page.goto");
  if (!trust_host) trusted_host_.clear();
  if (!network_enabled_) {
    // Commands of one session run in order, so the document's response
    // event of the navigation below is seen.
    browser_->send("Network.enable", Json::object(), session_);
    network_enabled_ = true;
  }
  document_ = DocumentResponse();
  // The loader is not known before the reply. Left empty, it matches no document's lifecycle
  // events, so on_event() does not end the navigation early.
  navigation_ = Navigation{"", state, std::move(done)};
  Json params = Json::object();
  params["url"] = url;
  params["frameId"] = frame_;
  // Expires with the Page, so a reply that comes after its destruction is dropped before `this` is
  // touched.
  std::weak_ptr<char> alive = alive_;
  browser_->send("Page.navigate", params, session_,
                 [this, alive, url, state](const Json* r, const std::string* error) {
                   if (alive.expired() || !navigation_) return;
                   if (error) {
                     finish_navigation(std::make_exception_ptr(BrowserError("Page.goto: " + *error)));
                     return;
                   }
                   if (std::string text = r->value("errorText", ""); !text.empty()) {
                     finish_navigation(std::make_exception_ptr(navigation_error(text, url)));
                     return;
                   }
                   const std::string loader = r->value("loaderId", "");
                   // No loaderId means that the navigation stayed within the document, with no
                   // load events to follow. The state may also have been reached already, by
                   // events that came ahead of this reply; no further event might then come to end
                   // the wait.
                   if (loader.empty() || state == LoadState::kCommit || reached(loader, state)) {
                     finish_navigation(nullptr);
                   } else {
                     navigation_->loader = loader;
                   }
                 });
}

// Callback form of content(). A reply without a result object gives an empty string and no error.
void Page::content_async(std::function<void(std::string html, std::exception_ptr error)> done) {
  check_alive();
  Json params = Json::object();
  params["expression"] = kContentScript;
  params["returnByValue"] = true;
  std::weak_ptr<char> alive = alive_;
  browser_->send(
      "Runtime.evaluate", params, session_,
      [alive, done = std::move(done)](const Json* r, const std::string* error) {
        if (alive.expired()) return;
        if (error) {
          done({}, std::make_exception_ptr(BrowserError("Page.content: " + *error)));
        } else if (r->contains("exceptionDetails")) {
          done({}, std::make_exception_ptr(BrowserError("Page.content: the document cannot be read")));
        } else {
          auto result = r->find("result");
          done(result != r->end() && result->is_object() ? result->value("value", "") : std::string(),
               nullptr);
        }
      });
}

void Page::goto_url(const std::string& url, LoadState state, int timeout_ms) {
  check_alive();
  const auto start = Clock::now();
  const double limit = seconds(timeout_ms);
  // A navigation that runs out of time is stopped, so that the page is
  // ready for the next one rather than aborting it.
  auto timed_out = [&]() -> BrowserTimeoutError {
    browser_->call_quietly("Page.stopLoading", Json::object(), session_, 1.0);
    return BrowserTimeoutError(fmt::format("Page.goto: Timeout {}ms exceeded.", timeout_ms));
  };
  auto left = [&] {
    // Zero here means no limit, not that the time is used up. With 1500 ms given and 0.4 s gone,
    // the rest is 1.1.
    if (limit <= 0) return 0.0;
    double l = limit - since(start);
    if (l <= 0) throw timed_out();
    return l;
  };
  begin_navigation(url, "Page.goto");
  Json params = Json::object();
  params["url"] = url;
  params["frameId"] = frame_;
  Json r;
  try {
    // Without a limit the command still gets an hour.
    r = browser_->call("Page.navigate", params, session_, limit > 0 ? left() : 3600);
  } catch (const BrowserTimeoutError&) {
    throw timed_out();
  }
  if (std::string error = r.value("errorText", ""); !error.empty()) throw navigation_error(error, url);
  const std::string loader = r.value("loaderId", "");
  if (loader.empty() || state == LoadState::kCommit) return;  // same-document or committed
  // Only on_event() fills lifecycle_, so the loop counts on events being handled during wait(). A
  // crash noted meanwhile is thrown by check_alive(). Each wait lasts at most
  // kInterruptPollSeconds, or the time left if that is shorter.
  while (!reached(loader, state)) {
    check_alive();
    browser_->wait(limit > 0 ? std::min(left(), kInterruptPollSeconds) : kInterruptPollSeconds);
  }
}

void Page::wait_for_selector(const std::string& selector, int timeout_ms) {
  check_alive();
  std::string expression = kSelectorScript;
  expression += "(";
  // A JSON string is also a JavaScript literal, so the quotes of a selector such as a[href="x"]
  // stay inside the argument.
  append_json_string(selector, true, expression);
  // The script gets a second more than the command: with 300 ms the call gives up after 0.3 s, and
  // the polling left in the page ends after 1300 ms. 0 tells the script to poll without a
  // deadline.
  expression += fmt::format(", {})", timeout_ms > 0 ? timeout_ms + 1000 : 0);
  Json params = Json::object();
  params["expression"] = expression;
  // Holds the reply back until the promise settles.
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  Json r;
  try {
    r = browser_->call("Runtime.evaluate", params, session_, timeout_ms > 0 ? seconds(timeout_ms) : 0);
  } catch (const BrowserTimeoutError&) {
    throw BrowserTimeoutError(fmt::format("Page.wait_for_selector: Timeout {}ms exceeded.", timeout_ms));
  }
  // A malformed selector rejects the promise and so fails at once, as a plain BrowserError. The
  // exception's description is preferred to the general text.
  if (auto ex = r.find("exceptionDetails"); ex != r.end()) {
    std::string text = ex->value("text", "");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) {
      text = e->value("description", text);
    }
    throw BrowserError("Page.wait_for_selector: " + text);
  }
  if (!r["result"].value("value", false)) {
    throw BrowserTimeoutError(fmt::format("Page.wait_for_selector: Timeout {}ms exceeded.", timeout_ms));
  }
}

std::string Page::content() {
  check_alive();
  Json params = Json::object();
  params["expression"] = kContentScript;
  params["returnByValue"] = true;
  Json r = browser_->call("Runtime.evaluate", params, session_);
  if (r.contains("exceptionDetails")) throw BrowserError("Page.content: the document cannot be read");
  return r["result"].value("value", "");
}

void Page::print_async(std::function<void(std::string pdf, std::exception_ptr error)> done) {
  check_alive();
  std::weak_ptr<char> alive = alive_;
  browser_->send("Page.printToPDF", print_params(), session_,
                 [alive, done = std::move(done)](const Json* r, const std::string* error) {
                   if (alive.expired()) return;
                   if (error) {
                     done({}, std::make_exception_ptr(BrowserError("Page.pdf: " + *error)));
                   } else {
                     done(base64_decode(r->value("data", "")), nullptr);
                   }
                 });
}

std::string Page::pdf(int timeout_ms) {
  check_alive();
  Json r;
  try {
    // -1 leaves the limit to the browser's command_timeout, which the message below then names in
    // milliseconds: 30 s reads as 30000ms.
    r = browser_->call("Page.printToPDF", print_params(), session_,
                       timeout_ms > 0 ? seconds(timeout_ms) : -1);
  } catch (const BrowserTimeoutError&) {
    throw BrowserTimeoutError(fmt::format(
        "Page.pdf: Timeout {}ms exceeded.",
        timeout_ms > 0 ? timeout_ms : static_cast<int>(browser_->options().command_timeout * 1000)));
  }
  return base64_decode(r.value("data", ""));
}

void Page::intercept(const Json& params) {
  const std::string id = params.value("requestId", "");
  static const Json kNone = Json::object();
  auto r = params.find("request");
  const Json& request = r != params.end() && r->is_object() ? *r : kNone;
  const std::string url = request.value("url", "");
  const std::string scheme = url.substr(0, url.find(':'));
  // Tested before the count, so these requests do not use up the page's allowance.
  if (scheme != "http" && scheme != "https") {
    refuse(id, url, "only http and https are fetched", "BlockedByClient");
    return;
  }
  // Counted first, then compared: with a limit of 3 the third request is fetched and the fourth
  // refused. A new navigation does not restart the count.
  if (++requests_ > browser_->options().max_requests_per_page) {
    refuse(id, url,
           fmt::format("the page has made its {} requests, the most one page may make",
                       browser_->options().max_requests_per_page),
           "BlockedByClient");
    return;
  }
  // The paused request carries the context's cookies for its URL, and the
  // browser keeps those that fulfilled answers set.
  std::weak_ptr<char> alive = alive_;
  browser_->fetch(session_, paused_request(request, trusted_host_, browser_->options().max_response_bytes),
                  [this, alive, id, url](HttpResponse* response, const HttpTransportError* error) {
                    if (!alive.expired()) answer(id, url, response, error);
                  });
}

void Page::answer(const std::string& request_id, const std::string& url, HttpResponse* response,
                  const HttpTransportError* error) {
  if (!response) {
    // These two kinds go through refuse(), which keeps their text for navigation_error(). Other
    // failures reach the browser as an errorReason alone.
    if (error->kind() == HttpTransportError::kRefused || error->kind() == HttpTransportError::kBodyTooLarge) {
      refuse(request_id, url, error->what(), error_reason(*error));
      return;
    }
    Json params = Json::object();
    params["requestId"] = request_id;
    params["errorReason"] = error_reason(*error);
    try {
      browser_->send("Fetch.failRequest", params, session_);
    } catch (const BrowserError&) {
      // The session has ended; its waits report that.
    }
    return;
  }
  Json params = fulfill_params(request_id, *response);
  response->body.clear();
  try {
    browser_->send("Fetch.fulfillRequest", std::move(params), session_);
  } catch (const BrowserError&) {
  }
}

void Page::refuse(const std::string& request_id, const std::string& url, const std::string& reason,
                  const char* error_reason) {
  // Noted before the command is sent, so the reason is there when the reply to Page.navigate
  // reports the block, and it stays if the send throws.
  refused_.emplace_back(url, reason);
  Json params = Json::object();
  params["requestId"] = request_id;
  params["errorReason"] = error_reason;
  try {
    browser_->send("Fetch.failRequest", params, session_);
  } catch (const BrowserError&) {
  }
}

}  // namespace vorn_tessary::browser
