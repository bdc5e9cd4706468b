#include "vorn_tessary/base/fork_guard.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn_tessary {
namespace {

// The exit status of the child `pid`, or 128 + the signal that ended it.
int child_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Another thread is inside two enrolled locks when the process forks: the
// fork waits until it has left them, the child gets both free and what one
// guards as its handler sets it, the parent gets them back as the thread
// left them.
TEST(HoldAcrossFork, TheChildGetsFreeTheLocksAThreadHeldAsTheForkBegan) {
  // Process-wide, as enrolled locks are.
  static std::mutex counted;  // guards `count`
  static int count = 0;
  static std::shared_mutex shared;  // the thread reads under it
  static std::atomic<bool> forking{false};
  static const bool enrolled = [] {
    // Enrolled first, so taken first: tells the thread that a fork waits.
    hold_across_fork(
        [] {
          forking = true;
          forking.notify_all();
        },
        [] {}, [] {});
    hold_across_fork(counted, [] { count = 0; });
    hold_across_fork(shared);
    return true;
  }();
  (void)enrolled;
  forking = false;

  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(counted);
    std::shared_lock<std::shared_mutex> reading(shared);
    count = 7;
    holding = true;
    holding.notify_all();
    forking.wait(false);
  });
  holding.wait(false);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!counted.try_lock()) _exit(1);
    if (count != 0) _exit(2);
    _exit(shared.try_lock() ? 0 : 3);  // no reader left behind
  }
  ASSERT_GT(pid, 0);
  holder.join();
  EXPECT_EQ(child_status(pid), 0);
  ASSERT_TRUE(counted.try_lock());
  EXPECT_EQ(count, 7);
  counted.unlock();
  ASSERT_TRUE(shared.try_lock());
  shared.unlock();
}

// An object's lock is enrolled for the object's life only: a fork after it
// is gone takes nothing of it.
TEST(HoldAcrossFork, AnEndedEnrolmentIsNotTakenAtAFork) {
  static int taken;
  taken = 0;
  const unsigned long kept = hold_across_fork([] { ++taken; }, [] {}, [] {});
  const unsigned long ended = hold_across_fork([] { taken += 100; }, [] {}, [] {});
  end_hold_across_fork(ended);
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(child_status(pid), 0);
  EXPECT_EQ(taken, 1);
  end_hold_across_fork(kept);
}

}  // namespace
}  // namespace vorn_tessary
