// Json: the library's in-memory JSON value (insertion-ordered objects with
// hashed member lookup), shared with the SDK stand-ins as vorn_core::Json.
#pragma once
#include <nlohmann/json_fwd.hpp>

#include "vorn_tessary/base/json_object_map.h"

namespace vorn_tessary {
using Json = nlohmann::basic_json<JsonObjectMap>;

// Nesting deeper than this raises RecursionError, as Python's json does.
inline constexpr int kMaxJsonDepth = 1000;
}  // namespace vorn_tessary
