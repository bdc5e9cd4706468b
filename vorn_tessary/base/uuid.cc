/*
 * Draws two random 64-bit halves, overwrites the six bits that mark version and variant, and
 * writes them out as hex digits in dashed groups.
 */
#include "vorn_tessary/base/uuid.h"

#include <cstdint>
#include <random>

namespace vorn_tessary {

std::string new_uuid4() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  uint64_t hi = gen(), lo = gen();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  auto put = [&](uint64_t v, int from, int to) {
    // Digit 0 is the top nibble: i = 0 shifts by 60, i = 15 by 0.
    for (int i = from; i < to; ++i) out.push_back(kHex[(v >> (60 - 4 * i)) & 0xF]);
  };
  put(hi, 0, 8);
  out.push_back('-');
  put(hi, 8, 12);
  out.push_back('-');
  put(hi, 12, 16);
  out.push_back('-');
  put(lo, 0, 4);
  out.push_back('-');
  put(lo, 4, 16);
  return out;
}

}  // namespace vorn_tessary
