#include "vorn_tessary/loader/pdf/internal/tabula_worker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/exceptions.h"

extern char** environ;

namespace vorn_tessary::loader::pdf::tabula {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kJavaPackage = "default-jre-headless";
// What the worker's last lines on standard error may hold of the cause.
constexpr size_t kErrorTail = 2000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// $JAVA_HOME/bin/java when JAVA_HOME is set, else the first java on PATH.
std::string find_java() {
  const char* home = std::getenv("JAVA_HOME");
  if (home && *home) {
    const std::string java = std::string(home) + "/bin/java";
    if (executable(java)) return java;
    throw MissingDependencyError(
        fmt::format("TabulaLoader runs tabula on a Java runtime, but JAVA_HOME ({}) holds no bin/java. "
                    "Point JAVA_HOME at a Java runtime (11 or later) or unset it to use the java on PATH; "
                    "on Debian: apt-get install {}",
                    home, kJavaPackage),
        std::string("TabulaLoader"));
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    const std::string java = (dir.empty() ? std::string(".") : dir) + "/java";
    if (executable(java)) return java;
    start = end + 1;
  }
  throw MissingDependencyError(
      fmt::format("TabulaLoader runs tabula on a Java runtime, but no java was found on PATH and JAVA_HOME "
                  "is not set. Install a Java runtime (11 or later); on Debian: apt-get install {}",
                  kJavaPackage),
      std::string("TabulaLoader"));
}

// The jar beside the shared object that holds this code (the module).
std::string find_jar() {
  Dl_info info{};
  std::string dir;
  if (::dladdr(reinterpret_cast<void*>(&find_jar), &info) && info.dli_fname) {
    dir = info.dli_fname;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  }
  const std::string jar = dir + "/" + kWorkerJar;
  if (::access(jar.c_str(), R_OK) != 0) {
    throw MissingDependencyError(
        fmt::format("TabulaLoader's tabula worker ({}) is not installed beside the module: reinstall the "
                    "package",
                    jar),
        std::string("TabulaLoader"));
  }
  return jar;
}

// The cores this process may run on.
int usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool names_utf8(const char* locale) {
  if (!locale) return false;
  std::string s(locale);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

// The host's environment, with a UTF-8 character type where its own is
// not: Java takes file names in the locale's encoding, and a page's path
// arrives as UTF-8.
std::vector<std::string> worker_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  const char* all = std::getenv("LC_ALL");
  const char* ctype = all && *all ? all : std::getenv("LC_CTYPE");
  if (!(ctype && *ctype)) ctype = std::getenv("LANG");
  if (!names_utf8(ctype)) {
    std::erase_if(env, [](const std::string& v) { return v.rfind("LC_ALL=", 0) == 0; });
    if (all && *all) env.push_back(std::string("LC_ALL=C.UTF-8"));
    env.push_back("LC_CTYPE=C.UTF-8");
  }
  return env;
}

// A worker that ended (its output closed, or its input).
struct Ended : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::vector<std::string> command;
  double page_seconds = 0;
  std::string jar;
};

// One worker process and our ends of its pipes.
class Worker {
 public:
  Worker(const std::vector<std::string>& command, int threads) : threads_(threads) { start(command); }
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  pid_t pid() const { return pid_; }
  int threads() const { return threads_; }
  // The pool's settings it was started under.
  unsigned long generation = 0;
  // Whether it served an earlier call.
  bool reused = false;
  bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      close_fds();
      return false;
    }
    return true;
  }

  // Writes one line; false when the worker has closed its input.
  bool send(const std::string& line, Clock::time_point deadline) {
    // A closed pipe raises SIGPIPE, which would end a host that does not
    // ignore it: it is blocked here and a pending one taken back.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    size_t done = 0;
    bool ok = true;
    while (done < line.size()) {
      const ssize_t n = ::write(in_fd_, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{in_fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(kInterruptPollSeconds * 1000));
        if (Clock::now() > deadline) {
          ok = false;
          break;
        }
        try {
          check_interrupt();
        } catch (...) {
          restore_pipe_signal(old);
          throw;
        }
        continue;
      }
      ok = false;
      break;
    }
    restore_pipe_signal(old);
    return ok;
  }

  // The next line the worker writes, waiting until `deadline` (false when
  // it passes) and observing interrupts; throws when the worker ends.
  bool read_line(std::string& line, Clock::time_point deadline) {
    for (;;) {
      const size_t nl = out_.find('\n');
      if (nl != std::string::npos) {
        line.assign(out_, 0, nl);
        out_.erase(0, nl + 1);
        return true;
      }
      const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      const int wait_ms = static_cast<int>(std::min(left, kInterruptPollSeconds) * 1000) + 1;
      const int ready = ::poll(fds, err_fd_ >= 0 ? 2 : 1, wait_ms);
      if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      if (err_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) drain_errors();
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n > 0) {
          out_.append(buf, static_cast<size_t>(n));
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) throw Ended(ended());
      }
      check_interrupt();
    }
  }

  // Why the worker ended: its exit status or signal and the last lines
  // it wrote on standard error. Reaps it.
  std::string ended() {
    int status = 0;
    if (pid_ > 0) {
      // It closed its output: it is ending, or about to be made to.
      const auto start = Clock::now();
      pid_t done = 0;
      while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && seconds_since(start) < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (done == 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
      pid_ = -1;
    }
    drain_errors();
    std::string how = WIFSIGNALED(status) ? fmt::format("was killed by signal {}", WTERMSIG(status))
                                          : fmt::format("exited with status {}", WEXITSTATUS(status));
    std::string tail = errors_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    close_fds();
    return "the tabula worker " + how + (tail.empty() ? "" : ": " + tail);
  }

  // Kills and reaps the worker.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    close_fds();
  }

  // Closes its input, so that it ends by itself, and reaps it within
  // `grace` seconds, else kills it.
  void stop(double grace = 2) {
    if (in_fd_ >= 0) {
      ::close(in_fd_);
      in_fd_ = -1;
    }
    if (pid_ > 0) {
      const auto start = Clock::now();
      int status = 0;
      pid_t done = 0;
      while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && seconds_since(start) < grace) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (done == 0) kill();
      pid_ = -1;
    }
    close_fds();
  }

  // In a forked child: our ends of the parent's worker closed, the
  // process left alone (it is the parent's).
  void abandon() {
    pid_ = -1;
    close_fds();
  }

 private:
  static void restore_pipe_signal(const sigset_t& old) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      const timespec zero{0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void drain_errors() {
    if (err_fd_ < 0) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n <= 0) break;
      errors_.append(buf, static_cast<size_t>(n));
      if (errors_.size() > 2 * kErrorTail) errors_.erase(0, errors_.size() - kErrorTail);
    }
    if (errors_.size() > kErrorTail) errors_.erase(0, errors_.size() - kErrorTail);
  }

  void close_fds() {
    for (int* fd : {&in_fd_, &out_fd_, &err_fd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void start(const std::vector<std::string>& command) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the tabula worker's pipes");
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("cannot make the tabula worker's pipes");
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      throw std::runtime_error("cannot make the tabula worker's pipes");
    }
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = worker_environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group: a terminal's Ctrl-C goes to the host, whose
    // interrupt then ends the worker's page.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = args.empty()
                       ? EINVAL
                       : ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    if (rc != 0) {
      for (int fd : {in[1], out[0], err[0]}) ::close(fd);
      throw std::runtime_error(fmt::format("cannot start the tabula worker {}: {}",
                                           args.empty() ? "" : args[0], std::strerror(rc)));
    }
    pid_ = pid;
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    for (int fd : {in_fd_, out_fd_, err_fd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  int threads_;
  std::string out_;
  std::string errors_;
};

// The workers of this process: idle ones to reuse, and a count of those
// lent to calls. Never destroyed (calls on other threads may outlive
// static destruction); its workers are stopped at exit.
class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool();
    return *pool;
  }

  std::unique_ptr<Worker> take() {
    std::vector<std::string> command;
    std::string jar;
    int threads = 1;
    {
      std::unique_lock<std::mutex> lock(mu_);
      for (;;) {
        while (!idle_.empty()) {
          std::unique_ptr<Worker> w = std::move(idle_.back());
          idle_.pop_back();
          if (w->alive()) {
            ++lent_;
            w->reused = true;
            return w;
          }
          forget(w.get());  // ended while idle: reaped by alive()
        }
        if (lent_ < kMaxWorkers) break;
        lock.unlock();
        check_interrupt();
        lock.lock();
        cv_.wait_for(lock, std::chrono::duration<double>(kInterruptPollSeconds));
      }
      ++lent_;
      command = settings_.command;
      jar = settings_.jar;
      threads = std::min(usable_cores(), kWorkerThreads);
    }
    try {
      if (command.empty()) {
        const std::string java = find_java();
        command = {java, kWorkerHeap, "-XX:+ExitOnOutOfMemoryError",
                   // Pages are small, short-lived heaps: the serial collector keeps
                   // a worker at about half the memory G1 grows to, and is faster.
                   "-XX:+UseSerialGC", "-Djava.awt.headless=true",
                   "-Dorg.slf4j.simpleLogger.defaultLogLevel=off",
                   "-Dorg.apache.commons.logging.Log=org.apache.commons.logging.impl.NoOpLog", "-jar",
                   jar.empty() ? find_jar() : jar};
      }
      command.push_back("--threads");
      command.push_back(std::to_string(threads));
      auto w = std::make_unique<Worker>(command, threads);
      std::lock_guard<std::mutex> lock(mu_);
      w->generation = generation_;
      all_.insert(w.get());
      return w;
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu_);
      --lent_;
      cv_.notify_one();
      throw;
    }
  }

  // A worker back from a call: kept when it is sound, else ended.
  void give_back(std::unique_ptr<Worker> w, bool sound) {
    if (!sound) w->kill();
    std::lock_guard<std::mutex> lock(mu_);
    --lent_;
    if (sound && w->alive() && w->generation == generation_) {
      idle_.push_back(std::move(w));
    } else {
      forget(w.get());
      w.reset();
    }
    cv_.notify_one();
  }

  double page_seconds() {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_.page_seconds > 0 ? settings_.page_seconds : kPageSeconds;
  }

  void configure(const std::vector<std::string>& command, double page_seconds, const std::string& jar) {
    std::vector<std::unique_ptr<Worker>> idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      settings_ = {command, page_seconds, jar};
      ++generation_;
      idle.swap(idle_);
      for (auto& w : idle) forget(w.get());
    }
    idle.clear();  // stopped outside the lock
  }

  std::vector<pid_t> pids() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<pid_t> out;
    for (Worker* w : all_)
      if (w->pid() > 0) out.push_back(w->pid());
    return out;
  }

 private:
  Pool() {
    install_fork_guards();
    // A forked child has none of the parent's workers: our ends of their
    // pipes are closed (so that only the parent holds them open) and the
    // child starts its own.
    hold_across_fork(mu_, [this] {
      for (Worker* w : all_) w->abandon();
      all_.clear();
      for (auto& w : idle_) w.release();  // abandoned above; their memory is the parent's copy
      idle_.clear();
      lent_ = 0;
      ++generation_;
      owner_ = ::getpid();
    });
    std::atexit([] { instance().stop_all(); });
  }

  void stop_all() {
    std::vector<std::unique_ptr<Worker>> idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (owner_ != ::getpid()) return;
      idle.swap(idle_);
      for (auto& w : idle) forget(w.get());
      // Workers still lent to calls on other threads: their input closed
      // by the process's end, they end by themselves.
    }
    idle.clear();
  }

  void forget(Worker* w) { all_.erase(w); }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Worker>> idle_;
  std::set<Worker*> all_;
  int lent_ = 0;
  unsigned long generation_ = 0;
  Settings settings_;
  pid_t owner_ = ::getpid();
};

// A worker lent to one call, given back when the call ends: kept when it
// ended cleanly, killed otherwise.
class Lease {
 public:
  Lease() : worker_(Pool::instance().take()) {}
  ~Lease() { Pool::instance().give_back(std::move(worker_), sound_); }
  Worker& operator*() { return *worker_; }
  Worker* operator->() { return worker_.get(); }
  void sound() { sound_ = true; }

 private:
  std::unique_ptr<Worker> worker_;
  bool sound_ = false;
};

std::string excerpt(const std::string& line) {
  return line.size() <= 200 ? line : line.substr(0, 200) + "...";
}

}  // namespace

namespace {

// The pages asked of one worker; `heard` is set once it answered.
std::vector<Json> ask(Lease& worker, const std::string& file, int pages, const std::string& password,
                      double bound, bool& heard) {
  std::vector<Json> out(static_cast<size_t>(pages));
  // Pages in flight, by request id (the page number); each with the time
  // by which its answer is due.
  std::map<int, Clock::time_point> due;
  int next = 1, answered = 0;
  std::string failure;  // tabula's own error on a page: the rest are still read
  std::string line;
  while (answered < pages) {
    check_interrupt();
    while (next <= pages && static_cast<int>(due.size()) < worker->threads()) {
      Json request = {{"id", next}, {"file", file}, {"page", next}};
      if (!password.empty()) request["password"] = password;
      const auto deadline =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bound));
      if (!worker->send(request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", deadline)) {
        throw Ended(fmt::format("tabula failed on page {} of {}: {}", next, file, worker->ended()));
      }
      due[next++] = deadline;
    }
    const auto first = std::min_element(due.begin(), due.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    bool got = false;
    try {
      got = worker->read_line(line, first->second);
    } catch (const Ended& e) {
      throw Ended(fmt::format("tabula failed on page {} of {}: {}", first->first, file, e.what()));
    }
    if (!got) {
      throw std::runtime_error(
          fmt::format("tabula took longer than {:g} seconds on page {} of {}", bound, first->first, file));
    }
    heard = true;
    Json answer;
    try {
      answer = Json::parse(line);
    } catch (const std::exception&) {
      throw std::runtime_error(
          fmt::format("the tabula worker answered malformed JSON for {}: {}", file, excerpt(line)));
    }
    const auto id = answer.is_object() ? answer.find("id") : answer.end();
    const int page = id != answer.end() && id->is_number_integer() ? id->get<int>() : 0;
    if (!due.count(page)) {
      throw std::runtime_error(
          fmt::format("the tabula worker answered a page not asked of {}: {}", file, excerpt(line)));
    }
    due.erase(page);
    ++answered;
    if (auto tables = answer.find("tables"); tables != answer.end() && tables->is_array()) {
      out[static_cast<size_t>(page - 1)] = std::move(*tables);
    } else if (auto error = answer.find("error"); error != answer.end() && error->is_string()) {
      if (failure.empty())
        failure = fmt::format("tabula failed on page {} of {}: {}", page, file, error->get<std::string>());
      next = pages + 1;  // no further pages: the call fails
      answered = pages - static_cast<int>(due.size());
    } else {
      throw std::runtime_error(
          fmt::format("the tabula worker answered malformed JSON for {}: {}", file, excerpt(line)));
    }
  }
  worker.sound();
  if (!failure.empty()) throw std::runtime_error(failure);
  return out;
}

}  // namespace

std::vector<Json> read_page_tables(const std::string& file, int pages, const std::string& password) {
  if (pages <= 0) return {};
  const double bound = Pool::instance().page_seconds();
  for (bool retried = false;; retried = true) {
    Lease worker;
    bool heard = false;
    try {
      return ask(worker, file, pages, password, bound, heard);
    } catch (const Ended&) {
      // A worker that ended while idle (killed, or out of memory on its
      // own) is found out by the first page it is sent: that page goes to
      // a new worker once.
      if (retried || heard || !worker->reused) throw;
    }
  }
}

void set_worker_for_testing(const std::vector<std::string>& command, double page_seconds,
                            const std::string& jar) {
  Pool::instance().configure(command, page_seconds, jar);
}

std::vector<pid_t> worker_pids_for_testing() { return Pool::instance().pids(); }

}  // namespace vorn_tessary::loader::pdf::tabula
