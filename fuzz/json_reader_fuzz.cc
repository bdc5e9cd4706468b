// The JSON reader over arbitrary text; what it reads is written back and
// must read the same.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
