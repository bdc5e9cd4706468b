#include "vorn_tessary/mupdf/pixels.h"

#include <algorithm>
#include <new>

#include "vorn_tessary/base/fork_guard.h"

namespace vorn_tessary::loader::pdf {
namespace {

// Counts the forks this process came through, under the budget's lock: a
// reservation made before the last one is not in the child's budget.
uint64_t g_forks = 0;

}  // namespace

PixelReservation::PixelReservation(int64_t pixels) : pixels_(std::min(pixels, kMaxImagePixels)) {
  std::unique_lock lock(mutex());
  // A picture waits while others hold the budget; one alone always starts.
  auto has_room = [&] { return in_use() == 0 || in_use() + pixels_ <= kMaxImagePixels; };
  if (!has_room()) {
    ++waiting_count();
    cv().wait(lock, has_room);
    --waiting_count();
  }
  in_use() += pixels_;
  forks_ = g_forks;
}

PixelReservation::~PixelReservation() {
  {
    std::lock_guard lock(mutex());
    if (forks_ == g_forks) in_use() -= pixels_;
  }
  cv().notify_all();
}

int64_t PixelReservation::reserved() {
  std::lock_guard lock(mutex());
  return in_use();
}

int PixelReservation::waiting() {
  std::lock_guard lock(mutex());
  return waiting_count();
}

// Held across a fork: a child's budget starts free of the parent's
// pictures (held by threads it does not have) and of their waits.
std::mutex& PixelReservation::mutex() {
  static std::mutex m;
  static const bool guarded = (hold_across_fork(m,
                                                [] {
                                                  ++g_forks;
                                                  in_use() = 0;
                                                  waiting_count() = 0;
                                                  new (&cv()) std::condition_variable();
                                                }),
                               true);
  (void)guarded;
  return m;
}
std::condition_variable& PixelReservation::cv() {
  static std::condition_variable c;
  return c;
}
int64_t& PixelReservation::in_use() {
  static int64_t n = 0;
  return n;
}
int& PixelReservation::waiting_count() {
  static int n = 0;
  return n;
}

}  // namespace vorn_tessary::loader::pdf
