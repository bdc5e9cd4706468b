#include "vorn_tessary/mupdf/pixels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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

}  // namespace
}  // namespace vorn_tessary::loader::pdf
