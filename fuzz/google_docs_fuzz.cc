// The Google Docs loader's walk over arbitrary document JSON: tabs,
// headers and footers, paragraphs, lists, footnotes, tables with spans,
// objects. Images are fetched from addresses the document names, so this
// target runs without a network (scripts/fuzz starts it under unshare -n):
// every fetch fails at once and is skipped, as the loader skips a failed
// image.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/loader/google/google_docs_json_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace google = vorn_tessary::loader::google;
  static const std::string path = "/tmp/vt_fuzz_" + std::to_string(getpid()) + ".json";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  google::ImageFetchLimits limits;
  limits.timeout_seconds = 1;
  limits.max_bytes = 1 << 16;
  limits.max_redirects = 0;
  try {
    google::GoogleDocsJSONLoader(limits).load(path, nullptr, vorn_tessary::Json::object());
  }
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
