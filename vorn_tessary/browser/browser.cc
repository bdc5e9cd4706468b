#include "vorn_tessary/browser/browser.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "vorn_tessary/browser/interception.h"
#include "vorn_tessary/browser/process.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::browser {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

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
  std::vector<char> path(base.begin(), base.end());
  path.push_back('\0');
  if (!::mkdtemp(path.data())) throw BrowserError("cannot make the browser's profile folder");
  profile_dir_ = path.data();

  const PipedProcess process = start_piped_process(browser_arguments(exe, profile_dir_, options));
  pid_ = process.pid;
  write_fd_ = process.write_fd;
  read_fd_ = process.read_fd;

  fetcher_ = std::make_unique<FetchQueue>();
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

void Browser::close() {
  if (closed_) return;
  closed_ = true;
  if (pid_ > 0) {
    // The helpers are found before the browser goes: once it has gone they
    // belong to init and cannot be told from anyone else's.
    const Helpers helpers = descendants(pid_);
    if (!exited_) {
      // A browser that still listens closes its pages and helpers itself;
      // one that cannot be asked is told to end, and killed after a moment.
      const bool listening = !broken_ && read_fd_ >= 0;
      if (listening) call_quietly("Browser.close", Json::object(), {}, 2.0);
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
  pending_.clear();
  handlers_.clear();
  if (!profile_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profile_dir_, ignored);
  }
}

}  // namespace vorn_tessary::browser
