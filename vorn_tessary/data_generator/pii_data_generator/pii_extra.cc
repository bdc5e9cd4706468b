// The "pii" extra: CLD2 language detection behind PiiApi.
#include <exception>

#include "vorn_privacy/language_detector.h"
#include "vorn_tessary/data_generator/pii_data_generator/pii_api.h"

namespace {

// Turns std::exception errors into the false-plus-message form, so callers of the function pointer
// need no catch.
bool detect(const char* text, size_t size, std::string* out) {
  try {
    *out = vorn_privacy::detect_language(std::string_view(text, size));
    return true;
  } catch (const std::exception& e) {
    *out = e.what();
    return false;
  }
}

const vorn_tessary::data_generator::pii::PiiApi kApi{&detect};

}  // namespace

// C linkage and default visibility let the loader find this by name; kApi has static storage, so
// the pointer stays valid.
extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() { return &kApi; }
