// Decoded pixels, and the one pixel budget that the pictures made at one
// time share.
//   PixelReservation hold(int64_t{width} * height);  // waits for room
//   Pixels px{width, height, 3, false, samples};
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf {

// Decoded pixels: `n` samples per pixel, the last one alpha when `alpha`.
struct Pixels {
  int width = 0;
  int height = 0;
  int n = 0;
  bool alpha = false;
  std::vector<uint8_t> samples;  // row-major, tightly packed
};

// The pictures being rendered at one time share one pixel budget: a
// reservation of a picture's pixels waits until the pictures already held
// leave room for it (one picture alone is never kept waiting), so pages
// rendered on many threads at once stay within about one budget of memory.
// A forked child's budget holds none of the parent's reservations.
// Thread-safe; released by the destructor.
class PixelReservation {
 public:
  explicit PixelReservation(int64_t pixels);
  ~PixelReservation();
  PixelReservation(const PixelReservation&) = delete;
  PixelReservation& operator=(const PixelReservation&) = delete;
  // Pixels reserved by all threads now.
  static int64_t reserved();
  // Reservations waiting for room now.
  static int waiting();

 private:
  static std::mutex& mutex();
  static std::condition_variable& cv();
  static int64_t& in_use();
  static int& waiting_count();
  int64_t pixels_;
  uint64_t forks_ = 0;  // the forks the process had come through when made
};

}  // namespace vorn_tessary::loader::pdf
