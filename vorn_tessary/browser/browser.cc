#include "vorn_tessary/browser/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/url_parse.h"

extern char** environ;

namespace vorn_tessary::browser {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string find_executable(const std::string& given) {
  if (!given.empty()) return ::access(given.c_str(), X_OK) == 0 ? given : std::string();
  // The programs themselves before Debian's /usr/bin wrappers, which are
  // shell scripts that keep running as the browser's parent.
  for (const char* path : {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium/chromium",
                           "/usr/bin/chromium-headless-shell", "/usr/bin/chromium"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The lower-case host of an http(s) URL as the browser writes it (userinfo,
// port and IPv6 brackets removed).
std::string url_host(const std::string& url) {
  std::string netloc = url::urlsplit(url).netloc;
  if (size_t at = netloc.rfind('@'); at != std::string::npos) netloc.erase(0, at + 1);
  std::string host;
  if (!netloc.empty() && netloc[0] == '[') {
    size_t end = netloc.find(']');
    host = netloc.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  } else {
    host = netloc.substr(0, netloc.find(':'));
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// Fetches running at once for one browser; the others queue.
constexpr size_t kMaxFetches = 32;

void signal_fd(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void drain_fd(int fd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// Header names the transfer engine sets itself, or that belong to one
// connection rather than to the answer.
bool is_transport_header(const std::string& name) {
  std::string n = name;
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n == "host" || n == "connection" || n == "keep-alive" || n == "content-length" ||
         n == "transfer-encoding" || n == "accept-encoding" || n == "proxy-connection" ||
         n == "upgrade" || n == "te" || n == "trailer";
}

// Header bytes that are no UTF-8 are Latin-1, as browsers read them.
std::string header_text(const std::string& value) {
  if (invalid_utf8_at(value) == std::string::npos) return value;
  std::string out;
  for (unsigned char c : value) append_utf8(c, out);
  return out;
}

// The browser's name for why a fetch got no answer (its "net::ERR_..."
// error follows from it).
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

// The processes below `root` (its helpers: zygote, renderers, GPU), each
// with its start time so that a PID reused later is never mistaken for it.
std::vector<std::pair<pid_t, unsigned long long>> descendants(pid_t root) {
  std::map<pid_t, std::vector<std::pair<pid_t, unsigned long long>>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* f = std::fopen(("/proc/" + name + "/stat").c_str(), "r");
    if (!f) continue;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    if (!close) continue;
    char state;
    int ppid;
    unsigned long long start = 0;
    // Fields after the name: state, ppid, then 18 more up to starttime.
    if (std::sscanf(close + 1,
                    " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &state, &ppid, &start) != 3) {
      continue;
    }
    if (state == 'Z') continue;
    children[ppid].emplace_back(std::stoi(name), start);
  }
  std::vector<std::pair<pid_t, unsigned long long>> found;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (const auto& child : children[p]) {
      found.push_back(child);
      todo.push_back(child.first);
    }
  }
  return found;
}

unsigned long long start_time(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  char state;
  unsigned long long start = 0;
  if (!close || std::sscanf(close + 1,
                            " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d "
                            "%*d %*d %llu",
                            &state, &start) != 2 || state == 'Z') {
    return 0;
  }
  return start;
}

const char* lifecycle_name(LoadState state) {
  switch (state) {
    case LoadState::kCommit: return "commit";
    case LoadState::kDomContentLoaded: return "DOMContentLoaded";
    case LoadState::kLoad: return "load";
    case LoadState::kNetworkIdle: return "networkIdle";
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

}  // namespace

// Fetches the requests of a browser's pages on a thread of its own, so that
// a slow server never holds up the pipe; each finished fetch waits for the
// owner's pump(), which runs its completion on the owner's thread.
class Browser::Fetcher {
 public:
  Fetcher() {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ready_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0 || ready_ < 0) {
      close_fd(wake_);
      close_fd(ready_);
      throw BrowserError("cannot make the browser's fetch queue");
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Fetcher() {
    stop();
    close_fd(wake_);
    close_fd(ready_);
  }
  // Ends the thread; transfers still running are dropped. Runs once.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    signal_fd(wake_);
    thread_.join();
  }
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Readable while finished fetches wait for deliver().
  int ready_fd() const { return ready_; }

  void submit(const std::string& owner, HttpRequest request, FetchDone done) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back({owner, std::move(request), std::move(done)});
    }
    signal_fd(wake_);
  }

  void drop(const std::string& owner) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(queue_, [&](const Job& job) { return job.owner == owner; });
  }

  // Runs the completions of the fetches finished so far.
  void deliver() {
    drain_fd(ready_);
    std::vector<Finished> finished;
    {
      std::lock_guard<std::mutex> lock(mu_);
      finished.swap(finished_);
    }
    for (Finished& f : finished) {
      f.done(f.response ? &*f.response : nullptr, f.error ? &*f.error : nullptr);
    }
  }

 private:
  struct Job {
    std::string owner;
    HttpRequest request;
    FetchDone done;
  };
  struct Finished {
    FetchDone done;
    std::optional<HttpResponse> response;
    std::optional<HttpTransportError> error;
  };

  void finish(Finished finished) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      finished_.push_back(std::move(finished));
    }
    signal_fd(ready_);
  }

  void run() {
    HttpMulti multi;
    size_t running = 0;
    while (!stop_) {
      std::vector<Job> starting;
      {
        std::lock_guard<std::mutex> lock(mu_);
        while (running + starting.size() < kMaxFetches && !queue_.empty()) {
          starting.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      for (Job& job : starting) {
        auto done = std::make_shared<FetchDone>(std::move(job.done));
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
      drain_fd(wake_);
    }
  }

  std::mutex mu_;
  std::deque<Job> queue_;
  std::vector<Finished> finished_;
  int wake_ = -1;   // the owner has queued work or wants the loop to stop
  int ready_ = -1;  // finished fetches wait
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

LoadState parse_load_state(std::string_view name) {
  if (name == "commit") return LoadState::kCommit;
  if (name == "domcontentloaded") return LoadState::kDomContentLoaded;
  if (name == "load") return LoadState::kLoad;
  if (name == "networkidle") return LoadState::kNetworkIdle;
  throw BrowserError("waitUntil: expected one of (load|domcontentloaded|networkidle|commit)");
}

// ---------------------------------------------------------------- Browser

std::shared_ptr<Browser> Browser::launch(const LaunchOptions& options) {
  std::shared_ptr<Browser> browser(new Browser());
  try {
    browser->start(options);
  } catch (...) {
    browser->close();
    throw;
  }
  return browser;
}

void Browser::start(const LaunchOptions& options) {
  options_ = options;
  const std::string exe = find_executable(options.executable);
  if (exe.empty()) {
    throw MissingDependencyError(
        fmt::format("A headless Chromium is needed to render pages but none is installed{}. "
                    "Please install Debian's package: apt-get install {}",
                    options.executable.empty() ? "" : " at " + options.executable,
                    kBrowserPackage),
        std::string("Browser"));
  }
  std::string base = std::filesystem::temp_directory_path().string() + "/vt-browser-XXXXXX";
  std::vector<char> path(base.begin(), base.end());
  path.push_back('\0');
  if (!::mkdtemp(path.data())) throw BrowserError("cannot make the browser's profile folder");
  profile_dir_ = path.data();

  // to_browser: we write, the browser reads on fd 3; from_browser: the
  // browser writes on fd 4, we read.
  int to_browser[2], from_browser[2];
  if (::pipe2(to_browser, O_CLOEXEC) != 0) throw BrowserError("cannot make the browser's pipe");
  if (::pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    throw BrowserError("cannot make the browser's pipe");
  }
  write_fd_ = to_browser[1];
  read_fd_ = from_browser[0];

  std::vector<std::string> args = {
      exe,
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile_dir_,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-sync",
      "--disable-breakpad",
      "--metrics-recording-only",
      "--password-store=basic",
      "--use-mock-keychain",
      "--mute-audio",
      "--hide-scrollbars",
      // Every request a page makes is fetched by our client through
      // interception. What the browser would still open itself (WebSockets,
      // which interception never sees, preconnects, service-worker fetches)
      // goes to a proxy that is not there, for loopback too, so a page cannot
      // reach an address the URL guard refuses.
      "--proxy-server=socks5://127.0.0.1:9",
      "--proxy-bypass-list=<-loopback>",
      // WebRTC sends UDP (STUN, TURN, media) past the proxy unless told to
      // use only proxied connections, which go nowhere.
      "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
      "--js-flags=--max-old-space-size=" + std::to_string(std::max(options.max_js_heap_mb, 16)),
  };
  if (exe.find("headless-shell") == std::string::npos) args.push_back("--headless");
  // Chromium's sandbox cannot start as root; elsewhere it stays on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
  posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  if (rc != 0) throw BrowserError(fmt::format("cannot start {}: {}", exe, std::strerror(rc)));
  pid_ = pid;
  ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);

  fetcher_ = std::make_unique<Fetcher>();
  wait_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (wait_fd_ < 0) throw BrowserError("cannot make the browser's wait set");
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

int Browser::send(std::string_view method, Json params, const std::string& session,
                  Callback done) {
  if (!connected()) {
    throw BrowserError(broken_reason_.empty() ? "Target page, context or browser has been closed"
                                              : broken_reason_);
  }
  const int id = next_id_++;
  Json message = Json::object();
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = params.is_null() ? Json::object() : std::move(params);
  if (!session.empty()) message["sessionId"] = session;
  std::string frame = dump_compact(message);
  frame.push_back('\0');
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
      if (since(start) > timeout) {
        fail_session("the browser stopped reading its pipe");
        throw BrowserTimeoutError(fmt::format("Timeout {}ms exceeded.",
                                              static_cast<long>(timeout * 1000)));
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
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{pumping_};
  char chunk[65536];
  while (!broken_) {
    ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      fail_session("the browser has closed the connection");
      break;
    }
    in_.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    while (true) {
      size_t end = in_.find('\0', std::max(start, scanned_));
      if (end == std::string::npos) break;
      std::string_view frame(in_.data() + start, end - start);
      scanned_ = 0;
      dispatch(frame);
      if (broken_) throw BrowserError(broken_reason_);
      start = end + 1;
    }
    in_.erase(0, start);
    scanned_ = in_.size();
    if (in_.size() > options_.max_frame_bytes) {
      fail_session(fmt::format("a message from the browser exceeds the frame limit of {} bytes",
                               options_.max_frame_bytes));
    }
  }
  if (!broken_ && fetcher_) fetcher_->deliver();
  if (broken_) throw BrowserError(broken_reason_);
}

void Browser::fetch(const std::string& session, HttpRequest request, FetchDone done) {
  if (fetcher_) fetcher_->submit(session, std::move(request), std::move(done));
}

void Browser::drop_fetches(const std::string& session) {
  if (fetcher_) fetcher_->drop(session);
}

void Browser::dispatch(std::string_view frame) {
  if (frame.size() > options_.max_frame_bytes) {
    fail_session(fmt::format("a message from the browser exceeds the frame limit of {} bytes",
                             options_.max_frame_bytes));
    return;
  }
  Json message;
  try {
    message = loads(frame);
  } catch (const RecursionError&) {
    fail_session("a message from the browser nests deeper than 1000 levels");
    return;
  } catch (const std::exception& e) {
    fail_session(std::string("a malformed message from the browser: ") + e.what());
    return;
  }
  if (!message.is_object()) {
    fail_session("a malformed message from the browser: not an object");
    return;
  }
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    auto it = pending_.find(id->get<int>());
    if (it == pending_.end()) return;  // an answer nobody waits for any more
    Callback done = std::move(it->second);
    pending_.erase(it);
    if (auto error = message.find("error"); error != message.end()) {
      std::string text = error->is_object() && error->contains("message") &&
                                 (*error)["message"].is_string()
                             ? (*error)["message"].get<std::string>()
                             : "the browser refused a command";
      done(nullptr, &text);
    } else {
      auto result = message.find("result");
      Json empty = Json::object();
      done(result != message.end() ? &*result : &empty, nullptr);
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  std::string session;
  if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) {
    session = s->get<std::string>();
  }
  auto handler = handlers_.find(session);
  if (handler == handlers_.end()) return;
  auto params = message.find("params");
  Json empty = Json::object();
  EventHandler run = handler->second;  // the handler may drop itself
  run(method->get<std::string>(), params != message.end() ? *params : empty);
}

void Browser::fail_session(const std::string& reason) {
  if (broken_) return;
  broken_ = true;
  broken_reason_ = reason;
  // Nobody will answer what is still pending; the session is over and the
  // browser with it.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, done] : pending) {
    try {
      done(nullptr, &broken_reason_);
    } catch (...) {
    }
  }
  close();
}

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
    int rc = ::poll(&p, 1, std::max(1, static_cast<int>(step * 1000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // let read report it
  }
}

void Browser::wait(double seconds) {
  if (read_fd_ < 0) throw BrowserError(broken_reason_.empty() ? "the browser is closed" : broken_reason_);
  if (wait_readable(seconds, true)) pump();
  if (!connected()) throw BrowserError(broken_reason_);
}

Json Browser::call(std::string_view method, Json params, const std::string& session,
                   double timeout) {
  if (timeout < 0) timeout = options_.command_timeout;
  bool answered = false;
  Json result;
  std::string error;
  bool failed = false;
  const int id = send(method, std::move(params), session,
                      [&](const Json* r, const std::string* e) {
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
        throw BrowserTimeoutError(fmt::format("Timeout {}ms exceeded.",
                                              static_cast<long>(timeout * 1000 + 0.5)));
      }
      if (wait_readable(left, true)) pump();
      if (!connected() && !answered) throw BrowserError(broken_reason_);
    }
  } catch (...) {
    pending_.erase(id);
    throw;
  }
  if (failed) throw BrowserError(fmt::format("{}: {}", method, error));
  return result;
}

void Browser::call_quietly(std::string_view method, Json params, const std::string& session,
                           double timeout) {
  if (!connected()) return;
  bool answered = false;
  int id;
  try {
    id = send(method, std::move(params), session,
              [&](const Json*, const std::string*) { answered = true; });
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
  pending_.erase(id);
}

void Browser::on_events(const std::string& session, EventHandler handler) {
  handlers_[session] = std::move(handler);
}

void Browser::drop_events(const std::string& session) { handlers_.erase(session); }

void Browser::close() {
  if (closed_) return;
  closed_ = true;
  if (pid_ > 0) {
    // The helpers are found before the browser goes: once it has gone they
    // belong to init and cannot be told from anyone else's.
    const auto helpers = descendants(pid_);
    int status = 0;
    if (!exited_) {
      // A browser that still listens closes its pages and helpers itself;
      // one that cannot be asked is told to end, and killed after a moment.
      const bool listening = !broken_ && read_fd_ >= 0;
      if (listening) call_quietly("Browser.close", Json::object(), {}, 2.0);
      broken_ = true;
      if (!listening) ::kill(pid_, SIGTERM);
      const auto start = Clock::now();
      pid_t done = 0;
      while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && since(start) < 3.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (done == 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
      exited_ = true;
    }
    // Helpers of a browser that was killed or crashed outlive it; each is
    // ended by its PID, only while it is still the process that was found.
    const auto start = Clock::now();
    for (const auto& [helper, started] : helpers) {
      while (start_time(helper) == started && since(start) < 1.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (start_time(helper) == started) ::kill(helper, SIGKILL);
    }
    pid_ = -1;
  }
  broken_ = true;
  if (broken_reason_.empty()) broken_reason_ = "Target page, context or browser has been closed";
  close_fd(write_fd_);
  close_fd(read_fd_);
  close_fd(wait_fd_);
  if (fetcher_) fetcher_->stop();
  pending_.clear();
  handlers_.clear();
  if (!profile_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profile_dir_, ignored);
  }
}

// ---------------------------------------------------------- BrowserContext

BrowserContext::BrowserContext(std::shared_ptr<Browser> browser, std::string user_agent)
    : browser_(std::move(browser)), user_agent_(std::move(user_agent)) {
  Json params = Json::object();
  params["disposeOnDetach"] = true;
  Json r = browser_->call("Target.createBrowserContext", params);
  id_ = r.value("browserContextId", "");
}

BrowserContext::~BrowserContext() { close(); }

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
    browser_->on_events(session_, [this](const std::string& m, const Json& p) { on_event(m, p); });
    browser_->call("Page.enable", Json::object(), session_);
    browser_->call("Inspector.enable", Json::object(), session_);
    Json lifecycle = Json::object();
    lifecycle["enabled"] = true;
    browser_->call("Page.setLifecycleEventsEnabled", lifecycle, session_);
    Json fetch = Json::object();
    fetch["patterns"] = Json::array({Json::object({{"urlPattern", "*"}})});
    browser_->call("Fetch.enable", fetch, session_);
    if (!context.user_agent_.empty()) {
      Json ua = Json::object();
      ua["userAgent"] = context.user_agent_;
      browser_->call("Emulation.setUserAgentOverride", ua, session_);
    }
    Json tree = browser_->call("Page.getFrameTree", Json::object(), session_);
    frame_ = tree["frameTree"]["frame"].value("id", "");
  } catch (...) {
    close();
    throw;
  }
}

Page::~Page() { close(); }

void Page::close() {
  if (!context_) return;
  context_->pages_.erase(this);
  context_ = nullptr;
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

void Page::check_alive() const {
  if (!context_ || session_.empty()) throw BrowserError("Target page, context or browser has been closed");
  if (crashed_) throw BrowserError("Target crashed");
}

double Page::seconds(int timeout_ms) const { return timeout_ms > 0 ? timeout_ms / 1000.0 : 0; }

void Page::on_event(const std::string& method, const Json& params) {
  if (method == "Fetch.requestPaused") {
    intercept(params);
  } else if (method == "Page.lifecycleEvent") {
    if (params.value("frameId", "") == frame_) {
      const std::string loader = params.value("loaderId", "");
      lifecycle_[loader].insert(params.value("name", ""));
      if (navigation_ && navigation_->loader == loader && reached(loader, navigation_->state)) {
        finish_navigation(nullptr);
      }
    }
  } else if (method == "Network.responseReceived") {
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
    crashed_ = true;
    finish_navigation(std::make_exception_ptr(BrowserError("Page.goto: Target crashed")));
  }
}

void Page::intercept(const Json& params) {
  const std::string id = params.value("requestId", "");
  static const Json kNone = Json::object();
  auto r = params.find("request");
  const Json& request = r != params.end() && r->is_object() ? *r : kNone;
  const std::string url = request.value("url", "");
  const std::string scheme = url.substr(0, url.find(':'));
  if (scheme != "http" && scheme != "https") {
    refuse(id, url, "only http and https are fetched", "BlockedByClient");
    return;
  }
  if (++requests_ > browser_->options().max_requests_per_page) {
    refuse(id, url,
           fmt::format("the page has made its {} requests, the most one page may make",
                       browser_->options().max_requests_per_page),
           "BlockedByClient");
    return;
  }
  HttpRequest fetch;
  fetch.method = request.value("method", "GET");
  fetch.url = url;
  if (auto h = request.find("headers"); h != request.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      if (value.is_string() && !is_transport_header(name)) fetch.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto entries = request.find("postDataEntries"); entries != request.end() && entries->is_array()) {
    for (const Json& entry : *entries) {
      if (entry.is_object()) fetch.body += base64_decode(entry.value("bytes", ""));
    }
  } else {
    fetch.body = request.value("postData", "");
  }
  // Another host than the caller's comes from the page: the URL guard
  // checks every address its connections go to.
  fetch.from_content = url_host(url) != trusted_host_;
  fetch.max_body_bytes = browser_->options().max_response_bytes;
  // The paused request carries the context's cookies for its URL, and the
  // browser keeps those that fulfilled answers set.
  std::weak_ptr<char> alive = alive_;
  browser_->fetch(session_, std::move(fetch),
                  [this, alive, id, url](HttpResponse* response, const HttpTransportError* error) {
                    if (!alive.expired()) answer(id, url, response, error);
                  });
}

void Page::answer(const std::string& request_id, const std::string& url, HttpResponse* response,
                  const HttpTransportError* error) {
  if (!response) {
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
  Json headers = Json::array();
  for (const auto& [name, value] : response->headers) {
    if (is_transport_header(name)) continue;
    Json header = Json::object();
    header["name"] = header_text(name);
    header["value"] = header_text(value);
    headers.push_back(std::move(header));
  }
  Json params = Json::object();
  params["requestId"] = request_id;
  params["responseCode"] = response->status;
  params["responseHeaders"] = std::move(headers);
  params["body"] = base64_encode(response->body);
  response->body.clear();
  try {
    browser_->send("Fetch.fulfillRequest", std::move(params), session_);
  } catch (const BrowserError&) {
  }
}

void Page::refuse(const std::string& request_id, const std::string& url, const std::string& reason,
                  const char* error_reason) {
  refused_.emplace_back(url, reason);
  Json params = Json::object();
  params["requestId"] = request_id;
  params["errorReason"] = error_reason;
  try {
    browser_->send("Fetch.failRequest", params, session_);
  } catch (const BrowserError&) {
  }
}

bool Page::reached(const std::string& loader, LoadState state) const {
  auto seen = lifecycle_.find(loader);
  if (seen == lifecycle_.end()) return false;
  if (state == LoadState::kNetworkIdle) {
    return seen->second.count("load") && seen->second.count("networkIdle");
  }
  return seen->second.count(lifecycle_name(state)) > 0;
}

std::string Page::begin_navigation(const std::string& url, const char* operation) {
  // The browser drops leading and trailing spaces and control characters.
  const size_t first = url.find_first_not_of(std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ", 33));
  const std::string trimmed = first == std::string::npos ? std::string() : url.substr(first);
  std::string lower_scheme = trimmed.substr(0, trimmed.find(':'));
  for (char& c : lower_scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower_scheme != "http" && lower_scheme != "https") {
    throw BrowserError(fmt::format("{}: net::ERR_BLOCKED_BY_CLIENT at {}", operation, url));
  }
  trusted_host_ = url_host(trimmed);
  return trimmed;
}

BrowserError Page::navigation_error(const std::string& error_text, const std::string& url) const {
  std::string message = fmt::format("Page.goto: {} at {}", error_text, url);
  if (error_text.find("ERR_BLOCKED_BY_CLIENT") != std::string::npos) {
    // The document's own refusal, else the last one (a redirect's hop).
    auto refusal = std::find_if(refused_.rbegin(), refused_.rend(), [&](const auto& r) { return r.first == url; });
    if (refusal == refused_.rend() && !refused_.empty()) refusal = refused_.rbegin();
    if (refusal != refused_.rend()) message += " (" + refusal->second + ")";
  }
  return BrowserError(message);
}

void Page::finish_navigation(std::exception_ptr error) {
  if (!navigation_) return;
  NavigationDone done = std::move(navigation_->done);
  navigation_.reset();
  if (done) done(error);
}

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
  navigation_ = Navigation{"", state, std::move(done)};
  Json params = Json::object();
  params["url"] = url;
  params["frameId"] = frame_;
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
                   if (loader.empty() || state == LoadState::kCommit || reached(loader, state)) {
                     finish_navigation(nullptr);
                   } else {
                     navigation_->loader = loader;
                   }
                 });
}

void Page::content_async(std::function<void(std::string html, std::exception_ptr error)> done) {
  check_alive();
  Json params = Json::object();
  params["expression"] = kContentScript;
  params["returnByValue"] = true;
  std::weak_ptr<char> alive = alive_;
  browser_->send("Runtime.evaluate", params, session_,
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
    r = browser_->call("Page.navigate", params, session_, limit > 0 ? left() : 3600);
  } catch (const BrowserTimeoutError&) {
    throw timed_out();
  }
  if (std::string error = r.value("errorText", ""); !error.empty()) throw navigation_error(error, url);
  const std::string loader = r.value("loaderId", "");
  if (loader.empty() || state == LoadState::kCommit) return;  // same-document or committed
  while (!reached(loader, state)) {
    check_alive();
    browser_->wait(limit > 0 ? std::min(left(), kInterruptPollSeconds) : kInterruptPollSeconds);
  }
}

void Page::wait_for_selector(const std::string& selector, int timeout_ms) {
  check_alive();
  std::string expression = kSelectorScript;
  expression += "(";
  append_json_string(selector, true, expression);
  expression += fmt::format(", {})", timeout_ms > 0 ? timeout_ms + 1000 : 0);
  Json params = Json::object();
  params["expression"] = expression;
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  Json r;
  try {
    r = browser_->call("Runtime.evaluate", params, session_, timeout_ms > 0 ? seconds(timeout_ms) : 0);
  } catch (const BrowserTimeoutError&) {
    throw BrowserTimeoutError(fmt::format("Page.wait_for_selector: Timeout {}ms exceeded.", timeout_ms));
  }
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

namespace {

// Letter paper, no margins.
Json print_params() {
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
    r = browser_->call("Page.printToPDF", print_params(), session_,
                       timeout_ms > 0 ? seconds(timeout_ms) : -1);
  } catch (const BrowserTimeoutError&) {
    throw BrowserTimeoutError(fmt::format("Page.pdf: Timeout {}ms exceeded.",
                                          timeout_ms > 0 ? timeout_ms
                                                         : static_cast<int>(browser_->options().command_timeout * 1000)));
  }
  return base64_decode(r.value("data", ""));
}

}  // namespace vorn_tessary::browser
