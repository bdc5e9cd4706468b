#include "vorn_tessary/mupdf/pixels.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn_tessary::loader::pdf {
namespace {

TEST(PixelReservation, RendersWaitForRoomInTheSharedBudget) {
  const int64_t most = kMaxImagePixels * 6 / 10;
  auto first = std::make_unique<PixelReservation>(most);
  std::atomic<bool> second_held{false};
  std::thread t([&] {
    PixelReservation second(most);
    second_held = true;
  });
  // The second cannot start while the first holds over half the budget:
  // it waits for room.
  while (PixelReservation::waiting() == 0 && !second_held) std::this_thread::yield();
  EXPECT_FALSE(second_held);
  EXPECT_EQ(PixelReservation::waiting(), 1);
  EXPECT_EQ(PixelReservation::reserved(), most);
  first.reset();
  t.join();
  EXPECT_TRUE(second_held);
  EXPECT_EQ(PixelReservation::reserved(), 0);
}

// A child forked while another thread holds the whole budget has only its
// own pictures to wait for: the parent's thread, which would make room, is
// not in the child.
TEST(PixelReservation, AForkedChildsBudgetHoldsNoneOfTheParentsPictures) {
  std::atomic<bool> held{false}, forked{false};
  std::thread holder([&] {
    PixelReservation page(kMaxImagePixels);
    held = true;
    held.notify_all();
    forked.wait(false);
  });
  held.wait(false);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // a guard against a hang, not a pause
    {
      PixelReservation page(kMaxImagePixels);
      if (PixelReservation::reserved() != kMaxImagePixels) _exit(1);
    }
    _exit(PixelReservation::reserved() == 0 ? 0 : 2);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(PixelReservation::reserved(), kMaxImagePixels);
  forked = true;
  forked.notify_all();
  holder.join();
  EXPECT_EQ(PixelReservation::reserved(), 0);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
