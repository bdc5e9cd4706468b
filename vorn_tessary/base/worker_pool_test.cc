#include "vorn_tessary/base/worker_pool.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/base/interrupts.h"

namespace vorn_tessary {
namespace {

// Runs `items` items over `workers` slots; returns how often each ran.
std::vector<int> share(unsigned workers, int items) {
  std::vector<std::atomic<int>> seen(static_cast<size_t>(items));
  std::atomic<int> next{0};
  run_parallel(workers, [&](unsigned) {
    for (int i = next++; i < items; i = next++) seen[static_cast<size_t>(i)]++;
  });
  std::vector<int> out;
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

TEST(WorkerPool, RefusedThreadsMeanFewerHelpersNotFailure) {
  // First in this binary, so the pool holds no thread yet and must start one.
  const bool fresh = pool_stats().threads == 0;
  std::atomic<int> refused{0};
  set_thread_starter([&](std::function<void()>) -> std::thread {
    ++refused;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  for (int n : share(8, 500)) EXPECT_EQ(n, 1);
  if (fresh) {
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(pool_stats().threads, 0u);
  }
  set_thread_starter(nullptr);
  for (int n : share(8, 500)) EXPECT_EQ(n, 1);
}

TEST(WorkerPool, ConcurrentCallersShareOneBoundedPool) {
  std::vector<std::thread> callers;
  std::atomic<bool> all_once{true};
  std::atomic<unsigned> most_threads{0};
  for (int c = 0; c < 12; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (int n : share(8, 200)) all_once = all_once && n == 1;
        unsigned t = pool_stats().threads;
        for (unsigned m = most_threads; t > m && !most_threads.compare_exchange_weak(m, t);) {
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_TRUE(all_once);
  EXPECT_LE(most_threads.load(), max_pool_threads());
}

TEST(HelperGroup, HelpersJoinMidwayAndShareWhatIsLeft) {
  constexpr int kItems = 400;
  std::vector<std::atomic<int>> seen(kItems);
  std::atomic<int> next{0};
  std::atomic<int> helper_items{0};
  const std::function<void(unsigned)> body = [&](unsigned slot) {
    for (int i = next++; i < kItems; i = next++) {
      seen[static_cast<size_t>(i)]++;
      if (slot) ++helper_items;
    }
  };
  HelperGroup helpers(body);
  // The caller works alone for a while, then asks for help and goes on
  // once a helper has taken an item of what is left.
  for (int i = next++; i < kItems; i = next++) {
    seen[static_cast<size_t>(i)]++;
    if (i == 20) {
      while (helpers.added() < 3 && helpers.add()) {
      }
      while (helpers.added() > 0 && helper_items == 0) std::this_thread::yield();
    }
  }
  helpers.join(nullptr);
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  EXPECT_EQ(pool_stats().busy, 0u);

  // A helper's failure reaches join(), after the caller's own failure.
  std::atomic<bool> started{false};
  const std::function<void(unsigned)> failing = [&](unsigned) {
    started = true;
    throw std::runtime_error("helper");
  };
  for (bool own_failure : {false, true}) {
    started = false;
    HelperGroup group(failing);
    if (!group.add()) continue;
    while (!started) std::this_thread::yield();  // the helper has run
    if (own_failure) {
      EXPECT_THROW(group.join(std::make_exception_ptr(std::logic_error("own"))), std::logic_error);
    } else {
      EXPECT_THROW(group.join(nullptr), std::runtime_error);
    }
  }
}

// Work split on idle cores takes no helper while this process's native
// work fills every core, and takes them once a core is free.
TEST(WorkerPool, OnIdleSplitsOnlyOverCoresLeftFree) {
  std::vector<std::unique_ptr<WorkingScope>> busy;
  while (cores_idle()) busy.push_back(std::make_unique<WorkingScope>());
  std::atomic<int> slots_run{0};
  run_parallel_on_idle(4, [&](unsigned slot) {
    if (slot) ++slots_run;
  });
  EXPECT_EQ(slots_run.load(), 0);

  busy.clear();
  ASSERT_TRUE(cores_idle());
  const unsigned before = working_threads();
  std::atomic<bool> helped{false};
  run_parallel_on_idle(2, [&](unsigned slot) {
    if (slot) {
      EXPECT_GT(working_threads(), before);  // a running helper counts as working
      helped = true;
    } else {
      // A queued helper counts as working until it has run. None is queued
      // when every pool thread is still on its way back from earlier work.
      while (!helped && working_threads() > before) std::this_thread::yield();
    }
  });
  EXPECT_EQ(working_threads(), before);
}

TEST(WorkerPool, ErrorsReachTheCallerAfterEveryHelperReturned) {
  std::atomic<int> running{0};
  EXPECT_THROW(run_parallel(4,
                            [&](unsigned slot) {
                              ++running;
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                              --running;
                              if (slot == 1) throw std::runtime_error("helper failed");
                            }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
}

// The host's interrupt fires on the calling thread while helpers work: they
// stop at their next check and the caller gets the host's error.
TEST(WorkerPool, AnInterruptStopsEveryHelper) {
  struct HostInterrupt : std::exception {};
  static std::atomic<int> checks{0};
  static std::thread::id caller;
  caller = std::this_thread::get_id();
  checks = 0;
  set_interrupt_hook([] {
    if (std::this_thread::get_id() == caller && ++checks > 5) throw HostInterrupt();
  });
  // Work without end: only the interrupt ends each share, and run_parallel
  // returns only once every helper that started has stopped.
  EXPECT_THROW(run_parallel(4,
                            [](unsigned) {
                              for (;;) check_interrupt();
                            }),
               HostInterrupt);
  set_interrupt_hook(nullptr);
  EXPECT_EQ(pool_stats().busy, 0u);
}

// Ctrl-C stops the work on other threads until the host's own thread takes
// it; the clean-up that work runs after it goes on, up to a second Ctrl-C.
TEST(HostInterrupt, StopsOtherThreadsButNotTheCleanUpAfterIt) {
  set_stops_every_thread([] { return true; });
  note_host_interrupt();
  std::thread worker([] {
    EXPECT_THROW(check_interrupt(), Interrupted);
    auto clean_up = std::make_shared<Interruption>();
    clean_up->outlast_host_interrupts(host_interrupts());
    InterruptionScope scope(clean_up);
    EXPECT_NO_THROW(check_interrupt());
    note_host_interrupt();
    EXPECT_THROW(check_interrupt(), Interrupted);
  });
  worker.join();
  acknowledge_host_interrupts(host_interrupts());
  set_stops_every_thread(nullptr);
}

// A thread holding a lock that a fork waits for never waits for the host:
// its checks leave the host's hook alone (an interrupted operation still
// stops), and what waits for the end of the stretch runs then, in order.
TEST(HostWaitsBarred, LeavesTheHostAloneUntilTheStretchEnds) {
  static int hooked;
  hooked = 0;
  set_interrupt_hook([] { ++hooked; });
  std::vector<int> ran;
  {
    HostWaitsBarred outer;
    {
      HostWaitsBarred inner;
      check_interrupt();
      when_host_waits_allowed([&] { ran.push_back(1); });
    }
    when_host_waits_allowed([&] {
      ran.push_back(2);
      throw std::runtime_error("dropped");
    });
    EXPECT_TRUE(ran.empty());
    auto op = std::make_shared<Interruption>();
    InterruptionScope scope(op);
    op->interrupt(nullptr);
    EXPECT_THROW(check_interrupt(), Interrupted);
  }
  EXPECT_EQ(hooked, 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(host_waits_barred());
  check_interrupt();
  EXPECT_EQ(hooked, 1);
  when_host_waits_allowed([&] { ran.push_back(3); });  // at once
  EXPECT_EQ(ran.back(), 3);
  set_interrupt_hook(nullptr);
}

}  // namespace
}  // namespace vorn_tessary
