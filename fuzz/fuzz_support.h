// What the fuzz targets share: the errors a target may raise for bad input
// are answers, not findings; anything else (a crash, a sanitizer report, an
// unexpected exception type) is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn_core/exceptions.h"
#include "vorn_tessary/base/py_errors.h"

#define VT_FUZZ_EXPECTED_ERRORS          \
  catch (const vorn_core::BaseError&) {  \
  }                                      \
  catch (const vorn_tessary::PyError&) { \
  }

inline std::string_view fuzz_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
