// The in-memory JSON value shared by the SDK stand-ins and the library:
// an insertion-ordered object, as Python dictionaries are.
#pragma once
#include <nlohmann/json_fwd.hpp>

namespace vorn_core {
using Json = nlohmann::ordered_json;
}  // namespace vorn_core
