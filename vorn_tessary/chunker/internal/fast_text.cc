#include "vorn_tessary/chunker/internal/fast_text.h"

#include <cstdint>
#include <cstring>

namespace vorn_tessary::chunker {

size_t utf8_length(std::string_view s) {
  // Continuation bytes (10xxxxxx) counted eight at a time: a byte's top bit
  // set and the bit below it clear.
  constexpr uint64_t kTopBits = 0x8080808080808080ULL;
  size_t continuations = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    const uint64_t marks = (word & ~(word << 1) & kTopBits) >> 7;  // one bit per byte
    continuations += static_cast<size_t>((marks * 0x0101010101010101ULL) >> 56);
  }
  for (; i < s.size(); ++i) continuations += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  return s.size() - continuations;
}

}  // namespace vorn_tessary::chunker
