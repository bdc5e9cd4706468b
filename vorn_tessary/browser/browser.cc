/*
 * Runs a headless Chromium as a child process and exchanges DevTools messages with it over pipes.
 * send() files a callback in pending_ under the command's id; pump() reads the pipe, and
 * dispatch() passes each frame to that callback or to its session's event handler. Callbacks and
 * handlers run on the thread that pumps, inside wait(), call() or a write to a full pipe. A
 * failure goes through fail_session(), which answers what is pending and then closes; neither
 * broken_ nor closed_ is reset here.
 */
#include "vorn_tessary/browser/browser.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/browser/interception.h"
#include "vorn_tessary/browser/internal/wait_clock.h"
#include "vorn_tessary/browser/process.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::browser {

using internal::Clock;
using internal::since;

namespace {

// Resets the caller's variable, so a second close cannot hit a descriptor number that has been
// reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Names must match exactly, case included; anything else throws.
LoadState parse_load_state(std::string_view name) {
  if (name == "commit") return LoadState::kCommit;
  if (name == "domcontentloaded") return LoadState::kDomContentLoaded;
  if (name == "load") return LoadState::kLoad;
  if (name == "networkidle") return LoadState::kNetworkIdle;
  throw BrowserError("waitUntil: expected one of (load|domcontentloaded|networkidle|commit)");
}

Browser::Browser() = default;

std::shared_ptr<Browser> Browser::launch(const LaunchOptions& options) {
  std::shared_ptr<Browser> browser(new Browser());
  try {
    browser->start(options);
  } catch (...) {
    // start() may stop halfway. close() checks for the process, descriptors, fetcher and folder
    // one by one, so it works from any of those points.
    browser->close();
    throw;
  }
  return browser;
}

void Browser::start(const LaunchOptions& options) {
  options_ = options;
  frames_ = FrameBuffer(options.max_frame_bytes);
  const std::string exe = find_browser_executable(options.executable);
  if (exe.empty()) {
    throw MissingDependencyError(
        fmt::format("A headless Chromium is needed to render pages but none is installed{}. "
                    "Please install Debian's package: apt-get install {}",
                    options.executable.empty() ? "" : " at " + options.executable, kBrowserPackage),
        std::string("Browser"));
  }
  std::string base = std::filesystem::temp_directory_path().string() + "/vt-browser-XXXXXX";
  // mkdtemp() replaces the X's in place, so it needs a writable buffer that ends in NUL.
  std::vector<char> path(base.begin(), base.end());
  path.push_back('\0');
  if (!::mkdtemp(path.data())) throw BrowserError("cannot make the browser's profile folder");
  profile_dir_ = path.data();

  const PipedProcess process =
      start_piped_process(browser_arguments(exe, profile_dir_, options.max_js_heap_mb));
  // Stored before the steps that can still throw, so that close() can end the process and release
  // the pipes.
  pid_ = process.pid;
  write_fd_ = process.write_fd;
  read_fd_ = process.read_fd;

  fetcher_ = std::make_unique<FetchQueue>();
  wait_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (wait_fd_ < 0) throw BrowserError("cannot make the browser's wait set");
  // One wait set covers both sources, so wait_readable() sleeps on a single descriptor and wakes
  // for browser output or for the fetch queue.
  for (int fd : {read_fd_, fetcher_->ready_fd()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(wait_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      throw BrowserError("cannot make the browser's wait set");
    }
  }

  // The browser is ready once it answers; until then it may still be
  // setting up its profile.
  call("Browser.getVersion", Json::object(), {}, options_.command_timeout);
}

Browser::~Browser() { close(); }

void Browser::fail_session(const std::string& reason) {
  if (broken_) return;
  // Set before the callbacks run: a further failure raised from inside them returns at the check
  // above, and the first reason is kept.
  broken_ = true;
  broken_reason_ = reason;
  // Nobody will answer what is still pending; the session is over and the
  // browser with it.
  auto pending = std::move(pending_);
  // The loop walks a private copy, because a callback may itself change pending_.
  pending_.clear();
  for (auto& [id, done] : pending) {
    try {
      done(nullptr, &broken_reason_);
    } catch (...) {
    }
  }
  close();
}

void Browser::close() {
  if (closed_) return;
  // Set first, so that a fail_session() reached from the steps below finds the close already under
  // way.
  closed_ = true;
  if (pid_ > 0) {
    // The helpers are found before the browser goes: once it has gone they
    // belong to init and cannot be told from anyone else's.
    const Helpers helpers = descendants(pid_);
    // Once wait_readable() has reaped the browser, its PID may be given to another process, so it
    // is neither signalled nor waited for.
    if (!exited_) {
      // A browser that still listens closes its pages and helpers itself;
      // one that cannot be asked is told to end, and killed after a moment.
      const bool listening = !broken_ && read_fd_ >= 0;
      if (listening) call_quietly("Browser.close", Json::object(), {}, 2.0);
      // Only after the closing call, since pump() reads nothing once broken_ is true.
      broken_ = true;
      if (!listening) ::kill(pid_, SIGTERM);
      reap_within(pid_, 3.0);
      exited_ = true;
    }
    // Helpers of a browser that was killed or crashed outlive it; each is
    // ended by its PID, only while it is still the process that was found.
    end_helpers(helpers, 1.0);
    pid_ = -1;
  }
  broken_ = true;
  if (broken_reason_.empty()) broken_reason_ = "Target page, context or browser has been closed";
  close_fd(write_fd_);
  close_fd(read_fd_);
  close_fd(wait_fd_);
  if (fetcher_) fetcher_->stop();
  // Callbacks still here are dropped uncalled; only fail_session() answers them with an error.
  pending_.clear();
  handlers_.clear();
  if (!profile_dir_.empty()) {
    // The error_code form reports failure without throwing, which matters because the destructor
    // runs this too.
    std::error_code ignored;
    std::filesystem::remove_all(profile_dir_, ignored);
  }
}

// ------------------------------------------------------------ the pipe

int Browser::send(std::string_view method, Json params, const std::string& session, Callback done) {
  if (!connected()) {
    throw BrowserError(broken_reason_.empty() ? "Target page, context or browser has been closed"
                                              : broken_reason_);
  }
  const int id = next_id_++;
  const std::string frame = encode_command(id, method, std::move(params), session);
  // Filed before the write, because write_all() may pump or fail the session, and both look in
  // pending_. On a failed session the callback gets the error and the caller gets the exception as
  // well.
  if (done) pending_[id] = std::move(done);
  try {
    write_all(frame, options_.command_timeout);
  } catch (...) {
    pending_.erase(id);
    throw;
  }
  return id;
}

void Browser::write_all(const std::string& frame, double timeout) {
  const auto start = Clock::now();
  size_t off = 0;
  while (off < frame.size()) {
    ssize_t n = ::write(write_fd_, frame.data() + off, frame.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The limit counts from the start of the frame, not from the last progress. Part of the
      // frame may already be in the pipe, where a new command would run into it, so a timeout ends
      // the whole session.
      if (since(start) > timeout) {
        fail_session("the browser stopped reading its pipe");
        throw BrowserTimeoutError(fmt::format("Timeout {}ms exceeded.", static_cast<long>(timeout * 1000)));
      }
      pollfd p{write_fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
      // Reading keeps a browser that waits to send us something going
      // (not from inside pump, whose frames point into the buffer).
      if (!pumping_) pump();
      continue;
    }
    fail_session("the browser has closed the connection");
    throw BrowserError(broken_reason_);
  }
}

void Browser::pump() {
  if (read_fd_ < 0 || pumping_) return;
  pumping_ = true;
  // Clears the flag on every way out, exceptions included; left set, it would turn each later
  // pump() into a no-op.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{pumping_};
  char chunk[65536];
  while (!broken_) {
    ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // Zero is the end of the pipe, a negative value a real read error; both end the session.
    if (n <= 0) {
      fail_session("the browser has closed the connection");
      break;
    }
    try {
      frames_.feed(std::string_view(chunk, static_cast<size_t>(n)), [this](std::string_view frame) {
        dispatch(frame);
        return !broken_;
      });
    } catch (const BrowserError& e) {
      // Handlers run inside feed(), so a BrowserError that escapes one ends the session too. Other
      // exception types pass on to whoever pumped.
      fail_session(e.what());
    }
    if (broken_) throw BrowserError(broken_reason_);
  }
  // The wake-up may have come from the fetch queue and not the pipe, so this runs even when
  // nothing was read.
  if (!broken_ && fetcher_) fetcher_->deliver();
  if (broken_) throw BrowserError(broken_reason_);
}

void Browser::dispatch(std::string_view frame) {
  DevToolsMessage message;
  try {
    message = decode_message(frame);
  } catch (const BrowserError& e) {
    fail_session(e.what());
    return;
  }
  if (message.id) {
    auto it = pending_.find(*message.id);
    if (it == pending_.end()) return;  // an answer nobody waits for any more
    // Taken out before it runs: the callback may change pending_, and a fail_session() from inside
    // it must not answer it twice.
    Callback done = std::move(it->second);
    pending_.erase(it);
    if (message.error) {
      done(nullptr, &*message.error);
    } else {
      done(&message.result, nullptr);
    }
    return;
  }
  if (message.method.empty()) return;
  auto handler = handlers_.find(message.session);
  if (handler == handlers_.end()) return;
  EventHandler run = handler->second;  // the handler may drop itself
  run(message.method, message.params);
}

// Returns true when there is something to read or poll() failed, false when time ran out or the
// browser exited. It sleeps in short steps to keep checking for both an exit and an interrupt:
// without interrupts, 0.35 s becomes a step of 0.2 s and one of about 0.15 s.
bool Browser::wait_readable(double seconds, bool observe_interrupts) {
  const auto start = Clock::now();
  while (true) {
    if (observe_interrupts) check_interrupt();
    // A browser that has died may leave helpers holding the pipe open, so
    // its end is noticed here rather than by the pipe's end.
    if (pid_ > 0 && !exited_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        fail_session("the browser has exited");
        return false;
      }
    }
    double left = seconds - since(start);
    if (left <= 0) return false;
    double step = std::min(left, observe_interrupts ? kInterruptPollSeconds : 0.2);
    pollfd p{wait_fd_ >= 0 ? wait_fd_ : read_fd_, POLLIN, 0};
    // At least 1 ms: a remainder of 0.0004 s would truncate to 0 and make the loop spin.
    int rc = ::poll(&p, 1, std::max(1, static_cast<int>(step * 1000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // let read report it
  }
}

// Does one round of waiting and pumping. Running out of time is no error; a session that has ended
// throws.
void Browser::wait(double seconds) {
  if (read_fd_ < 0) throw BrowserError(broken_reason_.empty() ? "the browser is closed" : broken_reason_);
  if (wait_readable(seconds, true)) pump();
  if (!connected()) throw BrowserError(broken_reason_);
}

Json Browser::call(std::string_view method, Json params, const std::string& session, double timeout) {
  // Negative means the default limit. Zero means none: `left` is then set to 3600 afresh on each
  // pass and never runs out.
  if (timeout < 0) timeout = options_.command_timeout;
  bool answered = false;
  Json result;
  std::string error;
  bool failed = false;
  // The callback writes to this frame's locals, so its entry must be gone from pending_ before
  // call() returns or throws.
  const int id = send(method, std::move(params), session, [&](const Json* r, const std::string* e) {
    answered = true;
    if (r) result = *r;
    if (e) {
      failed = true;
      error = *e;
    }
  });
  const auto start = Clock::now();
  try {
    while (!answered) {
      double left = timeout > 0 ? timeout - since(start) : 3600;
      if (left <= 0) {
        pending_.erase(id);
        // Adding 0.5 rounds to the nearest millisecond: 1.2507 s is reported as 1251ms.
        throw BrowserTimeoutError(
            fmt::format("Timeout {}ms exceeded.", static_cast<long>(timeout * 1000 + 0.5)));
      }
      if (wait_readable(left, true)) pump();
      // Catches a callback dropped unanswered, as close() does; one answered by fail_session()
      // leaves the loop and is reported through `failed`.
      if (!connected() && !answered) throw BrowserError(broken_reason_);
    }
  } catch (...) {
    pending_.erase(id);
    throw;
  }
  if (failed) throw BrowserError(fmt::format("{}: {}", method, error));
  return result;
}

// For clean-up: errors and the answer are discarded, and interrupts are not checked while waiting.
// Unlike in call(), a timeout of zero means no wait at all.
void Browser::call_quietly(std::string_view method, Json params, const std::string& session, double timeout) {
  if (!connected()) return;
  bool answered = false;
  int id;
  try {
    id = send(method, std::move(params), session, [&](const Json*, const std::string*) { answered = true; });
  } catch (...) {
    return;
  }
  const auto start = Clock::now();
  try {
    while (!answered && connected()) {
      double left = timeout - since(start);
      if (left <= 0) break;
      if (wait_readable(left, false)) pump();
    }
  } catch (...) {
  }
  // Needed on the timeout path, where the entry would otherwise keep a reference to the local
  // `answered`.
  pending_.erase(id);
}

void Browser::on_events(const std::string& session, EventHandler handler) {
  // Replaces any earlier handler of the same session.
  handlers_[session] = std::move(handler);
}

void Browser::drop_events(const std::string& session) { handlers_.erase(session); }

void Browser::fetch(const std::string& session, HttpRequest request, FetchDone done) {
  if (fetcher_) fetcher_->submit(session, std::move(request), std::move(done));
}

void Browser::drop_fetches(const std::string& session) {
  if (fetcher_) fetcher_->drop(session);
}

}  // namespace vorn_tessary::browser
