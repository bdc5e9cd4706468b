// The in-memory JSON value shared by the SDK stand-ins and the library:
// an insertion-ordered object, as Python dictionaries are, with hashed
// member lookup (JsonObjectMap).
#pragma once
#include <nlohmann/json_fwd.hpp>

#include "vorn_core/json_object_map.h"

namespace vorn_core {
using Json = nlohmann::basic_json<JsonObjectMap>;
}  // namespace vorn_core
