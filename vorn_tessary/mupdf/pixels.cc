#include "vorn_tessary/mupdf/pixels.h"

#include <algorithm>

namespace vorn_tessary::loader::pdf {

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
}

PixelReservation::~PixelReservation() {
  {
    std::lock_guard lock(mutex());
    in_use() -= pixels_;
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

std::mutex& PixelReservation::mutex() {
  static std::mutex m;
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
