// What the browser tests share: the processes of a browser, a check that
// they have all ended, a fixture with a launched browser and a loopback
// site, and a host loop that pumps the pipe until a condition holds.
//   using namespace testing_support;  // in a test file's own namespace
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "testing/loopback_site.h"
#include "testing/scripted_site.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/browser/process.h"

namespace vorn_tessary::browser::testing_support {

using vorn_testing::LoopbackSite;
using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

// The limit, in milliseconds, of a navigation or wait that must succeed:
// far past what a loaded core takes, so that only a fault reaches it. A
// limit a test expects to run out stays short.
inline constexpr int kAmpleMs = 120000;

// The browser's process and every live process below it, with their
// start times.
inline Helpers process_tree(pid_t root) {
  Helpers tree = descendants(root);
  tree.emplace_back(root, start_time(root));
  return tree;
}

// Every process of `tree` has ended. Closing the browser reaps it and
// kills each helper still running, so each wait here ends once the kernel
// has carried that out.
inline void expect_gone(const Helpers& tree) {
  for (const auto& [pid, started] : tree) {
    if (started == 0) continue;  // had ended already
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // ended and reaped
    // A PID taken again by another process is not waited for.
    if (start_time(pid) == started) {
      pollfd readable{fd, POLLIN, 0};
      while (::poll(&readable, 1, -1) < 0) {
      }
    }
    ::close(fd);
    EXPECT_NE(start_time(pid), started) << "process " << pid << " outlived its browser";
  }
}

// A host's loop: waits for the pipe, pumps, until `done`; each wait is
// bounded by the browser's command time-out (an answer or event later
// than that is a failure).
inline void pump_until(Browser& browser, const std::function<bool()>& done) {
  const int limit_ms = static_cast<int>(browser.options().command_timeout * 1000);
  while (!done()) {
    pollfd p{browser.fd(), POLLIN, 0};
    const int rc = ::poll(&p, 1, limit_ms);
    ASSERT_GT(rc, 0) << "nothing from the browser within its command time-out";
    browser.pump();
  }
}

// A launched browser and a loopback site; at the end the browser is
// released and must leave no process and no profile behind.
class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    browser_ = Browser::launch({});
    profile_ = browser_->profile_dir();
  }
  void TearDown() override {
    if (!browser_) return;
    const Helpers tree = browser_->pid() > 0 ? process_tree(browser_->pid()) : Helpers{};
    browser_.reset();
    expect_gone(tree);
    EXPECT_FALSE(std::filesystem::exists(profile_)) << profile_;
  }

  LoopbackSite site_;
  std::shared_ptr<Browser> browser_;
  std::string profile_;
};

}  // namespace vorn_tessary::browser::testing_support
