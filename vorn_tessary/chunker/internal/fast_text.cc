#include "vorn_tessary/chunker/internal/fast_text.h"

namespace vorn_tessary::chunker {

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace vorn_tessary::chunker
