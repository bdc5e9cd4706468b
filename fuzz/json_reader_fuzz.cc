// The JSON reader over arbitrary text; what it reads is written back and
// must read the same. The reader takes text (callers check UTF-8 first, as
// read_json_file does), so byte strings that are not UTF-8 are skipped.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/base/json.h"

namespace {

bool valid_utf8(const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const uint8_t c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n || (len == 2 && c < 0xC2)) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!valid_utf8(data, size)) return 0;
  vorn_tessary::Json value;
  try {
    value = vorn_tessary::loads(fuzz_text(data, size));
  }
  VT_FUZZ_EXPECTED_ERRORS
  if (value.is_discarded()) return 0;
  const std::string text = vorn_tessary::dumps(value);
  if (vorn_tessary::dumps(vorn_tessary::loads(text)) != text) __builtin_trap();
  return 0;
}
