// Json: the library's in-memory JSON value (insertion-ordered objects with
// hashed member lookup), the same type as the SDK stand-ins' Json.
#pragma once
#include "vorn_core/json_fwd.h"

namespace vorn_tessary {
using Json = vorn_core::Json;
}  // namespace vorn_tessary
