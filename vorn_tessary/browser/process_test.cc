// The browser's process lifetime with small shell programs standing in
// for the browser: the pipe on its descriptors 3 and 4, and the ends of a
// process and of the helpers it leaves behind.
#include "vorn_tessary/browser/process.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_tessary/browser/browser.h"

namespace vorn_tessary::browser {
namespace {

// Reads what `fd` holds until its writer has closed it.
std::string read_to_end(int fd) {
  std::string out;
  char buf[256];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      return out;
    }
  }
}

// The first line the child writes on its fd 4.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.empty() || line.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) line += c;
    if (n == 0) break;
  }
  return line;
}

PipedProcess shell(const std::string& script) { return start_piped_process({"/bin/sh", "-c", script}); }

void close_ends(const PipedProcess& p) {
  ::close(p.write_fd);
  ::close(p.read_fd);
}

TEST(BrowserProcess, TalksOverDescriptorsThreeAndFour) {
  // The child reads a line on fd 3, answers on fd 4; its stdout is
  // /dev/null, so nothing it prints there arrives.
  const PipedProcess p = shell("read line <&3; echo printed; echo \"got $line\" >&4");
  ASSERT_GT(p.pid, 0);
  ASSERT_EQ(::write(p.write_fd, "hello\n", 6), 6);
  EXPECT_EQ(read_to_end(p.read_fd), "got hello\n");
  const int status = reap_within(p.pid, 3600);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close_ends(p);
}

TEST(BrowserProcess, AProgramThatCannotStartIsABrowserError) {
  try {
    start_piped_process({"/nonexistent/chromium"});
    FAIL() << "started";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start /nonexistent/chromium"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(find_browser_executable("/nonexistent/chromium"), "");
  EXPECT_EQ(find_browser_executable("/bin/sh"), "/bin/sh");
}

TEST(BrowserProcess, ReapsWithinItsGraceAndKillsPastIt) {
  struct Case {
    const char* name;
    const char* script;
    int want_signal;
  };
  // `exec` keeps an ignored signal ignored. Each says "ready" once set.
  const Case cases[] = {
      {"ends when told", "echo ready >&4; exec tail -f /dev/null", SIGTERM},
      {"ignores being told", "trap '' TERM; echo ready >&4; exec tail -f /dev/null", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PipedProcess p = shell(c.script);
    ASSERT_EQ(read_line(p.read_fd), "ready\n");
    ::kill(p.pid, SIGTERM);
    const int status = reap_within(p.pid, 0.2);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.want_signal);
    EXPECT_EQ(start_time(p.pid), 0u);
    close_ends(p);
  }
}

TEST(BrowserProcess, HelpersLeftBehindAreEndedByTheirPid) {
  // The stand-in starts a helper that ignores SIGTERM, says its PID on the
  // pipe and waits; killed, it leaves the helper to run on.
  const PipedProcess p =
      shell("(trap '' TERM; exec tail -f /dev/null) & echo $! >&4; exec tail -f /dev/null");
  const pid_t helper = std::stoi(read_line(p.read_fd));
  const Helpers found = descendants(p.pid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, helper);
  EXPECT_EQ(found[0].second, start_time(helper));

  ::kill(p.pid, SIGKILL);
  reap_within(p.pid, 3600);
  ASSERT_NE(start_time(helper), 0u) << "the helper went with its parent";
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, helper, 0));
  ASSERT_GE(watch, 0);
  end_helpers(found, 0.1);
  // Killed: its descriptor turns readable as it ends.
  pollfd ended{watch, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, -1), 1);
  ::close(watch);
  EXPECT_EQ(start_time(helper), 0u);
  close_ends(p);

  // A helper whose PID now names another process is left alone (else
  // this test would end here).
  const pid_t self = ::getpid();
  end_helpers({{self, start_time(self) + 1}}, 0.1);
}

}  // namespace
}  // namespace vorn_tessary::browser
