// A client of headless Chromium's DevTools protocol: it starts Debian's
// chromium-headless-shell (or chromium) with --remote-debugging-pipe, talks
// NUL-framed JSON over the pipe on the browser's file descriptors 3 and 4,
// and gives browser contexts, pages, navigation to a load state, selector
// waits, the serialised document and printing to PDF.
//   auto browser = Browser::launch({});
//   BrowserContext context(browser, "");
//   Page page(context);
//   page.goto_url("https://example.org/", LoadState::kNetworkIdle, 5000);
//   std::string html = page.content();
//
// Every message from the browser is outside input: a frame longer than
// `LaunchOptions::max_frame_bytes`, or JSON nested past 1,000 levels, ends
// the session with a BrowserError. The browser reaches no server itself:
// every request a page makes is paused by request interception, fetched by
// our transfer engine (vorn_tessary/base/http_client.h) and answered to the
// browser with the status, headers and body it got, or failed. Only http
// and https are fetched, and the URL guard (vorn_tessary/base/url_guard.h)
// checks the address each connection actually goes to for every host other
// than the one the caller navigated to, so a page cannot make the browser
// reach a refused address, also not through a name that resolves
// differently from one look-up to the next. Redirects are answered as
// redirects, so the browser asks for their targets through interception
// again. Fetches run on a thread of the browser's own, beside the pipe.
//
// Two ways to wait: blocking calls (`call`, the Page operations) wait on
// the pipe observing check_interrupt(), and a host with its own loop polls
// `fd()` for reading beside its other descriptors and calls `pump()`, which
// reads without blocking and runs the callbacks given to `send`.
//
// Release runs in order (page, context, browser) and ends with the browser
// process reaped and its profile folder removed, also while an interrupt
// unwinds. Only the process this client started is ever signalled, by its
// PID. One Browser and its contexts and pages belong to one thread at a
// time; separate browsers may run on separate threads.
//
// The parts live in files of their own: process.h (starting and ending the
// process), devtools_pipe.h (the pipe's wire form), interception.h (pages'
// requests translated for our client and fetched beside the pipe),
// browser.cc (the session) and page.cc (contexts and pages).
#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/browser/browser_error.h"
#include "vorn_tessary/browser/devtools_pipe.h"

namespace vorn_tessary {
struct HttpRequest;
struct HttpResponse;
class HttpTransportError;
}  // namespace vorn_tessary

namespace vorn_tessary::browser {

class FetchQueue;

// The Debian package the client runs; named by MissingDependencyError.
inline constexpr const char* kBrowserPackage = "chromium-headless-shell";

struct LaunchOptions {
  // The browser program; empty: Debian's chromium-headless-shell, else its
  // chromium. A missing one raises MissingDependencyError naming the
  // Debian package.
  std::string executable;
  // The longest message accepted from the browser, in bytes (a serialised
  // document or a printed PDF, base64-encoded, is one message).
  std::size_t max_frame_bytes = std::size_t{256} << 20;
  // Time limit of a protocol command that has none of its own, in seconds.
  double command_timeout = 30;
  // Requests one page may make; past it, further requests fail as blocked.
  int max_requests_per_page = 5000;
  // The longest answer body fetched for a page's request; a longer one
  // fails the request as blocked.
  std::size_t max_response_bytes = std::size_t{64} << 20;
  // The JavaScript heap of one page, in MiB: scripts that want more crash
  // their page ("Target crashed") and leave the machine alone.
  int max_js_heap_mb = 1024;
};

enum class LoadState { kCommit, kDomContentLoaded, kLoad, kNetworkIdle };
// "commit", "domcontentloaded", "load", "networkidle"; BrowserError
// otherwise, as the browser library reports it.
LoadState parse_load_state(std::string_view name);

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  // Starts a browser with a fresh temporary profile and waits until it
  // answers. MissingDependencyError when the program is not installed,
  // BrowserError when it does not start or answer.
  static std::shared_ptr<Browser> launch(const LaunchOptions& options);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  const LaunchOptions& options() const { return options_; }
  pid_t pid() const { return pid_; }
  // The profile folder, removed by close().
  const std::string& profile_dir() const { return profile_dir_; }
  // False once the session has ended (closed, crashed or broken).
  bool connected() const { return read_fd_ >= 0 && !broken_; }

  // Answer of one command: the result, or null and the error text.
  using Callback = std::function<void(const Json* result, const std::string* error)>;
  using EventHandler = std::function<void(const std::string& method, const Json& params)>;

  // Sends a command to the browser (an empty `session` addresses the
  // browser itself); `done`, when given, runs inside pump() once the answer
  // arrives, or with an error when the session ends first. Answers the
  // command's id.
  int send(std::string_view method, Json params, const std::string& session = {}, Callback done = {});
  // Readable when the browser has sent something or a page's fetch has
  // finished.
  int fd() const { return wait_fd_; }
  // Reads what the pipe holds without blocking and dispatches every whole
  // message, then answers the pages' finished fetches. BrowserError when
  // the session breaks (frame bound, depth limit, malformed message,
  // browser gone).
  void pump();
  // True while a command sent with a callback waits for its answer.
  bool awaiting() const { return !pending_.empty(); }
  // Waits up to `seconds` for the pipe, then pumps; observes interrupts.
  void wait(double seconds);

  // Sends and waits for the answer: the result, BrowserError for an error
  // answer, BrowserTimeoutError after `timeout` seconds (the command
  // time-out when below 0). Observes interrupts.
  Json call(std::string_view method, Json params = Json::object(), const std::string& session = {},
            double timeout = -1);

  // Events of one session ("" for the browser's own).
  void on_events(const std::string& session, EventHandler handler);
  void drop_events(const std::string& session);

  // Sends and waits up to `timeout` seconds for the answer, ignoring it and
  // every failure, without observing interrupts: for release steps.
  void call_quietly(std::string_view method, Json params, const std::string& session, double timeout);

  // Ends the session: asks the browser to close, waits a moment, then
  // kills it by its PID, reaps it and removes its profile. Never throws and
  // never waits for an interrupt; runs once.
  void close();

 private:
  friend class Page;
  using FetchDone = std::function<void(HttpResponse* response, const HttpTransportError* error)>;

  Browser();
  void start(const LaunchOptions& options);
  // Fetches `request` for the page of `session`; `done` runs inside pump().
  void fetch(const std::string& session, HttpRequest request, FetchDone done);
  // Drops the fetches of `session` that have not started.
  void drop_fetches(const std::string& session);
  void write_all(const std::string& frame, double timeout);
  void dispatch(std::string_view frame);
  void fail_session(const std::string& reason);
  bool wait_readable(double seconds, bool observe_interrupts);

  LaunchOptions options_;
  pid_t pid_ = -1;
  int write_fd_ = -1;
  int read_fd_ = -1;
  int wait_fd_ = -1;  // epoll over the pipe and the fetcher's finished queue
  std::unique_ptr<FetchQueue> fetcher_;
  bool broken_ = false;
  bool exited_ = false;  // reaped
  bool pumping_ = false;
  std::string broken_reason_;
  std::string profile_dir_;
  FrameBuffer frames_{0};
  int next_id_ = 1;
  std::map<int, Callback> pending_;
  std::map<std::string, EventHandler> handlers_;
  bool closed_ = false;
};

class Page;

// An isolated browser context (its own cookies and cache). Closing it
// closes its pages first.
class BrowserContext {
 public:
  // `user_agent` empty keeps the browser's own.
  BrowserContext(std::shared_ptr<Browser> browser, std::string user_agent);
  ~BrowserContext();
  BrowserContext(const BrowserContext&) = delete;
  BrowserContext& operator=(const BrowserContext&) = delete;

  Browser& browser() const { return *browser_; }
  const std::string& id() const { return id_; }
  const std::string& user_agent() const { return user_agent_; }
  void close();

 private:
  friend class Page;
  std::shared_ptr<Browser> browser_;
  std::string id_;
  std::string user_agent_;
  std::set<Page*> pages_;
};

// One tab of a context. Each operation's time limit is in milliseconds; 0
// means no limit. Operations raise BrowserError (the browser's error text),
// BrowserTimeoutError, or the caller's interrupt. A closed page stays a
// valid object: its operations raise BrowserError. A page made by
// make_shared hands out shared_from_this() to holders that must keep the
// object, not the page, open (a Python handle).
class Page : public std::enable_shared_from_this<Page> {
 public:
  explicit Page(BrowserContext& context);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Navigates and returns once `state` is reached. The URL's host is the
  // one the caller trusts: its requests skip the private-address check
  // (the URL guard's rule for a URL the host passes in). Only http and
  // https: other schemes raise BrowserError "net::ERR_BLOCKED_BY_CLIENT".
  void goto_url(const std::string& url, LoadState state, int timeout_ms);
  // The main document's response of the last navigation: the URL answered
  // after redirects, its status and its headers as the browser received
  // them (a header the browser joined from several lines comes back as one
  // entry per line). Empty until navigate() has seen the answer.
  struct DocumentResponse {
    std::string url;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  // goto_url() for a host loop: starts the navigation and returns at once;
  // `done` runs inside Browser::pump() once `state` is reached (null), or
  // with the error (a refused scheme, the browser's error text, a crash,
  // the session's end). It has no time limit of its own: the caller ends a
  // navigation that runs too long by closing the page, after which `done`
  // never runs. Records document_response(). `trust_host` false puts the
  // URL's own host under the URL guard too (a URL that came from fetched
  // content).
  using NavigationDone = std::function<void(std::exception_ptr error)>;
  void navigate(const std::string& url, LoadState state, NavigationDone done, bool trust_host = true);
  const DocumentResponse& document_response() const { return document_; }
  // content() for a host loop: `done` runs inside Browser::pump() with the
  // document, or with the error and an empty text.
  void content_async(std::function<void(std::string html, std::exception_ptr error)> done);

  // Returns once an element matching the CSS `selector` is visible (a
  // non-empty box and not hidden by style).
  void wait_for_selector(const std::string& selector, int timeout_ms);
  // The document as the browser holds it now: its doctype and the
  // outerHTML of its root element.
  std::string content();
  // The page printed to PDF: Letter paper, no margins.
  std::string pdf(int timeout_ms = 0);
  // pdf() for a host loop: `done` runs inside Browser::pump() with the PDF,
  // or with the error and empty bytes. No time limit of its own: the caller
  // ends a print that runs too long by closing the page.
  void print_async(std::function<void(std::string pdf, std::exception_ptr error)> done);
  // Requests refused so far (URL and reason): other schemes, past the
  // request bound, by the URL guard, answers over the body bound.
  const std::vector<std::pair<std::string, std::string>>& refused() const { return refused_; }
  void close();

 private:
  void on_event(const std::string& method, const Json& params);
  void intercept(const Json& params);
  void answer(const std::string& request_id, const std::string& url, HttpResponse* response,
              const HttpTransportError* error);
  void refuse(const std::string& request_id, const std::string& url, const std::string& reason,
              const char* error_reason);
  bool reached(const std::string& loader, LoadState state) const;
  std::string begin_navigation(const std::string& url, const char* operation);
  // The error of a navigation the browser failed with `error_text`; a
  // request this client refused says which bound or rule refused it.
  BrowserError navigation_error(const std::string& error_text, const std::string& url) const;
  void finish_navigation(std::exception_ptr error);
  double seconds(int timeout_ms) const;
  void check_alive() const;

  BrowserContext* context_;
  std::shared_ptr<Browser> browser_;
  std::string target_;
  std::string session_;
  std::string frame_;
  std::string trusted_host_;
  bool crashed_ = false;
  int requests_ = 0;
  // Fetch completions and navigate()'s answers hold it weakly: a page
  // closed meanwhile is not answered.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // Lifecycle events seen, by loader id.
  std::map<std::string, std::set<std::string>> lifecycle_;
  std::vector<std::pair<std::string, std::string>> refused_;
  // The navigation navigate() waits on.
  struct Navigation {
    std::string loader;
    LoadState state = LoadState::kLoad;
    NavigationDone done;
  };
  std::optional<Navigation> navigation_;
  bool network_enabled_ = false;
  DocumentResponse document_;
};

}  // namespace vorn_tessary::browser
