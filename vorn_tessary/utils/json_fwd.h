// Json: the library's in-memory JSON value (insertion-ordered objects).
#pragma once
#include <nlohmann/json_fwd.hpp>

namespace vorn_tessary {
using Json = nlohmann::ordered_json;
}  // namespace vorn_tessary
