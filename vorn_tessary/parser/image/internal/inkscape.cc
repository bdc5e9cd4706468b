/*
 * Converts a metafile by writing it to a private folder, starting Inkscape there and reading back
 * the PNG it exports. The parent polls the child instead of blocking on it, so that it can react
 * to an interrupt or to the deadline between polls. Both of those kill the child's process group
 * and reap the child before the exception leaves. The folder object outlives these steps, and its
 * destructor clears up on success and on failure.
 */
#include "vorn_tessary/parser/image/internal/inkscape.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/file_utils.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace vorn_tessary::parser::image {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary location, removed with
// everything in it when the call ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vt_inkscape_XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so pattern must be writable and afterwards
    // holds the real path.
    if (!mkdtemp(pattern.data())) throw_os_error(errno, pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not report a failed removal by throwing, which a destructor must
    // not do.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw_os_error(errno ? errno : EIO, path.string());
}

// The child's environment: ours, with HOME and the XDG folders inside the
// private folder, so that Inkscape's profile and caches stay there.
std::vector<std::string> child_environment(const fs::path& dir) {
  static const char* kOwn[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                               "XDG_DATA_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    bool replaced = false;
    for (const char* k : kOwn) {
      // The "=" limits the match to the whole name: "HOMEPAGE=x" is kept although it begins with
      // HOME.
      if (kv.starts_with(std::string(k) + "=")) replaced = true;
    }
    if (!replaced) env.emplace_back(kv);
  }
  env.push_back("HOME=" + dir.string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
  env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
  env.push_back("XDG_STATE_HOME=" + (dir / "state").string());
  env.push_back("XDG_RUNTIME_DIR=" + dir.string());
  return env;
}

// Kills the child and whatever it started, then reaps it so that no zombie stays behind. The
// negative id addresses a process group, which works because the child was spawned as leader of a
// group numbered like its pid.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string inkscape_metafile_to_png(std::string_view metafile_bytes, std::string_view suffix,
                                     double timeout_seconds) {
  TempDir dir;
  const fs::path input = dir.path() / ("input" + std::string(suffix));
  const fs::path output = dir.path() / "output.png";
  write_file(input, metafile_bytes);

  std::vector<std::string> args = {"inkscape", input.string(), "--export-type=png", "--export-filename",
                                   output.string()};
  // These pointers refer to the strings in args, as envp does to env, so neither vector may change
  // before the spawn; both arrays need the closing null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(dir.path());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With the standard streams on /dev/null the child cannot wait for input or stall on a full
  // pipe.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 asks for a new group whose id is the child's pid, which kill_group relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // The spawn call returns its error number instead of setting errno, so rc is what gets raised.
  const int rc = posix_spawnp(&pid, "inkscape", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw_os_error(rc, "inkscape");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  int status = 0;
  for (;;) {
    // Returns 0 while the child runs. Polling comes before the deadline test, so a child found
    // finished here counts as done even if the time has just passed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw_os_error(errno, "inkscape");
    try {
      check_interrupt();
    } catch (...) {
      kill_group(pid);
      throw;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_group(pid);
      // The cast drops fractions: a limit of 2.5 is reported as 2 seconds.
      throw TimeoutError("Command 'inkscape' timed out after " +
                         std::to_string(static_cast<int>(timeout_seconds)) + " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Death by a signal is shown as a negative number, for example -9 for SIGKILL.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    throw RuntimeError("Command 'inkscape' returned non-zero exit status " + std::to_string(code) + ".");
  }
  // The content is in memory before dir is destroyed and takes the file with it.
  return read_file(output.string());
}

}  // namespace vorn_tessary::parser::image
