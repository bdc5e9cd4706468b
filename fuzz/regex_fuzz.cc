// The regex translator over arbitrary patterns: the first line is the
// pattern (Python syntax), the rest the text it searches.
#include "fuzz/fuzz_support.h"
#include "vorn_tessary/utils/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz_text(data, size);
  const size_t nl = in.find('\n');
  const std::string_view pattern = in.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? "" : in.substr(nl + 1);
  try {
    vorn_tessary::re::Pattern p(pattern, size % 2 ? vorn_tessary::re::IGNORECASE : 0);
    p.search(text);
    p.findall_tuples(std::string(text));
    p.split(std::string(text));
  }
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
