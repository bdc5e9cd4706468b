// Json: the library's in-memory JSON value (insertion-ordered objects with
// hashed member lookup), shared with the SDK stand-ins as vorn_core::Json.
#pragma once
#include <nlohmann/json_fwd.hpp>

#include "vorn_tessary/base/json_object_map.h"

namespace vorn_tessary {
using Json = nlohmann::basic_json<JsonObjectMap>;
}  // namespace vorn_tessary
