// The in-memory JSON value shared by the SDK stand-ins and the library:
// an insertion-ordered object, as Python dictionaries are, with hashed
// member lookup (the library's base layer defines it).
#pragma once
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_core {
using Json = vorn_tessary::Json;
}  // namespace vorn_core
