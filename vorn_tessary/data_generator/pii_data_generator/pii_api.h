// The interface of the "pii" extra (libvt_extra_pii.so): language detection
// over CLD2, which the main module never links.
//   const auto& pii = extra_api<PiiApi>("pii", "PIITextAnonymizationDataGenerator");
//   std::string code;
//   if (pii.detect_language(text.data(), text.size(), &code)) ...
#pragma once
#include <cstddef>
#include <string>

namespace vorn_tessary::data_generator::pii {

struct PiiApi {
  // True with the language code in `out`, or false with the detector's
  // error message there ("No features in text."). Thread-safe.
  bool (*detect_language)(const char* text, size_t size, std::string* out);
};

// The extra's API, loading it on first use; MissingDependencyError naming
// `component` and "vorn-tessary[pii]" when CLD2 cannot be loaded.
const PiiApi& pii_api(std::string_view component);

}  // namespace vorn_tessary::data_generator::pii
