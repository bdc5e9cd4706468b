#include "vorn_tessary/browser/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/browser/browser_error.h"
#include "vorn_tessary/browser/internal/wait_clock.h"

extern char** environ;

namespace vorn_tessary::browser {

using internal::Clock;
using internal::since;

namespace {

// The state, parent and start time of a process from /proc/<pid>/stat.
bool read_stat(const std::string& pid, char& state, int& ppid, unsigned long long& start) {
  std::FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The name may hold anything, ")" included: the fields follow its last ")".
  const char* close = std::strrchr(buf, ')');
  if (!close) return false;
  // Fields after the name: state, ppid, then 18 more up to starttime.
  return std::sscanf(close + 1,
                     " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                     &state, &ppid, &start) == 3;
}

}  // namespace

std::string find_browser_executable(const std::string& given) {
  if (!given.empty()) return ::access(given.c_str(), X_OK) == 0 ? given : std::string();
  // The programs themselves before Debian's /usr/bin wrappers, which are
  // shell scripts that keep running as the browser's parent.
  for (const char* path : {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium/chromium",
                           "/usr/bin/chromium-headless-shell", "/usr/bin/chromium"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

std::vector<std::string> browser_arguments(const std::string& executable, const std::string& profile_dir,
                                           int max_js_heap_mb) {
  std::vector<std::string> args = {
      executable,
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile_dir,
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
      "--js-flags=--max-old-space-size=" + std::to_string(std::max(max_js_heap_mb, 16)),
  };
  if (executable.find("headless-shell") == std::string::npos) args.push_back("--headless");
  // Chromium's sandbox cannot start as root; elsewhere it stays on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

PipedProcess start_piped_process(const std::vector<std::string>& args) {
  // to_child: we write, the child reads on fd 3; from_child: the child
  // writes on fd 4, we read.
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw BrowserError("cannot make the browser's pipe");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw BrowserError("cannot make the browser's pipe");
  }
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 3);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 4);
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
  const int rc =
      args.empty() ? EINVAL : ::posix_spawn(&pid, owned[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    throw BrowserError(fmt::format("cannot start {}: {}", args.empty() ? "" : args[0], std::strerror(rc)));
  }
  PipedProcess p{pid, to_child[1], from_child[0]};
  ::fcntl(p.read_fd, F_SETFL, ::fcntl(p.read_fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(p.write_fd, F_SETFL, ::fcntl(p.write_fd, F_GETFL) | O_NONBLOCK);
  return p;
}

Helpers descendants(pid_t root) {
  std::map<pid_t, Helpers> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state;
    int ppid;
    unsigned long long start = 0;
    if (!read_stat(name, state, ppid, start) || state == 'Z') continue;
    children[ppid].emplace_back(std::stoi(name), start);
  }
  Helpers found;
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
  char state;
  int ppid;
  unsigned long long start = 0;
  if (!read_stat(std::to_string(pid), state, ppid, start) || state == 'Z') return 0;
  return start;
}

int reap_within(pid_t pid, double grace) {
  const auto start = Clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && since(start) < grace) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return status;
}

void end_helpers(const Helpers& helpers, double grace) {
  const auto start = Clock::now();
  for (const auto& [helper, started] : helpers) {
    while (start_time(helper) == started && since(start) < grace) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (start_time(helper) == started) ::kill(helper, SIGKILL);
  }
}

}  // namespace vorn_tessary::browser
